// The dispatcher and the request lifecycle through a running zelsched: the
// order of starts, printer choice for printers, classes and "any", shared
// devices, held and timed requests, the 29 arguments of zelprint, end
// statuses, cancel, suspend, the immediate stop and the purge. A stand-in
// zelprint in the tree's bin/ keeps its arguments and ends each job as the
// test tells it; the last tests run the real zelprint, model script and
// zelfilter on a directory printer and on a FIFO that stops taking data.
#include "dispatch_support.h"
#include "zelfd.h"
#include "zellock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using namespace dispatch_test;

// ---------------------------------------------------------------------------
// Order and choice.

TEST_F(Dispatch, ReadyRequestsStartByPriorityThenTimeThenId) {
    printer("lp1");
    queue("RID0005", {{"PR", "10"}, {"TL", "000000002000"}});
    queue("RID0003", {{"PR", "20"}, {"TL", "000000001000"}});
    queue("RID0001", {{"PR", "20"}, {"TL", "000000001000"}});
    queue("RID0002", {{"PR", "20"}, {"TL", "000000000500"}});
    queue("RID0004", {{"PR", "5"}, {"TL", "000000009000"}});
    queue("RID0006", {{"PR", "20"}, {"TL", "000000000100"}, {"ST", "10"}, {"TM", "000000000001"}});
    queue("RID0007", {{"PR", "1"}, {"ST", "10"}, {"TM", "999999999999"}});
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* rid : {"RID0001", "RID0002", "RID0003", "RID0004", "RID0005", "RID0006"})
        EXPECT_TRUE(reaches(rid, "1")) << rid;
    EXPECT_EQ(lines("tmp/order"),
              (std::vector<std::string>{"RID0004", "RID0005", "RID0006", "RID0002", "RID0001", "RID0003"}));
    // A timed request whose time has come was made ready; a later one waits.
    EXPECT_EQ(key("RID0006", "TM"), "000000000000");
    EXPECT_EQ(key("RID0007", "ST"), "10");
    EXPECT_FALSE(started("RID0007"));
    EXPECT_EQ(key("RID0001", "EX"), "0");
    // The printer's idle state follows its last end by a step.
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Active") == "n"; }));
    EXPECT_EQ(prt("lp1", "Filename"), "none");
    stop();
}

