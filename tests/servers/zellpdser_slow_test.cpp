// The LPD server's time-out: constants/lpdtimeout below 30 counts as 30, and
// a client that stops sending in the middle of a job, or never sends a
// word, is cut off then, its spool file removed and nothing submitted; one
// that trickles a byte every two seconds is cut at the deadline of its step
// all the same; a connection that sends a line now and then, floods lines
// or sends empty files, and a file announced but not sent, are cut by the
// bounds on a connection's life and on a file's rate, while an honest slow
// client gets its job printed; a connection that waits for a place is
// closed after one time-out.
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Senders that hold a connection without using it, side by side, with the
// time-out at its least (30 seconds): a byte every two seconds inside a data
// file, inside a control file and inside a subcommand line, silence after a
// data file's announce, a file of no bytes every second (each adding next to
// nothing to the connection's life), and a client that floods lines and
// never takes their acknowledgements. Each is cut within its bound (its
// step's deadline, or the connection's two time-outs), long before it
// would have finished, with its log line; no spool file is left and nothing
// of theirs is queued. Meanwhile an honest client sends a file of 80 KB at 2 KB a
// second, far longer than a time-out, and it is printed.
TEST(LpdserSlow, EverySenderIsCutWithinItsBoundAnHonestSlowOneIsPrinted) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    zel::Env env = home.env();
    std::filesystem::create_directories(home / "output/lp");
    auto admin = zeltest::run({home / "bin/lpadmin", "-p", "lp", "-v" + (home / "output/lp"), "-omode=directory",
                               "-onobanner", "-osleep=0"},
                              env);
    ASSERT_EQ(admin.exit_code, 0) << admin.err;
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dlp"}, env).exit_code, 0);
    home.write("constants/lpdtimeout", "30\n");
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    struct StopScheduler {
        const zeltest::HomeTree& home;
        const zel::Env& env;
        ~StopScheduler() { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }
    } stop{home, env};
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));

    enum class Does { Trickle, Nothing, EmptyFiles, Flood };
    struct Sender {
        const char* what;
        const char* source;
        std::vector<std::string> opening;  // each acknowledged before the sender starts
        Does does;
        std::string drip;  // what Trickle sends, a byte every two seconds
        std::string logged;
        std::chrono::seconds bound;
    };
    const std::string cf = "Hhostc\nPfred\nN" + std::string(300, 'n') + "\nfdfA202hostc\n";
    const std::vector<Sender> senders = {
        {"a data file", "127.0.0.2", {"\x02lp\n", lpdtest::count_line('\x03', 9999, "dfA201hostd")}, Does::Trickle,
         std::string(9999, 'd') + '\0', "LPD728E Host hostd job 201: a file came slower than 1024 bytes a second",
         30s + 10s},
        {"a control file", "127.0.0.3", {"\x02lp\n", lpdtest::count_line('\x02', cf.size(), "cfA202hostc")},
         Does::Trickle, cf + '\0', "LPD829E Host hostc job 202: cut, a step took longer", 30s + 1s},
        {"a subcommand line", "127.0.0.4", {"\x02lp\n"}, Does::Trickle, "\x09" + std::string(200, 'k') + "\n",
         "LPD829E Host 127.0.0.4 job unknown: cut, a step took longer", 30s},
        {"silence after the announce", "127.0.0.5", {"\x02lp\n", lpdtest::count_line('\x03', 9999, "dfA204hosts")},
         Does::Nothing, {}, "LPD728E Host hosts job 204: a file came slower than 1024 bytes a second", 30s + 10s},
        {"a file of no bytes every second", "127.0.0.6", {"\x02lp\n"}, Does::EmptyFiles, {},
         "LPD727E Connection from 127.0.0.6 cut after", 2 * 30s + 1s},
        {"a flood of lines, their replies never taken", "127.0.0.7", {"\x02lp\n"}, Does::Flood, {},
         "LPD727E Connection from 127.0.0.7 cut after", 2 * 30s},
    };
    std::vector<std::unique_ptr<Lpd>> conns;
    for (const auto& s : senders) {
        conns.push_back(std::make_unique<Lpd>(s.source));
        for (const auto& bytes : s.opening) {
            ASSERT_TRUE(conns.back()->send(bytes)) << s.what;
            ASSERT_EQ(conns.back()->byte(), 0) << s.what;
        }
    }

    // The honest client: its control file, then a data file of 80 KB at 2 KB
    // a second, its acknowledgement once zellp has queued the job.
    std::string data;
    for (int i = 0; data.size() < 80 * 1024; ++i) data += "line " + std::to_string(i) + "\n";
    data.resize(80 * 1024 - 1);
    data += '\n';
    Lpd honest("127.0.0.8");
    const std::string honest_cf = "H127.0.0.8\nPfred\nJslow\nfdfA300127.0.0.8\n";
    ASSERT_TRUE(honest.send("\x02lp\n"));
    ASSERT_EQ(honest.byte(), 0);
    ASSERT_TRUE(honest.send(lpdtest::count_line('\x02', honest_cf.size(), "cfA300127.0.0.8")));
    ASSERT_EQ(honest.byte(), 0);
    ASSERT_TRUE(honest.send(honest_cf + '\0'));
    ASSERT_EQ(honest.byte(), 0);
    ASSERT_TRUE(honest.send(lpdtest::count_line('\x03', data.size(), "dfA300127.0.0.8")));
    ASSERT_EQ(honest.byte(), 0);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto elapsed = [&] { return clock::now() - start; };
    std::vector<std::optional<clock::duration>> cut(senders.size());
    std::vector<std::size_t> sent(senders.size(), 0);
    std::size_t honest_sent = 0;
    int honest_ack = -2;
    clock::duration honest_took{};
    auto next_drip = start;
    auto next_empty = start;
    while (elapsed() < 150s &&
           (honest_ack == -2 || std::any_of(cut.begin(), cut.end(), [](const auto& c) { return !c; }))) {
        const bool drip = clock::now() >= next_drip;
        if (drip) next_drip += 2s;
        const std::string log = home.read("messages/messages");
        for (std::size_t i = 0; i < senders.size(); ++i) {
            if (cut[i]) continue;
            const Sender& s = senders[i];
            Lpd& c = *conns[i];
            if (log.find(s.logged) != std::string::npos) {
                cut[i] = elapsed();
                continue;
            }
            if (s.does == Does::Trickle && drip && sent[i] < s.drip.size()) c.send(s.drip.substr(sent[i]++, 1));
            if (s.does == Does::EmptyFiles && clock::now() >= next_empty) {
                // The same name again and again: the job never completes.
                next_empty += 1s;
                if (c.send(lpdtest::count_line('\x03', 0, "dfA205hoste")) && c.byte(5s) == 0 &&
                    c.send(std::string(1, '\0')))
                    c.byte(5s);
            }
            // Empty lines, unknown subcommands that each cost the server a
            // log line: more than it can take, so it never waits for them.
            if (s.does == Does::Flood && drip) c.push(std::string(64 * 1024, '\n'));
        }
        if (honest_ack == -2) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
            const auto want = std::min<std::size_t>(data.size(), static_cast<std::size_t>(ms) * 2048 / 1000);
            if (want > honest_sent) {
                ASSERT_TRUE(honest.send(data.substr(honest_sent, want - honest_sent)));
                honest_sent = want;
            }
            if (honest_sent == data.size()) {
                ASSERT_TRUE(honest.send(std::string(1, '\0')));
                honest_ack = honest.byte(60s);
                honest_took = elapsed();
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(honest_ack, 0) << home.read("messages/messages");
    EXPECT_GE(honest_took, 35s);  // the honest file took longer than a time-out
    for (std::size_t i = 0; i < senders.size(); ++i) {
        const Sender& s = senders[i];
        ASSERT_TRUE(cut[i]) << s.what << " was never cut\n" << home.read("messages/messages");
        // Not before the time-out, within the bound (the log is looked at
        // every 200 ms, besides the senders' own waits), and long before the
        // sender would have finished.
        EXPECT_GE(*cut[i], 25s) << s.what;
        EXPECT_LE(*cut[i], s.bound + 15s) << s.what;
        EXPECT_EQ(zeltest::occurrences(home.read("messages/messages"), s.logged), 1u) << s.what;
        if (s.does == Does::Trickle) {
            EXPECT_LT(sent[i], s.drip.size() / 2) << s.what;
        }
        // The client sees its connection closed.
        if (s.does != Does::Flood) {
            EXPECT_TRUE(conns[i]->rest(10s).has_value()) << s.what;
        }
    }
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (const auto& e : std::filesystem::directory_iterator(home / "tmp"))
            if (e.path().filename().string().starts_with("lpd")) return false;
        return true;
    }));
    // The honest job alone was queued, and printed whole.
    auto queued = home.log_matching("LPD015I");
    ASSERT_EQ(queued.size(), 1u) << home.read("messages/messages");
    EXPECT_NE(queued[0].find("Job slow of"), std::string::npos) << queued[0];
    int requests = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "queues")) ++requests;
    EXPECT_EQ(requests, 1);
    std::string printed;
    EXPECT_TRUE(zeltest::wait_until(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(home / "output/lp"))
                printed = home.read("output/lp/" + e.path().filename().string());
            return printed == data;
        },
        60s))
        << printed.size() << "\n" << home.read("messages/messages");
}

}  // namespace
