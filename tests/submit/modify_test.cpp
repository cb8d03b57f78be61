// zellp -i: changes of queued requests under the status rules of each key,
// with the scheduler counted as running (its lock held, its queue read) and
// not running; refusals that leave the file alone; the empty-file wait; a
// change racing a rewrite of the scheduler.
#include "zelreqrec.h"
#include "zelshared.h"
#include "submit_support.h"
#include "zeltest.h"

#include "zelfiles.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;
using submittest::value_in;

std::vector<std::string> stored_lines(const std::map<std::string, std::string>& changed) {
    std::vector<std::pair<std::string, std::string>> base = {
        {"ST", "0"},       {"EX", "0"},       {"TL", "001700000000"}, {"FL", "RID0042"},
        {"HO", "here!ann"}, {"FE", "none"},   {"CR", "001"},          {"CP", "000"},
        {"PT", "0000003"}, {"PP", "0000000"}, {"DT", "lp0"},          {"OP", "purge "},
        {"TT", "report"},  {"FM", "stock"},   {"PC", "default"},      {"CS", "default"},
        {"HD", "resume"},  {"FT", "simple"},  {"PR", "20"},           {"TM", "000000000000"},
        {"LP", "66"},      {"US", "ann"},     {"TE", "000000000000"}};
    std::vector<std::string> out;
    for (auto [k, v] : base) {
        if (auto it = changed.find(k); it != changed.end()) v = it->second;
        out.push_back(k + " " + v);
    }
    return out;
}

class Modify : public submittest::SchedStandIn {
protected:
    void SetUp() override {
        h.write("printers/lp0/configuration", "Status: accept\n");
        h.write("printers/lp1/configuration", "Status: accept\n");
        h.write("forms/wide/lines", "20\n");
        h.write("event/spooler.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$LPHOME/event.args\"\n", 0755);
    }

    zel::Env env(const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        zel::Env e = submittest::lp_env(h);
        for (const auto& [k, v] : extra) zel::env_set(e, k, v);
        return e;
    }
    RunResult lp(std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        args.insert(args.begin(), h / "bin/zellp");
        return zeltest::run(args, env(extra), "", std::chrono::seconds(60));
    }
    std::vector<std::string> event_args() const {
        std::vector<std::string> out;
        if (!h.exists("event.args")) return out;
        std::string all = h.read("event.args");
        for (std::size_t pos = 0, z; (z = all.find('\0', pos)) != std::string::npos; pos = z + 1)
            out.push_back(all.substr(pos, z - pos));
        return out;
    }
};

// ---------------------------------------------------------------------------
// Stored status x change -> result, with the scheduler up and down.

struct StatusCase {
    const char* name;
    std::map<std::string, std::string> stored;  // changed stored keys
    std::vector<std::string> args;              // after "-i RID0042"
    bool up;
    int exit_code;
    std::map<std::string, std::string> expect;  // keys of the result; empty when refused
    const char* message;                        // a text of the output
};

std::string future() {
    return "12/24/37,09:30";
}

