// A scheduler killed with SIGKILL, at the moments a job can be in, and the
// next start: every process of the old run's jobs ends before the requests
// are judged, so nothing prints after the request is put in status 2 and
// nothing prints twice. The device is a FIFO read by the test, which keeps
// every byte the job wrote.
#include "zelslowdev.h"
#include "zelspawn.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zeltest::SlowDevice;

enum class Moment { Printing, WaitingOnDevice, JobEnding };

struct KillCase {
    const char* name;
    Moment moment;
};

class KilledScheduler : public ::testing::TestWithParam<KillCase> {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        ASSERT_NO_FATAL_FAILURE(start_scheduler());
        // The device: a FIFO that nobody reads until a case says so.
        ASSERT_EQ(::mkfifo((home / "dev.pa").c_str(), 0666), 0);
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
        ASSERT_TRUE(zeltest::wait_until([&] { return home.log_matching("Print scheduler started").size() > before; }, 60s))
            << home.read("messages/messages");
    }
    std::vector<pid_t> running(const std::string& prog) const {
        return zeltest::processes_running(home / ("bin/" + prog));
    }
    std::vector<pid_t> job_processes() const {
        std::vector<pid_t> all = running("zelprint");
        for (pid_t p : running("zelfilter")) all.push_back(p);
        for (pid_t p : zeltest::processes_running("/bin/sh", 1, home / "interfaces/pa")) all.push_back(p);
        return all;
    }
    std::string submit(std::size_t size) {
        std::string data;
        for (int i = 0; data.size() < size; ++i) data += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
        job = data;
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", "pa", home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    void kill_scheduler() {
        pid_t sched = zeltest::file_lock_holder(home / "system/lock");
        ASSERT_GT(sched, 1);
        ASSERT_EQ(::kill(sched, SIGKILL), 0);
        ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(home / "system/lock") == 0; }));
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string job;
};

TEST_P(KilledScheduler, TheStartEndsTheOldJobsBeforeItJudgesTheirRequests) {
    const KillCase& c = GetParam();
    std::unique_ptr<SlowDevice> device;
    std::string rid;
    if (c.moment == Moment::WaitingOnDevice) {
        // Nobody reads the FIFO yet: zelprint waits to open it.
        rid = submit(20000);
        ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(rid, "ST") == "4" && !running("zelprint").empty(); }))
            << home.read("messages/messages");
    } else if (c.moment == Moment::Printing) {
        device = std::make_unique<SlowDevice>(home / "dev.pa", 1024, 50ms);
        rid = submit(2000000);
        ASSERT_TRUE(zeltest::wait_until([&] { return device->taken_bytes() > 0 && !running("zelfilter").empty(); }))
            << home.read("messages/messages");
    } else {
        // The job's data is all taken: its end is on its way.
        device = std::make_unique<SlowDevice>(home / "dev.pa", 65536, 1ms);
        rid = submit(20000);
        ASSERT_TRUE(zeltest::wait_until([&] { return device->taken_bytes() >= job.size(); }))
            << home.read("messages/messages");
    }
    ASSERT_FALSE(rid.empty());
    ASSERT_NO_FATAL_FAILURE(kill_scheduler());
    ASSERT_NO_FATAL_FAILURE(start_scheduler());

    // Nothing of the old run's job runs once the new scheduler serves.
    EXPECT_EQ(job_processes(), std::vector<pid_t>{});
    std::string st = home.queue_key(rid, "ST");
    if (c.moment == Moment::JobEnding) {
        // Printed whole: ended printed when its end was marked, else it
        // needs attention; either way it is not printed again.
        EXPECT_TRUE(st == "1" || st == "2") << st;
    } else {
        EXPECT_EQ(st, "2") << home.read("messages/messages");
        EXPECT_FALSE(home.log_matching("A job of the ended scheduler ran on").empty()) << home.read("messages/messages");
    }

    // The device takes data again (or for the first time): what the pipe
    // held may drain, nothing more is written.
    if (!device) device = std::make_unique<SlowDevice>(home / "dev.pa", 65536, 1ms);
    std::size_t taken = device->taken_bytes();
    std::this_thread::sleep_for(6s);  // longer than zelprint's wait between tries to open a device
    EXPECT_EQ(home.queue_key(rid, "ST"), st);
    EXPECT_EQ(job_processes(), std::vector<pid_t>{});
    EXPECT_LE(device->taken_bytes(), taken + 65536);
    if (c.moment == Moment::Printing) {
        EXPECT_LT(device->taken_bytes(), job.size());
    } else if (c.moment == Moment::WaitingOnDevice) {
        EXPECT_EQ(device->taken_bytes(), 0u);
    } else {
        EXPECT_EQ(device->taken_bytes(), taken);
    }
}