// A class request waits for its busy member that has its form rather than
// take an idle member without it; "any" takes the first idle printer.
TEST_F(Dispatch, NamedPrinterClassAndAny) {
    printer("lpa", {{"Form", "other"}});
    printer("lpb", {{"Form", "special"}});
    printer("lpc", {{"Form", "other"}});
    home.write("classes/grp", ".accept\nlpa\nlpb\n");
    queue("RID0001", {{"DT", "lpb"}, {"FM", "special"}, {"PR", "10"}}, "wait");
    queue("RID0002", {{"DT", "grp"}, {"FM", "special"}, {"PR", "20"}});
    queue("RID0003", {{"DT", "any"}, {"FM", "other"}, {"PR", "30"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    ASSERT_TRUE(reaches("RID0003", "1"));
    EXPECT_EQ(key("RID0003", "DT"), "lpa");
    EXPECT_EQ(args("RID0003").at(1), "lpa");
    // The pass that started RID0003 looked at RID0002 first.
    EXPECT_EQ(key("RID0002", "ST"), "0");
    EXPECT_FALSE(started("RID0002"));
    EXPECT_EQ(prt("lpb", "Active"), "y");
    EXPECT_EQ(prt("lpb", "Filename"), "RID0001");

    send({"--code", "2", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "5"));
    ASSERT_TRUE(reaches("RID0002", "1"));
    EXPECT_EQ(key("RID0002", "DT"), "lpb");
    EXPECT_EQ(args("RID0002").at(0), "4");  // printer number of lpb
    stop();
}

// A request whose form is not mounted waits in status 6 until the form is
// mounted, and then starts.
TEST_F(Dispatch, RequestWaitsForItsFormAndStartsOnceItIsMounted) {
    printer("lp1", {{"Form", "stock"}});
    queue("RID0001", {{"FM", "wide"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "6"));
    EXPECT_FALSE(started("RID0001"));
    send({"--code", "4", "--name", "lp1", "--form", "wide"});
    ASSERT_TRUE(reaches("RID0001", "1"));
    EXPECT_EQ(args("RID0001").at(9), "wide");
    EXPECT_EQ(prt("lp1", "Form"), "wide");
    stop();
}

// More than fifteen enabled printers: the dispatcher's printer list is kept
// sorted and searched; the choices stay those of the class rule.
TEST_F(Dispatch, ManyPrintersNamedClassAndAny) {
    for (int i = 1; i <= 17; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", i);
        printer(name, {{"Form", i == 9 ? "special" : "stock"}});
    }
    home.write("classes/grp", ".accept\np12\np09\np05\n");
    queue("RID0001", {{"DT", "p16"}, {"PR", "10"}});
    queue("RID0002", {{"DT", "grp"}, {"FM", "special"}, {"PR", "20"}});
    queue("RID0003", {{"DT", "any"}, {"PR", "30"}});
    queue("RID0004", {{"DT", "p99"}, {"PR", "1"}});  // no such printer
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* rid : {"RID0001", "RID0002", "RID0003"}) ASSERT_TRUE(reaches(rid, "1")) << rid;
    EXPECT_EQ(key("RID0001", "DT"), "p16");
    EXPECT_EQ(args("RID0001").at(0), "18");  // printers numbered from 3 in name order
    EXPECT_EQ(key("RID0002", "DT"), "p09");
    EXPECT_EQ(key("RID0003", "DT"), "p01");
    EXPECT_EQ(key("RID0004", "ST"), "0");
    EXPECT_FALSE(started("RID0004"));
    stop();
}

TEST_F(Dispatch, SharedDeviceTakesOneJobAtATime) {
    printer("lp1", {{"Device", "/dev/fpdev(1)"}});
    printer("lp2", {{"Device", "/dev/fpdev(2)"}});
    printer("lp3");
    queue("RID0001", {{"DT", "lp1"}, {"PR", "10"}}, "wait");
    queue("RID0002", {{"DT", "lp2"}, {"PR", "20"}}, "wait");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    // A later pass starts a request behind RID0002 while RID0002 waits.
    queue("RID0003", {{"DT", "lp3"}, {"PR", "30"}});
    send({"--code", "12", "--rid", "RID0003", "--name", "lp3", "--flag", "n"});
    ASSERT_TRUE(reaches("RID0003", "1"));
    EXPECT_EQ(key("RID0002", "ST"), "0");
    EXPECT_FALSE(started("RID0002"));

    send({"--code", "2", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0002", "4"));
    // The device's next job may start before the cancelled one's end is in
    // its file.
    EXPECT_TRUE(reaches("RID0001", "5"));
    send({"--code", "2", "--rid", "RID0002"});
    ASSERT_TRUE(reaches("RID0002", "5"));
    stop();
}

// ---------------------------------------------------------------------------
// The arguments of zelprint.

TEST_F(Dispatch, ZelprintGetsTwentyNineArgumentsIntactAndInPlace) {
    printer("lp1", {{"Filter", "$LPHOME/bin/zelfilter"},
                    {"Filter2", "${LPHOME}/f2 `touch CANARY` $(touch CANARY) $NOSUCHVAR."},
                    {"Filter3", "-"},
                    {"Stty", "9600 \"$LPHOME\" \\x"},
                    {"Device", "/dev/$HOME `x`"},
                    {"Mode", "parallel"},
                    {"Sleep", "07"},
                    {"Terminfo", "-"},
                    {"Pcap", "-"}});
    printer("lp2", {{"Banner", "nobanner"}});
    const std::string title = "a \"b\" $HOME `id` \\ c  'q'";
    const std::string options = "nob \"x y\" $(touch CANARY) `touch CANARY` ; | & ";
    queue("RID0001", {{"TT", title}, {"OP", options}, {"CS", ""}, {"LD", "reserved"}, {"CR", "002"},
                      {"TL", "000000004242"}, {"PT", "0000009"}});
    queue("RID0002", {{"DT", "lp2"}, {"OP", "restart=2 urban keep "}, {"CR", "003"}, {"CP", "001"}, {"PP", "0000004"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "1"));
    ASSERT_TRUE(reaches("RID0002", "1"));

    const std::string h = home.path();
    const std::vector<std::string> want{
        "3",        "lp1",           "RID0001",      "002",          "RID0001",
        "ann",      options,         title,          "default",      "stock",
        "",         "7",             h + "/bin/zelfilter",           "parallel",
        "reserved", "000000004242",  "16",           h + "/f2 `touch CANARY` $(touch CANARY) .",
        "none",     "simple",        "/dev/$HOME `x`", "n",           "y",
        "y",        "ncrlp132",      "9600 \"" + h + "\" \\x",       "here!ann",
        "0000009",  "none"};
    EXPECT_EQ(args("RID0001"), want);

    // A restart prints the copies not yet printed; the printer's banner
    // default is merged into options without a banner word ("urban" is none).
    std::vector<std::string> a2 = args("RID0002");
    ASSERT_EQ(a2.size(), 29u);
    EXPECT_EQ(a2[3], "002");
    EXPECT_NE((" " + a2[6]).find(" nob "), std::string::npos) << a2[6];
    EXPECT_NE(a2[6].find("restart=2 "), std::string::npos) << a2[6];
    EXPECT_EQ(key("RID0002", "PP"), "0000000");
    EXPECT_EQ(key("RID0002", "OP"), a2[6]);
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(std::filesystem::exists("/CANARY"));
    stop();
}

// ---------------------------------------------------------------------------
// End of jobs.

TEST_F(Dispatch, EndStatusesGiveTheirRequestAndPrinterStates) {
    struct Case {
        const char* status;
        const char* st;
        bool disabled;
    };
    auto rid_of = [](const char* status) {
        std::string s = status;
        return "RID01" + std::string(2 - s.size(), '0') + s;
    };
    const Case cases[] = {{"0", "1", false},  {"3", "2", true},   {"10", "5", false},
                          {"11", "7", false}, {"12", "8", false}, {"99", "2", true}};
    for (const Case& c : cases) {
        std::string p = std::string("p") + c.status;
        printer(p);
        queue(rid_of(c.status), {{"DT", p}}, c.status);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::string> disabled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::string rid = rid_of(c.status);
        std::string p = std::string("p") + c.status;
        ASSERT_TRUE(reaches(rid, c.st)) << key(rid, "ST");
        EXPECT_EQ(key(rid, "EX"), c.status);
        EXPECT_NE(key(rid, "TE"), "000000000000");
        EXPECT_TRUE(zeltest::wait_until([&] { return prt(p, "Active") == "n"; }));
        EXPECT_EQ(prt(p, "Filename"), "none");
        EXPECT_EQ(prt(p, "Enabled"), c.disabled ? "n" : "y");
        if (c.disabled) disabled.push_back(p);
    }
    EXPECT_EQ(key("RID0110", "HD"), "release");
    EXPECT_EQ(key("RID0110", "OP"), "purge");
    EXPECT_EQ(key("RID0110", "TM"), "000000000000");
    ASSERT_TRUE(zeltest::wait_until([&] { return lines("tmp/disabled").size() == 2; }));
    std::vector<std::string> ran = lines("tmp/disabled");
    std::sort(ran.begin(), ran.end());
    std::sort(disabled.begin(), disabled.end());
    EXPECT_EQ(ran, disabled);
    stop();
}

// A zelprint that cannot be run ends the job as the supervisor's own
// failure: the request needs attention and its printer is idle and disabled.
TEST_F(Dispatch, ZelprintThatCannotRunEndsTheRequestAndFreesThePrinter) {
    struct Case {
        const char* what;
        bool present;
        mode_t mode;
    };
    for (const Case& c : {Case{"missing", false, 0}, Case{"not executable", true, 0644}}) {
        SCOPED_TRACE(c.what);
        home.remove("bin/zelprint");
        if (c.present) home.write("bin/zelprint", fake_zelprint(), c.mode);
        home.remove("tmp/disabled");
        printer("lp1");
        queue("RID0001");
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(reaches("RID0001", "2")) << key("RID0001", "ST");
        EXPECT_EQ(key("RID0001", "EX"), "95");
        EXPECT_EQ(prt("lp1", "Active"), "n");
        EXPECT_EQ(prt("lp1", "Enabled"), "n");
        EXPECT_EQ(home.log_matching(stem(SysMsg::cannot_start_zelprint_request) + "RID0001 on lp1").size(), 1u) << home.read("messages/messages");
        EXPECT_TRUE(zeltest::wait_until([&] { return lines("tmp/disabled") == std::vector<std::string>{"lp1"}; }));
        stop();
        home.remove("messages/messages");
    }
}

// A zelprint that sent its end status and then ended while the scheduler
// was busy (here: waiting for a queue file's lock for a change) is judged by
// the end status waiting in the queue, not as a zelprint that died without
// one: the job printed, the printer stays enabled.
TEST_F(Dispatch, EndStatusSentBeforeZelprintEndedIsTakenBeforeItsEnd) {
    printer("lp1");
    queue("RID0001", {}, "gate");
    queue("RID0002", {{"HD", "hold"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("tmp/pid.RID0001"); }));
    pid_t job = std::atoi(home.read("tmp/pid.RID0001").c_str());
    ASSERT_GT(job, 1);
    {
        // The change of RID0002 comes first and keeps the scheduler waiting
        // for the lock while the job sends its end and ends.
        zel::StateLock lock;
        ASSERT_EQ(lock.take(home / "queues/RID0002", 1000), zel::LockWait::locked);
        send({"--code", "12", "--rid", "RID0002", "--name", "lp1"});
        home.write("tmp/go.RID0001", "");
        ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("tmp/sent.RID0001"); }));
        // Ended and not reaped yet: the scheduler is still waiting.
        auto ended = [&] {
            std::string stat;
            (void)zel::read_file("/proc/" + std::to_string(job) + "/stat", stat, 4096);
            std::size_t paren = stat.rfind(')');
            return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
        };
        EXPECT_TRUE(zeltest::wait_until(ended, 10s));
    }
    ASSERT_TRUE(reaches("RID0001", "1")) << home.read("messages/messages");
    EXPECT_EQ(key("RID0001", "EX"), "0");
    EXPECT_EQ(logged(SysMsg::zelprint_exited_without_end_status), 0u) << home.read("messages/messages");
    EXPECT_EQ(logged(SysMsg::zelprint_killed_without_end_status), 0u);
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Active") == "n"; }));
    EXPECT_EQ(prt("lp1", "Enabled"), "y");
    EXPECT_FALSE(home.exists("tmp/disabled"));
    stop();
}

// zelprints that end at once, without their end status, often before the
// scheduler has their pids (their starts are made away from the main loop):
// each request still needs attention with one log line, and every printer is
// free again for the next. Many starts at once on several printers.
TEST_F(Dispatch, ZelprintsEndingAtOnceWithoutEndStatusEachFailTheirRequest) {
    std::string fals;
    ASSERT_EQ(zel::read_file("/bin/false", fals, 8 << 20), 0);
    home.write("bin/zelprint", fals, 0755);
    const std::vector<std::string> printers{"lp1", "lp2", "lp3", "lp4"};
    std::vector<std::string> rids;
    for (const auto& name : printers) printer(name);
    for (int i = 1; i <= 16; ++i) {
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        rids.push_back(rid);
        queue(rid, {{"DT", printers[static_cast<std::size_t>(i) % printers.size()]}, {"FL", rid}});
    }
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& rid : rids) EXPECT_TRUE(reaches(rid, "2")) << rid << " " << key(rid, "ST") << home.read("messages/messages");
    EXPECT_EQ(logged(SysMsg::zelprint_exited_without_end_status), rids.size()) << home.read("messages/messages");
    for (const auto& name : printers)
        EXPECT_TRUE(zeltest::wait_until([&] { return prt(name, "Active") == "n"; })) << name;
    stop();
}

// SIGTERM as the first starts are made (some of them still with the start
// thread): every job that was started, or whose start was under way, ends
// with the scheduler; none is left printing or marked printing.
TEST_F(Dispatch, SigtermAsJobsStartEndsEveryJobStartedOrUnderWay) {
    std::vector<std::string> rids;
    for (int i = 1; i <= 8; ++i) {
        std::string name = "lp" + std::to_string(i);
        printer(name);
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        rids.push_back(rid);
        queue(rid, {{"DT", name}, {"FL", rid}}, "gate");
    }
    ASSERT_NO_FATAL_FAILURE(start());
    pid_t sched = daemon;
    ASSERT_EQ(::kill(sched, SIGTERM), 0);
    EXPECT_EQ(zeltest::wait_exit(sched), 2);
    daemon = -1;
    for (const auto& rid : rids) {
        std::string st = key(rid, "ST");
        EXPECT_TRUE(st == "0" || st == "2") << rid << " " << st;
        if (started(rid)) {
            EXPECT_EQ(st, "2") << rid;
        }
    }
    // No process of this tree's jobs is left (a stand-in's environment
    // names the tree).
    const std::string mine = "LPHOME=" + home.path();
    const std::string self = std::to_string(::getpid());
    auto jobs_left = [&] {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            if (e.path().filename() == self) continue;
            std::string env;
            if (zel::read_file(e.path().string() + "/environ", env, 1 << 20) != 0) continue;
            for (std::size_t at = 0, nul; (nul = env.find('\0', at)) != std::string::npos; at = nul + 1)
                if (env.compare(at, nul - at, mine) == 0) left.push_back(e.path().filename().string());
        }
        return left;
    };
    EXPECT_TRUE(zeltest::wait_until([&] { return jobs_left().empty(); })) << jobs_left().size() << " left";
}

// ---------------------------------------------------------------------------
// Commands 11 and 12, cancel and suspend.

// RID0001 printing on lp1, its zelprint held at its gate; then this test
// takes the request's file lock (`lock`) and lets the job go to its end.
class EndUnderLock : public Dispatch {
protected:
    zel::StateLock lock;
    void end_while_locked() {
        printer("lp1");
        queue("RID0001", {}, "gate");
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(reaches("RID0001", "4"));
        ASSERT_EQ(lock.take(home / "queues/RID0001", 1000), zel::LockWait::locked);
        home.write("tmp/go.RID0001", "");
    }
};

// A job's end reaches its queue file through a writer thread; a command
// that writes the same request's file after it waits for that write, so the
// end never lands over what came after it (here the end is held up by
// another holder of the file's lock, and a cancel follows it: the request
// printed, so the cancel marks it for removal, its options "purge").
TEST_F(EndUnderLock, AnEndWrittenLateNeverUndoesTheWriteThatFollowedIt) {
    ASSERT_NO_FATAL_FAILURE(end_while_locked());
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "ST") == "1"; }));
    send({"--code", "2", "--rid", "RID0001"});
    // Time for the cancel to meet the held lock too.
    std::this_thread::sleep_for(300ms);
    lock.release();
    ASSERT_TRUE(zeltest::wait_until([&] { return key("RID0001", "OP") == "purge"; })) << home.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "OP") == "purge"; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(key("RID0001", "OP"), "purge");
    EXPECT_EQ(key("RID0001", "ST"), "1");
    stop();
}

