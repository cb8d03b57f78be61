// Printer and queue locks.
#include "zellock.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelnames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

int open_retry(const std::string& path, int flags) {
    return retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
}

// The printer of each lock descriptor this process opened, known by the
// file's identity too, so a descriptor number reused for another file is
// never taken for the lock.
struct LockName {
    int fd;
    dev_t dev;
    ino_t ino;
    std::string printer;
    char published;  // the byte last written to the attention file, 0 none
};

std::vector<LockName>& lock_names() {
    static std::vector<LockName> names;
    return names;
}

void remember(int fd, std::string_view printer) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    auto& names = lock_names();
    std::erase_if(names, [fd](const LockName& n) { return n.fd == fd; });
    names.push_back({fd, st.st_dev, st.st_ino, std::string(printer), 0});
}

LockName* name_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    for (LockName& n : lock_names())
        if (n.fd == fd && n.dev == st.st_dev && n.ino == st.st_ino) return &n;
    return nullptr;
}

std::string attention_path(std::string_view printer) {
    std::string p = home_path("printers/");
    p += printer;
    p += "/attention";
    return p;
}

void publish(LockName& n, char c) {
    if (n.published == c) return;
    Fd fd(open_system_file(attention_path(n.printer), O_WRONLY | O_CLOEXEC, kModePrinterAttention));
    if (fd && ::pwrite(fd.get(), &c, 1, 0) == 1) n.published = c;
}

int write_byte(int fd, char c) {
    if (fd < 0) return -1;
    (void)::pwrite(fd, &c, 1, 0);
    if (LockName* n = name_of(fd)) publish(*n, c);
    return 0;
}

char first_byte(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char c = 0;
    if (!fd) return errno == ENOENT ? 0 : -1;
    return ::pread(fd.get(), &c, 1, 0) == 1 ? c : 0;
}

}  // namespace

LockWait lock_bounded(int fd, int limit_ms, bool (*stop)()) { return wait_lock(fd, F_WRLCK, limit_ms, stop); }

int lock_blocker(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &fl) == -1 || fl.l_type == F_UNLCK) return 0;
    return static_cast<int>(fl.l_pid);
}

std::string prt_lock_path(std::string_view printer) {
    std::string p = home_path("printers/");
    p += printer;
    p += "/lock";
    return p;
}

int lock_prt(std::string_view printer) {
    std::string path = prt_lock_path(printer);
    // The file is made (and put right) by whoever defines the printer, and
    // put right again by every start of the scheduler, in a folder only root
    // writes: an existing one is opened as it is. Only a missing one is made
    // here, with its listed mode.
    int fd = open_retry(path, O_RDWR | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = open_system_file(path, O_RDWR, kModePrinterLock);
    if (fd < 0) return -1;
    if (fd == 2) {
        // Standard error was closed: the interface script inherits descriptor
        // 2, so the lock file must not sit there. Move it up (nothing is
        // locked yet, so the close loses nothing) and park /dev/null on 2.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return -1;
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != 2) ::close(null);
        fd = moved;
    }
    // A free lock is taken at once. Only a wait suspends the pending alarm,
    // which is armed again with what it had left once the lock is taken.
    remember(fd, printer);
    if (::lockf(fd, F_TLOCK, 0) == 0) return fd;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    unsigned left = ::alarm(0);
    int rc = retry_eintr([&] { return ::lockf(fd, F_LOCK, 0); });
    int err = errno;
    if (rc == -1) ::close(fd);
    if (left > 0) ::alarm(left);
    if (rc == -1) {
        errno = err;
        return -1;
    }
    return fd;
}

int unlock_prt(int fd) {
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int open_prt_lock(std::string_view printer) {
    int fd = open_retry(prt_lock_path(printer), O_RDWR);
    remember(fd, printer);
    return fd;
}

int zero_prt(int fd) { return write_byte(fd, '0'); }
int one_prt(int fd) { return write_byte(fd, '1'); }

bool printer_needs_attention(std::string_view printer) {
    if (!valid_name(printer, 64)) return false;  // callers check the printer rules; this guards the path
    char c = first_byte(attention_path(printer));
    // No attention file yet (a tree from before it, no job since): the lock
    // byte, which only root may read.
    if (c == 0) c = first_byte(prt_lock_path(printer));
    return c == '1';
}

namespace {
// Under the writers' lock the descriptor is made to name the file as it is
// now: a writer may have replaced it between the open and the lock. `out`
// (when given) gets what the descriptor names then, its st_mode 0 when that
// is not known.
void follow_name(int fd, const std::string& path, struct stat* out) {
    struct stat have {}, now {};
    if (out) out->st_mode = 0;
    if (::fstat(fd, &have) != 0) return;
    if (::stat(path.c_str(), &now) != 0 || (have.st_dev == now.st_dev && have.st_ino == now.st_ino)) {
        if (out) *out = have;
        return;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return;
    Fd again(retry_eintr([&] {
        return ::open(path.c_str(), (flags & (O_ACCMODE | O_NONBLOCK)) | O_CLOEXEC | O_NOFOLLOW);
    }));
    if (!again || ::fstat(again.get(), &now) != 0 || !S_ISREG(now.st_mode)) {
        if (out) *out = have;
        return;
    }
    if (::dup3(again.get(), fd, O_CLOEXEC) == -1) {
        if (out) *out = have;
        return;
    }
    if (out) *out = now;
}
}  // namespace

int try_lock_queues(int fd, std::string_view name, StateLock& lock, struct stat* now) {
    const std::string path(name);
    if (now) now->st_mode = 0;
    LockWait w = lock.take(path, 0);
    if (w == LockWait::locked) {
        follow_name(fd, path, now);
        return 0;
    }
    if (w == LockWait::timed_out) return 1;
    int err = errno;
    error_msg(SysMsg::cannot_lock_queue_file, name, err, 'n', " ", " ");
    errno = err;
    return -1;
}

int lock_queue_name(std::string_view name, StateLock& lock) {
    const std::string path(name);
    // A free lock is taken at once and the alarm is not touched; only a wait
    // suspends it (below), so that its tick cannot cut the bounded wait.
    if (lock.take(path, 0) == LockWait::locked) return 0;
    if (errno != EAGAIN && errno != EACCES) {
        int err = errno;
        error_msg(SysMsg::cannot_lock_queue_file, name, err, 'n', " ", " ");
        errno = err;
        return -1;
    }
    let_log_lock_go();
    unsigned left = ::alarm(0);
    LockWait w = lock.take(path, kStateLockWaitMs);
    if (w != LockWait::failed) {
        ::alarm(left >= 1 && left <= 15 ? left : 15);
        if (w == LockWait::locked) return 0;
        // Only a stuck writer of the system holds a queue file's lock this
        // long: the rewrite goes on without the lock.
        error_msg(SysMsg::file_stayed_locked_seconds_going, name, kStateLockWaitMs / 1000, 'n', " ", " ");
        return 1;
    }
    int err = errno;
    error_msg(SysMsg::cannot_lock_queue_file, name, err, 'n', " ", " ");
    if (left > 0) ::alarm(left);
    errno = err;
    return -1;
}

int lock_queues(int fd, std::string_view name, StateLock& lock, struct stat* now) {
    if (now) now->st_mode = 0;
    if (fd < 0) {
        error_msg(SysMsg::cannot_lock_queue_file, name, EBADF, 'n', " ", " ");
        errno = EBADF;
        return -1;
    }
    int rc = lock_queue_name(name, lock);
    if (rc >= 0) follow_name(fd, std::string(name), now);
    return rc;
}

}  // namespace zel
