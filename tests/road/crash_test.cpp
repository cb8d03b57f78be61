// The system under fire: a steady stream of requests to two pipe printers
// while the scheduler, zelprint processes, back-ends and submissions in the
// middle of their spooling are killed at random. Afterwards every accepted
// request printed exactly once or needs attention with a log line saying
// why, no printer is wedged, no half-made request is left and no job has
// two accounting records.
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelspawn.h"
#include "zelslowdev.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using zeltest::HomeTree;

namespace {

using zeltest::SlowDevice;

// The processes running the home tree's program `prog`.
std::vector<pid_t> running(const HomeTree& home, const std::string& prog) {
    return zeltest::processes_running(home / ("bin/" + prog));
}

using zeltest::occurrences;

// Fixture for a private spooler tree with two printers, pa and pb, each writing to its own
// SlowDevice. SetUp brings the scheduler up and creates the printers, the test kills processes
// between submissions, and TearDown removes whatever is still running, so a failed test leaves no
// daemon behind.
class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        // Accounting is switched on before the scheduler starts, because the test later demands
        // exactly one acctlog record for each request in state 1.
        home.write("constants/acctlog", "y\n");
        start_scheduler();
        for (const char* p : {"pa", "pb"}) {
            // The device is created first, as lpadmin is then given its path with -v.
            devices[p] = std::make_unique<SlowDevice>(home / (std::string("dev.") + p));
            auto r = zeltest::run({home / "bin/lpadmin", "-p", p, "-onobanner", "-osleep=0", "-omode=pipe", "-opurgetime=100000",
                                   "-v" + (home / (std::string("dev.") + p))},
                                  env);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            ASSERT_EQ(zeltest::run({home / "bin/zelenable", std::string("-d") + p}, env).exit_code, 0);
        }
    }
    // The scheduler is told to stop first and the leftovers are killed after it. Only programs
    // under this home's bin directory are looked up, so another tree's processes are untouched.
    void TearDown() override {
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        for (const char* prog : {"zellp", "zelprint", "zelfilter"})
            for (pid_t pid : running(home, prog)) ::kill(pid, SIGKILL);
    }

    // ASSERT_EQ returns only from this helper, not from its caller. The test body therefore wraps
    // its calls in ASSERT_NO_FATAL_FAILURE to stop when a restart fails.
    void start_scheduler() { ASSERT_EQ(zeltest::start_scheduler(home, env), ""); }

    std::string key(const std::string& rid, const std::string& k) {
        return home.queue_key(rid, k);
    }

    // A disabled printer was disabled with a log line; the operator enables it.
    void enable_disabled() {
        // Called after each submission and again inside every wait, since a killed process can
        // leave a printer disabled and its queue would then stand still. A printer found disabled
        // without the matching log line is recorded as a failure, but it is enabled all the same
        // and the test goes on.
        for (const char* p : {"pa", "pb"}) {
            std::string conf = home.read(std::string("printers/") + p + "/configuration");
            if (conf.find("Enabled: n") == std::string::npos) continue;
            EXPECT_FALSE(home.log_matching(std::string("Printer ") + p + " disabled: request").empty())
                << home.read("messages/messages");
            zeltest::run({home / "bin/zelenable", std::string("-d") + p}, env);
        }
    }

    // Builds about 200 kB of text, so a job takes a while to pass through and a kill can land in
    // its middle. Job 7 comes to 199103 bytes, within the reserve. The closing line appears once
    // per job, and its newline keeps "END OF JOB 3" from matching inside "END OF JOB 30".
    static std::string job_data(int k) {
        std::string s;
        s.reserve(210000);
        for (int i = 0; i < 2600; ++i) s += "job " + std::to_string(k) + " line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
        return s + "END OF JOB " + std::to_string(k) + "\n";
    }

    // Members are destroyed in reverse order, so the devices go before the home tree that holds
    // their paths, and the namespaces go last.
    zeltest::PrivateNamespaces ns;
    HomeTree home;
    zel::Env env;
    std::map<std::string, std::unique_ptr<SlowDevice>> devices;
};

