// Printer lock files and the queue-file lock.
#include "zeldaemon.h"
#include "zelfd.h"
#include "zellock.h"
#include "zellog.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

class PrinterLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        std::filesystem::create_directories(home / "printers/p1");
    }
    // The pid holding the printer's lock, 0 when free.
    int holder() const { return zel::lock_holder("printers/p1/lock"); }
    HomeTree home;
};

// A child that locks the printer, reports through `ready`, and keeps the lock
// until it reads a byte from `go`.
pid_t start_holder(int ready, int go) {
    return zeltest::fork_run([ready, go] {
        int fd = zel::lock_prt("p1");
        if (fd < 0) return 1;
        char c = 'L';
        (void)!::write(ready, &c, 1);
        (void)!::read(go, &c, 1);
        zel::unlock_prt(fd);
        return 0;
    });
}

TEST_F(PrinterLockTest, CreatesAMissingLockFileButOpenDoesNot) {
    EXPECT_EQ(zel::open_prt_lock("p1"), -1);
    // Whatever the umask, the file gets its listed mode: root's alone.
    mode_t old = ::umask(0);
    int fd = zel::lock_prt("p1");
    ::umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::stat((home / "printers/p1/lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(zel::unlock_prt(fd), 0);
    int other = zel::open_prt_lock("p1");
    EXPECT_GE(other, 0);
    ::close(other);
    EXPECT_EQ(zel::lock_prt("no/such"), -1);
}

TEST_F(PrinterLockTest, SecondLockWaitsUntilTheFirstHolderLetsGo) {
    int ready[2], go[2], got[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(got), 0);
    pid_t first = start_holder(ready[1], go[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(holder(), first);

    pid_t second = zeltest::fork_run([&] {
        int fd = zel::lock_prt("p1");
        char m = fd >= 0 ? 'S' : 'F';
        (void)!::write(got[1], &m, 1);
        ::pause();
        return 0;
    });
    ::close(got[1]);
    // While the first holds the lock, the second does not get it.
    fcntl(got[0], F_SETFL, O_NONBLOCK);
    ::usleep(300 * 1000);
    EXPECT_EQ(::read(got[0], &c, 1), -1);

    ASSERT_EQ(::write(go[1], "x", 1), 1);
    fcntl(got[0], F_SETFL, 0);
    ASSERT_EQ(::read(got[0], &c, 1), 1);
    EXPECT_EQ(c, 'S');
    EXPECT_EQ(zeltest::wait_exit(first), 0);
    EXPECT_EQ(holder(), second);
    ::kill(second, SIGKILL);
    zeltest::wait_exit(second);
}

TEST_F(PrinterLockTest, HolderKeepsItsLockThroughItsOwnWork) {
    home.write("printers/p1/lock", "0");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = zeltest::fork_run([&] {
        ::close(2);  // started with standard error closed
        int fd = zel::lock_prt("p1");
        if (fd < 0 || fd == 2) return 1;
        // Descriptor 2 holds /dev/null, never a temporary placeholder file.
        char target[256] = {};
        if (::readlink("/proc/self/fd/2", target, sizeof target - 1) <= 0) return 2;
        if (std::string(target) != "/dev/null") return 3;
        // The work a holder does while printing.
        zel::one_prt(fd);
        zel::zero_prt(fd);
        zel::unlock_prt(-1);
        zel::error_msg(SysMsg::cannot_lock_queue_file, "x", 0, 'n', "", "");
        char c = 'L';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        return 0;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(holder(), child);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    EXPECT_EQ(zeltest::wait_exit(child), 0);
    EXPECT_EQ(holder(), 0);
}

// A free lock is taken without a look at the pending alarm; a lock that must
// be waited for holds the alarm off for the wait (no SIGALRM breaks it) and
// arms it again afterwards with what it had left.
TEST_F(PrinterLockTest, PendingAlarmStaysWhileFreeAndIsHeldOffForAWait) {
    struct Case {
        bool held;      // another process holds the lock for 1.5 seconds
        unsigned pending;
    };
    for (Case c : {Case{false, 40}, Case{true, 1}, Case{true, 0}}) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << ", alarm " << c.pending);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        pid_t first = -1;
        char ch;
        if (c.held) {
            first = start_holder(ready[1], go[0]);
            ASSERT_EQ(::read(ready[0], &ch, 1), 1);
        }
        pid_t p = zeltest::fork_run([&] {
            static volatile sig_atomic_t rang = 0;
            rang = 0;
            struct sigaction sa {};
            sa.sa_handler = [](int) { rang = 1; };
            ::sigaction(SIGALRM, &sa, nullptr);  // no restart: a ring would break the wait
            ::alarm(c.pending);
            int fd = zel::lock_prt("p1");
            if (fd < 0) return 100;
            if (rang) return 101;
            unsigned left = ::alarm(0);
            if (left > c.pending || left + 1 < c.pending) return 102 + static_cast<int>(left);
            return 0;
        });
        if (c.held) {
            ::usleep(1500 * 1000);
            ASSERT_EQ(::write(go[1], "x", 1), 1);
            EXPECT_EQ(zeltest::wait_exit(first), 0);
        }
        EXPECT_EQ(zeltest::wait_exit(p), 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
}

TEST_F(PrinterLockTest, ZeroAndOneWriteTheFirstByteOnly) {
    home.write("printers/p1/lock", "1abc\n");
    int fd = zel::open_prt_lock("p1");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zel::zero_prt(fd), 0);
    EXPECT_EQ(home.read("printers/p1/lock"), "0abc\n");
    EXPECT_EQ(zel::one_prt(fd), 0);
    EXPECT_EQ(home.read("printers/p1/lock"), "1abc\n");
    ::close(fd);
    EXPECT_EQ(zel::zero_prt(-1), -1);
    EXPECT_EQ(zel::one_prt(-1), -1);
    EXPECT_EQ(zel::unlock_prt(-1), -1);
}

// A free lock is taken without touching the pending alarm; a wait for a
// holder suspends it (its tick must not cut the bounded wait) and re-arms it
// with its seconds when they were 1 to 15, else with 15 (the scheduler's
// tick).
TEST(QueueLock, AlarmIsLeftAloneForAFreeLockAndRearmedAfterAWait) {
    HomeTree home;
    home.use();
    home.write("queues/RID0001", "ST 0\n", 0644);
    const std::string path = home / "queues/RID0001";
    struct Case {
        bool held;
        unsigned pending;
        unsigned lo, hi;
    };
    for (Case c : {Case{false, 40, 39, 40}, Case{false, 7, 6, 7}, Case{false, 0, 0, 0},
                   Case{true, 40, 14, 15}, Case{true, 7, 6, 7}, Case{true, 0, 14, 15}}) {
        SCOPED_TRACE(std::to_string(c.pending) + (c.held ? " held" : " free"));
        pid_t holder = -1;
        if (c.held) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            holder = zeltest::fork_run([&] {
                zel::StateLock lock;
                if (lock.take(path, 5000) != zel::LockWait::locked || !lock.held()) return 1;
                (void)!::write(ready[1], "x", 1);
                // Long enough for the waiter to meet the lock on a loaded
                // machine, well within the 2-second bound of its wait.
                ::usleep(1000 * 1000);
                return 0;
            });
            ::close(ready[1]);
            char b = 0;
            ASSERT_EQ(::read(ready[0], &b, 1), 1);
            ::close(ready[0]);
        }
        pid_t p = zeltest::fork_run([&] {
            ::signal(SIGALRM, SIG_IGN);
            zel::Fd fd(::open(path.c_str(), O_RDWR));
            ::alarm(c.pending);
            zel::StateLock lock;
            if (zel::lock_queues(fd.get(), path, lock) != 0) return 100;
            unsigned left = ::alarm(0);
            return left >= c.lo && left <= c.hi ? 0 : static_cast<int>(left) + 1;
        });
        EXPECT_EQ(zeltest::wait_exit(p), 0);
        if (holder > 0) {
            EXPECT_EQ(zeltest::wait_exit(holder), 0);
        }
    }
}

// What a child of this process gets when it asks for the writers' lock of
// `path` without waiting.
zel::LockWait child_take(const std::string& path) {
    pid_t q = zeltest::fork_run([&] {
        zel::StateLock lock;
        zel::LockWait w = lock.take(path, 0);
        return w == zel::LockWait::locked ? 0 : w == zel::LockWait::timed_out ? 1 : 2;
    });
    int code = zeltest::wait_exit(q);
    return code == 0 ? zel::LockWait::locked : code == 1 ? zel::LockWait::timed_out : zel::LockWait::failed;
}

// A queue file replaced by its writer while the lock was waited for: the
// waiter's descriptor, and the stat it is handed, are the new file's.
TEST(QueueLock, AFileReplacedDuringTheWaitIsTheOneLockedAndStatted) {
    HomeTree home;
    home.use();
    const std::string path = home / "queues/RID0042";
    home.write("queues/RID0042", "ST 0\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = zeltest::fork_run([&] {
        zel::StateLock lock;
        if (lock.take(path, 5000) != zel::LockWait::locked) return 1;
        (void)!::write(ready[1], "x", 1);
        ::usleep(300 * 1000);
        const std::string tmp = path + ".new";
        zel::Fd made(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
        if (!made || ::write(made.get(), "ST 1\nEX 0\n", 10) != 10) return 2;
        return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 3;
    });
    ::close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    zel::Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    zel::StateLock lock;
    struct stat got {};
    EXPECT_EQ(zel::lock_queues(fd.get(), path, lock, &got), 0);
    EXPECT_EQ(zeltest::wait_exit(holder), 0);
    struct stat named {};
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_TRUE(S_ISREG(got.st_mode));
    EXPECT_EQ(got.st_ino, named.st_ino);
    EXPECT_EQ(got.st_size, 10);
    char text[16] = {};
    EXPECT_EQ(::pread(fd.get(), text, sizeof text, 0), 10);
    EXPECT_STREQ(text, "ST 1\nEX 0\n");
}

TEST(QueueLock, FailureLogsMessage37AndKeepsTheAlarm) {
    HomeTree home;
    home.use();
    pid_t p = zeltest::fork_run([] {
        ::signal(SIGALRM, SIG_IGN);
        ::alarm(40);
        zel::StateLock lock;
        if (zel::lock_queues(-1, "RID0042", lock) != -1) return 1;
        unsigned left = ::alarm(0);
        return left >= 39 && left <= 40 ? 0 : 2;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("RID0042"), std::string::npos) << lines[0];
}

}  // namespace

// A writers' lock taken by a second thread of a process (the scheduler's
// writer threads) keeps out the process's first thread and other
// processes, and is kept out by them, each way round; let go, it is free for
// all at once.
TEST(QueueLock, ASecondThreadsLockKeepsOutTheFirstThreadAndOtherProcesses) {
    HomeTree home;
    home.use();
    home.write("queues/RID0001", "ST 0\n", 0644);
    const std::string path = home / "queues/RID0001";
    // Run in a child: the test process's own locks stay out of it.
    pid_t p = zeltest::fork_run([&] {
        auto other_process_gets_it = [&] { return child_take(path) == zel::LockWait::locked; };
        zel::LockWait in_thread = zel::LockWait::failed;
        bool others_kept_out = false;
        std::thread t([&] {
            zel::StateLock lock;
            in_thread = lock.take(path, 1000);
            others_kept_out = !other_process_gets_it();
        });
        t.join();
        if (in_thread != zel::LockWait::locked || !others_kept_out) return 1;
        // Held by the thread while the first thread asks: not given.
        std::mutex m;
        std::condition_variable cv;
        bool held = false, done = false;
        std::thread holder([&] {
            zel::StateLock lock;
            if (lock.take(path, 1000) != zel::LockWait::locked) return;
            std::unique_lock<std::mutex> g(m);
            held = true;
            cv.notify_all();
            cv.wait(g, [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> g(m);
            if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return held; })) return 2;
        }
        zel::StateLock mine;
        const bool first_waited = mine.take(path, 0) == zel::LockWait::timed_out;
        {
            std::lock_guard<std::mutex> g(m);
            done = true;
        }
        cv.notify_all();
        holder.join();
        if (!first_waited) return 3;
        // Let go: the first thread takes it, and then a thread waits for it.
        if (mine.take(path, 1000) != zel::LockWait::locked) return 4;
        zel::LockWait later = zel::LockWait::locked;
        std::thread t2([&] {
            zel::StateLock lock;
            later = lock.take(path, 0);
        });
        t2.join();
        if (later != zel::LockWait::timed_out) return 5;
        mine.release();
        return other_process_gets_it() ? 0 : 6;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
}

// A child forked while its parent holds a writers' lock holds none of it (the
// kernel gives a child none of its parent's record locks): the child's take
// waits for the parent, whichever thread of the parent forked it, and its
// own take and release leave the parent's hold alone.
TEST(QueueLock, AForkedChildHoldsNoneOfItsParentsLocks) {
    HomeTree home;
    home.use();
    home.write("queues/RID0001", "ST 0\n", 0644);
    const std::string path = home / "queues/RID0001";
    pid_t p = zeltest::fork_run([&] {
        zel::StateLock mine;
        if (mine.take(path, 1000) != zel::LockWait::locked) return 1;
        auto child_kept_out = [&] { return child_take(path) == zel::LockWait::timed_out; };
        if (!child_kept_out()) return 2;
        bool from_thread = false;
        std::thread t([&] { from_thread = child_kept_out(); });
        t.join();
        if (!from_thread) return 3;
        // Still held by this process: another process is kept out.
        if (!child_kept_out()) return 4;
        mine.release();
        return child_take(path) == zel::LockWait::locked ? 0 : 5;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
}

// The writers' locks of a batch of files held as one span: others are kept
// out of every file in it and of none outside; a lock of the span's holder
// taken inside it, before the span or during it, keeps its file locked when
// the span is let go; and a span with a byte another process holds is not
// taken at all.
TEST(QueueLock, ASpanKeepsOthersOutOfItsFilesAndLeavesTheLocksStillHeld) {
    HomeTree home;
    home.use();
    // Twelve files in the order of their bytes: the span covers the 2nd to
    // the 10th, the 1st and the 12th lie outside it.
    std::vector<std::pair<long long, std::string>> files;
    for (int i = 1; i <= 12; ++i) {
        std::string path = home / ("queues/RID000" + std::to_string(i));
        files.emplace_back(zel::lock_offset_of(path), path);
    }
    std::sort(files.begin(), files.end());
    auto path = [&](int k) { return files[static_cast<std::size_t>(k)].second; };
    const long long first = files[1].first, last = files[9].first;
    pid_t p = zeltest::fork_run([&] {
        auto kept_out = [&](int k) { return child_take(path(k)) == zel::LockWait::timed_out; };
        zel::StateLock before;
        if (before.take(path(3), 0) != zel::LockWait::locked) return 1;
        zel::StateLockSpan span;
        if (!span.take(path(1), first, last) || !span.held()) return 2;
        for (int k : {1, 5, 9})
            if (!kept_out(k)) return 3;
        for (int k : {0, 11})
            if (kept_out(k)) return 4;
        zel::StateLock during;
        if (during.take(path(7), 0) != zel::LockWait::locked) return 5;
        zel::StateLock gone;
        if (gone.take(path(5), 0) != zel::LockWait::locked) return 6;
        gone.release();
        if (!kept_out(5)) return 7;  // the span still holds it
        span.release();
        for (int k : {3, 7})
            if (!kept_out(k)) return 8;
        for (int k : {1, 5, 9})
            if (kept_out(k)) return 9;
        before.release();
        during.release();
        return kept_out(3) || kept_out(7) ? 10 : 0;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);

    // Another process holds a byte in the span: nothing is taken.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t holder = zeltest::fork_run([&] {
        zel::StateLock lock;
        if (lock.take(path(4), 0) != zel::LockWait::locked) return 1;
        char c = 'x';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);
        return 0;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    pid_t refused = zeltest::fork_run([&] {
        zel::StateLockSpan span;
        if (span.take(path(1), first, last) || span.held()) return 1;
        return child_take(path(2)) == zel::LockWait::locked ? 0 : 2;
    });
    EXPECT_EQ(zeltest::wait_exit(refused), 0);
    (void)!::write(go[1], "g", 1);
    EXPECT_EQ(zeltest::wait_exit(holder), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}
