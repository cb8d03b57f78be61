// The IPC key and the daemon probes.
#include "zeldaemon.h"
#include "zelfd.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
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