// An end whose file's lock another holder keeps past the bound goes in
// without it, and the scheduler says so in its log, as for its own writes.
TEST_F(EndUnderLock, AnEndWrittenPastAHeldLockIsLogged) {
    ASSERT_NO_FATAL_FAILURE(end_while_locked());
    // The end is written while the lock is still held, once its bound has
    // passed.
    ASSERT_TRUE(zeltest::wait_until([&] { return key("RID0001", "ST") == "1"; }, 30s));
    lock.release();
    // The next command's turn (or the next tick) logs it.
    send({"--code", "19", "--name", "lp1", "--rid", "accept"});
    EXPECT_TRUE(zeltest::wait_until([&] {
        return !home.log_matching(stem(SysMsg::file_stayed_locked_seconds_going) + (home / "queues/RID0001")).empty();
    }, 30s)) << home.read("messages/messages");
    stop();
}

// A new submission's zellp may hold its queue file's writers' lock while it
// writes the request (its data synced): command 11 takes the file as it
// stands without waiting for that lock, and the next commands are served at
// once; command 12, once zellp is done, takes the request whole.
TEST_F(Dispatch, CommandElevenDoesNotWaitForTheSubmissionsLock) {
    printer("lp1");
    ASSERT_NO_FATAL_FAILURE(start());
    queue("RID0001", {{"ST", "9"}});
    {
        zel::StateLock lock;
        ASSERT_EQ(lock.take(home / "queues/RID0001", 1000), zel::LockWait::locked);
        send({"--code", "11", "--rid", "RID0001", "--name", "lp1"});
        queue("RID0002", {{"ST", "0"}});
        send({"--code", "12", "--rid", "RID0002", "--name", "lp1", "--flag", "n"});
        ASSERT_TRUE(reaches("RID0002", "1")) << home.read("messages/messages");
        EXPECT_EQ(table_key("RID0001", "ST"), "9");
        // Never waited for: nothing said of a lock held too long.
        EXPECT_EQ(logged(SysMsg::file_stayed_locked_seconds_going), 0u) << home.read("messages/messages");
    }
    home.write_queue_file("RID0001", record("RID0001", {{"ST", "0"}}));
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "n"});
    EXPECT_TRUE(reaches("RID0001", "1"));
    stop();
}

