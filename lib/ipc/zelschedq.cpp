// Messages to the scheduler queue.
#include "zelschedq.h"

#include "gettxt.h"
#include "zelcatalogs.h"
#include "zeldaemon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/msg.h>

namespace zel {
namespace {
template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
    std::size_t n = std::min(text.size(), N - 1);
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
}  // namespace

sched_msg make_sched_msg(int code, int value, std::string_view rid, std::string_view name,
                         std::string_view form, char flag) {
    sched_msg m;
    std::memset(&m, 0, sizeof m);
    m.code = code;
    m.value = value;
    put(m.rid, rid);
    put(m.name, name);
    put(m.form, form);
    m.flag = flag;
    return m;
}

int open_sched_queue() { return ::msgget(getqn(), 0); }

namespace {
// The key and the queue a send found, kept for the process's later sends: a
// sender lives for one command, in which the scheduler's queue stays the
// same. A scheduler started meanwhile removes the queue and makes a new one,
// so a send that finds the queue gone looks the key up again.
struct KeptQueue {
    bool have_key = false;
    int key = 0;
    int id = -1;
};
KeptQueue kept;

int kept_queue() {
    if (kept.id == -1) kept.id = ::msgget(sched_queue_key(), 0);
    return kept.id;
}
}  // namespace

int sched_queue_key() {
    if (!kept.have_key) {
        kept.key = getqn();
        kept.have_key = true;
    }
    return kept.key;
}

std::string sched_send_failure(int err) {
    if (err == EACCES || err == EPERM) return catalog_text(SysMsg::permission_denied_scheduler_queue_only);
    if (err == ENOENT) return "the scheduler queue does not exist (is the scheduler running?)";
    return std::string("cannot send to the scheduler: ") + std::strerror(err);
}

int send_sched_msg(const sched_msg& m, int wait_ms, long type) {
    SchedMsgBuf buf{};
    buf.mtype = type;
    buf.body = m;
    int waited = 0;
    bool looked_again = false;
    for (;;) {
        // A scheduler that is starting holds its lock before it makes the
        // queue: its queue is waited for as a full one is.
        int q;
        while ((q = kept_queue()) == -1) {
            if (errno != ENOENT || waited >= wait_ms || isitup() != 1) return -1;
            struct timespec ts {0, 50 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
            waited += 50;
        }
        for (;;) {
            if (::msgsnd(q, &buf, kSchedMsgSize, IPC_NOWAIT) == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN || waited >= wait_ms) break;  // EACCES: not root
            struct timespec ts {0, 50 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
            waited += 50;
        }
        // The kept queue was removed (a scheduler stopped or started since
        // it was found): the key is read again, once.
        if ((errno != EIDRM && errno != EINVAL) || looked_again) return -1;
        looked_again = true;
        kept = KeptQueue{};
    }
}

}  // namespace zel
