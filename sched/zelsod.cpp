// Start of day: what an earlier scheduler left under the key (its semaphore,
// request table and queue) is removed before this one creates its own, so
// messages sent while no scheduler ran are dropped unread.
#include "zelsched.h"

#include "zelmodes.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace zel::sched {

int create_own(const std::function<int(int flags)>& create, const std::function<void()>& remove, int mode) {
    for (int tries = 0;; ++tries) {
        int id = create(IPC_CREAT | IPC_EXCL | mode);
        if (id != -1 || errno != EEXIST || tries >= 5) return id;
        remove();
    }
}

int sod(int key) {
    int id = ::semget(key, 0, 0);
    if (id != -1) ::semctl(id, 0, IPC_RMID);
    id = ::shmget(key, 0, 0);
    if (id != -1) ::shmctl(id, IPC_RMID, nullptr);
    id = ::msgget(key, 0);
    if (id != -1) ::msgctl(id, IPC_RMID, nullptr);

    g.shutdown_pending = 0;
    g.no_printers_active = 1;

    // A sender may have created a queue again in the meantime: drain it.
    id = ::msgget(key, IPC_CREAT | kModeSchedQueue);
    if (id != -1) {
        SchedMsgBuf buf;
        while (::msgrcv(id, &buf, sizeof buf.body, 0, IPC_NOWAIT | MSG_NOERROR) != -1 || errno == EINTR) {
        }
        ::msgctl(id, IPC_RMID, nullptr);
    }
    // Printers left active by an earlier run become idle, their lock bytes '0'.
    reset_printers_at_start();
    return 0;
}

}  // namespace zel::sched