TEST_F(Dispatch, NewRequestWaitsForCommandTwelveAndAnUnknownOneKeepsItsFileStatus) {
    printer("lp1");
    ASSERT_NO_FATAL_FAILURE(start());
    // Command 11 holds a request as being spooled whatever its file says.
    queue("RID0001", {{"ST", "0"}});
    send({"--code", "11", "--rid", "RID0001", "--name", "lp1"});
    // Command 12 for a request the table never saw takes its file's status.
    queue("RID0002", {{"ST", "0"}});
    send({"--code", "12", "--rid", "RID0002", "--name", "lp1", "--flag", "n"});
    ASSERT_TRUE(reaches("RID0002", "1"));
    EXPECT_FALSE(started("RID0001"));
    EXPECT_EQ(key("RID0001", "ST"), "0");  // the file keeps its own status
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "n"});
    ASSERT_TRUE(reaches("RID0001", "1"));
    // RID0002 was looked for once; RID0001 entered by command 11 silently.
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0002 not found").size(), 1u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0001 not found").size(), 0u);
    stop();
}

// Command 11 for a destination that can take no job runs prtunavail.sh and
// still enters the request; command 12 refuses a change of a printing
// request with flag 's' and otherwise takes the new values, keeping the
// printer; a queue file gone corrupt is saved, removed and leaves the table.
TEST_F(Dispatch, ChangedRequestsAndCorruptQueueFiles) {
    home.write("event/prtunavail.sh",
               "#!/bin/sh\necho \"$PRINTER $REQUEST_ID\" >> \"$LPHOME/tmp/unavail\"\n", 0755);
    printer("lp1");
    printer("off", {{"Enabled", "n"}});
    queue("RID0001", {}, "wait");
    queue("RID0002", {{"DT", "off"}});
    queue("RID0003", {{"DT", "off"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));

    queue("RID0004", {{"DT", "off"}, {"ST", "9"}});
    send({"--code", "11", "--rid", "RID0004", "--name", "off"});
    ASSERT_TRUE(zeltest::wait_until([&] { return lines("tmp/unavail") == std::vector<std::string>{"off RID0004"}; }));

    // Printing: 's' refuses; a plain change takes the title, not the printer.
    home.write_queue_file("RID0001", record("RID0001", {{"ST", "4"}, {"DT", "lp9"}, {"TT", "new title"}}));
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "s"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching(stem(SysMsg::request_being_printed_change_refused) + "RID0001").size() == 1; }));
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "n"});
    ASSERT_TRUE(zeltest::wait_until([&] { return key("RID0001", "DT") == "lp1"; }));
    EXPECT_EQ(key("RID0001", "TT"), "new title");

    // Corrupt on command 12: the report is saved, then everything goes.
    home.write("queues/RID0002", "ST 0\n", 0444);
    send({"--code", "12", "--rid", "RID0002", "--name", "off", "--flag", "n"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching("RID0002 removed").size() == 1; }));
    EXPECT_EQ(home.log_matching(stem(SysMsg::queue_file_corrupt_report_saved) + "RID0002").size(), 1u);
    EXPECT_FALSE(home.exists("queues/RID0002"));
    EXPECT_FALSE(home.exists("reports/RID0002"));
    std::vector<std::string> saved;
    for (const auto& e : std::filesystem::directory_iterator(home / "save"))
        saved.push_back(e.path().filename().string());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].substr(0, 8), "RID0002.");
    EXPECT_EQ(home.read("save/" + saved[0]), "data of RID0002\n");

    // When the copy cannot be made, the files stay where they are.
    home.remove("save");
    home.write("save", "not a directory");
    home.write("queues/RID0003", "ST 0\n", 0444);
    send({"--code", "12", "--rid", "RID0003", "--name", "off", "--flag", "n"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching(stem(SysMsg::queue_file_corrupt_report_not) + "RID0003").size() == 1; }));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching("RID0003 removed").size() == 1; }));
    EXPECT_EQ(home.read("reports/RID0003"), "data of RID0003\n");
    EXPECT_EQ(home.read("queues/RID0003"), "ST 0\n");
    EXPECT_EQ(home.log_matching(stem(SysMsg::queue_file_corrupt_report_saved) + "RID0003 is corrupt: report saved").size(), 0u);

    send({"--code", "2", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "5"));
    stop();
}

