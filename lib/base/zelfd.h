// Move-only owner of a file descriptor, and the EINTR retry used around
// system calls that a signal may interrupt.
#pragma once

#include <cerrno>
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

}  // namespace zel
