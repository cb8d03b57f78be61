// Shared files: bounded locks, the writers' locks in the home tree's lock
// registry and the protection of their holders, reads without locks,
// creation and replacement of whole files by link and rename.
#include "zelshared.h"

#include "zelcaller.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace zel {
namespace {

// The step of a contended wait: the timer interrupts the blocked lock call
// this often, so the deadline is looked at even when another signal's
// handler ran in between.
constexpr long kWaitStepNs = 50L * 1000 * 1000;

std::int64_t now_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
namespace {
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
}  // namespace

LockWait wait_lock(int fd, short type, int wait_ms, bool (*stop)()) {
    return wait_lock_range(fd, type, 0, 0, wait_ms, stop);
}

// ---------------------------------------------------------------------------
// The writers' locks and the protection of their holders.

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

struct Holder {
    int depth = 0;               // writers' locks held (each StateLock counts)
    bool lent = false;           // the real uid is root's for the time
    bool masked[3] = {};         // which job-control signals we blocked
    uid_t caller = 0;
    bool slowdown_undone = false;
    bool all_root = false;       // real, effective and saved uid were all 0
    std::map<std::pair<int, long long>, int> counts;  // held bytes per registry
    std::map<std::string, int> registries;            // open registries, never closed
    // The span of registry bytes held at once (StateLockSpan), none when
    // span_reg is -1.
    int span_reg = -1;
    long long span_first = 0, span_last = -1;
    bool spans(int reg, long long off) const { return reg == span_reg && off >= span_first && off <= span_last; }
};
// Counts the forks this process came through (set in the child): what a
// process knows of its locks and threads is its parent's until it looks
// again. Asked on every lock, it spares a system call each time.
std::atomic<unsigned> forks_seen{0};
void note_fork() {
    static std::once_flag once;
    std::call_once(once, [] { (void)::pthread_atfork(nullptr, nullptr, [] { forks_seen.fetch_add(1); }); });
}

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

constexpr int kJobSignals[3] = {SIGTSTP, SIGTTIN, SIGTTOU};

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

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return path;
    return std::string(buf) + "/" + path;
}

// The home tree that holds `abs`: the process's own home when the path is
// in it, else the nearest folder above it with a system/ folder (asked once
// per folder), else the process's home.
std::string tree_of(const std::string& abs) {
    std::string home = home_dir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (abs.starts_with(home + "/")) return home;
    static std::map<std::string, std::string>& found = *new std::map<std::string, std::string>;
    static std::mutex& found_mutex = *new std::mutex;
    std::size_t slash = abs.rfind('/');
    std::string dir = slash == std::string::npos || slash == 0 ? "/" : abs.substr(0, slash);
    std::lock_guard<std::mutex> guard(found_mutex);
    if (auto it = found.find(dir); it != found.end()) return it->second;
    std::string at = dir;
    std::string tree = home;
    while (at.size() > 1) {
        struct stat st;
        if (::stat((at + "/system").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            tree = at;
            break;
        }
        std::size_t up = at.rfind('/');
        at = up == 0 ? "/" : at.substr(0, up);
    }
    found.emplace(dir, tree);
    return tree;
}

// The registry's descriptor for this process, opened once and never closed
// (a lockf lock ends with the close of any descriptor of its file); -1 when
// this process may not open it. Root makes it (and its folder) when missing.
int open_registry(Holder& h, const std::string& reg) {
    if (auto it = h.registries.find(reg); it != h.registries.end()) return it->second;
    int fd = -1;
    if (::geteuid() == 0) {
        // The folder is made only when the file cannot be made for want of it.
        fd = open_system_file(reg, O_RDWR | O_CLOEXEC, kModeFileLocks);
        if (fd < 0 && errno == ENOENT) {
            std::string dir = reg.substr(0, reg.rfind('/'));
            (void)::mkdir(dir.c_str(), 0755);
            fd = open_system_file(reg, O_RDWR | O_CLOEXEC, kModeFileLocks);
        }
    } else {
        fd = retry_eintr([&] { return ::open(reg.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); });
    }
    if (fd < 0) return -1;
    // Never among the standard descriptors, which programs hand to children.
    if (fd <= 2) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    h.registries.emplace(reg, fd);
    return fd;
}

}  // namespace

