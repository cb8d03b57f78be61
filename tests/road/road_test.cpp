// The whole local road with the real programs: zellp submits, zelsched
// dispatches, zelprint runs the lpstandard model, zelfilter prints, and page
// counts, end status and accounting come back.
#include "gettxt.h"
#include "zelcatalogs.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelschedq.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zeltest::HomeTree;

namespace {

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("constants/acctlog", "y\n");
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    void printer(const std::string& name, std::vector<std::string> args) {
        std::vector<std::string> argv = {home / "bin/lpadmin", "-p", name, "-onobanner", "-osleep=0"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + name}, env).exit_code, 0);
    }
    // Submits and returns the request id zellp announced.
    std::string submit(std::vector<std::string> args, const std::string& data) {
        home.write("in.txt", data);
        std::vector<std::string> argv = {home / "bin/zellp"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(home / "in.txt");
        auto r = zeltest::run(argv, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    std::string key(const std::string& rid, const std::string& k) {
        return home.queue_key(rid, k);
    }
    bool status_is(const std::string& rid, const std::string& st, std::chrono::milliseconds limit = 60s) {
        return zeltest::wait_until([&] { return key(rid, "ST") == st; }, limit);
    }
    // A job of `size` bytes (1 MB by default) to a pipe printer whose
    // device, a FIFO, takes only what the test reads from `reader`: once
    // this returns (rid not empty) the job is printing and its first byte
    // has been taken. The test closes the reader.
    struct PipeJob {
        int reader = -1;
        std::string rid;
    };
    PipeJob pipe_job(const std::string& name, std::size_t size = 1 << 20) {
        PipeJob job;
        std::string fifo = home / ("dev." + name);
        if (::mkfifo(fifo.c_str(), 0666) != 0) return job;
        job.reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        printer(name, {"-v" + fifo, "-omode=pipe"});
        std::string rid = submit({"-d", name}, std::string(size, 'x'));
        char c;
        if (job.reader >= 0 && !rid.empty() && status_is(rid, "4") &&
            zeltest::wait_until([&] { return ::read(job.reader, &c, 1) == 1; }, 60s))
            job.rid = rid;
        return job;
    }

    zeltest::PrivateNamespaces ns;
    HomeTree home;
    zel::Env env;
};

// The process id of the zelprint running request `rid` of this tree, or -1.
pid_t zelprint_of(const zeltest::HomeTree& home, const std::string& rid) {
    auto pids = zeltest::processes_running(home / "bin/zelprint", 5, rid);
    return pids.empty() ? -1 : pids.front();
}

// The part of a catalog text before its first conversion.
std::string stem(SysMsg number) {
    std::string t = zel::catalog_text(number);
    return t.substr(0, t.find('%'));
}

std::string lines(int first, int last, const char* end = "\n") {
    std::string s;
    for (int i = first; i <= last; ++i) s += "line " + std::to_string(i) + end;
    return s;
}

TEST_F(Road, TextPrintsWithCountsAccountingAndIsPurgedAfterPurgetime) {
    ::mkdir((home / "output").c_str(), 0755);
    printer("office", {"-v" + (home / "output"), "-omode=directory", "-olfc", "-opurgetime=2"});
    std::string rid = submit({"-d", "office", "-t", "Report"}, lines(1, 130));
    ASSERT_FALSE(rid.empty());
    ASSERT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid);

    EXPECT_EQ(home.read("output/" + rid), lines(1, 130, "\r\n"));  // 130 lines, CRLF
    EXPECT_EQ(key(rid, "PT"), "0000002");                       // 66 lines a page
    EXPECT_EQ(key(rid, "PP"), "0000002");
    EXPECT_EQ(key(rid, "CP"), "001");
    EXPECT_EQ(home.read("indices/P" + rid.substr(3)), "0000002\n");
    auto acct = zel::split_lines(home.read("messages/acctlog"));
    ASSERT_EQ(acct.size(), 1u);
    EXPECT_NE(acct[0].find("," + rid + ",root,office,Report,stock,2,"), std::string::npos) << acct[0];

    // The purge default puts "purge" in the options: the request goes once
    // it is older than the printer's Purgetime (the scan runs at the latest
    // on the scheduler's 15-second tick).
    EXPECT_TRUE(zeltest::wait_until(
        [&] { return !home.exists("queues/" + rid) && !home.exists("reports/" + rid); }, 60s));
}

TEST_F(Road, RestartFromPageThreeOfAHeldTextRequest) {
    ::mkdir((home / "output").c_str(), 0755);
    printer("office", {"-v" + (home / "output"), "-omode=directory"});
    zel::env_set(env, "INDEX", "y");
    std::string rid = submit({"-d", "office", "-h"}, lines(1, 300));  // 4 pages of 66 and a fifth
    ASSERT_FALSE(rid.empty());
    ASSERT_TRUE(status_is(rid, "0"));
    EXPECT_EQ(key(rid, "PT"), "0000005");
    auto r = zeltest::run({home / "bin/zellp", "-i", rid, "-o", "restart=3", "-H", "resume"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid);
    EXPECT_EQ(home.read("output/" + rid), lines(133, 300));
    EXPECT_EQ(key(rid, "PP"), "0000005");
}

TEST_F(Road, CancelWhilePrintingEndsTheRequestCancelled) {
    // Cancel once the back-end is writing to the device.
    auto [reader, rid] = pipe_job("slow");
    ASSERT_FALSE(rid.empty());
    ASSERT_EQ(zel::send_sched_msg(zel::make_sched_msg(2, 0, rid, "")), 0);
    EXPECT_TRUE(status_is(rid, "5", 90s)) << home.read("queues/" + rid);
    EXPECT_EQ(key(rid, "EX"), "10");
    ::close(reader);
}

// A supervisor killed in the middle of a long job: the request needs
// attention, the printer is free and enabled, and the next request for it
// prints without a restart of the scheduler.
TEST_F(Road, KilledZelprintEndsItsRequestAndFreesThePrinter) {
    std::string fifo = home / "slowdev";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    printer("slow", {"-v" + fifo, "-omode=pipe"});
    std::string big = submit({"-d", "slow"}, std::string(1 << 20, 'x'));
    std::string next = submit({"-d", "slow"}, "after\n");
    ASSERT_FALSE(big.empty());
    ASSERT_FALSE(next.empty());
    ASSERT_TRUE(status_is(big, "4"));
    char buf[4096];
    ASSERT_TRUE(zeltest::wait_until([&] { return ::read(reader, buf, 1) == 1; }, 60s));
    pid_t pid = zelprint_of(home, big);
    ASSERT_GT(pid, 1);
    EXPECT_EQ(key(next, "ST"), "0");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    ASSERT_TRUE(status_is(big, "2", 30s)) << home.read("queues/" + big);
    EXPECT_EQ(key(big, "EX"), "0");  // no end status came: the last one stays
    EXPECT_EQ(home.log_matching(stem(SysMsg::zelprint_killed_without_end_status) + big + " on slow was killed by signal 9").size(), 1u)
        << home.read("messages/messages");
    // The device is read again: the next request goes through to its end.
    EXPECT_TRUE(zeltest::wait_until([&] {
        while (::read(reader, buf, sizeof buf) > 0) {
        }
        return key(next, "ST") == "1";
    }, 60s)) << home.read("queues/" + next);
    // The printer's job keys follow the request's end with the
    // dispatcher's next pass.
    std::string conf;
    EXPECT_TRUE(zeltest::wait_until([&] {
        conf = home.read("printers/slow/configuration");
        return conf.find("Active: n") != std::string::npos && conf.find("Filename: none") != std::string::npos;
    })) << conf;
    EXPECT_NE(conf.find("Enabled: y"), std::string::npos) << conf;
    EXPECT_EQ(home.read("printers/slow/lock").substr(0, 1), "0");
    ::close(reader);
}

// A job that ends while the scheduler is stopped, the scheduler then killed:
// its end status is lost with the queue, but its end mark is not, and the
// next start finds the request printed (once, whole), not needing attention.
TEST_F(Road, AnEndLostWithAKilledSchedulerIsFoundPrinted) {
    const std::size_t size = 1 << 20;
    auto [reader, rid] = pipe_job("pipe");
    ASSERT_FALSE(rid.empty());
    char buf[65536];
    std::size_t got = 1;
    pid_t sched = zel::lock_holder(zel::kSchedLockFile);
    ASSERT_GT(sched, 1);
    ASSERT_EQ(::kill(sched, SIGSTOP), 0);
    // The device takes the rest; the job ends and reports to a scheduler
    // that never reads it.
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
        return zelprint_of(home, rid) == -1;
    }, 60s));
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    EXPECT_EQ(got, size);
    EXPECT_TRUE(home.exists("tmp/" + rid + ".end"));
    ASSERT_EQ(::kill(sched, SIGKILL), 0);
    zeltest::wait_exit(sched);
    EXPECT_EQ(key(rid, "ST"), "4");

    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    EXPECT_EQ(key(rid, "ST"), "1") << home.read("queues/" + rid);
    EXPECT_EQ(key(rid, "EX"), "0");
    EXPECT_EQ(home.log_matching(rid + " had printed before its end reached the scheduler").size(), 1u)
        << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching(rid + " was printing when the scheduler ended").empty());
    EXPECT_FALSE(home.exists("tmp/" + rid + ".end"));
    // Nothing is printed again.
    std::this_thread::sleep_for(2s);
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);
}