// A printer file edited by hand (a comment, two keys, 52 bytes) goes through
// a job and a restart of the scheduler: it keeps its comment, grows by the
// state keys, and is taken again at the next start.
TEST_F(Dispatch, HandEditedPrinterFileSurvivesAJobAndARestart) {
    const std::string hand = "Mode: serial\nEnabled: y\n# office printer, 2nd floor\n";
    home.write("printers/lp1/configuration", hand);
    home.write("printers/lp1/lock", "0");
    queue("RID0001");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "1")) << home.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Active") == "n"; }));
    stop();
    EXPECT_EQ(home.read("printers/lp1/configuration"),
              "Mode: serial\nEnabled: y\nActive: n\nFilename: none\n# office printer, 2nd floor\n");

    home.remove("messages/messages");
    queue("RID0002");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0002", "1")) << home.read("messages/messages");
    EXPECT_EQ(logged(SysMsg::cannot_load_configuration_printer), 0u) << home.read("messages/messages");
    stop();
}

// A title that reads "NotFound" is a title like any other: the request that
// zellp made with it keeps its queue file unchanged through every command 12
// and a restart of the scheduler, and still prints once released.
TEST_F(Dispatch, TitleNotFoundKeepsItsRecordThroughChangesAndRestarts) {
    printer("lp1");
    home.write("event/spooler.sh", "#!/bin/sh\nexit 0\n", 0755);
    ASSERT_NO_FATAL_FAILURE(start());
    zel::Env env = home.env();
    for (const char* v : {"LPDEST", "SILENT", "TVXNOTUP", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"})
        zel::env_unset(env, v);
    zel::env_set(env, "DONETHAT", "y");
    auto lp = zeltest::run({home / "bin/zellp", "-h", "-t", "NotFound", "-d", "lp1"}, env, "data\n", 60s);
    ASSERT_EQ(lp.exit_code, 0) << lp.out << lp.err;
    ASSERT_TRUE(home.exists("queues/RID0001")) << lp.out;
    // Messages are taken in order: an unknown code answered by message 94
    // shows that every command sent before it was done.
    std::size_t marks = 0;
    auto settle = [&] {
        send({"--code", "25", "--rid", "RID0001"});
        ++marks;
        ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::unknown_scheduler_command_request_code) == marks; })) << home.read("messages/messages");
    };
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::string file = home.read("queues/RID0001");
    EXPECT_EQ(key("RID0001", "TT"), "NotFound");
    for (int i = 0; i < 4; ++i) send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "n"});
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(home.read("queues/RID0001"), file);
    stop();

    home.remove("messages/messages");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(logged(SysMsg::queue_file_corrupt_report_saved), 0u) << home.read("messages/messages");
    EXPECT_EQ(home.read("queues/RID0001"), file);
    std::string released;
    for (const auto& line : zel::split_lines(file)) released += (line == "HD hold" ? "HD resume" : line) + "\n";
    home.write("queues/RID0001", released, 0444);
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1", "--flag", "n"});
    ASSERT_TRUE(reaches("RID0001", "1")) << home.read("messages/messages");
    EXPECT_EQ(key("RID0001", "TT"), "NotFound");
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0001 not found").size(), 0u);
    stop();
}

