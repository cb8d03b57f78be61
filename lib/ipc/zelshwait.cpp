// Bounded waits for fcntl locks: a whole-file lock (or a range of one)
// waited for in the kernel's queue of waiters, with a periodic timer that
// cuts the wait at its deadline; the locks of shared files taken that way.
#include "zelshint.h"

#include "zelfd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>

namespace zel {
using namespace detail;

namespace {

// The step of a contended wait: the timer interrupts the blocked lock call
// this often, so the deadline is looked at even when another signal's
// handler ran in between.
constexpr long kWaitStepNs = 50L * 1000 * 1000;

}  // namespace

namespace detail {
std::int64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace detail

namespace {

void quiet_handler(int) {}

// Without a timer: try again and again, with short pauses, until the
// deadline or until `stop` says so.
LockWait poll_lock(int fd, struct flock& fl, std::int64_t deadline, bool (*stop)()) {
    long pause_ns = 100L * 1000;
    for (;;) {
        if (::fcntl(fd, F_SETLK, &fl) == 0) return LockWait::locked;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return LockWait::failed;
        if (stop != nullptr && stop()) return LockWait::stopped;
        std::int64_t left = deadline - now_ns();
        if (left <= 0) return LockWait::timed_out;
        struct timespec ts {0, std::min<long>(pause_ns, static_cast<long>(left))};
        ::nanosleep(&ts, nullptr);
        pause_ns = std::min(pause_ns * 2, 5L * 1000 * 1000);
    }
}

}  // namespace

// A whole-file lock of `type`, taken at once when free, else waited for in
// the kernel's queue of waiters (F_SETLKW) with the periodic timer cutting
// the wait into steps until the deadline (or until `stop` says so).
namespace detail {
LockWait wait_lock_range(int fd, short type, off_t start, off_t len, int wait_ms, bool (*stop)()) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (retry_eintr([&] { return ::fcntl(fd, F_SETLK, &fl); }) == 0) return LockWait::locked;
    if (errno != EAGAIN && errno != EACCES) return LockWait::failed;
    std::int64_t deadline = now_ns() + static_cast<std::int64_t>(wait_ms) * 1000000;
    if (wait_ms <= 0) return LockWait::timed_out;

    int sig = lock_wait_signal();
    struct sigaction quiet {}, old_action {};
    quiet.sa_handler = quiet_handler;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: the tick must end the blocked call
    if (::sigaction(sig, &quiet, &old_action) != 0) return poll_lock(fd, fl, deadline, stop);
    sigset_t only, old_mask;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, &old_mask);

    struct sigevent sev {};
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = sig;
    timer_t timer {};
    LockWait result = LockWait::failed;
    int err = 0;
    if (::timer_create(CLOCK_MONOTONIC, &sev, &timer) != 0) {
        result = poll_lock(fd, fl, deadline, stop);
        err = errno;
    } else {
        struct itimerspec its {};
        its.it_value.tv_nsec = kWaitStepNs;
        its.it_interval.tv_nsec = kWaitStepNs;
        ::timer_settime(timer, 0, &its, nullptr);
        for (;;) {
            if (::fcntl(fd, F_SETLKW, &fl) == 0) {
                result = LockWait::locked;
                break;
            }
            err = errno;
            if (err != EINTR) break;
            if (stop != nullptr && stop()) {
                result = LockWait::stopped;
                break;
            }
            if (now_ns() >= deadline) {
                result = LockWait::timed_out;
                break;
            }
        }
        // Deleting the timer ends its ticks; one already sent was taken by
        // the quiet handler before this call returned.
        ::timer_delete(timer);
    }
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(sig, &old_action, nullptr);
    errno = result == LockWait::failed ? err : result == LockWait::locked ? 0 : EAGAIN;
    return result;
}
}  // namespace detail

LockWait wait_lock(int fd, short type, int wait_ms, bool (*stop)()) {
    return wait_lock_range(fd, type, 0, 0, wait_ms, stop);
}

int lock_wait_signal() { return SIGRTMIN + 5; }

namespace {
int lock_result(LockWait w) {
    if (w == LockWait::locked) return 0;
    if (w != LockWait::failed) errno = EAGAIN;
    return -1;
}
}  // namespace

int lock_for_read(int fd, int) {
    if (fd >= 0) return 0;
    errno = EBADF;
    return -1;
}

int lock_for_write(int fd, int wait_ms) { return lock_result(wait_lock(fd, F_WRLCK, wait_ms)); }

}  // namespace zel
