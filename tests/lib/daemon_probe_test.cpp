// The IPC key and the daemon probes.
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelschedq.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/msg.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

TEST(IpcKey, ReadFromConstantsWithDefaults) {
    struct Case {
        const char* content;  // nullptr: no file
        int key;
        const char* logged;   // message text expected in the log, or nullptr
    };
    const Case cases[] = {
        {"30000\n", 30000, nullptr},
        {"500", 500, nullptr},          // no newline: still 500
        {"  4711 spare words\n", 4711, nullptr},
        {nullptr, 22222, "msgqnumb, error 2"},
        {"", 22222, "holds no key"},
        {"\n", 22222, "holds no key"},
        {"abc\n", 22222, "holds no key"},
        {"12ab\n", 22222, "holds no key"},
        {"0\n", 22222, "holds no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing)");
        HomeTree home;
        home.use();
        if (c.content) home.write("constants/msgqnumb", c.content);
        else home.remove("constants/msgqnumb");
        EXPECT_EQ(zel::getqn(), c.key);
        auto lines = home.log_lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// A sender keeps the queue it found for its later sends; a scheduler that
// starts meanwhile removes that queue and makes a new one (under the same
// key, or under a key the administrator changed): the next send still
// reaches the scheduler's queue. Each step's command must arrive in the queue
// of that step, and nowhere else.
TEST(SchedQueue, SendsFollowTheSchedulersQueueAcrossRestarts) {
    zeltest::PrivateNamespaces ns;
    HomeTree home;
    home.use();
    home.write("constants/msgqnumb", "30001\n");
    pid_t p = zeltest::fork_run([&] {
        auto arrived = [](int q, int code) {
            zel::SchedMsgBuf m{};
            if (::msgrcv(q, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) != static_cast<ssize_t>(zel::kSchedMsgSize))
                return false;
            zel::SchedMsgBuf more{};
            return m.body.code == code && ::msgrcv(q, &more, zel::kSchedMsgSize, 0, IPC_NOWAIT) == -1;
        };
        auto send = [](int code) { return zel::send_sched_msg(zel::make_sched_msg(code, 0, "RID0001", "p1"), 0); };
        int q1 = ::msgget(30001, IPC_CREAT | 0600);
        if (q1 == -1 || send(11) != 0 || !arrived(q1, 11)) return 1;
        if (send(12) != 0 || !arrived(q1, 12)) return 2;
        // A restart under the same key.
        ::msgctl(q1, IPC_RMID, nullptr);
        int q2 = ::msgget(30001, IPC_CREAT | 0600);
        if (q2 == -1 || send(13) != 0 || !arrived(q2, 13)) return 3;
        // A restart under a new key.
        home.write("constants/msgqnumb", "30002\n");
        ::msgctl(q2, IPC_RMID, nullptr);
        int q3 = ::msgget(30002, IPC_CREAT | 0600);
        if (q3 == -1 || send(14) != 0 || !arrived(q3, 14)) return 4;
        if (zel::sched_queue_key() != 30002) return 5;
        // The scheduler gone, with nobody starting: nothing is sent.
        ::msgctl(q3, IPC_RMID, nullptr);
        if (send(15) != -1 || errno != ENOENT) return 6;
        return 0;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
}

struct Probe {
    const char* file;
    int (*fn)();
};
const Probe kProbes[] = {{"system/lock", zel::isitup},
                         {"system/lpdprocess", zel::islpdup},
                         {"system/bkstprocess", zel::isbkstup}};

TEST(DaemonProbes, AnswerByTheLockAlone) {
    for (const auto& p : kProbes) {
        SCOPED_TRACE(p.file);
        HomeTree home;
        home.use();
        home.remove(p.file);
        EXPECT_EQ(p.fn(), 0);
        EXPECT_FALSE(home.exists(p.file));  // the probe creates nothing

        home.write(p.file, "12345");  // stale pid, nobody holds the lock
        EXPECT_EQ(p.fn(), 0);

        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::string path = home / p.file;
        pid_t daemon = zeltest::fork_run([&] {
            zel::Fd fd(::open(path.c_str(), O_RDWR));
            if (::lockf(fd.get(), F_TLOCK, 0) != 0) return 1;
            (void)!::write(ready[1], "r", 1);
            char c;
            (void)!::read(go[0], &c, 1);
            return 0;
        });
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(p.fn(), 1);
        EXPECT_EQ(p.fn(), 1);
        EXPECT_EQ(zel::lock_holder(p.file), daemon);  // still held after probing
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        EXPECT_EQ(zeltest::wait_exit(daemon), 0);
        EXPECT_EQ(p.fn(), 0);
    }
}

TEST(DaemonProbes, NeverRefuseADaemonStartingMeanwhile) {
    // A daemon's single-instance try-lock races a busy prober: since the
    // probe only tests, the try-lock never finds the lock taken.
    HomeTree home;
    home.use();
    home.write("system/lock", "");
    std::string path = home / "system/lock";
    pid_t prober = zeltest::fork_run([] {
        for (int i = 0; i < 20000; ++i) (void)zel::isitup();
        return 0;
    });
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        zel::Fd fd(::open(path.c_str(), O_RDWR));
        if (::lockf(fd.get(), F_TLOCK, 0) != 0) ++refused;
    }
    ::kill(prober, SIGKILL);
    zeltest::wait_exit(prober);
    EXPECT_EQ(refused, 0);
}

}  // namespace