std::string lock_registry_of(const std::string& path) { return tree_of(absolute(path)) + "/system/filelocks"; }

long long lock_offset_of(const std::string& path) {
    std::string abs = absolute(path);
    std::string tree = tree_of(abs);
    std::string_view rel = abs;
    if (rel.starts_with(tree + "/")) rel.remove_prefix(tree.size() + 1);
    // FNV-1a over the path within the tree; two files whose bytes meet only
    // share a lock, which costs a wait and nothing else.
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : rel) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return static_cast<long long>(h % (1ULL << 40));
}

bool holds_state_lock() { return holder().depth > 0; }

int try_claim(const std::string& path) {
    int err = errno;
    int reg = open_registry(holder(), lock_registry_of(path));
    if (reg < 0) {
        errno = err;
        return 1;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(lock_offset_of(path));
    fl.l_len = 1;
    if (retry_eintr([&] { return ::fcntl(reg, F_SETLK, &fl); }) == 0) {
        errno = err;
        return 1;
    }
    if (errno == EAGAIN || errno == EACCES) {
        errno = err;
        return 0;
    }
    return -1;
}

bool claims_hold(const std::string& path) {
    int err = errno;
    bool ok = open_registry(holder(), lock_registry_of(path)) >= 0;
    errno = err;
    return ok;
}

void release_claim(const std::string& path) {
    int err = errno;
    Holder& h = holder();
    auto it = h.registries.find(lock_registry_of(path));
    if (it != h.registries.end()) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(lock_offset_of(path));
        fl.l_len = 1;
        (void)::fcntl(it->second, F_SETLK, &fl);
    }
    errno = err;
}


SystemLockHold::SystemLockHold() { protect_enter(holder()); }
SystemLockHold::~SystemLockHold() { protect_leave(holder()); }

StateLock::StateLock(StateLock&& other) noexcept
    : registry_(std::exchange(other.registry_, -1)), offset_(std::exchange(other.offset_, -1)),
      unlocked_(std::exchange(other.unlocked_, false)), side_(std::exchange(other.side_, false)) {}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::exchange(other.registry_, -1);
        offset_ = std::exchange(other.offset_, -1);
        unlocked_ = std::exchange(other.unlocked_, false);
        side_ = std::exchange(other.side_, false);
    }
    return *this;
}

namespace {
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

// A second thread's own descriptor of a registry, opened once per thread and
// kept (the thread's locks are on its open file description) while the
// registry is the file of that name.
int side_registry(const std::string& reg) {
    struct Open {
        int fd;
        dev_t dev;
        ino_t ino;
    };
    thread_local std::map<std::string, Open> mine;
    if (auto it = mine.find(reg); it != mine.end()) {
        // Still the file of that name (a home tree made again in its place
        // has a registry of its own); the descriptor's own file never
        // changes, so only the name is asked.
        struct stat now {};
        if (::stat(reg.c_str(), &now) == 0 && it->second.dev == now.st_dev && it->second.ino == now.st_ino)
            return it->second.fd;
        ::close(it->second.fd);
        mine.erase(it);
    }
    int fd = retry_eintr([&] { return ::open(reg.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); });
    if (fd >= 0 && fd <= 2) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) mine.emplace(reg, Open{fd, st.st_dev, st.st_ino});
    return fd;
}

