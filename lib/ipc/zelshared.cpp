// Shared files: bounded whole-file locks, locked reads and rewrites in place,
// creation and replacement of whole files by link and rename.
#include "zelshared.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
LockWait wait_lock(int fd, short type, int wait_ms, bool (*stop)()) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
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
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    tmp = dir + "." + base + ".XXXXXX";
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

// The writer's lock on a file everyone may read: an ordinary user can hold
// a read lock on it as long as he likes, so past the bound (logged) the
// rewrite goes on without the lock rather than leave the system's state
// unwritten.
int lock_for_rewrite(int fd, const std::string& path) {
    LockWait w = wait_lock(fd, F_WRLCK, kStateLockWaitMs);
    if (w == LockWait::timed_out) error_msg(SysMsg::file_stayed_locked_seconds_going, path, kStateLockWaitMs / 1000, 'n', " ", " ");
    return w == LockWait::failed ? -1 : 0;
}
}  // namespace

int lock_for_read(int fd, int wait_ms) { return lock_result(wait_lock(fd, F_RDLCK, wait_ms)); }

int lock_for_write(int fd, int wait_ms) { return lock_result(wait_lock(fd, F_WRLCK, wait_ms)); }

int read_shared(const std::string& path, std::string& out, std::size_t limit, int wait_ms) {
    out.clear();
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return -1;
    if (lock_for_read(fd.get(), wait_ms) != 0) return -1;
    return read_fd(fd.get(), out, limit);
}

// The new text is written over the old one from the start and the file is
// then cut at its length. A truncation to zero first would free the file's
// block and allocate it again at every rewrite (half the cost of a rewrite
// of a small file on ext4), and a crash of the machine between truncation
// and write would leave an empty file; readers see neither way, as the lock
// keeps them out. A text equal to the file's is not written again.
int rewrite_fd(int fd, std::string_view data, bool sync, bool sync_same) {
    constexpr std::size_t kCompareMax = 64 * 1024;
    bool same = false;
    if (data.size() <= kCompareMax) {
        std::string old(data.size() + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            ssize_t n = retry_eintr([&] {
                return ::pread(fd, old.data() + got, old.size() - got, static_cast<off_t>(got));
            });
            if (n < 0) return -1;
            if (n == 0 || (got += static_cast<std::size_t>(n)) == old.size()) break;
        }
        same = got == data.size() && std::string_view(old).substr(0, got) == data;
    }
    if (::lseek(fd, static_cast<off_t>(data.size()), SEEK_SET) == -1) return -1;
    // The same text may have been written without a sync (a state the next
    // start resets, or one whose sync is due later): a durable rewrite syncs
    // it all the same, unless the caller knows it synced that very text.
    if (same) return sync && sync_same ? retry_eintr([&] { return ::fdatasync(fd); }) : 0;
    if (pwrite_all_at_start(fd, data) != 0) return -1;
    if (::ftruncate(fd, static_cast<off_t>(data.size())) == -1) return -1;
    // fdatasync: the text and the length that reads it back are made
    // durable; only the times are left to the file system's own pace. A
    // rewrite of the same length (a status changed) then costs a write of
    // its block without a commit of the journal.
    return sync ? retry_eintr([&] { return ::fdatasync(fd); }) : 0;
}

int rewrite_shared(const std::string& path, std::string_view data, bool create, mode_t mode,
                   bool force_mode) {
    Fd fd = open_regular(path, O_RDWR);
    if (!fd && create && errno == ENOENT) {
        // Not there yet: made whole, unless another writer made it first.
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_RDWR);
    }
    if (!fd) return -1;
    if (force_mode && ::fchmod(fd.get(), mode) == -1) return -1;
    if (lock_for_rewrite(fd.get(), path) != 0) return -1;
    if (rewrite_fd(fd.get(), data) != 0) return -1;
    return fd.reset();
}

int create_shared(const std::string& path, std::string_view data, mode_t mode, Fd* held, bool durable) {
    return create_whole(path, data, mode, held, durable);
}

int overwrite_shared(const std::string& path, std::string_view data, mode_t mode) {
    Fd fd = open_regular(path, O_WRONLY);
    if (!fd && errno == ENOENT) {
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_WRONLY);
    }
    if (!fd) return -1;
    if (lock_for_rewrite(fd.get(), path) != 0) return -1;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = retry_eintr([&] {
            return ::pwrite(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        });
        if (w < 0) return -1;
        done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd.get()) != 0) return -1;
    return fd.reset();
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
    Fd fd = open_regular(path, O_RDWR);
    if (!fd) return -1;
    if (lock_for_rewrite(fd.get(), path) != 0) return -1;
    std::string text;
    bool whole = false;
    if (read_regular(fd.get(), text, limit, whole) != 0) return -1;
    const std::string old = text;
    if (!change(text)) return -1;
    if (!whole) {
        if (rewrite_fd(fd.get(), text, durable) != 0) return -1;
        return fd.reset();
    }
    // The whole old text was read under this lock: it is compared in memory
    // and not read again. The new text goes over the old one, then the file
    // is cut when it shrank, as rewrite_fd does; an equal text is synced
    // only (when durable).
    if (text != old) {
        if (pwrite_all_at_start(fd.get(), text) != 0) return -1;
        if (text.size() < old.size() && ::ftruncate(fd.get(), static_cast<off_t>(text.size())) == -1) return -1;
    }
    if (durable && retry_eintr([&] { return ::fdatasync(fd.get()); }) != 0) return -1;
    return fd.reset();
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