std::vector<StatusCase> status_cases() {
    return {
        {"hold_printing_up", {{"ST", "4"}}, {"-h"}, true, 0, {{"ST", "4"}, {"HD", "resume"}}, "changed"},
        {"hold_printing_down", {{"ST", "4"}}, {"-h"}, false, 0, {{"ST", "4"}, {"HD", "resume"}}, "changed"},
        {"hold_starting", {{"ST", "3"}}, {"-h"}, true, 0, {{"ST", "3"}, {"HD", "resume"}}, "changed"},
        {"hold_printed", {{"ST", "1"}}, {"-h"}, false, 0, {{"ST", "1"}, {"HD", "resume"}}, "changed"},
        {"hold_printed_restart", {{"ST", "1"}, {"EX", "7"}}, {"-h", "-o", "restart"}, false, 0,
         {{"ST", "0"}, {"EX", "0"}, {"HD", "hold"}, {"OP", "purge restart=1 "}}, "changed"},
        {"hold_ready", {}, {"-h"}, true, 0, {{"ST", "0"}, {"HD", "hold"}}, "RID0042 held"},
        // A resume brings a suspended request back, its restart page kept;
        // it releases a held one; it leaves a printed one printed.
        {"resume_suspended", {{"ST", "7"}, {"EX", "11"}, {"OP", "purge restart=3 "}}, {"-H", "resume"}, true, 0,
         {{"ST", "0"}, {"EX", "0"}}, "RID0042 resumed"},
        {"resume_suspended_down", {{"ST", "7"}, {"EX", "11"}}, {"-H", "resume"}, false, 0, {{"ST", "0"}, {"EX", "0"}},
         "RID0042 resumed"},
        {"resume_held", {{"HD", "hold"}}, {"-H", "resume"}, true, 0, {{"HD", "resume"}}, "RID0042 resumed"},
        {"resume_printed", {{"ST", "1"}}, {"-H", "resume"}, false, 0, {{"ST", "1"}}, "changed"},
        {"hold_suspended", {{"ST", "7"}, {"EX", "11"}}, {"-h"}, false, 0, {{"ST", "7"}, {"HD", "resume"}}, "changed"},
        {"hold_form_wait", {{"ST", "6"}, {"EX", "3"}}, {"-h"}, false, 0, {{"ST", "0"}, {"EX", "0"}, {"HD", "hold"}},
         "changed"},
        {"form_form_wait", {{"ST", "6"}}, {"-f", "wide"}, true, 0, {{"ST", "0"}, {"FM", "wide"}}, "changed"},
        {"same_form_form_wait", {{"ST", "6"}}, {"-f", "stock"}, true, 0, {{"ST", "6"}}, "changed"},
        {"dest_form_wait", {{"ST", "6"}}, {"-d", "lp1"}, false, 0, {{"ST", "0"}, {"DT", "lp1"}}, "changed"},
        {"restart_form_wait", {{"ST", "6"}}, {"-o", "restart"}, false, 0, {{"ST", "6"}, {"OP", "purge restart=1 "}},
         "changed"},
        {"untimed", {{"ST", "10"}, {"TM", "002000000000"}}, {"-W", "off"}, true, 0,
         {{"ST", "0"}, {"TM", "000000000000"}}, "changed"},
        {"timed_ready", {}, {"-W", future()}, true, 0, {{"ST", "10"}}, "changed"},
        // A start time never brings back a cancelled request, nor moves a
        // printing or printed one.
        {"timed_cancelled", {{"ST", "5"}}, {"-W", future()}, false, 1, {{"ST", "5"}}, "changed"},
        {"timed_printing", {{"ST", "4"}}, {"-W", future()}, true, 0, {{"ST", "4"}}, "changed"},
        {"timed_printed", {{"ST", "1"}}, {"-W", future()}, false, 0, {{"ST", "1"}}, "changed"},
        {"timed_failed", {{"ST", "2"}}, {"-W", future()}, false, 1, {{"ST", "2"}}, "changed"},
        {"restart_printing_up", {{"ST", "4"}}, {"-o", "restart=3"}, true, 1, {}, "is being printed"},
        {"restart_starting_up", {{"ST", "3"}}, {"-o", "restart"}, true, 1, {}, "is being printed"},
        {"restart_printing_down", {{"ST", "4"}}, {"-o", "restart=3"}, false, 0,
         {{"ST", "0"}, {"OP", "purge restart=3 "}}, "changed"},
        {"restart_cancelled", {{"ST", "5"}}, {"-o", "restart"}, false, 0, {{"ST", "0"}, {"OP", "purge restart=1 "}},
         "changed"},
        {"dest_starting_up", {{"ST", "3"}}, {"-d", "lp1"}, true, 1, {}, "cannot change"},
        {"form_printing_up", {{"ST", "4"}}, {"-f", "wide"}, true, 1, {}, "cannot change"},
        {"dest_starting_down", {{"ST", "3"}}, {"-d", "lp1"}, false, 0, {{"ST", "3"}, {"DT", "lp1"}}, "changed"},
        {"copies_printing_up", {{"ST", "4"}}, {"-n", "3"}, true, 0, {{"ST", "4"}, {"CR", "003"}}, "changed"},
        {"options_merge", {{"OP", "purge nob "}}, {"-o", "ban"}, false, 0, {{"OP", "purge ban "}}, "changed"},
        {"title_and_priority", {}, {"-t", "new", "-q", "5"}, false, 0, {{"TT", "new"}, {"PR", "5"}}, "changed"},
    };
}

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ModifyStatus : public Modify, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ModifyStatus, FollowsTheStatusRules) {
    const StatusCase& c = GetParam();
    if (c.up) scheduler_up();
    h.write_queue_file("RID0042", stored_lines(c.stored));
    std::string before = h.read("queues/RID0042");
    std::vector<std::string> args{"-i", "RID0042"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = lp(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // A change made is told on standard output; a refused one on standard
    // error alone.
    const std::string& told = c.expect.empty() ? r.err : r.out;
    EXPECT_NE(told.find(c.message), std::string::npos) << r.out << r.err;
    if (c.expect.empty()) {
        EXPECT_EQ(r.out, "");
    }
    std::string after = h.read("queues/RID0042");
    zel::sched_msg m{};
    if (c.expect.empty()) {
        EXPECT_EQ(after, before);
        EXPECT_NE(r.err.find("not accepted"), std::string::npos) << r.err;
        if (c.up) {
            EXPECT_FALSE(receive(m));
        }
        return;
    }
    // Only the changed keys differ; no key is added or removed.
    auto old_lines = zel::split_lines(before), new_lines = zel::split_lines(after);
    ASSERT_EQ(new_lines.size(), old_lines.size()) << after;
    for (std::size_t i = 0; i < old_lines.size(); ++i) {
        std::string key = old_lines[i].substr(0, 2);
        ASSERT_EQ(new_lines[i].substr(0, 3), key + " ");
        auto it = c.expect.find(key);
        std::string want = it != c.expect.end() ? key + " " + it->second : old_lines[i];
        if (key == "TM" && std::string(c.name).starts_with("timed")) continue;
        EXPECT_EQ(new_lines[i], want);
    }
    if (std::string(c.name).starts_with("timed")) {
        EXPECT_NE(value_in(after, "TM"), "000000000000");
    }
    EXPECT_EQ(h.log_matching("Request RID0042 for " + value_in(after, "DT") + " changed").size(), 1u)
        << r.out;
    if (c.up) {
        ASSERT_TRUE(receive(m));
        EXPECT_EQ(m.code, 12);
        EXPECT_STREQ(m.rid, "RID0042");
        EXPECT_STREQ(m.name, value_in(after, "DT").c_str());
        bool restart = false;
        for (const auto& a : c.args) restart = restart || a.starts_with("restart");
        EXPECT_EQ(m.flag, restart ? 'y' : 'n');
        EXPECT_FALSE(receive(m));
    } else {
        EXPECT_NE(r.out.find("scheduler is not running"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ModifyStatus, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(Modify, SilentChangeRewritesUnchangedAndTellsTheScheduler) {
    scheduler_up();
    h.write_queue_file("RID0042", stored_lines({}));
    std::string before = h.read("queues/RID0042");
    RunResult r = lp({"-i", "RID0042", "-s"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.read("queues/RID0042"), before);
    EXPECT_EQ(h.log_matching("Request RID0042 for lp0 changed").size(), 1u);
    zel::sched_msg m{};
    ASSERT_TRUE(receive(m));
    EXPECT_EQ(m.code, 12);
    EXPECT_EQ(m.flag, 'n');
    auto ev = event_args();
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[1], "00");
    EXPECT_EQ(ev[2], "RID0042");
    EXPECT_EQ(ev[13], "y");
}

TEST_F(Modify, ReplacedOptionListWithTvxorepl) {
    h.write_queue_file("RID0042", stored_lines({{"OP", "purge nob "}}));
    RunResult r = lp({"-i", "RID0042", "-o", "ban"}, {{"TVXOREPL", "y"}, {"TVXNOTUP", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(value_in(h.read("queues/RID0042"), "OP"), "ban ");
    EXPECT_EQ(r.out.find("scheduler is not running"), std::string::npos);
}

TEST_F(Modify, MissingQueueFileIsRefused) {
    RunResult r = lp({"-i", "RID0042", "-n", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Cannot open the queue file of request RID0042"), std::string::npos) << r.err;
    EXPECT_FALSE(h.exists("queues/RID0042"));
    auto ev = event_args();
    ASSERT_EQ(ev.size(), 16u);
    EXPECT_EQ(ev[1], "10");
}

TEST_F(Modify, RightsAreJudgedForTheStoredOwner) {
    // The request of ann: a change is judged for ann on lp0, whoever runs it
    // as root; the record keeps its owner.
    h.write_queue_file("RID0042", stored_lines({}));
    RunResult r = lp({"-i", "RID0042", "-n", "2", "-t", "x"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string q = h.read("queues/RID0042");
    EXPECT_EQ(value_in(q, "US"), "ann");
    EXPECT_EQ(value_in(q, "CR"), "002");
    // What changed is said with who changed it, without a last comma.
    EXPECT_NE(r.out.find("Request RID0042 for lp0 changed: root - copies,title\n"), std::string::npos) << r.out;
}

TEST_F(Modify, LongOptionWordIsJudgedAsTheSchedulerTakesTheRecordIn) {
    // A queue file that lacks keys (written by hand or by an older system):
    // the scheduler adds them when it takes the change in, so the room is
    // what the record has once they are added. A word that fits only the
    // record as it stands is refused, and nothing is said to the scheduler.
    scheduler_up();
    std::vector<std::string> lines;
    for (const std::string& l : stored_lines({}))
        if (!l.starts_with("FE ") && !l.starts_with("PC ") && !l.starts_with("CS ")) lines.push_back(l);
    zel::RequestRecord rec = zel::new_record("RID0042");
    for (const std::string& l : lines) rec.lines.push_back(l);
    std::size_t as_it_stands = zel::option_room(rec);
    ASSERT_GT(zel::repair_record(rec, "here", 1700000000), 0);
    std::size_t room = zel::option_room(rec);
    ASSERT_GT(room, 7u);
    ASSERT_LT(room, as_it_stands);

    struct Case {
        std::size_t length;  // of the word; the list is "purge " and the word with its blank
        bool taken;
    };
    for (const Case& c : {Case{room - 6, false}, Case{as_it_stands - 7, false}, Case{room - 7, true}}) {
        SCOPED_TRACE(c.length);
        h.write_queue_file("RID0042", lines);
        std::string before = h.read("queues/RID0042");
        RunResult r = lp({"-i", "RID0042", "-o", std::string(c.length, 'w')});
        zel::sched_msg m{};
        if (!c.taken) {
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(submittest::stated_room(r.out + r.err), room) << r.out << r.err;
            EXPECT_EQ(h.read("queues/RID0042"), before);
            EXPECT_FALSE(receive(m));
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(value_in(h.read("queues/RID0042"), "OP"), "purge " + std::string(c.length, 'w') + " ");
        ASSERT_TRUE(receive(m));
        EXPECT_EQ(m.code, 12);
    }
}

TEST_F(Modify, EmptyQueueFileIsNeverRewritten) {
    h.write("queues/RID0042", "", 0444);
    RunResult r = lp({"-i", "RID0042", "-n", "2"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Cannot open the queue file of request RID0042"), std::string::npos) << r.err;
    EXPECT_EQ(h.read("queues/RID0042"), "");
}

TEST_F(Modify, QueueFileWrittenDuringTheWaitIsChanged) {
    h.write("queues/RID0042", "", 0444);
    std::string text;
    for (const auto& l : stored_lines({})) text += l + "\n";
    std::string path = h / "queues/RID0042";
    // A writer holds the file's writers' lock a moment, then replaces it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t writer = zeltest::fork_run([&] {
        zel::StateLock lock;
        if (lock.take(path, 10000) != zel::LockWait::locked) return 1;
        (void)!::write(ready[1], "x", 1);
        ::usleep(1500 * 1000);
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || zel::rewrite_queue_text(fd, path, text) != 0) return 1;
        return ::close(fd) == 0 ? 0 : 1;
    });
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    RunResult r = lp({"-i", "RID0042", "-n", "2"});
    EXPECT_EQ(zeltest::wait_exit(writer), 0);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::string q = h.read("queues/RID0042");
    EXPECT_EQ(value_in(q, "CR"), "002");
    EXPECT_EQ(value_in(q, "TT"), "report");
}

TEST_F(Modify, ChangeRacingTheSchedulersRewriteLosesNeither) {
    // A writer in the scheduler's way (its writers' lock, read, count a page,
    // replace the file whole) runs while changes come in; every page counted
    // and the last change are both in the file afterwards.
    h.write_queue_file("RID0042", stored_lines({}));
    std::string path = h / "queues/RID0042";
    constexpr int kRounds = 300;
    pid_t writer = zeltest::fork_run([&] {
        for (int i = 0; i < kRounds; ++i) {
            zel::StateLock lock;
            if (lock.take(path, 10000) != zel::LockWait::locked) return 1;
            int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return 1;
            std::string text;
            char buf[1024];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            std::string out;
            for (auto line : zel::split_lines(text)) {
                if (line.starts_with("PP ")) {
                    char pp[16];
                    std::snprintf(pp, sizeof pp, "PP %07d", std::atoi(line.c_str() + 3) + 1);
                    line = pp;
                }
                out += line + "\n";
            }
            if (zel::rewrite_queue_text(fd, path, out, false) != 0) return 1;
            ::close(fd);
        }
        return 0;
    });
    for (int copies = 2; copies <= 9; ++copies) {
        RunResult r = lp({"-i", "RID0042", "-n", std::to_string(copies)}, {{"TVXNOTUP", "1"}});
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    ASSERT_EQ(zeltest::wait_exit(writer), 0);
    std::string q = h.read("queues/RID0042");
    EXPECT_EQ(value_in(q, "PP"), "0000300") << q;
    EXPECT_EQ(value_in(q, "CR"), "009") << q;
}

}  // namespace