// A second thread's wait for a registry byte: an open file description lock,
// which conflicts with every other holder of the byte, the process's own
// first thread included; polled with short pauses up to the deadline (no
// signal, no timer: those are the process's, not the thread's).
LockWait side_lock(int fd, long long off, int wait_ms) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    std::int64_t deadline = now_ns() + static_cast<std::int64_t>(std::max(wait_ms, 0)) * 1000000;
    long pause_ns = 50L * 1000;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return LockWait::locked;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return LockWait::failed;
        std::int64_t left = deadline - now_ns();
        if (left <= 0) {
            errno = EAGAIN;
            return LockWait::timed_out;
        }
        struct timespec ts {0, std::min<long>(pause_ns, static_cast<long>(left))};
        ::nanosleep(&ts, nullptr);
        pause_ns = std::min(pause_ns * 2, 2L * 1000 * 1000);
    }
}
}  // namespace

LockWait StateLock::take(const std::string& path, int wait_ms, bool (*stop)()) {
    release();
    if (!on_first_thread()) {
        // Another thread of the process (the scheduler's writer): none of the
        // first thread's bookkeeping (the holder's protection, its counts).
        int err = errno;
        int reg = side_registry(lock_registry_of(path));
        if (reg < 0) {
            unlocked_ = true;
            errno = err;
            return LockWait::locked;
        }
        long long off = lock_offset_of(path);
        LockWait w = side_lock(reg, off, wait_ms);
        if (w != LockWait::locked) return w;
        registry_ = reg;
        offset_ = off;
        side_ = true;
        errno = err;
        return LockWait::locked;
    }
    Holder& h = holder();
    int err = errno;
    int reg = open_registry(h, lock_registry_of(path));
    if (reg < 0) {
        unlocked_ = true;
        errno = err;
        return LockWait::locked;
    }
    long long off = lock_offset_of(path);
    protect_enter(h);
    auto key = std::make_pair(reg, off);
    if (auto it = h.counts.find(key); it != h.counts.end()) {
        ++it->second;
    } else if (h.spans(reg, off)) {
        h.counts.emplace(key, 1);  // held by the span already
    } else {
        LockWait w = wait_lock_range(reg, F_WRLCK, static_cast<off_t>(off), 1, wait_ms, stop);
        if (w != LockWait::locked) {
            int e = errno;
            protect_leave(h);
            errno = e;
            return w;
        }
        h.counts.emplace(key, 1);
    }
    registry_ = reg;
    offset_ = off;
    errno = err;
    return LockWait::locked;
}

namespace {
// Lets go of the registry byte at `off` through `fd`: `cmd` F_SETLK for a
// process's lock, F_OFD_SETLK for a lock of an open file description.
void unlock_byte(int fd, int cmd, long long off) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    fl.l_len = 1;
    (void)::fcntl(fd, cmd, &fl);
}
}  // namespace

void StateLock::release() {
    unlocked_ = false;
    if (offset_ < 0) return;
    int err = errno;
    if (side_) {
        unlock_byte(registry_, F_OFD_SETLK, offset_);
        offset_ = -1;
        registry_ = -1;
        side_ = false;
        errno = err;
        return;
    }
    Holder& h = holder();
    auto key = std::make_pair(registry_, offset_);
    auto it = h.counts.find(key);
    const bool found = it != h.counts.end();
    if (found && --it->second == 0) {
        h.counts.erase(it);
        // A byte in a span held stays locked until the span is let go.
        if (!h.spans(registry_, offset_)) unlock_byte(registry_, F_SETLK, offset_);
    }
    offset_ = -1;
    registry_ = -1;
    if (found) protect_leave(h);
    errno = err;
}

bool StateLockSpan::take(const std::string& path, long long first, long long last) {
    if (registry_ >= 0 || first < 0 || last < first || !on_first_thread()) return false;
    Holder& h = holder();
    if (h.span_reg >= 0) return false;
    int err = errno;
    int reg = open_registry(h, lock_registry_of(path));
    if (reg < 0) {
        errno = err;
        return false;
    }
    protect_enter(h);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(first);
    fl.l_len = static_cast<off_t>(last - first + 1);
    if (retry_eintr([&] { return ::fcntl(reg, F_SETLK, &fl); }) != 0) {
        protect_leave(h);
        errno = err;
        return false;
    }
    h.span_reg = reg;
    h.span_first = first;
    h.span_last = last;
    registry_ = reg;
    errno = err;
    return true;
}

