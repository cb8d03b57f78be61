// The protection of a writers' lock holder: what this process holds, found
// anew after a fork; a set-user-id run keeps its caller from signalling or
// slowing it while it holds a lock (the real uid lent to root, the job-control
// signals blocked, a hand-down of low priority or a small file-size limit
// undone); and which thread is the process's first.
#include "zelshint.h"

#include "zelcaller.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zel {
using namespace detail;

namespace {

// What the caller of a set-user-id run could hand down to slow it: a
// positive nice value, an idle or batch policy, the idle I/O class. Undone
// once, before its first lock.
void undo_caller_slowdown() {
    errno = 0;
    int nice_value = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice_value > 0) (void)::setpriority(PRIO_PROCESS, 0, 0);
    int policy = ::sched_getscheduler(0);
    if (policy >= 0) {
        policy &= ~SCHED_RESET_ON_FORK;
        if (policy == SCHED_IDLE || policy == SCHED_BATCH) {
            struct sched_param sp {};
            (void)::sched_setscheduler(0, SCHED_OTHER, &sp);
        }
    }
    // The I/O priority: class in the bits above 13 (3 = idle); back to the
    // best-effort class at its middle level.
    constexpr int kWhoProcess = 1, kClassShift = 13, kClassIdle = 3, kClassBestEffort = 2;
    long io = ::syscall(SYS_ioprio_get, kWhoProcess, 0);
    if (io >= 0 && (io >> kClassShift) == kClassIdle)
        (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, (kClassBestEffort << kClassShift) | 4);
    errno = 0;
}

// The caller's file-size limit (with SIGXFSZ ignored, or not) would make the
// system's own writes of the run fail or end it half done: a log line, a
// queue file, a report. A set-user-id run lifts it for itself, once, with the
// rest: whole, as root may (CAP_SYS_RESOURCE); where root is denied that
// (a container that withholds the capability) the soft limit goes up to the
// hard one, which any process may do.
void lift_caller_file_size_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_FSIZE, &rl) != 0 || (rl.rlim_cur == RLIM_INFINITY && rl.rlim_max == RLIM_INFINITY)) return;
    struct rlimit none {RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &none) == 0) return;
    rl.rlim_cur = rl.rlim_max;
    (void)::setrlimit(RLIMIT_FSIZE, &rl);
}

// Counts the forks this process came through (set in the child): what a
// process knows of its locks and threads is its parent's until it looks
// again. Asked on every lock, it spares a system call each time.
std::atomic<unsigned> forks_seen{0};
void note_fork() {
    static std::once_flag once;
    std::call_once(once, [] { (void)::pthread_atfork(nullptr, nullptr, [] { forks_seen.fetch_add(1); }); });
}

constexpr int kJobSignals[3] = {SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace

namespace detail {

Holder& holder() {
    static Holder& h = [&]() -> Holder& {
        note_fork();
        return *new Holder;  // never destroyed: exit handlers may still log
    }();
    static unsigned seen = 0;
    if (unsigned now = forks_seen.load(); now != seen) {
        seen = now;
        // A forked child holds none of its parent's fcntl locks.
        h.depth = 0;
        h.counts.clear();
        h.span_reg = -1;
        h.lent = false;
        h.all_root = false;
        for (bool& m : h.masked) m = false;
    }
    return h;
}

// The first lock of a set-user-id run lends the real uid to root (a caller
// can then send no signal: Linux lets a sender signal only a process whose
// real or saved uid is the sender's) and blocks the terminal's job-control
// signals; the last release gives both back.
void protect_enter(Holder& h) {
    if (h.depth++ > 0) return;
    // A process whose ids are all root's (the scheduler, the supervisor, a
    // server started by root) has no caller to be kept from and never gets
    // one: no program of the system gives such a process another real uid
    // while it keeps root's effective one. It asks once per fork.
    if (h.all_root) return;
    uid_t r = 0, e = 0, s = 0;
    if (::getresuid(&r, &e, &s) != 0) return;
    if (r == 0 && e == 0 && s == 0) h.all_root = true;
    if (r == 0 || e != 0) return;
    int err = errno;
    if (!h.slowdown_undone) {
        undo_caller_slowdown();
        lift_caller_file_size_limit();
        h.slowdown_undone = true;
    }
    sigset_t jobs, old;
    sigemptyset(&jobs);
    for (int sig : kJobSignals) sigaddset(&jobs, sig);
    if (::pthread_sigmask(SIG_BLOCK, &jobs, &old) == 0)
        for (int i = 0; i < 3; ++i) h.masked[i] = sigismember(&old, kJobSignals[i]) == 0;
    lent_real_uid() = r;
    h.caller = r;
    h.lent = ::setresuid(0, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) == 0;
    if (!h.lent) lent_real_uid() = static_cast<uid_t>(-1);
    errno = err;
}

void protect_leave(Holder& h) {
    if (h.depth == 0 || --h.depth > 0) return;
    int err = errno;
    if (h.lent) {
        // A run that cannot be its caller again must not go on as root.
        if (::setresuid(h.caller, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) != 0) ::_exit(1);
        h.lent = false;
        lent_real_uid() = static_cast<uid_t>(-1);
    }
    sigset_t back;
    sigemptyset(&back);
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (!h.masked[i]) continue;
        sigaddset(&back, kJobSignals[i]);
        h.masked[i] = false;
        any = true;
    }
    // A stop asked for meanwhile takes effect now, with nothing held.
    if (any) (void)::pthread_sigmask(SIG_UNBLOCK, &back, nullptr);
    errno = err;
}

// True in the thread that runs main (a process's first thread); asked of
// the kernel once per thread, and again after a fork (the forking thread is
// its child's first).
bool on_first_thread() {
    note_fork();
    thread_local unsigned asked_at = ~0u;
    thread_local bool first = false;
    if (unsigned now = forks_seen.load(); now != asked_at) {
        asked_at = now;
        first = ::gettid() == ::getpid();
    }
    return first;
}

}  // namespace detail

SystemLockHold::SystemLockHold() { protect_enter(holder()); }
SystemLockHold::~SystemLockHold() { protect_leave(holder()); }

}  // namespace zel
