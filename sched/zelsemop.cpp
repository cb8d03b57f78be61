// The request table semaphore as the scheduler takes it: the lock before a
// change of the table and the unlock after it.
//
// The semaphore keeps the table's readers (root readers in zelreqread, which
// wait for 0 and add 1) from copying a change half made. The scheduler is the
// table's only writer, so its change never depends on getting the semaphore:
// - The lock waits for 0, then adds kSchedulerHold with undo. While the
//   scheduler holds it no reader takes it, and no release of a process that
//   no longer held it (see below) can bring it back to 0 under the scheduler.
// - Past kTableSemWaitMs the holder is stuck or stopped: the scheduler logs
//   who held it and takes it over by setting the value to kSchedulerHold
//   itself. Setting the value drops every process's undo, so the stopped
//   holder's end gives back nothing; its late release (subtract 1) leaves the
//   semaphore held by the scheduler; and nobody waiting for 0 can take it in
//   between, as a second try of the lock could lose it to them.
// - The unlock after a lock of its own subtracts kSchedulerHold with undo.
//   After a take-over (no undo of its own to balance), or when late releases
//   took part of the value while it held it, it sets the value to 0 instead:
//   nobody else can have taken the semaphore while the value was not 0.
// - A semaphore that cannot be operated at all (removed under the scheduler)
//   is logged; the change is made all the same.
#include "zelsched.h"

#include "zeldeadline.h"
#include "zellog.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <sys/sem.h>
#include <unistd.h>

namespace zel::sched {
namespace {

enum class SemHeld { no, by_lock, by_setval };
SemHeld held = SemHeld::no;

// The semaphore held by setting its value (every undo dropped).
SemHeld take_by_setval(int semid) {
    if (::semctl(semid, 0, SETVAL, kSchedulerHold) == 0) return SemHeld::by_setval;
    error_msg(SysMsg::cannot_lock_request_table, " ", errno, 'n', " ", " ");
    return SemHeld::no;
}

SemHeld lock(int semid) {
    struct sembuf ops[2] = {{0, 0, 0}, {0, kSchedulerHold, SEM_UNDO}};
    struct timespec deadline = ms_from_now(kTableSemWaitMs);
    for (;;) {
        struct timespec left = left_until(deadline);
        if (::semtimedop(semid, ops, 2, &left) == 0) return SemHeld::by_lock;
        int err = errno;
        bool time_left = left.tv_sec > 0 || left.tv_nsec > 0;
        if (err == EAGAIN) {
            // The holder kept it past the bound: it is stuck or stopped.
            int holder = ::semctl(semid, 0, GETPID);
            error_msg(SysMsg::request_table_semaphore_held_process, std::to_string(holder), kTableSemWaitMs / 1000,
                      'n', " ", " ");
            return take_by_setval(semid);
        }
        // Interrupted by a signal (a child's end, the alarm): tried again
        // without a word, as a wait cut by a signal is nothing amiss (at the
        // bound without waiting, which ends as above when the semaphore is
        // still held). No room for an undo is a fault of the system's
        // limits: logged, and tried again a second later.
        if (err == EINTR) continue;
        if (err == ENOSPC && time_left) {
            error_msg(SysMsg::request_table_lock_interrupted_retrying, " ", err, 'n', " ", " ");
            ::sleep(1);
            continue;
        }
        error_msg(SysMsg::cannot_lock_request_table, " ", err, 'n', " ", " ");
        // No room for an undo (ENOSPC): the value alone still keeps the
        // readers out. A semaphore that is gone keeps nobody.
        if (err == EIDRM || err == EINVAL) return SemHeld::no;
        return take_by_setval(semid);
    }
}

void give_back_whole(int semid) {
    if (::semctl(semid, 0, SETVAL, 0) != 0)
        error_msg(SysMsg::cannot_unlock_request_table, " ", errno, 'n', " ", " ");
}

}  // namespace

void sem_lock() { held = table.semid == -1 ? SemHeld::no : lock(table.semid); }

// Never waits.
void sem_unlock() {
    SemHeld was = held;
    held = SemHeld::no;
    if (was == SemHeld::no) return;
    if (was == SemHeld::by_setval) return give_back_whole(table.semid);
    struct sembuf ops[1] = {{0, -kSchedulerHold, SEM_UNDO | IPC_NOWAIT}};
    for (;;) {
        if (::semop(table.semid, ops, 1) == 0) return;
        if (errno == EINTR) continue;
        // EAGAIN: a late release took part of the value meanwhile.
        if (errno == EAGAIN || errno == ENOSPC) return give_back_whole(table.semid);
        error_msg(SysMsg::cannot_unlock_request_table, " ", errno, 'n', " ", " ");
        return;
    }
}

}  // namespace zel::sched
