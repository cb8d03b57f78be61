// The LPD server's time-out: constants/lpdtimeout below 30 counts as 30, and
// a client that stops sending in the middle of a job is cut off then, its
// spool file removed and nothing submitted; one that trickles a byte every
// two seconds is cut at the deadline of its step all the same.
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <thread>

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

// Two tricklers from another host, one byte every two seconds: one in a
// subcommand line, one in a data file. Each is cut at its step's deadline
// (30 seconds, the file's 100 bytes adding nothing at 1 KB a second), its
// spool file removed; a job from a third address is served meanwhile.
TEST(LpdserSlow, ATricklingClientIsCutAtTheDeadlineOfItsStep) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    zel::Env env = home.env();
    zel::env_set(env, "TVXNOTUP", "1");
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v/dev/null"}, env).exit_code, 0);
    home.write("constants/lpdtimeout", "30\n");
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));

    Lpd in_line("127.0.0.2"), in_file("127.0.0.2");
    ASSERT_TRUE(in_line.send("\x02lp\n"));
    ASSERT_EQ(in_line.byte(), 0);
    ASSERT_TRUE(in_file.send("\x02lp\n"));
    ASSERT_EQ(in_file.byte(), 0);
    ASSERT_TRUE(in_file.send(lpdtest::count_line('\x03', 100, "dfA123hosta")));
    ASSERT_EQ(in_file.byte(), 0);
    const std::string line = lpdtest::count_line('\x03', 100, "dfA124hosta");

    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    std::optional<std::chrono::steady_clock::duration> line_cut, file_cut;
    bool served = false;
    for (std::size_t i = 0; elapsed() < 90s && (!line_cut || !file_cut); ++i) {
        // The line's bytes over and over, never its line feed.
        if (!line_cut && !in_line.send(line.substr(i % (line.size() - 1), 1))) line_cut = elapsed();
        if (!file_cut && !in_file.send("x")) file_cut = elapsed();
        if (!served) {
            // A job from elsewhere while both trickle.
            Lpd other("127.0.0.3");
            ASSERT_TRUE(other.send("\x02lp\n"));
            ASSERT_EQ(other.byte(), 0);
            ASSERT_TRUE(other.send(lpdtest::count_line('\x03', 4, "dfA200127.0.0.3")));
            ASSERT_EQ(other.byte(), 0);
            ASSERT_TRUE(other.send(std::string("data", 4) + '\0'));
            ASSERT_EQ(other.byte(), 0);
            const std::string cf = "H127.0.0.3\nPfred\nfdfA200127.0.0.3\n";
            ASSERT_TRUE(other.send(lpdtest::count_line('\x02', cf.size(), "cfA200127.0.0.3")));
            ASSERT_EQ(other.byte(), 0);
            ASSERT_TRUE(other.send(cf + '\0'));
            EXPECT_EQ(other.byte(), 0);
            served = true;
        }
        // A cut connection: the server's close shows as an end of input.
        if (!line_cut && in_line.rest(20ms) == std::string()) line_cut = elapsed();
        if (!file_cut && in_file.rest(20ms) == std::string()) file_cut = elapsed();
        std::this_thread::sleep_for(2s);
    }
    ASSERT_TRUE(line_cut && file_cut) << "a trickler was never cut";
    // Not before the time-out, and not much after it (a receive time-out
    // alone would never cut them).
    EXPECT_GE(*line_cut, 25s);
    EXPECT_GE(*file_cut, 25s);
    EXPECT_LE(*line_cut, 50s);
    EXPECT_LE(*file_cut, 50s);
    EXPECT_GE(home.log_matching("within the LPD time-out").size(), 2u);
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            if (e.path().filename().string().starts_with("lpd")) return false;
        return true;
    }));
    int queued = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "queues")) ++queued;
    EXPECT_EQ(queued, 1);
}

}  // namespace
