// zelbkstshut against the real status server in private namespaces: a stop
// is logged with the stopped server's process id, and a stop that did not
// happen (no server running) logs nothing.
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

namespace {

TEST(StatusServerStop, TheStopIsLoggedOnlyWhenAServerStopped) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    const zel::Env env = home.env();
    const std::string stopped = "LPD832I Status server stopped";

    // Nothing runs: nothing is stopped, and the log says nothing of a stop.
    auto r = zeltest::run({home / "bin/zelbkstshut"}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is not running"), std::string::npos) << r.err;
    EXPECT_TRUE(home.log_matching(stopped).empty());

    auto started = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
    ASSERT_EQ(started.exit_code, 0) << started.err;
    ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    const pid_t pid = zel::lock_holder(zel::kBkstLockFile);
    ASSERT_GT(pid, 1);
    EXPECT_TRUE(home.log_matching(stopped).empty());

    r = zeltest::run({home / "bin/zelbkstshut"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(zel::isbkstup(), 0);
    auto lines = home.log_matching(stopped);
    ASSERT_EQ(lines.size(), 1u) << home.read("messages/messages");
    EXPECT_TRUE(lines[0].ends_with(stopped + " (process " + std::to_string(pid) + ")")) << lines[0];
    // The start's line comes before the stop's.
    auto log = home.read("messages/messages");
    EXPECT_LT(log.find("LPD050I Status server started"), log.find(stopped)) << log;
    // The test is the reaper of the detached daemon.
    EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
}

}  // namespace
