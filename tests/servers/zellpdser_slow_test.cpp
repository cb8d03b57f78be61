// The LPD server's time-out: constants/lpdtimeout below 30 counts as 30, and
// a client that stops sending in the middle of a job, or never sends a
// word, is cut off then, its spool file removed and nothing submitted; one that trickles a byte every
// two seconds is cut at the deadline of its step all the same; a connection
// that sends a line now and then, and a file announced but not sent, are cut
// by the bounds on a connection's life and on a file's rate; a connection
// that waits for a place is closed after one time-out.
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <vector>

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

    // One connection that never says a word, beside the one that stops in
    // the middle of a data file.
    Lpd idle("127.0.0.2");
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
    EXPECT_EQ(idle.rest(30s), "");
    // Each logged with what was known: the job and the host of its file
    // names, or the address of a client that sent none.
    EXPECT_EQ(home.log_matching("LPD829E Host hosta job 123: cut, a step took longer than the LPD time-out").size(), 1u)
        << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("LPD829E Host 127.0.0.2 job unknown: cut, a step took longer").size(), 1u)
        << home.read("messages/messages");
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
    EXPECT_GE(home.log_matching("a step took longer than the LPD time-out").size(), 2u);
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            if (e.path().filename().string().starts_with("lpd")) return false;
        return true;
    }));
    int queued = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "queues")) ++queued;
    EXPECT_EQ(queued, 1);
}

// The whole life of a connection and each file's rate are bounded, with the
// time-out at its least (30 seconds): a client that sends a subcommand every
// 20 seconds, each well within the time-out, is cut once two time-outs of
// waiting are spent (after its second subcommand, never before); a data file
// of 2 GiB announced and never sent, and one that comes a byte every two
// seconds, are cut after one time-out for coming slower than the floor
// (their counts would give them weeks). Each cut is logged, its spool file
// removed and nothing queued.
TEST(LpdserSlow, AConnectionsLifeAndAFilesRateAreBounded) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    zel::Env env = home.env();
    zel::env_set(env, "TVXNOTUP", "1");
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v/dev/null"}, env).exit_code, 0);
    home.write("constants/lpdtimeout", "30\n");
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));

    Lpd talker("127.0.0.2"), silent("127.0.0.3"), drip("127.0.0.4");
    for (Lpd* c : {&talker, &silent, &drip}) {
        ASSERT_TRUE(c->send("\x02lp\n"));
        ASSERT_EQ(c->byte(), 0);
    }
    ASSERT_TRUE(silent.send(lpdtest::count_line('\x03', 2147483647, "dfA124hosta")));
    ASSERT_EQ(silent.byte(), 0);
    ASSERT_TRUE(drip.send(lpdtest::count_line('\x03', 2147483647, "dfA125hosta")));
    ASSERT_EQ(drip.byte(), 0);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto elapsed = [&] { return clock::now() - start; };
    std::optional<clock::duration> talker_cut, silent_cut, drip_cut;
    int acked = 0;
    auto next_line = start + 20s;
    auto next_byte = start;
    while (elapsed() < 120s && (!talker_cut || !silent_cut || !drip_cut)) {
        if (!talker_cut && clock::now() >= next_line) {
            next_line += 20s;
            // An unknown subcommand: acknowledged and ignored.
            if (talker.send("\x09keep\n") && talker.byte(5s) == 0) ++acked;
            else talker_cut = elapsed();
        }
        if (!drip_cut && clock::now() >= next_byte) {
            next_byte += 2s;
            if (!drip.send("x")) drip_cut = elapsed();
        }
        // A cut connection: the server's close shows as an end of input.
        if (!talker_cut && talker.rest(20ms) == std::string()) talker_cut = elapsed();
        if (!silent_cut && silent.rest(20ms) == std::string()) silent_cut = elapsed();
        if (!drip_cut && drip.rest(20ms) == std::string()) drip_cut = elapsed();
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(talker_cut && silent_cut && drip_cut) << "a connection was never cut";
    EXPECT_GE(acked, 2);
    EXPECT_GE(*talker_cut, 45s);
    EXPECT_LE(*talker_cut, 90s);
    EXPECT_GE(*silent_cut, 25s);
    EXPECT_LE(*silent_cut, 50s);
    EXPECT_GE(*drip_cut, 25s);
    EXPECT_LE(*drip_cut, 50s);
    EXPECT_EQ(home.log_matching("LPD727E Connection from 127.0.0.2 cut after").size(), 1u)
        << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("a file came slower than 1024 bytes a second, cut").size(), 2u)
        << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            if (e.path().filename().string().starts_with("lpd")) return false;
        return true;
    }));
    EXPECT_TRUE(std::filesystem::is_empty(home / "queues"));
}

// A connection waits for a place at most one time-out (30 seconds): while
// the eight places of its address are held by jobs that zellp is still
// queueing (zellp's time counts against no bound of the server), a ninth
// connection of that address waits, unread, and is then closed and the
// refusal logged; the eight jobs are acknowledged once zellp ends.
TEST(LpdserSlow, AConnectionWaitsForAPlaceAtMostOneTimeout) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    zel::Env env = home.env();
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v/dev/null"}, env).exit_code, 0);
    home.write("constants/lpdtimeout", "30\n");
    std::filesystem::remove(home / "bin/zellp");
    home.write("bin/zellp",
               "#!/bin/sh\ni=0\nwhile [ ! -e \"$LPHOME/go\" ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i + 1)); done\n",
               0755);
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));

    std::vector<std::unique_ptr<Lpd>> held;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "10" + std::to_string(i) + "127.0.0.2";
        const std::string cf = "H127.0.0.2\nPfred\nfdfA" + name + "\n";
        auto c = std::make_unique<Lpd>("127.0.0.2");
        ASSERT_TRUE(c->send("\x02lp\n"));
        ASSERT_EQ(c->byte(), 0);
        ASSERT_TRUE(c->send(lpdtest::count_line('\x02', cf.size(), "cfA" + name)));
        ASSERT_EQ(c->byte(), 0);
        ASSERT_TRUE(c->send(cf + '\0'));
        ASSERT_EQ(c->byte(), 0);
        ASSERT_TRUE(c->send(lpdtest::count_line('\x03', 4, "dfA" + name)));
        ASSERT_EQ(c->byte(), 0);
        // The last acknowledgement waits for zellp.
        ASSERT_TRUE(c->send(std::string("data") + '\0'));
        held.push_back(std::move(c));
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    Lpd ninth("127.0.0.2");
    ASSERT_TRUE(ninth.send("\x02lp\n"));
    EXPECT_EQ(ninth.byte(120s), -1);
    const auto waited = clock::now() - start;
    EXPECT_GE(waited, 29s);
    EXPECT_LE(waited, 60s);
    EXPECT_EQ(home.log_matching("LPD720W Connection from 127.0.0.2 refused").size(), 1u)
        << home.read("messages/messages");

    home.write("go", "");
    for (auto& c : held) EXPECT_EQ(c->byte(), 0);
}

}  // namespace
