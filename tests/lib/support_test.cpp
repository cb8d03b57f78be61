// The test support's private namespaces: own IPC objects under the real key,
// own loopback ports, and no process left behind.
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(PrivateNamespaces, IpcPortsAndLeftoverDaemonsStayInside) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t test = zeltest::fork_run([&] {
        zeltest::PrivateNamespaces ns;
        if (::msgget(zel::kDefaultIpcKey, IPC_CREAT | IPC_EXCL | 0666) < 0) return 1;
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(515);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) return 2;
        // A detached daemon: its parent exits, the test becomes its reaper.
        if (::fork() == 0) {
            if (::fork() == 0) {
                ::setsid();
                pid_t me = ::getpid();
                (void)!::write(report[1], &me, sizeof me);
                for (;;) ::pause();
            }
            ::_exit(0);
        }
        pid_t daemon = 0;
        if (::read(report[0], &daemon, sizeof daemon) != sizeof daemon) return 3;
        (void)!::write(report[1], &daemon, sizeof daemon);
        return 0;  // the destructor stops the daemon
    });
    ASSERT_EQ(zeltest::wait_exit(test), 0);
    pid_t daemon = 0;
    ASSERT_EQ(::read(report[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
    EXPECT_TRUE(zeltest::wait_until([&] { return ::kill(daemon, 0) == -1; }));
}

}  // namespace
