// The request table semaphore: the lock (wait for 0, then add 1) and unlock
// (subtract 1), both with undo so that a holder that dies gives it back.
//
// Only root can operate the semaphore (kModeReqTableSem): other readers of
// the table copy it without the semaphore, root readers hold it for the copy
// alone (zelreqread); still a root process could take it and stop. The scheduler therefore never waits for it longer
// than kTableSemWaitMs: past the bound it logs who held it and takes it over
// (SETVAL 0 also drops the stopped holder's undo, so its end cannot lock the
// table later), and the unlock never waits at all.
#include "zelsched.h"

#include "zeldeadline.h"
#include "zellog.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <sys/sem.h>
#include <unistd.h>

namespace zel::sched {

int zelsemop(int semid, struct sembuf* ops, std::size_t nops) {
    bool locking = nops == 2;
    struct timespec deadline = ms_from_now(kTableSemWaitMs);
    bool taken_over = false;
    for (;;) {
        struct timespec left = left_until(deadline);
        if (::semtimedop(semid, ops, nops, &left) == 0) return 0;
        int err = errno;
        if (err == EAGAIN && locking && !taken_over) {
            // The holder kept it past the bound: it is stuck or stopped.
            int holder = ::semctl(semid, 0, GETPID);
            error_msg(SysMsg::request_table_semaphore_held_process, std::to_string(holder), kTableSemWaitMs / 1000, 'n', " ", " ");
            ::semctl(semid, 0, SETVAL, 0);
            taken_over = true;
            deadline = {0, 0};  // one more try, without waiting
            continue;
        }
        if (err == EINTR || err == ENOSPC) {
            if (left.tv_sec == 0 && left.tv_nsec == 0) {
                error_msg(locking ? SysMsg::cannot_lock_request_table : SysMsg::cannot_unlock_request_table, " ", err, 'n', " ", " ");
                errno = err;
                return -1;
            }
            error_msg(locking ? SysMsg::request_table_lock_interrupted_retrying : SysMsg::request_table_unlock_interrupted_retrying, " ", err, 'n', " ", " ");
            if (err == ENOSPC) ::sleep(1);
            continue;
        }
        error_msg(locking ? SysMsg::cannot_lock_request_table : SysMsg::cannot_unlock_request_table, " ", err, 'n', " ", " ");
        if (!locking && err == EAGAIN) return 0;  // nothing left to give back
        errno = err;
        return -1;
    }
}

int sem_lock() {
    struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    return zelsemop(table.semid, ops, 2);
}

// Never waits: a value of 0 here means a holder that was taken over has
// given back what it no longer held, and there is nothing to give back.
int sem_unlock() {
    struct sembuf ops[1] = {{0, -1, SEM_UNDO | IPC_NOWAIT}};
    return zelsemop(table.semid, ops, 1);
}

}  // namespace zel::sched
