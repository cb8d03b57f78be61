// The test support's private namespaces: own IPC objects under the real key,
// own loopback ports, and no process left behind; the home tree's guard
// against lock waits given up.
#include "zelshared.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>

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

// A change of a request whose queue file another process holds locked past
// the command's bound gives up with message 653: the tree that logged it
// fails its test when it goes, unless the test said it caused that on
// purpose.
TEST(HomeTreeGuard, ALockWaitGivenUpFailsTheTestUnlessCausedOnPurpose) {
    zeltest::HomeTree home;
    home.write_queue_file("RID0042", {"ST 0", "DT lp1", "US root", "CR 001"});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string queue_file = home / "queues/RID0042";
    pid_t holder = zeltest::fork_run([&] {
        home.use();
        zel::StateLock lock;
        if (lock.take(queue_file, 1000) != zel::LockWait::locked || !lock.held()) return 1;
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    zeltest::RunResult r = zeltest::run({home / "bin/zellp", "-i", "RID0042", "-n", "2"}, home.env());
    ::kill(holder, SIGKILL);
    zeltest::wait_exit(holder);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    std::vector<std::string> given_up = home.lock_give_ups();
    ASSERT_EQ(given_up.size(), 1u) << home.read("messages/messages") << r.err;
    EXPECT_NE(given_up[0].find(queue_file), std::string::npos) << given_up[0];
    home.expect_lock_give_ups("the test holds a queue file's lock past zellp's bound");

    // The same log in a tree whose test says nothing fails that test.
    const std::string log = home.read("messages/messages");
    EXPECT_NONFATAL_FAILURE(
        {
            zeltest::HomeTree other;
            other.write("messages/messages", log);
        },
        "lock wait(s) given up");
    // A log with other lines only passes.
    zeltest::HomeTree clean;
    clean.write("messages/messages", "Thu Jan  1 00:00:00 1970 File x stayed locked for 2 seconds: going on\n");
    EXPECT_TRUE(clean.lock_give_ups().empty());
}

}  // namespace
