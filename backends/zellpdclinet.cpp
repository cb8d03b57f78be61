// The connection of the LPD client back-end to the remote LPD server: the
// connect from a reserved local port with its retries, and every send and
// receive, each waiting in ppoll against the LPD time-out. Apart from the
// commands that go over it (zellpdcliproto.cpp) and the main flow.
#include "zellpdcli.h"

#include "zellock.h"
#include "zellog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace zellpdcli {

namespace {

long long total_sent = 0;

std::optional<Clock::time_point> deadline_in(int seconds) {
    if (seconds == 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

// Waits until the socket is ready for `events`; false when the deadline
// passed first. Signals that end the job end it here.
bool wait_ready(int fd, short events, std::optional<Clock::time_point> deadline) {
    // The signals that end the job are held back from the check of their note
    // to the wait and let in only inside the wait (ppoll), so one that comes
    // in between still breaks the wait instead of being seen only at its end.
    sigset_t ends, open_mask;
    sigemptyset(&ends);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGIO, SIGUSR1, SIGUSR2, SIGSEGV, SIGBUS})
        sigaddset(&ends, sig);
    ::sigprocmask(SIG_BLOCK, &ends, &open_mask);
    struct Restore {
        const sigset_t& mask;
        ~Restore() { ::sigprocmask(SIG_SETMASK, &mask, nullptr); }
    } restore{open_mask};
    for (;;) {
        check_signals();
        struct timespec ts {};
        struct timespec* limit = nullptr;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return false;
            ts.tv_sec = static_cast<time_t>(left.count() / 1000);
            ts.tv_nsec = static_cast<long>(left.count() % 1000) * 1000000L;
            limit = &ts;
        }
        struct pollfd p {fd, events, 0};
        int rc = ::ppoll(&p, 1, limit, &open_mask);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the call itself will report it
    }
}

void set_lock_byte(bool trouble) {
    int fd = zel::open_prt_lock(qs.printer);
    if (fd < 0) return;
    if (trouble)
        zel::one_prt(fd);
    else
        zel::zero_prt(fd);
    ::close(fd);
}

[[noreturn]] void connect_failure(LpdMsg record, std::initializer_list<std::string> args, int err,
                                  const char* code) {
    lpd_log(record, args);
    ::setenv("ERRNO", std::to_string(err).c_str(), 1);
    ::setenv("LPD_ERROR_NUMBER", code, 1);
    run_event("connectfail.sh");
    die(kExitConnect);
}

void close_sock() {
    if (sock >= 0) ::close(sock);
    sock = -1;
}

}  // namespace

void establish_session() {
    trace("establish_session");
    auto deadline = deadline_in(timeout_s);
    auto expired = [&] { return deadline && Clock::now() >= *deadline; };

    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(qs.remote_host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        connect_failure(LpdMsg::cannot_resolve_remote_host, {qs.remote_host}, errno, "LPD001E");
    struct sockaddr_in remote {};
    std::memcpy(&remote, res->ai_addr, sizeof remote);
    ::freeaddrinfo(res);

    struct servent* se = ::getservbyname(kService, "tcp");
    if (se == nullptr) connect_failure(LpdMsg::unknown_service_tcp, {kService}, errno, "LPD002E");
    remote.sin_port = static_cast<in_port_t>(se->s_port);
    ::endservent();

    int retry_count = 0;
    int port = kFirstPort;
    for (;;) {
        check_signals();
        if (expired()) connect_failure(LpdMsg::request_cannot_connect_remote_host, {qs.rid, num(EINTR)}, EINTR, "LPD016E");
        sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0) connect_failure(LpdMsg::request_cannot_create_socket, {qs.rid, num(errno)}, errno, "LPD003E");

        struct sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            int err = errno;
            close_sock();
            if (err == EADDRINUSE && port > 1) {
                --port;
                continue;
            }
            connect_failure(LpdMsg::cannot_bind_reserved_local_port, {num(err)}, err, "LPD004E");
        }

        int flags = ::fcntl(sock, F_GETFL);
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        int err = 0;
        if (::connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            err = errno;
            if (err == EINPROGRESS || err == EINTR) {
                if (!wait_ready(sock, POLLOUT, deadline)) {
                    close_sock();
                    connect_failure(LpdMsg::request_cannot_connect_remote_host, {qs.rid, num(EINTR)}, EINTR, "LPD016E");
                }
                socklen_t len = sizeof err;
                if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err == 0) {
            set_lock_byte(false);
            return;
        }
        close_sock();

        if (timeout_s == 0 && (err == ETIMEDOUT || err == EHOSTDOWN || err == ECONNREFUSED)) {
            // No time-out: wait for the remote side as long as it takes; the
            // printer shows that it needs attention meanwhile.
            set_lock_byte(true);
            pause_seconds(kRetryPause);
            continue;
        }
        if (err == EADDRINUSE && port > 1) {
            // This local port already has a connection to that address.
            --port;
            continue;
        }
        if (retry_count < retry_times) {
            pause_seconds(kRetryPause);
            ++retry_count;
            port = kFirstPort;
            continue;
        }
        connect_failure(LpdMsg::request_cannot_connect_remote_host, {qs.rid, num(err)}, err, "LPD016E");
    }
}

