// The request table semaphore: the lock (wait for 0, then add 1) and unlock
// (subtract 1), both with undo so that a holder that dies gives it back.
#include "zelsched.h"

#include "zellog.h"

#include <cerrno>
#include <sys/sem.h>
#include <unistd.h>

namespace zel::sched {

int zelsemop(int semid, struct sembuf* ops, std::size_t nops) {
    bool locking = nops == 2;
    for (;;) {
        if (::semop(semid, ops, nops) == 0) return 0;
        int err = errno;
        if (err == EINTR || err == ENOSPC) {
            error_msg(locking ? 393 : 404, " ", err, 'n', " ", " ");
            if (err == ENOSPC) ::sleep(2);
            continue;
        }
        error_msg(locking ? 394 : 405, " ", err, 'n', " ", " ");
        errno = err;
        return -1;
    }
}

int sem_lock() {
    struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    return zelsemop(table.semid, ops, 2);
}

int sem_unlock() {
    struct sembuf ops[1] = {{0, -1, SEM_UNDO}};
    return zelsemop(table.semid, ops, 1);
}

}  // namespace zel::sched
