// A raw LPD client for the LPD server's tests: connects to 127.0.0.1 port
// 515 (from a source address of its own when given, such as 127.0.0.2 that
// stands for another host), sends bytes and reads reply bytes, every wait
// bounded.
#pragma once

#include "loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace lpdtest {

using namespace std::chrono_literals;

class Lpd {
public:
    explicit Lpd(const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ok_ = servertest::connect_loopback(fd_, 515, source);
    }
    ~Lpd() { ::close(fd_); }
    Lpd(const Lpd&) = delete;
    Lpd& operator=(const Lpd&) = delete;

    bool ok() const { return ok_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // As many of the bytes as the connection takes now, without waiting:
    // how many; -1 once it fails (the server closed it).
    ssize_t push(std::string_view bytes) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK ? std::max<ssize_t>(n, 0) : -1;
    }
    // One byte of reply; -1 when the server closed (or said nothing in time).
    int byte(std::chrono::milliseconds limit = 30s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
        char c;
        return ::recv(fd_, &c, 1, 0) == 1 ? static_cast<unsigned char>(c) : -1;
    }
    // Everything up to the server's close.
    std::optional<std::string> rest(std::chrono::milliseconds limit = 30s) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    void hang_up() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A receive-file subcommand line: the byte, the count, a blank, the name.
inline std::string count_line(char sub, std::size_t n, const std::string& name) {
    return std::string(1, sub) + std::to_string(n) + " " + name + "\n";
}

}  // namespace lpdtest