void send_to_remote(const char* data, std::size_t len) {
    trace("send_to_remote");
    trace_bytes("send", data, len);
    auto deadline = deadline_in(dying ? std::min(timeout_s == 0 ? 5 : timeout_s, 5) : timeout_s);
    std::size_t done = 0;
    int err = 0;
    bool timed_out = false;
    while (done < len) {
        if (!wait_ready(sock, POLLOUT, deadline)) {
            timed_out = true;
            err = EINTR;
            break;
        }
        ssize_t n = ::send(sock, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == EINTR) {
                check_signals();
                continue;
            }
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done < len) {
        ::setenv("ERRNO", std::to_string(err).c_str(), 1);
        ::setenv("USER", qs.user.c_str(), 1);
        run_event("writefail.sh");
        if (dying) return;
        if (timed_out) {
            lpd_log(LpdMsg::request_no_answer_lpd_time, {qs.rid, qs.remote_host});
            die(kExitConnect);
        }
        lpd_log(LpdMsg::send_failed, {qs.remote_host, num(err)});
        if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) die(kExitConnect);
        return;
    }

    // Pacing towards network printers by their characters per second.
    if (devcps > 1 && netprint_printer) {
        total_sent += static_cast<long long>(len);
        if (devcps > 2000) {
            if (total_sent > devcps) {
                total_sent -= devcps;
                pause_seconds(1);
            }
        } else {
            long long q = total_sent / devcps;
            if (q == 0) {
                pause_seconds(1);
                total_sent = 0;
            } else {
                pause_seconds(static_cast<int>(q));
                total_sent %= devcps;
            }
        }
    }
}

void send_to_remote(std::string_view s) { send_to_remote(s.data(), s.size()); }

void send_ack() {
    trace("send_ack");
    send_to_remote(std::string_view("\0", 1));
}

namespace {

// One receive of up to 4 bytes. The peer's close ends the job like a failed
// receive.
std::string receive_from_remote() {
    trace("receive_from_remote");
    char buf[4];
    auto deadline = deadline_in(timeout_s);
    for (;;) {
        if (!wait_ready(sock, POLLIN, deadline)) {
            lpd_log(LpdMsg::request_no_answer_lpd_time, {qs.rid, qs.remote_host});
            die(kExitConnect);
        }
        ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            trace_bytes("recv", buf, static_cast<std::size_t>(n));
            return std::string(buf, static_cast<std::size_t>(n));
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        int err = n == 0 ? ECONNRESET : errno;
        lpd_log(LpdMsg::receive_failed, {qs.remote_host, num(err)});
        die(kExitConnect);
    }
}

}  // namespace

int receive_ack() {
    trace("receive_ack");
    std::string got = receive_from_remote();
    int ack = static_cast<signed char>(got[0]);
    if (ack != 0) lpd_log(LpdMsg::host_answered_request_negative_acknowledgement, {qs.remote_host, qs.rid});
    return ack;
}

}  // namespace zellpdcli
