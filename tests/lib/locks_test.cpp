// Printer lock files and the queue-file lock.
#include "zeldaemon.h"
#include "zelfd.h"
#include "zellock.h"
#include "zellog.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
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

TEST(QueueLock, AlarmIsSuspendedAndRearmed) {
    HomeTree home;
    home.use();
    home.write("queues/RID0001", "ST 0\n", 0644);
    struct Case {
        unsigned pending;
        unsigned lo, hi;
    };
    for (Case c : {Case{40, 14, 15}, Case{7, 6, 7}, Case{0, 14, 15}}) {
        SCOPED_TRACE(c.pending);
        pid_t p = zeltest::fork_run([&] {
            ::signal(SIGALRM, SIG_IGN);
            zel::Fd fd(::open((home / "queues/RID0001").c_str(), O_RDWR));
            ::alarm(c.pending);
            if (zel::lock_queues(fd.get(), "RID0001") != 0) return 100;
            unsigned left = ::alarm(0);
            return left >= c.lo && left <= c.hi ? 0 : static_cast<int>(left) + 1;
        });
        EXPECT_EQ(zeltest::wait_exit(p), 0);
    }
}

TEST(QueueLock, FailureLogsMessage37AndKeepsTheAlarm) {
    HomeTree home;
    home.use();
    pid_t p = zeltest::fork_run([] {
        ::signal(SIGALRM, SIG_IGN);
        ::alarm(40);
        if (zel::lock_queues(-1, "RID0042") != -1) return 1;
        unsigned left = ::alarm(0);
        return left >= 39 && left <= 40 ? 0 : 2;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("RID0042"), std::string::npos) << lines[0];
}

}  // namespace
