// zelshut against a scheduler that takes an orderly stop while a long job
// prints (it is waited for), and against one that does not take the stop
// while a job prints: one held stopped (SIGSTOP), which zelshut ends with SIGTERM, and
// one held by a tracer, which takes not even that and is killed. Either
// way the job ends with the scheduler: when zelshut returns, no zelprint,
// interface script or back-end of the tree runs, and after the next start
// the request stays at status 2 and nothing more is printed.
#include "zelfiles.h"
#include "zelslowdev.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zeltest::SlowDevice;

class StuckShut : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        device = std::make_unique<SlowDevice>(home / "dev.pa", 1024, 50ms);
        ASSERT_NO_FATAL_FAILURE(start_scheduler());
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "pa", "-onobanner", "-osleep=0", "-omode=pipe",
                               "-v" + (home / "dev.pa")},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dpa"}, env).exit_code, 0);
    }
    void TearDown() override {
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
        for (const char* prog : {"zelprint", "zelfilter"})
            for (pid_t pid : running(prog)) ::kill(pid, SIGKILL);
    }

    void start_scheduler() {
        std::size_t before = home.log_matching("Print scheduler started").size();
        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching("Print scheduler started").size() > before; }))
            << home.read("messages/messages");
    }
    std::vector<pid_t> running(const std::string& prog) const {
        return zeltest::processes_running(home / ("bin/" + prog));
    }
    // The processes of the job: its zelprint, the interface script (which
    // takes the back-end's place for the last copy) and the back-end.
    std::vector<pid_t> job_processes() const {
        std::vector<pid_t> all = running("zelprint");
        for (pid_t p : running("zelfilter")) all.push_back(p);
        for (pid_t p : zeltest::processes_running("/bin/sh", 1, home / "interfaces/pa")) all.push_back(p);
        return all;
    }
    std::string key(const std::string& rid, const std::string& k) const {
        return home.queue_key(rid, k);
    }
    // A job of 2 MB (by default), which the device takes for far longer
    // than the test: at 20 KB a second.
    std::string submit_printing(std::size_t size = 2000000) {
        std::string data;
        for (int i = 0; data.size() < size; ++i) data += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
        job_size = data.size();
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", "pa", home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        std::string rid = at == std::string::npos ? "" : r.out.substr(at, 7);
        EXPECT_TRUE(zeltest::wait_until([&] { return device->taken_bytes() > 0 && !running("zelfilter").empty(); }))
            << home.read("messages/messages");
        return rid;
    }
    // After zelshut: nothing of the job runs; a new start keeps the request
    // at 2 and prints nothing more of it.
    void expect_job_ended(const std::string& rid) {
        EXPECT_EQ(job_processes(), std::vector<pid_t>{});
        ASSERT_NO_FATAL_FAILURE(start_scheduler());
        EXPECT_TRUE(zeltest::wait_until([&] { return key(rid, "ST") == "2"; })) << home.read("queues/" + rid);
        std::size_t taken = device->taken_bytes();
        std::this_thread::sleep_for(4s);  // the pipe's buffer drains meanwhile
        EXPECT_EQ(key(rid, "ST"), "2");
        EXPECT_EQ(job_processes(), std::vector<pid_t>{});
        EXPECT_LE(device->taken_bytes(), taken + 65536);
        EXPECT_LT(device->taken_bytes(), job_size);
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::unique_ptr<SlowDevice> device;
    std::size_t job_size = 0;
};

// An orderly stop that the scheduler has taken is not cut by zelshut's
// bound while a job prints: a job of some 30 seconds at the device's pace
// prints whole, and the scheduler ends after it without a signal.
TEST_F(StuckShut, AnOrderlyStopTakenWaitsForAJobLongerThanTheBound) {
    std::string rid = submit_printing(600000);
    ASSERT_FALSE(rid.empty());
    auto r = zeltest::run({home / "bin/zelshut"}, env, {}, 300s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(key(rid, "ST"), "1") << home.read("queues/" + rid) << home.read("messages/messages");
    // The last bytes wait in the pipe's buffer when the job ends.
    EXPECT_TRUE(zeltest::wait_until([&] { return device->taken_bytes() >= job_size; })) << device->taken_bytes();
    EXPECT_TRUE(home.log_matching("Print scheduler ended by signal").empty()) << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("Print scheduler stopped").size(), 1u) << home.read("messages/messages");
}

// Held stopped, the scheduler takes SIGTERM once zelshut lets it run again,
// and ends its job before it goes.
TEST_F(StuckShut, AStoppedSchedulerEndsItsJobsWithIt) {
    std::string rid = submit_printing();
    ASSERT_FALSE(rid.empty());
    pid_t sched = zeltest::file_lock_holder(home / "system/lock");
    ASSERT_GT(sched, 1);
    ASSERT_EQ(::kill(sched, SIGSTOP), 0);
    auto r = zeltest::run({home / "bin/zelshut"}, env, {}, 90s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ended with SIGTERM"), std::string::npos) << r.err;
    EXPECT_EQ(home.log_matching("Print scheduler ended by signal term").size(), 1u) << home.read("messages/messages");
    ASSERT_NO_FATAL_FAILURE(expect_job_ended(rid));
}

// Held by a tracer, the scheduler takes neither the stop nor SIGTERM:
// zelshut kills it and ends the job it left.
TEST_F(StuckShut, ASchedulerThatTakesNothingIsKilledAndItsJobsEnded) {
    std::string rid = submit_printing();
    ASSERT_FALSE(rid.empty());
    pid_t sched = zeltest::file_lock_holder(home / "system/lock");
    ASSERT_GT(sched, 1);
    if (::ptrace(PTRACE_SEIZE, sched, nullptr, nullptr) != 0) GTEST_SKIP() << "cannot trace the scheduler";
    ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, sched, nullptr, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(sched, &status, __WALL), sched);
    ASSERT_TRUE(WIFSTOPPED(status));
    auto r = zeltest::run({home / "bin/zelshut"}, env, {}, 90s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ended with SIGKILL"), std::string::npos) << r.err;
    // The tracer hears of the end (after any stop still reported).
    do {
        ASSERT_EQ(::waitpid(sched, &status, __WALL), sched);
    } while (WIFSTOPPED(status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_NO_FATAL_FAILURE(expect_job_ended(rid));
}

}  // namespace