// Page and copy messages of a printing request: its counters live in the
// table while it prints (the readers take them from there) and reach its
// queue file with its end, never one rewrite each. Messages waiting for a
// zelprint that nobody reads are not commands: with fifty of them in the
// queue every page still counts. A change of the request while it prints
// (command 12 after its file was rewritten from older counts) keeps the
// table's counts.
TEST_F(Dispatch, PageAndCopyCounters) {
    printer("lp1");
    queue("RID0001", {}, "wait");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    const std::string begun = home.read("queues/RID0001");
    for (int i = 0; i < 50; ++i) send({"--type", "77", "--code", "2", "--rid", "RID0009"});

    send({"--code", "9", "--rid", "RID0001"});
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "PP") == "0000001"; }));
    send({"--code", "13", "--rid", "RID0001", "--name", "PP", "--value", "42"});
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "PP") == "0000042"; }));
    send({"--code", "14", "--rid", "RID0001"});
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "CP") == "001"; }));
    send({"--code", "13", "--rid", "RID0001", "--name", "PT", "--value", "77"});
    send({"--code", "15", "--rid", "RID0001"});
    send({"--code", "14", "--rid", "RID0001"});
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "CP") == "002"; }));
    EXPECT_EQ(table_key("RID0001", "PT"), "0000077");
    EXPECT_EQ(table_key("RID0001", "PP"), "0000000");
    // The file was not rewritten for them.
    EXPECT_EQ(home.read("queues/RID0001"), begun);

    // A change while it prints: the file (as its changer wrote it, with the
    // counts the file held) gets a new title; the table keeps its counts.
    std::string changed;
    for (const auto& l : zel::split_lines(begun)) changed += (l.rfind("TT ", 0) == 0 ? std::string("TT changed") : l) + "\n";
    if (changed.find("TT changed") == std::string::npos) changed += "TT changed\n";
    home.write("queues/RID0001", changed, 0444);
    send({"--code", "12", "--rid", "RID0001", "--name", "lp1"});
    ASSERT_TRUE(zeltest::wait_until([&] { return table_key("RID0001", "TT") == "changed"; }));
    EXPECT_EQ(table_key("RID0001", "CP"), "002");
    EXPECT_EQ(table_key("RID0001", "PT"), "0000077");
    EXPECT_EQ(key("RID0001", "CP"), "002");

    // Unknown requests are logged with the tag of their command.
    send({"--code", "9", "--rid", "RID0099"});
    send({"--code", "14", "--rid", "RID0099"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0099").size() == 2; }));
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0099 not found in the request table (3)").size(), 1u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_not_found_request_table) + "RID0099 not found in the request table (6)").size(), 1u);
    // The end writes the counts into the file with the status.
    send({"--code", "2", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "5"));
    EXPECT_EQ(key("RID0001", "CP"), "002");
    EXPECT_EQ(key("RID0001", "PT"), "0000077");
    EXPECT_EQ(key("RID0001", "PP"), "0000000");
    stop();
}

TEST_F(Dispatch, CancelAndSuspendOfWaitingAndPrintingRequests) {
    printer("lp1");
    printer("off", {{"Enabled", "n"}});
    queue("RID0001", {{"PR", "10"}}, "wait");
    queue("RID0002", {{"PR", "30"}}, "wait");
    queue("RID0003", {{"DT", "off"}});
    queue("RID0004", {{"DT", "off"}, {"ST", "1"}});
    ASSERT_NO_FATAL_FAILURE(start());

    // Printing: the stand-in gets the command and answers 11, then 10.
    ASSERT_TRUE(reaches("RID0001", "4"));
    send({"--code", "10", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "7"));
    EXPECT_EQ(key("RID0001", "EX"), "11");
    ASSERT_TRUE(reaches("RID0002", "4"));
    send({"--code", "2", "--name", "lp1"});  // by printer name
    ASSERT_TRUE(reaches("RID0002", "5"));
    EXPECT_EQ(key("RID0002", "OP"), "purge");

    // Waiting: a suspend leaves it alone, a cancel ends it at once; value 1
    // asks for its removal at the next scan.
    send({"--code", "10", "--rid", "RID0003"});
    send({"--code", "2", "--name", "off"});  // an idle printer: nothing
    send({"--code", "2", "--rid", "RID0003", "--value", "1"});
    ASSERT_TRUE(reaches("RID0003", "5"));
    EXPECT_EQ(key("RID0003", "EX"), "10");
    EXPECT_EQ(key("RID0003", "TE"), "000000000001");
    ASSERT_TRUE(zeltest::wait_until([&] { return !lines("tmp/purged").empty(); }, 40s));
    EXPECT_EQ(lines("tmp/purged")[0].substr(0, 4), "off|");
    EXPECT_FALSE(started("RID0003"));
    // A printed request: the cancel only marks it for removal (the next
    // scan, with value 1); its record still says it printed, and so does
    // the log.
    send({"--code", "2", "--rid", "RID0004", "--value", "1"});
    ASSERT_TRUE(zeltest::wait_until([&] { return key("RID0004", "TE") == "000000000001" || !home.exists("queues/RID0004"); }));
    if (home.exists("queues/RID0004")) {
        EXPECT_EQ(key("RID0004", "ST"), "1");
        EXPECT_EQ(key("RID0004", "OP"), "purge");
    }

    // Each end says what happened, once.
    EXPECT_EQ(home.log_matching("Request RID0001 suspended while printing on lp1").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0002 cancelled while printing on lp1").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0003 cancelled before it printed").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0004 cancelled after it printed: it is removed").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0004 cancelled before it printed").size(), 0u);
    stop();
}

// zellp -H resume, as the monitor and the status server run it, brings a
// suspended request back: it prints again, with its restart page.
TEST_F(Dispatch, SuspendedRequestResumedByZellpPrintsAgainFromItsRestartPage) {
    printer("lp1");
    queue("RID0001", {{"OP", "nob restart=3 "}}, "wait");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    send({"--code", "10", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "7"));
    ASSERT_TRUE(zeltest::wait_until([&] { return prt("lp1", "Active") == "n"; }));
    home.remove("tmp/mode.RID0001");
    home.remove("tmp/args.RID0001");

    auto r = zeltest::run({home / "bin/zellp", "-i", "RID0001", "-H", "resume"}, home.env(), {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("RID0001 resumed"), std::string::npos) << r.out;
    ASSERT_TRUE(reaches("RID0001", "1")) << key("RID0001", "ST") << home.read("messages/messages");
    EXPECT_EQ(key("RID0001", "EX"), "0");
    ASSERT_TRUE(started("RID0001"));
    ASSERT_GE(args("RID0001").size(), 7u);
    EXPECT_EQ(args("RID0001")[6], "nob restart=3 ");
    EXPECT_EQ(lines("tmp/order"), (std::vector<std::string>{"RID0001", "RID0001"}));
    EXPECT_EQ(home.log_matching("Request RID0001 suspended while printing on lp1").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0001 resumed").size(), 1u);
    stop();
}

// An orderly stop waits for the printing job and ends as soon as its end
// status has come in (not at the scheduler's next 15-second tick).
TEST_F(Dispatch, OrderlyStopEndsWhenTheLastJobEnds) {
    printer("lp1");
    queue("RID0001", {{"DT", "lp1"}}, "wait");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    pid_t shut = zeltest::fork_run([&] {
        auto r = zeltest::run({home / "bin/zelshut"}, home.env(), {}, 60s);
        return r.exit_code;
    });
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_stopping_command) == 1; })) << home.read("messages/messages");
    send({"--code", "2", "--rid", "RID0001", "--value", "1"});
    ASSERT_TRUE(reaches("RID0001", "5"));
    auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(zeltest::wait_exit(shut), 0);
    auto took = std::chrono::steady_clock::now() - ended;
    EXPECT_EQ(zeltest::wait_exit(daemon), 0);
    daemon = -1;
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopped), 1u);
}