// A job that ends while the scheduler is stopped: its zelprint reports and
// exits, and the scheduler, let go, meets the child's end and the report
// together. The report is taken first: the request ends printed, and its
// zelprint is not taken for one that died without reporting.
TEST_F(Road, AReportThatWaitsBesideItsSendersEndIsTakenFirst) {
    auto [reader, rid] = pipe_job("pipe");
    ASSERT_FALSE(rid.empty());
    char buf[65536];
    pid_t sched = zel::lock_holder(zel::kSchedLockFile);
    ASSERT_GT(sched, 1);
    ASSERT_EQ(::kill(sched, SIGSTOP), 0);
    EXPECT_TRUE(zeltest::wait_until([&] {
        while (::read(reader, buf, sizeof buf) > 0) {
        }
        return zelprint_of(home, rid) == -1;
    }, 60s));
    ASSERT_EQ(::kill(sched, SIGCONT), 0);
    EXPECT_TRUE(status_is(rid, "1")) << home.read("queues/" + rid);
    std::string log = home.read("messages/messages");
    EXPECT_EQ(log.find(rid + " had printed before its end"), std::string::npos) << log;
    EXPECT_EQ(log.find("before its end status"), std::string::npos) << log;
    ::close(reader);
}

// An orderly stop lets the job printing end, however slowly its device
// takes the data: the scheduler dispatches nothing more, the job sends
// every byte, its request is printed, its printer stays enabled, and then
// the scheduler ends and zelshut with it. (A bound on the stop would cut
// the job half way, fail its request and disable the printer.)
TEST_F(Road, OrderlyStopLetsASlowJobFinish) {
    constexpr std::size_t kSize = 300 * 1024;
    auto [reader, rid] = pipe_job("slow", kSize);
    ASSERT_FALSE(rid.empty());
    std::string next = submit({"-d", "slow"}, "next\n");
    ASSERT_FALSE(next.empty());

    pid_t shut = zeltest::fork_run([&] { return zeltest::run({home / "bin/zelshut"}, env, {}, 600s).exit_code; });
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching(stem(SysMsg::print_scheduler_stopping_command)).empty(); }))
        << home.read("messages/messages");
    // The reader takes 4 KB every 100 ms: some 7 seconds for the job.
    std::string got = "x";
    for (;;) {
        pollfd pfd{reader, POLLIN, 0};
        ASSERT_GE(::poll(&pfd, 1, 60000), 1) << "no end of the job's data after " << got.size() << " bytes";
        char buf[4096];
        ssize_t n = ::read(reader, buf, sizeof buf);
        if (n < 0 && errno == EAGAIN) continue;
        ASSERT_GE(n, 0) << std::strerror(errno);
        if (n == 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(100ms);
    }
    ::close(reader);
    EXPECT_EQ(got.size(), kSize);
    EXPECT_EQ(got.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(zeltest::wait_exit(shut), 0);
    EXPECT_EQ(zel::isitup(), 0);
    EXPECT_EQ(key(rid, "ST"), "1") << home.read("queues/" + rid);
    EXPECT_EQ(key(next, "ST"), "0") << home.read("queues/" + next);
    EXPECT_NE(home.read("printers/slow/configuration").find("\nEnabled: y\n"), std::string::npos)
        << home.read("printers/slow/configuration");
    EXPECT_TRUE(home.log_matching(stem(SysMsg::stop_ends_job_still_printing)).empty()) << home.read("messages/messages");
}

// An immediate stop suspends the job printing (its request is kept to
// print later) and ends without waiting for the device.
TEST_F(Road, ImmediateStopDoesNotWaitForASlowJob) {
    auto [reader, rid] = pipe_job("stuck");
    ASSERT_FALSE(rid.empty());
    auto r = zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(zel::isitup(), 0);
    EXPECT_EQ(key(rid, "ST"), "7") << home.read("queues/" + rid);
    EXPECT_EQ(zelprint_of(home, rid), -1);
    ::close(reader);
}

// A directory printer's job that no suspend, cancel or SIGTERM ends (its
// script ignores them) is ended by SIGKILL: by an immediate stop, by the
// scheduler ending on SIGTERM, by a kill of its zelprint, or with the
// scheduler at once (as a crash of the machine leaves it, found by the next
// start). None leaves the job's hidden file in the folder; the files beside
// it, a user's that look like one, stay.
TEST_F(Road, AJobEndedByAKillLeavesNoHiddenFileInTheFolder) {
    const std::string folder = home / "output";
    ::mkdir(folder.c_str(), 0755);
    home.write("constants/suffix", "prn\n");
    printer("folder", {"-v" + folder, "-omode=directory"});
    home.write("interfaces/folder",
               "#!/bin/sh\ntrap '' USR1 USR2 TERM INT HUP\necho begun\nwhile :; do sleep 1; done\n", 0755);
    const std::vector<std::string> users = {".RID9999.prn", ".RID0001", "notes"};
    for (const std::string& u : users) home.write("output/" + u, "the user's\n");
    enum class End { immediate_stop, scheduler_term, zelprint_kill, crash };
    struct Case {
        const char* name;
        End how;
    };
    const Case cases[] = {
        {"zelshut -i", End::immediate_stop},
        {"SIGTERM of the scheduler", End::scheduler_term},
        {"SIGKILL of zelprint", End::zelprint_kill},
        {"SIGKILL of the scheduler and the job, then a start", End::crash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (zel::isitup() != 1) {
            ASSERT_EQ(zeltest::start_scheduler(home, env), "");
        }
        std::string rid = submit({"-d", "folder"}, "data\n");
        ASSERT_FALSE(rid.empty());
        const std::string hidden = "output/." + rid + ".prn";
        // The job runs: its script has written into the hidden file.
        ASSERT_TRUE(zeltest::wait_until([&] { return home.read(hidden) == "begun\n"; }, 60s))
            << home.read("messages/messages");
        pid_t job = zelprint_of(home, rid);
        ASSERT_GT(job, 1);
        pid_t sched = zel::lock_holder(zel::kSchedLockFile);
        ASSERT_GT(sched, 1);
        switch (c.how) {
            case End::immediate_stop: {
                auto r = zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
                break;
            }
            case End::scheduler_term:
                ASSERT_EQ(::kill(sched, SIGTERM), 0);
                EXPECT_TRUE(zeltest::wait_until([&] { return zel::isitup() == 0; }, 60s));
                break;
            case End::zelprint_kill:
                ASSERT_EQ(::kill(job, SIGKILL), 0);
                EXPECT_TRUE(status_is(rid, "2", 30s)) << home.read("queues/" + rid);
                break;
            case End::crash:
                ASSERT_EQ(::kill(sched, SIGKILL), 0);
                ASSERT_EQ(::kill(-job, SIGKILL), 0);
                EXPECT_TRUE(zeltest::wait_until([&] { return zel::isitup() == 0 && zelprint_of(home, rid) == -1; }, 30s));
                EXPECT_TRUE(home.exists(hidden));
                ASSERT_EQ(zeltest::start_scheduler(home, env), "");
                EXPECT_EQ(key(rid, "ST"), "2") << home.read("queues/" + rid);
                break;
        }
        EXPECT_TRUE(zeltest::wait_until([&] { return zelprint_of(home, rid) == -1; }, 30s));
        EXPECT_FALSE(home.exists(hidden)) << home.read("messages/messages");
        EXPECT_FALSE(home.exists("output/" + rid + ".prn"));
        for (const std::string& u : users) EXPECT_EQ(home.read("output/" + u), "the user's\n") << u;
    }
}

// Every way an interface script can end, through the scheduler: the request
// state its end status gives, and the one log line that says how the job
// ended (a printed job alone is "finished"). A remote printer's script has
// no output of zelprint's to close.
TEST_F(Road, EachScriptEndGivesItsStateAndItsLogLine) {
    struct Case {
        const char* printer;
        const char* mode;
        const char* end;  // the script's last line
        const char* st;
        const char* ex;
        std::string line;  // after "Request <rid> "
    };
    const Case cases[] = {
        {"printed", "directory", "exit 0", "1", "0", "finished on printed"},
        {"rprinted", "system", "exit 0", "1", "0", "finished on rprinted"},
        {"failed", "directory", "exit 3", "2", "3", "not printed on failed: end status 3"},
        {"cancelled", "directory", "exit 10", "5", "10", "cancelled while printing on cancelled"},
        {"suspended", "directory", "exit 11", "7", "11", "suspended while printing on suspended"},
        {"passed", "system", "exit 12", "8", "12", "passed on by passed to a remote spooler"},
        {"lpassed", "directory", "exit 12", "8", "12", "passed on by lpassed to a remote spooler"},
        {"killed", "directory", "kill -9 $$", "2", "9",
         "not printed on killed: its interface script was ended by signal 9"},
    };
    ::mkdir((home / "output").c_str(), 0755);
    std::vector<std::string> rids;
    for (const Case& c : cases) {
        const bool remote = std::string(c.mode) == "system";
        printer(c.printer, {"-v" + (remote ? std::string("127.0.0.1!q1") : home / "output"), std::string("-omode=") + c.mode});
        home.write(std::string("interfaces/") + c.printer, std::string("#!/bin/sh\n") + c.end + "\n", 0755);
        rids.push_back(submit({"-d", c.printer}, "data\n"));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& rid = rids[i];
        SCOPED_TRACE(c.printer);
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(status_is(rid, c.st)) << home.read("queues/" + rid);
        EXPECT_EQ(key(rid, "EX"), c.ex);
        // zelprint logs once the end is told: the line may come a moment
        // after the state.
        const std::string line = "Request " + rid + " " + c.line;
        zeltest::wait_until([&] { return !home.log_matching(line).empty(); }, 30s);
        EXPECT_EQ(home.log_matching(line).size(), 1u) << home.read("messages/messages");
        if (std::string(c.st) != "1") {
            EXPECT_TRUE(home.log_matching("Request " + rid + " finished").empty());
        }
    }
}

}  // namespace
