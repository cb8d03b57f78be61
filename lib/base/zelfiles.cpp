// File helpers: reads by lines, whole-file reads and writes, directory
// listings, and copies.
#include "zelfiles.h"

#include "zelfd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zel {

int read_fd(int fd, std::string& out, std::size_t limit) {
    out.clear();
    char buf[8192];
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - out.size());
        ssize_t n = retry_eintr([&] { return ::read(fd, buf, want); });
        if (n < 0) return -1;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return 0;
}

namespace {
// What `fd` (a regular file's descriptor) holds from offset 0, at most
// `limit` bytes, by pread. A regular file reads short only at its end, so a
// short read ends it without a further read for the end.
int pread_all(int fd, std::string& out, std::size_t limit) {
    out.clear();
    char buf[8192];
    while (out.size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - out.size());
        ssize_t n = retry_eintr([&] { return ::pread(fd, buf, want, static_cast<off_t>(out.size())); });
        if (n < 0) return -1;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < want) break;
    }
    return 0;
}
}  // namespace

InPlaceChange::InPlaceChange(int fd, bool till_close) : till_close_(till_close) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) fd_ = fd;
}

InPlaceChange::~InPlaceChange() {
    if (fd_ < 0 || till_close_) return;
    int err = errno;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    (void)::fcntl(fd_, F_OFD_SETLK, &fl);
    errno = err;
}

bool in_place_change_under_way(int fd) {
    // A read lock asked for conflicts only with a write lock: a reader's
    // own read lock on the file is never taken for a change.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int read_settled(int fd, std::string& out, std::size_t limit) {
    std::string again;
    // A change in place is one write of a few hundred bytes at most, marked
    // while it is written (InPlaceChange). Two reads that agree, with no
    // change marked before the first or after the second, hold the old text
    // or the new one: agreeing reads alone are not enough, as a writer
    // stopped in the middle of its copy (its processor taken away) leaves a
    // half-changed text that reads the same until it goes on. A reader
    // preempted between its reads, or a writer changing the file many times
    // in a row, can keep this from holding a few times; past the first
    // tries the reader pauses before each try (longer each time, at most a
    // millisecond), so that a writer waiting for a processor in the middle
    // of a change gets one and finishes it. A text that has not settled in
    // a second may be half of one change and half of another: it is never
    // returned as the file.
    constexpr long kSettleNs = 1'000'000'000;
    long pause_ns = 20'000;
    struct timespec began {};
    for (int i = 0;; ++i) {
        if (i == 4) ::clock_gettime(CLOCK_MONOTONIC, &began);
        if (i >= 4) {
            struct timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - began.tv_sec) * 1'000'000'000L + (now.tv_nsec - began.tv_nsec) > kSettleNs) break;
            struct timespec pause {0, pause_ns};
            (void)::nanosleep(&pause, nullptr);
            pause_ns = std::min(pause_ns * 2, 1'000'000L);
        }
        bool quiet = !in_place_change_under_way(fd);
        if (pread_all(fd, out, limit) != 0) return i == 0 && errno == ESPIPE ? read_fd(fd, out, limit) : -1;
        if (pread_all(fd, again, limit) != 0) return -1;
        if (quiet && again == out && !in_place_change_under_way(fd)) return 0;
    }
    out.clear();
    errno = EAGAIN;
    return -1;
}

int list_names(const std::string& dir, bool dirs, std::size_t max,
               const std::function<bool(std::string_view)>& keep, std::vector<std::string>& out) {
    out.clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.starts_with('.') || !keep(name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (dirs ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        out.emplace_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    if (out.size() > max) out.resize(max);
    return 0;
}

int read_file(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return -1;
    return read_fd(fd.get(), out, limit);
}

int read_first_line(const std::string& path, std::string& line) {
    std::string all;
    if (read_file(path, all, 4096) != 0) return -1;
    std::size_t nl = all.find('\n');
    line = all.substr(0, nl);
    return 0;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

std::string_view first_word(std::string_view text) {
    std::size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = text.find_first_of(" \t\r\n", b);
    return text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
}

int write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

void unlink_if_present(const std::string& path) {
    int err = errno;
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) (void)::unlink(path.c_str());
    errno = err;
}

int open_noatime(int dir, const char* path, int flags) {
    int fd;
    do {
        fd = ::openat(dir, path, flags | O_NOATIME);
    } while (fd == -1 && errno == EINTR);
    if (fd != -1 || errno != EPERM) return fd;
    do {
        fd = ::openat(dir, path, flags);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

int copy_file(const std::string& from, const std::string& to, mode_t mode) {
    Fd in(retry_eintr([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!in) return -1;
    struct stat st {};
    if (::fstat(in.get(), &st) == -1) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    Fd out(retry_eintr([&] {
        return ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }));
    if (!out) return -1;
    char buf[65536];
    int err = 0;
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(in.get(), buf, sizeof buf); });
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        if (write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n))) == -1) {
            err = errno;
            break;
        }
    }
    if (err == 0 && ::fsync(out.get()) == -1) err = errno;
    if (out.reset() == -1 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(to.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace zel