void StateLockSpan::release() {
    if (registry_ < 0) return;
    int err = errno;
    Holder& h = holder();
    // A fork since the take holds nothing (holder() forgot the span).
    if (h.span_reg == registry_) {
        // Let go of the span around the bytes other StateLocks still hold.
        long long from = h.span_first;
        auto unlock_to = [&](long long to) {
            if (to < from) return;
            struct flock fl {};
            fl.l_type = F_UNLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = static_cast<off_t>(from);
            fl.l_len = static_cast<off_t>(to - from + 1);
            (void)::fcntl(registry_, F_SETLK, &fl);
        };
        for (auto it = h.counts.lower_bound({registry_, h.span_first});
             it != h.counts.end() && it->first.first == registry_ && it->first.second <= h.span_last; ++it) {
            unlock_to(it->first.second - 1);
            from = it->first.second + 1;
        }
        unlock_to(h.span_last);
        h.span_reg = -1;
        protect_leave(h);
    }
    registry_ = -1;
    errno = err;
}

namespace {

mode_t process_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// A hidden temporary beside `path`, holding `data` with `mode` (umask
// applied), written and synced. Its name in `tmp`. 0, or -1 with errno and
// nothing left behind.
int write_aside(const std::string& path, std::string_view data, mode_t mode, std::string& tmp,
                bool durable = true) {
    tmp = hidden_temp_template(path);
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return -1;
    int err = 0;
    if (write_all(fd.get(), data) == -1 || ::fchmod(fd.get(), mode & ~process_umask()) == -1 ||
        (durable && ::fsync(fd.get()) == -1))
        err = errno;
    if (fd.reset() == -1 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// Creates a missing file whole: written aside, then linked in under its
// name. -1 with EEXIST when the file is there already. With `held`, a
// read-only descriptor of the new file is kept there, open from before the
// file has its name.
int create_whole(const std::string& path, std::string_view data, mode_t mode, Fd* held = nullptr,
                 bool durable = true) {
    std::string tmp;
    if (write_aside(path, data, mode, tmp, durable) != 0) return -1;
    Fd keep;
    if (held != nullptr) {
        keep = Fd(retry_eintr([&] { return ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
        if (!keep) {
            int err = errno;
            ::unlink(tmp.c_str());
            errno = err;
            return -1;
        }
    }
    int rc = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0) {
        errno = err;
        return rc;
    }
    if (held != nullptr) *held = std::move(keep);
    // The new name is synced too: the file is found again after a crash of
    // the machine, not only its data.
    return durable ? sync_dir_of(path) : 0;
}

Fd open_regular(const std::string& path, int flags) {
    return regular_only(Fd(retry_eintr([&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC); })));
}

}  // namespace

std::size_t cut_torn_tail(std::string& text) {
    std::size_t nul = text.find('\0');
    if (nul == std::string::npos) return 0;
    std::size_t nl = text.rfind('\n', nul);
    std::size_t keep = nl == std::string::npos ? 0 : nl + 1;
    std::size_t cut = text.size() - keep;
    text.resize(keep);
    return cut;
}

std::string hidden_temp_template(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
}

int open_nameless(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return retry_eintr([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
}

int link_nameless(int fd, const std::string& path) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

int sync_dir_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd d(retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!d || ::fsync(d.get()) != 0) return -1;
    return 0;
}

int lock_wait_signal() { return SIGRTMIN + 5; }

namespace {
int lock_result(LockWait w) {
    if (w == LockWait::locked) return 0;
    if (w != LockWait::failed) errno = EAGAIN;
    return -1;
}

// The writers' lock of a file the system writes: a holder past the bound is
// stuck, and the rewrite goes on without the lock (logged) rather than leave
// the system's state unwritten.
// A rewrite of a thread other than the first that went on without the lock
// (lock_passed_by).
thread_local bool side_lock_passed = false;

int lock_for_rewrite(StateLock& lock, const std::string& path) {
    LockWait w = lock.take(path, kStateLockWaitMs);
    // The log is the first thread's to write: another thread notes it for
    // its caller (lock_passed_by).
    if (w == LockWait::timed_out && !on_first_thread()) side_lock_passed = true;
    if (w == LockWait::timed_out && on_first_thread()) error_msg(SysMsg::file_stayed_locked_seconds_going, path, kStateLockWaitMs / 1000, 'n', " ", " ");
    return w == LockWait::failed ? -1 : 0;
}

int write_temp(const std::string& path, std::string_view data, const struct stat* old, mode_t mode, bool sync_data,
               Fd& fd, std::string& tmp);
int replace_with(const std::string& path, std::string_view data, const struct stat* old, mode_t mode,
                 bool dir_sync, Fd* out = nullptr);

// A hidden temporary beside `path` for a file made without a name: the
// template's X's filled at random, linked; another name on EEXIST. 0, or -1
// with errno (the file left nameless).
int link_hidden_temp(int fd, const std::string& path, std::string& tmp) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 20; ++tries) {
        tmp = hidden_temp_template(path);
        unsigned char bytes[6];
        if (::getentropy(bytes, sizeof bytes) != 0) return -1;
        for (std::size_t i = 0; i < sizeof bytes; ++i) tmp[tmp.size() - 6 + i] = kChars[bytes[i] % 62];
        if (link_nameless(fd, tmp) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Fills a temporary: the data, the owner of `old` (when this process may
// give it), `mode` exactly, the data synced when asked. 0 or an errno.
int fill_temp(int fd, std::string_view data, const struct stat* old, mode_t mode, bool sync_data) {
    if (write_all(fd, data) == -1) return errno;
    if (old != nullptr && ::geteuid() == 0 && (old->st_uid != 0 || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) == -1)
        return errno;
    if (::fchmod(fd, mode) == -1) return errno;
    if (sync_data && retry_eintr([&] { return ::fdatasync(fd); }) == -1) return errno;
    return 0;
}

int write_temp(const std::string& path, std::string_view data, const struct stat* old, mode_t mode, bool sync_data,
               Fd& fd, std::string& tmp) {
    // Made without a name where the file system can (its inode found
    // without the folder's lock), and given its hidden name once whole.
    if (Fd nameless(open_nameless(path)); nameless) {
        int err = fill_temp(nameless.get(), data, old, mode, sync_data);
        if (err == 0 && link_hidden_temp(nameless.get(), path, tmp) == 0) {
            fd = std::move(nameless);
            return 0;
        }
        if (err == 0) err = errno;
        // Without /proc to link through, the temporary is made by name.
        if (err != ENOENT) {
            errno = err;
            return -1;
        }
    }
    tmp = hidden_temp_template(path);
    fd = Fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return -1;
    if (int err = fill_temp(fd.get(), data, old, mode, sync_data); err != 0) {
        fd.reset();
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// Writes `data` to a hidden temporary beside `path` with the owner of `old`
// (when this process may give it) and `mode` exactly, syncs its data (a
// crash never finds the name on a file whose data did not reach the disk)
// and renames it over `path`; with `dir_sync` the folder is synced too. The
// new file's read-write descriptor in `out` when asked. 0, or -1 with errno
// and the old file as it was.
int replace_with(const std::string& path, std::string_view data, const struct stat* old, mode_t mode,
                 bool dir_sync, Fd* out) {
    Fd fd;
    std::string tmp;
    if (write_temp(path, data, old, mode, true, fd, tmp) != 0) return -1;
    if (::rename(tmp.c_str(), path.c_str()) == -1) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    if (dir_sync && sync_dir_of(path) != 0) return -1;
    if (out != nullptr) *out = std::move(fd);
    return 0;
}

// What takes the last descriptors of replaced files (set_replaced_file_hook).
void (*replaced_hook)(Fd&&) = nullptr;

// The descriptor `fd` of a file whose name a replacement took: handed to
// the hook, or closed at once.
void let_replaced_go(Fd& fd) {
    if (replaced_hook != nullptr && fd) replaced_hook(std::move(fd));
    fd.reset();
}

// Reads the whole of a small regular file through `fd` from its start into
// `out` (at most `limit` bytes); `whole` tells whether its end was reached.
int read_regular(int fd, std::string& out, std::size_t limit, bool& whole);
}  // namespace

void set_replaced_file_hook(void (*hook)(Fd&&)) { replaced_hook = hook; }

bool lock_passed_by() { return std::exchange(side_lock_passed, false); }

int lock_for_read(int fd, int) {
    if (fd >= 0) return 0;
    errno = EBADF;
    return -1;
}

int lock_for_write(int fd, int wait_ms) { return lock_result(wait_lock(fd, F_WRLCK, wait_ms)); }

int read_shared(const std::string& path, std::string& out, std::size_t limit, int) {
    out.clear();
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return -1;
    return read_settled(fd.get(), out, limit);
}

int replace_held(int fd, const std::string& path, std::string_view data, bool sync, bool sync_same,
                 Fd* unsynced) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    std::size_t old = static_cast<std::size_t>(st.st_size);
    if (data.size() == old) {
        std::string cur(old, '\0');
        std::size_t got = 0;
        while (got < old) {
            ssize_t n = retry_eintr([&] { return ::pread(fd, cur.data() + got, old - got, static_cast<off_t>(got)); });
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == old && cur == data) {
            if (!sync || !sync_same) return 0;
            if (retry_eintr([&] { return ::fdatasync(fd); }) != 0) return -1;
            return sync_dir_of(path);
        }
        // Fields that keep their width are written over the old bytes: no
        // temporary, no rename, no blocks freed.
        int in_place = got == old ? change_bytes_held(fd, cur, data) : 0;
        if (in_place < 0) return -1;
        if (in_place > 0) {
            if (!sync && unsynced != nullptr) {
                *unsynced = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                if (*unsynced) return 0;
            }
            if (retry_eintr([&] { return ::fdatasync(fd); }) != 0) return -1;
            return sync ? sync_dir_of(path) : 0;
        }
    }
    Fd made;
    if (replace_with(path, data, &st, st.st_mode & 07777, sync, &made) != 0) return -1;
    Fd old_file(replaced_hook != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    // The holder goes on through the same descriptor number, now the new file's.
    if (::dup3(made.get(), fd, O_CLOEXEC) == -1) return -1;
    let_replaced_go(old_file);
    return 0;
}

int rewrite_shared(const std::string& path, std::string_view data, bool create, mode_t mode,
                   bool force_mode) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    Fd fd = open_regular(path, O_RDONLY);
    if (!fd && create && errno == ENOENT) {
        // Not there yet: made whole, unless another writer made it first.
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_RDONLY);
    }
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!force_mode || (st.st_mode & 07777) == mode) {
        std::string cur;
        bool whole = false;
        if (read_regular(fd.get(), cur, data.size() + 1, whole) != 0) return -1;
        if (whole && cur == data) return retry_eintr([&] { return ::fdatasync(fd.get()); }) == 0 ? 0 : -1;
    }
    return replace_with(path, data, &st, force_mode ? mode : st.st_mode & 07777, true);
}

int create_shared(const std::string& path, std::string_view data, mode_t mode, Fd* held, bool durable) {
    return create_whole(path, data, mode, held, durable);
}

int overwrite_shared(const std::string& path, std::string_view data, mode_t mode) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    Fd fd = open_regular(path, O_RDONLY);
    if (!fd && errno == ENOENT) {
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_RDONLY);
    }
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    std::string text;
    bool whole = false;
    if (read_regular(fd.get(), text, 1 << 20, whole) != 0) return -1;
    if (!whole) {
        errno = EFBIG;
        return -1;
    }
    std::string next(data);
    if (text.size() > next.size()) next.append(text, next.size(), std::string::npos);
    return replace_with(path, next, &st, st.st_mode & 07777, true);
}

namespace {
// At most `limit` bytes of a regular file from its offset: a regular file
// reads short only at its end, so a read that does not fill the buffer ends
// the reading. The buffer starts small and doubles up to the limit, so that
// a large limit costs nothing for the usual small file. `whole` tells
// whether the end was reached within the limit.
int read_regular(int fd, std::string& out, std::size_t limit, bool& whole) {
    out.assign(std::min<std::size_t>(limit, 16 * 1024), '\0');
    std::size_t got = 0;
    whole = false;
    while (got < limit) {
        if (got == out.size()) out.resize(std::min(limit, out.size() * 2), '\0');
        const std::size_t room = out.size() - got;
        ssize_t n = retry_eintr([&] { return ::read(fd, out.data() + got, room); });
        if (n < 0) return -1;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) {
            whole = true;
            break;
        }
    }
    out.resize(got);
    return 0;
}
}  // namespace

int update_shared(const std::string& path, std::size_t limit,
                  const std::function<bool(std::string&)>& change, bool durable) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    // A change that need not survive a crash may be written in place: the
    // file is opened for writing then (its writer may, being its owner).
    Fd fd = open_regular(path, durable ? O_RDONLY : O_RDWR);
    if (!fd && !durable && errno == EACCES) fd = open_regular(path, O_RDONLY);
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    std::string text;
    bool whole = false;
    if (read_regular(fd.get(), text, limit, whole) != 0) return -1;
    const std::string old = text;
    if (!change(text)) return -1;
    // The whole old text was read under this lock: an equal text is synced
    // only (when durable).
    if (whole && text == old)
        return durable && retry_eintr([&] { return ::fdatasync(fd.get()); }) != 0 ? -1 : 0;
    if (!durable && whole && (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDWR) {
        int in_place = change_bytes_held(fd.get(), old, text);
        if (in_place != 0) return in_place > 0 ? 0 : -1;
    }
    if (replace_with(path, text, &st, st.st_mode & 07777, durable) != 0) return -1;
    let_replaced_go(fd);
    return 0;
}

int change_bytes_held(int fd, std::string_view old, std::string_view data, std::size_t size, bool till_close) {
    if (old.size() != data.size()) return 0;
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (old[i] == data[i]) continue;
        // Every line keeps its length: a byte that ends a line in one text
        // ends it in the other, so any mix of the two is still whole lines.
        if (old[i] == '\n' || data[i] == '\n') return 0;
        if (first == std::string_view::npos) first = i;
        last = i;
    }
    if (first == std::string_view::npos) return 0;
    if (size == std::string_view::npos) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return -1;
        size = static_cast<std::size_t>(st.st_size);
    }
    if (size != data.size()) return 0;
    const std::size_t len = last - first + 1;
    // One byte is never seen half written, so only a longer change is
    // marked for the readers.
    std::optional<InPlaceChange> marked;
    if (len > 1) marked.emplace(fd, till_close);
    ssize_t n = retry_eintr([&] { return ::pwrite(fd, data.data() + first, len, static_cast<off_t>(first)); });
    if (n == static_cast<ssize_t>(len)) return 1;
    // A descriptor not open for writing: the caller replaces the file.
    if (n < 0 && errno == EBADF) return 0;
    if (n >= 0) errno = EIO;
    return -1;
}

int write_replacement(int fd, const std::string& path, std::string_view data, std::string& tmp) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    Fd made;
    return write_temp(path, data, &st, st.st_mode & 07777, false, made, tmp);
}

int put_replacement(const std::string& tmp, const std::string& path) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) return 0;
    int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return -1;
}

int replace_whole(const std::string& path, std::string_view data, mode_t mode) {
    std::string tmp;
    if (write_aside(path, data, mode, tmp) != 0) return -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace zel
