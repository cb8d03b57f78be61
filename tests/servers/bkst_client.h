// A client of the status server for tests: connects on loopback (from
// 127.0.0.1, this host, or from 127.0.0.2 standing for another host, an
// address of the other hosts' namespace: loopback.h), sends frames and reads
// frames, every wait bounded.
#pragma once

#include "loopback.h"
#include "zelframe.h"

#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace bksttest {

// The server's port: the services entry, or the server's fixed fallback.
inline int port() {
    if (const servent* se = ::getservbyname("zelbkst", "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
    return 5397;
}

// The address a test client connects from to stand for another host: a
// loopback address given to the other hosts' namespace.
inline constexpr const char* kOtherHost = "127.0.0.2";

class Client {
public:
    // From a source address of its own when given (127.0.0.2 stands for
    // another host; with `this_host` the source is one of this host's).
    explicit Client(const char* source = nullptr, bool this_host = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = servertest::connect_loopback(fd_, port(), source, this_host);
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return ok_; }
    bool send_raw(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool send(std::string_view payload) { return send_raw(*zel::build_frame(payload)); }
    // The next frame's payload; nullopt when the server closed the
    // connection (or sent a bad frame) or nothing came within the limit.
    std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto p = zel::parse_frame(buf_);
            if (p.state == zel::FrameState::Complete) {
                std::string out(p.payload);
                buf_.erase(0, p.consumed);
                return out;
            }
            if (p.state == zel::FrameState::Bad) return std::nullopt;
            if (!fill(end)) return std::nullopt;
        }
    }
    // True when the server closes the connection (within the limit).
    bool closed(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (fill(end)) {
        }
        return eof_;
    }
    // The greeting as host and user; true when echoed byte for byte.
    bool greet(std::string_view host, std::string_view user) {
        std::string g = "\x05" + std::string(host) + "," + std::string(user);
        return send(g) && receive() == g;
    }

private:
    bool fill(std::chrono::steady_clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char b[4096];
        ssize_t n = ::recv(fd_, b, sizeof b, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(b, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool ok_ = false;
    bool eof_ = false;
    std::string buf_;
};

}  // namespace bksttest