TEST_F(Dispatch, ImmediateStopSuspendsPrintingJobsAndEnds) {
    printer("lp1");
    printer("lp2");
    queue("RID0001", {{"DT", "lp1"}}, "wait");
    queue("RID0002", {{"DT", "lp2"}}, "wait");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    ASSERT_TRUE(reaches("RID0002", "4"));
    auto r = zeltest::run({home / "bin/zelshut", "-i"}, home.env(), {}, 60s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(zeltest::wait_exit(daemon), 0);
    daemon = -1;
    EXPECT_EQ(key("RID0001", "ST"), "7");
    EXPECT_EQ(key("RID0002", "ST"), "7");
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopped), 1u);
}

// ---------------------------------------------------------------------------
// Held requests and the purge.

TEST_F(Dispatch, HeldRequestsNeverStartAndFinishedOnesArePurgedWithTheScript) {
    printer("lp1", {{"Purgetime", "4"}});
    printer("lp2", {{"Purgetime", "-"}});
    std::time_t now = std::time(nullptr);
    std::string recent = zel::time12(now);
    queue("RID0001", {{"HD", "hold"}});
    queue("RID0002", {{"HD", "hold"}, {"ST", "1"}, {"OP", "purge archuk "}, {"TE", "000000001000"},
                      {"TT", "t $x `y`"}, {"FM", "wide"}});
    queue("RID0004", {{"ST", "5"}, {"OP", "noarch purge "}, {"TE", "000000001000"}, {"DT", "elsewhere"}});
    queue("RID0005", {{"ST", "8"}, {"OP", "purge archk "}, {"TE", recent}, {"DT", "lp2"}});
    // "arch" inside another word asks for no archive.
    queue("RID0006", {{"ST", "1"}, {"OP", "purge research "}, {"TE", recent}});
    queue("RID0007", {{"ST", "1"}, {"OP", "keep nopurge "}, {"TE", "000000001000"}});
    queue("RID0008", {{"ST", "2"}, {"OP", "purge "}, {"TE", "000000001000"}});
    queue("RID0009", {{"PR", "30"}});
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0009", "1"));
    ASSERT_TRUE(zeltest::wait_until([&] { return lines("tmp/purged").size() >= 3; }));
    bool early = std::time(nullptr) - now < 4;

    const std::string h = home.path();
    auto paths = [&](const std::string& n) {
        return h + "/queues/RID" + n + " " + h + "/reports/RID" + n + " " + h + "/indices/RID" + n + " " + h +
               "/indices/P" + n;
    };
    auto purged = [&](const std::string& line) {
        std::vector<std::string> got = lines("tmp/purged");
        return std::count(got.begin(), got.end(), line) == 1;
    };
    EXPECT_TRUE(purged("elsewhere|stock|Title|n|n|" + paths("0004"))) << home.read("tmp/purged");
    EXPECT_TRUE(purged("lp1|wide|t $x `y`|u|y|" + paths("0002"))) << home.read("tmp/purged");
    EXPECT_TRUE(purged("lp2|stock|Title|y|y|" + paths("0005"))) << home.read("tmp/purged");
    if (early) {
        EXPECT_EQ(home.log_matching("RID0006 removed").size(), 0u);
    }
    // Removed once more than its printer's Purgetime has passed since its end.
    ASSERT_TRUE(zeltest::wait_until([&] { return lines("tmp/purged").size() == 4; }, 40s));
    EXPECT_TRUE(purged("lp1|stock|Title|n|n|" + paths("0006"))) << home.read("tmp/purged");
    // The scheduler logs each removal after the purge script has written its
    // line: wait for the last one before counting.
    EXPECT_TRUE(zeltest::wait_until([&] { return home.log_matching(" removed from the request table").size() >= 4; }));
    for (const char* rid : {"RID0002", "RID0004", "RID0005", "RID0006"})
        EXPECT_EQ(home.log_matching(std::string(rid) + " removed").size(), 1u) << rid;
    EXPECT_EQ(home.log_matching(" removed from the request table").size(), 4u);
    EXPECT_FALSE(started("RID0001"));
    EXPECT_EQ(key("RID0001", "ST"), "0");
    stop();
}

// ---------------------------------------------------------------------------
// The whole local road: the real zelprint, the shipped model script and
// zelfilter print a request onto a directory printer.