// A process that only names itself the tree's zelprint (its first argument,
// which anyone may choose) is no job of an old run: the start leaves it be.
TEST_F(KilledScheduler, AProcessThatOnlyNamesItselfZelprintIsLeftAlone) {
    zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string name = home / "bin/zelprint";
        ::execl("/bin/sleep", name.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(zeltest::wait_until([&] { return !running("zelprint").empty(); }));
    ASSERT_NO_FATAL_FAILURE(start_scheduler());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << home.read("messages/messages");  // still running
    EXPECT_TRUE(home.log_matching("A job of the ended scheduler ran on").empty()) << home.read("messages/messages");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A zelprint of the tree that holds no printer lock (it waits for the lock
// another process holds) is found by its program's path: the start ends it
// with the lock's holder, and it never takes the lock to print behind a
// request the rebuild judged.
TEST_F(KilledScheduler, TheStartEndsAZelprintThatHoldsNoPrinterLock) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::string lock = home / "printers/pa/lock";
    struct Holder {
        pid_t pid = -1;
        ~Holder() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } holder;
    holder.pid = zeltest::fork_run([&] {
        int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) return 1;
        char b = 'l';
        if (::write(ready[1], &b, 1) != 1) return 2;
        for (;;) ::pause();
    });
    ::close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);

    const std::string rid = submit(20000);
    ASSERT_FALSE(rid.empty());
    ASSERT_TRUE(zeltest::wait_until([&] { return !running("zelprint").empty(); })) << home.read("messages/messages");
    ASSERT_NO_FATAL_FAILURE(kill_scheduler());
    ASSERT_NO_FATAL_FAILURE(start_scheduler());

    EXPECT_EQ(job_processes(), std::vector<pid_t>{}) << home.read("messages/messages");
    EXPECT_EQ(home.queue_key(rid, "ST"), "2") << home.read("messages/messages");
    // The lock's holder ended with it.
    EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(holder.pid, nullptr, WNOHANG) == holder.pid; }));
    holder.pid = -1;
    EXPECT_EQ(zeltest::file_lock_holder(lock), 0);
}

// A removal of a request's files cut short between them: the scheduler is
// killed as it comes to the report of a submission that died before it told
// the scheduler (in status 9, held open by nobody), removed by the sweep or
// by the start. The queue file goes last, so it is still there, and the next
// start finds the request and removes the rest.
TEST_F(KilledScheduler, ARemovalCutShortBetweenItsFilesIsFinishedByTheNextStart) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
    const std::string rid = "RID0042";
    zel::Env traced = env;
    // The sanitizers' leak check cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    zel::env_set(traced, "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
    auto leave_request = [&] {
        home.write("reports/" + rid, "data of a submission that died\n", 0400);
        home.write_queue_file(rid, {"DT pa", "ST 9", "EX 0", "TL 001700000042", "FL " + rid, "HO here!root",
                                    "FE none", "CR 001", "HD resume", "CP 000", "PT 0000001", "PP 0000000",
                                    "OP keep ", "TT Title", "FM stock", "PC default", "CS default", "FT simple",
                                    "PR 20", "TM 000000000000", "LP 66", "US root", "TE 000000000000"});
    };
    struct Case {
        const char* what;
        bool by_sweep;
    };
    for (const Case& c : {Case{"removed by the sweep", true}, Case{"removed by the start", false}}) {
        SCOPED_TRACE(c.what);
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
        ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(home / "system/lock") == 0; }));
        if (!c.by_sweep) leave_request();
        // The scheduler, killed by its tracer at the first removal or move
        // of the report (by its path, or by a descriptor of its folder).
        std::size_t before = home.log_matching("Print scheduler started").size();
        pid_t tracer = zel::spawn({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", home / ("reports/" + rid),
                                   "-P", home / "reports", "-e", "trace=unlink,unlinkat,rename,renameat,renameat2",
                                   "-e", "inject=unlink,unlinkat,rename,renameat,renameat2:signal=SIGKILL",
                                   home / "bin/zelsched"},
                                  traced);
        ASSERT_GT(tracer, 0);
        struct Tracer {
            pid_t& pid;
            ~Tracer() {
                if (pid > 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } reap{tracer};
        if (c.by_sweep) {
            ASSERT_TRUE(zeltest::wait_until(
                [&] { return home.log_matching("Print scheduler started").size() > before; }, 60s))
                << home.read("messages/messages");
            leave_request();
        }
        ASSERT_TRUE(zeltest::wait_until([&] { return ::waitpid(tracer, nullptr, WNOHANG) == tracer; }, 60s))
            << home.read("messages/messages");
        tracer = -1;
        ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(home / "system/lock") == 0; }));
        EXPECT_TRUE(home.exists("reports/" + rid));
        EXPECT_TRUE(home.exists("queues/" + rid));

        ASSERT_NO_FATAL_FAILURE(start_scheduler());
        EXPECT_FALSE(home.exists("queues/" + rid));
        EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists("reports/" + rid); }))
            << home.read("messages/messages");
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledScheduler,
                         ::testing::Values(KillCase{"while_printing", Moment::Printing},
                                           KillCase{"while_waiting_on_device", Moment::WaitingOnDevice},
                                           KillCase{"with_the_job_ending", Moment::JobEnding}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
