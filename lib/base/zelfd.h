// Move-only owner of a file descriptor, and the EINTR retry used around
// system calls that a signal may interrupt.
#pragma once

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel {

// Repeats a system call while it fails with EINTR.
template <typename F>
auto retry_eintr(F&& call) {
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc == -1 && errno == EINTR);
    return rc;
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor; returns close's result (0 when none was open).
    int reset(int fd = -1) {
        int rc = 0;
        if (fd_ >= 0) {
            int saved = errno;
            rc = ::close(fd_);
            if (rc == 0) errno = saved;
        }
        fd_ = fd;
        return rc;
    }

private:
    int fd_ = -1;
};

// `fd` when it holds a regular file; else none, errno EINVAL (or fstat's
// error). For opens that must not take a device, FIFO or folder planted
// under the expected name.
inline Fd regular_only(Fd fd) {
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Fd();
    }
    return fd;
}

}  // namespace zel
