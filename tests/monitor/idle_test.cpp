// zelstat on a real pty of 24 x 80, read by the test itself: once its list is
// drawn, an idle monitor writes nothing to its terminal (with and without the
// automatic update, when nothing changed), a change still reaches the screen,
// and the monitor ends when its terminal goes away.
#include "dispatch_support.h"
#include "pty_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

class MonitorIdle : public ::testing::Test {
protected:
    zeltest::HomeTree home;

    void queue(int n, const std::string& title) const {
        char rid[8], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
        home.write_queue_file(rid, dispatch_test::record(rid, {{"TT", title}, {"TL", tl}}));
    }
    zel::Env env(const std::map<std::string, std::string>& vars) const {
        zel::Env e = home.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE"}) zel::env_unset(e, v);
        zel::env_set(e, "TERM", "xterm");
        for (const auto& [k, v] : vars) zel::env_set(e, k, v);
        return e;
    }
};

TEST_F(MonitorIdle, AnIdleMonitorWritesNothingToItsTerminal) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        std::chrono::milliseconds idle;
    };
    // The automatic update rescans every 5 s: the window spans one of them.
    const std::vector<Case> cases = {
        {"no automatic update", {}, 3000ms},
        {"automatic update", {{"TVXAUTOMODE", "u"}, {"TVXAUTO", "5"}}, 6500ms},
    };
    queue(1, "Idlerept");
    queue(2, "Second");
    for (const auto& c : cases) {
        zeltest::PtyProgram mon({home / "bin/zelstat"}, env(c.vars));
        ASSERT_TRUE(mon.started()) << c.what;
        ASSERT_TRUE(mon.read_until("Idlerept")) << c.what;
        // What the first paint still has on its way.
        (void)mon.read_for(500ms);
        std::string idle = mon.read_for(c.idle);
        EXPECT_EQ(idle.size(), 0u) << c.what << ": wrote " << idle.size() << " bytes while idle: "
                                    << ::testing::PrintToString(idle.substr(0, 200));
        int status = 0;
        ASSERT_TRUE(mon.ends_after_hangup(3s, status)) << c.what << ": went on after its terminal went away";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
}

TEST_F(MonitorIdle, TheAutomaticUpdateStillShowsANewRequest) {
    queue(1, "Idlerept");
    zeltest::PtyProgram mon({home / "bin/zelstat"}, env({{"TVXAUTOMODE", "u"}, {"TVXAUTO", "5"}}));
    ASSERT_TRUE(mon.started());
    ASSERT_TRUE(mon.read_until("Idlerept"));
    queue(2, "Latecomr");
    EXPECT_TRUE(mon.read_until("Latecomr", 15s));
}

}  // namespace