TEST_F(Crash, KillsAtRandomLoseNothingPrintNothingTwiceAndWedgeNothing) {
    // Each run gets a fresh seed, shown with any failure. It repeats the choices made, not the
    // timing of the processes, so the same seed need not hit the same moment.
    unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::map<std::string, int> accepted;   // request id -> job number
    std::map<std::string, std::string> printer_of;
    std::map<std::string, int> kills;

    constexpr int kJobs = 36;
    for (int k = 0; k < kJobs; ++k) {
        // Out of twelve values, 0 kills the scheduler, 1 and 2 a zelprint, 3 and 4 a zelfilter, 5
        // a submission, and 6 to 11 nothing, so about half the rounds pass undisturbed.
        int action = static_cast<int>(rng() % 12);
        if (action == 0) {
            // The pid > 1 test matters: no holder is reported as 0, and kill with 0 would signal
            // the test's own process group.
            pid_t pid = zel::lock_holder(zel::kSchedLockFile);
            if (pid > 1 && ::kill(pid, SIGKILL) == 0) {
                ++kills["zelsched"];
                // The dead scheduler's lock must be gone before a new one starts. The random pause
                // that follows leaves printing processes without a scheduler for up to 299 ms.
                ASSERT_TRUE(zeltest::wait_until([] { return zel::lock_holder(zel::kSchedLockFile) == 0; }));
                std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
                ASSERT_NO_FATAL_FAILURE(start_scheduler());
            }
        } else if (action <= 4) {
            const char* prog = action <= 2 ? "zelprint" : "zelfilter";
            auto pids = running(home, prog);
            // The emptiness check comes first because the modulo would otherwise divide by zero. A
            // process may exit between the listing and the kill, so only delivered signals are
            // counted.
            if (!pids.empty() && ::kill(pids[rng() % pids.size()], SIGKILL) == 0) ++kills[prog];
        } else if (action == 5) {
            // A submission killed while its data arrives.
            int in[2];
            ASSERT_EQ(::pipe(in), 0);
            zel::SpawnOptions opts;
            opts.stdin_fd = in[0];
            int null = ::open("/dev/null", O_WRONLY);
            opts.stdout_fd = null;
            pid_t pid = zel::spawn({home / "bin/zellp", "-d", "pa"}, env, opts);
            ::close(in[0]);
            ::close(null);
            // Numbers from 1000 up stay clear of the real jobs 0 to 35. The cut at 30000 bytes
            // drops the closing line and fits in a default Linux pipe, so the write does not block
            // even if nobody reads. The write end stays open until after the kill, so the
            // submission cannot take the pause for end of file.
            std::string part = job_data(1000 + k).substr(0, 30000);
            EXPECT_EQ(::write(in[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));
            ::kill(pid, SIGKILL);
            zel::wait_child(pid);
            ::close(in[1]);
            ++kills["zellp"];
        }

        std::string printer = k % 2 ? "pb" : "pa";
        std::string file = home / ("in." + std::to_string(k));
        home.write("in." + std::to_string(k), job_data(k));
        auto r = zeltest::run({home / "bin/zellp", "-d", printer, "-t", "job" + std::to_string(k), file}, env, {}, 60s);
        std::size_t at = r.out.find("Request id is RID");
        if (r.exit_code == 0) {
            ASSERT_NE(at, std::string::npos) << "a submission ended well without its request id: " << r.out;
            // "Request id is " is 14 characters long, so the id starts at RID and is taken as
            // seven characters, RID plus four more.
            std::string rid = r.out.substr(at + 14, 7);
            accepted[rid] = k;
            printer_of[rid] = printer;
        } else {
            // A submission may fail while the scheduler is being disturbed, but then it must not
            // have announced an id, as the user would count on a request that was refused.
            EXPECT_EQ(at, std::string::npos) << "a failed submission told a request id: " << r.out;
        }
        enable_disabled();
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
    }
    if (zel::lock_holder(zel::kSchedLockFile) == 0) {
        ASSERT_NO_FATAL_FAILURE(start_scheduler());
    }
    for (const auto& [what, n] : kills) std::fprintf(stderr, "killed %s %d times\n", what.c_str(), n);
    std::fprintf(stderr, "%zu of %d requests accepted\n", accepted.size(), kJobs);
    // At least 19 of the 36 jobs must have been accepted, or the checks below would pass while
    // proving little.
    ASSERT_GT(accepted.size(), static_cast<std::size_t>(kJobs / 2));

    // Every accepted request comes to an end: printed, or needing attention.
    auto settled = [&] {
        // Printers are enabled again on every poll, because one may be disabled during the wait
        // and its requests would never settle.
        enable_disabled();
        for (const auto& [rid, k] : accepted) {
            std::string st = key(rid, "ST");
            if (st != "1" && st != "2") return false;
        }
        return true;
    };
    EXPECT_TRUE(zeltest::wait_until(settled, 240s)) << home.read("messages/messages");
    // A request can reach its final state before the slow device has read the last bytes, so the
    // output is collected only after both devices have been quiet for a second.
    ASSERT_TRUE(zeltest::wait_until([&] { return devices["pa"]->idle_for(1s) && devices["pb"]->idle_for(1s); }, 60s));

    std::string log = home.read("messages/messages");
    std::string acct = home.read("messages/acctlog");
    std::map<std::string, std::string> taken{{"pa", devices["pa"]->taken()}, {"pb", devices["pb"]->taken()}};
    for (const auto& [rid, k] : accepted) {
        SCOPED_TRACE(rid + " job " + std::to_string(k));
        std::string st = key(rid, "ST");
        std::string end = "END OF JOB " + std::to_string(k) + "\n";
        std::size_t printed = occurrences(taken[printer_of[rid]], end);
        // The commas on both sides make the id match as a whole field of the record.
        std::size_t records = occurrences(acct, "," + rid + ",");
        EXPECT_LE(records, 1u) << acct;
        if (st == "1") {
            EXPECT_EQ(printed, 1u);
            EXPECT_EQ(records, 1u) << acct;
        } else {
            EXPECT_EQ(st, "2");
            // A request in state 2 may have printed completely before its process was killed, so
            // one copy is allowed, but never two.
            EXPECT_LE(printed, 1u);
            // The log says why it needs attention.
            bool said = false;
            for (const char* why : {" was killed by signal", " exited with code", " was printing when the scheduler",
                                    " killed by signal", " not printed", " still printing after"})
                for (const auto& line : zel::split_lines(log)) {
                    // The id and the reason must stand on the same line, so a reason logged for
                    // another request does not count.
                    if (line.find(rid) != std::string::npos && line.find(why) != std::string::npos) said = true;
                }
            EXPECT_TRUE(said) << log;
        }
    }

    // No half-made request: every queue file is a request that ended, and
    // no report is without its request (the sweep may take one round).
    std::string left;  // what the last look found: the reports without a request, the requests spooling
    EXPECT_TRUE(zeltest::wait_until([&] {
        // Cleared on each look, so the failure message names only what was still left at the last
        // one. The RID prefix test also skips the "." and ".." entries, and a directory that
        // cannot be opened adds nothing.
        left.clear();
        DIR* d = ::opendir((home / "reports").c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name).rfind("RID", 0) == 0 && !home.exists("queues/" + std::string(e->d_name)))
                left += std::string(" report ") + e->d_name;
        if (d) ::closedir(d);
        DIR* q = ::opendir((home / "queues").c_str());
        while (dirent* e = q ? ::readdir(q) : nullptr)
            if (std::string(e->d_name).rfind("RID", 0) == 0 && key(e->d_name, "ST") == "9")
                left += std::string(" spooling ") + e->d_name;
        if (q) ::closedir(q);
        return left.empty();
    }, 60s)) << "left:" << left << "\n" << home.read("messages/messages");

    // No printer is wedged: a new request prints on each.
    for (const char* p : {"pa", "pb"}) {
        SCOPED_TRACE(p);
        home.write("in.last", "the last one\n");
        auto r = zeltest::run({home / "bin/zellp", "-d", p, home / "in.last"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // The exit code is asserted before this, since without an id in the output find would give
        // npos and substr would throw.
        std::string rid = r.out.substr(r.out.find("RID"), 7);
        EXPECT_TRUE(zeltest::wait_until([&] {
            enable_disabled();
            // Only state 1 will do here: with the killing over, needing attention is no longer an
            // acceptable end.
            return key(rid, "ST") == "1";
        }, 60s)) << home.read("queues/" + rid) << home.read("messages/messages");
    }
}

}  // namespace
