// The scheduler's hold of the request table's semaphore driven directly,
// against a root reader that keeps it past the bound and gives it back late
// (its undo gone with the take-over): no reader gets in while the scheduler
// changes the table, and none waits once the change is made.
#include "zelreqread.h"
#include "zelsched.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <sys/sem.h>
#include <unistd.h>

namespace zs = zel::sched;

namespace {

// A root reader in a process of its own: takes the semaphore as zelreqread
// does and says so; gives it back when told, and lives on until told to end
// (a process that ends gives back what its undo holds, which a late release
// with undo has just made +1).
class LateReader {
public:
    explicit LateReader(int sem) {
        if (::pipe(said_) != 0 || ::pipe(told_) != 0) return;
        int said = said_[1], told = told_[0];
        pid_ = zeltest::fork_run([sem, said, told] {
            char b = 'h';
            {
                zel::TableSemLock lock(sem, 1000);
                if (!lock.held()) return 1;
                if (::write(said, &b, 1) != 1 || ::read(told, &b, 1) != 1) return 2;
            }  // the release: 1 subtracted without waiting
            if (::write(said, &b, 1) != 1 || ::read(told, &b, 1) != 1) return 3;
            return 0;
        });
        ::close(said_[1]);
        ::close(told_[0]);
        said_[1] = told_[0] = -1;
    }
    ~LateReader() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            zeltest::wait_exit(pid_);
        }
        for (int fd : {said_[0], told_[1]})
            if (fd >= 0) ::close(fd);
    }
    bool holds() { return step(); }
    bool release() { return step(); }
    // Ends the process; its exit code.
    int end() {
        if (!tell()) return -1;
        int rc = zeltest::wait_exit(pid_);
        pid_ = -1;
        return rc;
    }

private:
    bool tell() {
        char b = 'g';
        return pid_ > 0 && ::write(told_[1], &b, 1) == 1;
    }
    // Waits for the reader's word (after telling it to go on, but for the first).
    bool step() {
        if (asked_++ > 0 && !tell()) return false;
        char b = 0;
        return pid_ > 0 && ::read(said_[0], &b, 1) == 1;
    }

    pid_t pid_ = -1;
    int asked_ = 0;
    int said_[2] = {-1, -1};
    int told_[2] = {-1, -1};
};

class SchedSemaphore : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        sem = ::semget(IPC_PRIVATE, 1, 0600);
        ASSERT_NE(sem, -1);
        zs::table.semid = sem;
    }
    void TearDown() override {
        zs::table.semid = -1;
        if (sem != -1) ::semctl(sem, 0, IPC_RMID);
    }
    int value() const { return ::semctl(sem, 0, GETVAL); }
    // Whether a root reader gets the semaphore without waiting.
    bool reader_gets_it() const {
        zel::TableSemLock reader(sem, 0);
        return reader.held();
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    int sem = -1;
};

// A reader keeps the semaphore past the bound: the scheduler takes it over
// and holds it with its own value. The reader's late release (1 taken from
// that value) keeps every reader out while the change goes on, whether it
// comes during the change of the take-over or during the next one, taken
// with a lock of the scheduler's own; and once that change is made the
// semaphore is free at once.
TEST_F(SchedSemaphore, ALateReleaseLetsNoReaderInMidChangeAndLeavesTheSemaphoreFree) {
    struct Case {
        const char* what;
        bool in_next_change;
    };
    for (const Case& c : {Case{"released during the take-over's change", false},
                          Case{"released during the next change", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::semctl(sem, 0, SETVAL, 0), 0);
        LateReader holder(sem);
        ASSERT_TRUE(holder.holds());
        zs::sem_lock();  // waits out the bound, then takes it over
        EXPECT_EQ(value(), zs::kSchedulerHold);
        if (c.in_next_change) {
            zs::sem_unlock();
            EXPECT_EQ(value(), 0);
            zs::sem_lock();  // free: a lock of its own, with undo
            EXPECT_EQ(value(), zs::kSchedulerHold);
        }
        ASSERT_TRUE(holder.release());
        EXPECT_EQ(value(), zs::kSchedulerHold - 1);
        EXPECT_FALSE(reader_gets_it());
        zs::sem_unlock();
        EXPECT_EQ(value(), 0);
        EXPECT_TRUE(reader_gets_it());
        // Nothing comes back when the late reader ends: the semaphore stays free.
        EXPECT_EQ(holder.end(), 0);
        EXPECT_EQ(value(), 0);
    }
    EXPECT_EQ(home.log_matching("Request table semaphore held by process").size(), 2u) << home.read("messages/messages");
}

}  // namespace
