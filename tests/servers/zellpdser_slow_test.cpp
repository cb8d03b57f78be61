// The LPD server's receive time-out: constants/lpdtimeout below 30 counts as
// 30, and a client that stops sending in the middle of a job is cut off then,
// its spool file removed and nothing submitted.
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using lpdtest::Lpd;

TEST(LpdserSlow, ASilentClientIsCutOffAfterTheTimeout) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    zel::Env env = home.env();
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v/dev/null"}, env).exit_code, 0);
    home.write("constants/lpdtimeout", "10\n");
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));
    EXPECT_FALSE(home.log_matching("LPD059W").empty());

    Lpd c;
    ASSERT_TRUE(c.send("\x02lp\n"));
    ASSERT_EQ(c.byte(), 0);
    ASSERT_TRUE(c.send(lpdtest::count_line('\x03', 100, "dfA123hosta")));
    ASSERT_EQ(c.byte(), 0);
    ASSERT_TRUE(c.send("half"));
    auto spooled = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            n += e.path().filename().string().starts_with("lpd");
        return n;
    };
    ASSERT_TRUE(zeltest::wait_until([&] { return spooled() == 1; }));
    // Cut off after 30 seconds (not 10), well within the bound.
    EXPECT_EQ(c.byte(120s), -1);
    EXPECT_EQ(spooled(), 0);
    EXPECT_FALSE(home.log_matching("no answer from hosta within the LPD time-out").empty());
    EXPECT_TRUE(std::filesystem::is_empty(home / "queues"));
}

}  // namespace