class RealDispatch : public Dispatch {
protected:
    // The real zelprint and a printer that runs the shipped model script.
    void real_printer(const std::string& name, const std::string& mode, const std::string& device) {
        home.remove("bin/zelprint");
        std::filesystem::create_symlink(zeltest::stage_dir() + "/bin/zelprint", home / "bin/zelprint");
        zel::PrinterConfig cfg;
        const std::vector<std::pair<zel::PrtKey, std::string>> values{
            {zel::PrtKey::Mode, mode},          {zel::PrtKey::Device, device},
            {zel::PrtKey::Terminfo, "dumb"},    {zel::PrtKey::Stty, "none"},
            {zel::PrtKey::Filter, "$LPHOME/bin/zelfilter"},
            {zel::PrtKey::Enabled, "y"},        {zel::PrtKey::Active, "n"},
            {zel::PrtKey::Filename, "none"},    {zel::PrtKey::Banner, "nobanner"},
            {zel::PrtKey::Form, "stock"},       {zel::PrtKey::Sleep, "0"},
            {zel::PrtKey::Pendform, "xxxx"},    {zel::PrtKey::Status, "accept"},
            {zel::PrtKey::Filter2, "none"},     {zel::PrtKey::Filter3, "none"},
            {zel::PrtKey::Model, "lpstandard"}, {zel::PrtKey::Filebreak, "n"},
            {zel::PrtKey::Copybreak, "n"},      {zel::PrtKey::Lf_crlf, "n"},
            {zel::PrtKey::Def_form, "stock"},   {zel::PrtKey::Purgetime, "300"},
            {zel::PrtKey::Pcap, "none"}};
        for (const auto& [k, v] : values) {
            cfg[k] = v;
            cfg.present.set(static_cast<std::size_t>(k));
        }
        std::filesystem::create_directories(home / ("printers/" + name));
        ASSERT_FALSE(zel::write_prt_config(home.path(), name, cfg, true));
        home.write("printers/" + name + "/lock", "0");
        home.write("interfaces/" + name, home.read("model/lpstandard"), 0755);
    }
};

TEST_F(RealDispatch, RealZelprintPrintsOntoADirectoryPrinter) {
    const std::string out = home / "output";
    std::filesystem::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(real_printer("dirp", "directory", out));
    ASSERT_NO_FATAL_FAILURE(start());

    std::string data = "first line\nsecond \"line\" $HOME\n";
    for (int i = 0; i < 300; ++i) data += "line " + std::to_string(i) + " of the report\n";
    home.write("reports/RID0001", data, 0400);
    home.write_queue_file("RID0001", record("RID0001", {{"DT", "dirp"}, {"TT", "e2e"}, {"ST", "0"}}));
    send({"--code", "12", "--rid", "RID0001", "--name", "dirp", "--flag", "n"});
    ASSERT_TRUE(reaches("RID0001", "1")) << key("RID0001", "ST") << home.read("messages/messages");
    EXPECT_EQ(key("RID0001", "EX"), "0");
    EXPECT_EQ(home.read("output/RID0001"), data);
    EXPECT_FALSE(home.exists("output/.RID0001"));
    EXPECT_TRUE(zeltest::wait_until([&] { return prt("dirp", "Active") == "n"; }));
    EXPECT_EQ(prt("dirp", "Enabled"), "y");
    stop();
}

// A printer that takes no more (a FIFO whose reader does not read): the
// real zelprint and zelfilter are stopped mid-job. A cancel and a suspend are
// logged as such, never as "finished"; a resumed request prints whole.
TEST_F(RealDispatch, CancelAndSuspendOfARealJobAreLoggedAsSuch) {
    const std::string fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    zel::Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_NO_FATAL_FAILURE(real_printer("par", "parallel", fifo));
    ASSERT_NO_FATAL_FAILURE(start());

    std::string data;
    for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + " of the report\n";
    auto pending = [&] {
        int n = 0;
        return ::ioctl(reader.get(), FIONREAD, &n) == 0 ? n : -1;
    };
    auto drain = [&] {
        char buf[65536];
        while (::read(reader.get(), buf, sizeof buf) > 0) {}
    };
    auto submit = [&](const std::string& rid) {
        home.write("reports/" + rid, data, 0400);
        home.write_queue_file(rid, record(rid, {{"DT", "par"}, {"ST", "0"}}));
        send({"--code", "12", "--rid", rid, "--name", "par", "--flag", "n"});
    };
    // The pipe is full: the job's writer is blocked in the middle of it.
    auto blocked = [&] {
        return zeltest::wait_until(
            [&] {
                int before = pending();
                if (before <= 0) return false;
                ::usleep(200 * 1000);
                return pending() == before;
            },
            30s);
    };

    submit("RID0001");
    ASSERT_TRUE(reaches("RID0001", "4"));
    ASSERT_TRUE(blocked()) << pending();
    send({"--code", "2", "--rid", "RID0001"});
    ASSERT_TRUE(reaches("RID0001", "5")) << home.read("messages/messages");
    EXPECT_EQ(key("RID0001", "EX"), "10");
    ASSERT_TRUE(zeltest::wait_until([&] { return prt("par", "Active") == "n"; }));
    EXPECT_EQ(prt("par", "Enabled"), "y");
    drain();

    submit("RID0002");
    ASSERT_TRUE(reaches("RID0002", "4"));
    ASSERT_TRUE(blocked()) << pending();
    send({"--code", "10", "--rid", "RID0002"});
    ASSERT_TRUE(reaches("RID0002", "7")) << home.read("messages/messages");
    EXPECT_EQ(key("RID0002", "EX"), "11");
    ASSERT_TRUE(zeltest::wait_until([&] { return prt("par", "Active") == "n"; }));
    EXPECT_EQ(prt("par", "Enabled"), "y");
    drain();

    auto r = zeltest::run({home / "bin/zellp", "-i", "RID0002", "-H", "resume"}, home.env(), {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string got;
    ASSERT_TRUE(zeltest::wait_until(
        [&] {
            char buf[65536];
            for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            return key("RID0002", "ST") == "1";
        },
        60s))
        << key("RID0002", "ST") << home.read("messages/messages");
    drain();
    EXPECT_NE(got.find("line 0 of the report"), std::string::npos);

    EXPECT_EQ(home.log_matching("Request RID0001 cancelled while printing on par").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0002 suspended while printing on par").size(), 1u);
    EXPECT_EQ(home.log_matching("Request RID0002 resumed").size(), 1u);
    EXPECT_TRUE(home.log_matching("Request RID0001 finished on par").empty());
    // Only the resumed run printed the request whole.
    EXPECT_EQ(home.log_matching("Request RID0002 finished on par").size(), 1u);
    stop();
}

}  // namespace
