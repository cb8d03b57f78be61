// The writers' locks: one byte per file in the home tree's lock registry
// (system/filelocks), taken by the first thread with the holder's
// bookkeeping and protection, by any other thread as a lock of its own open
// file description; spans of bytes held at once, and the claims of request
// numbers.
#include "zelshint.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zelmodes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel {
using namespace detail;

namespace {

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

}  // namespace zel
