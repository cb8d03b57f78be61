// A connection process of the status server: frames in and out over the
// socket (every receive bounded by the time-out, a bad length field or the
// peer's close ends the connection), the host greeting with its echo, the
// caller's identity, and the command loop.
#include "zelbkst.h"

#include "zelframe.h"
#include "zelsecurity.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelbkst {

std::string Connection::receive() {
    trace("receive_data");
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(kReceiveTimeout);
    for (;;) {
        auto p = zel::parse_frame(pending_);
        if (p.state == zel::FrameState::Complete) {
            std::string payload(p.payload);
            pending_.erase(0, p.consumed);
            trace_frame(true, payload);
            return payload;
        }
        if (p.state == zel::FrameState::Bad) {
            lpd_log(LpdMsg::unknown_malformed_command, {remote_host});
            end(-1);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        trace("receive_from_client");
        pollfd pfd{sock_, POLLIN, 0};
        int rc = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (rc == 0) {
            lpd_log(LpdMsg::no_answer_time_out, {remote_host});
            end(-1);
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            lpd_log(LpdMsg::receive_failed, {remote_host, std::to_string(errno)});
            end(-1);
        }
        char buf[4096];
        ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
        if (n == 0) {
            lpd_log(LpdMsg::peer_service_closed_connection, {kService});
            end(-1);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            lpd_log(LpdMsg::receive_failed, {remote_host, std::to_string(errno)});
            end(-1);
        }
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void Connection::send(std::string_view payload) {
    trace("send_data");
    auto frame = zel::build_frame(payload);
    if (!frame) end(-1);
    trace_frame(false, *frame);
    std::string_view rest = *frame;
    while (!rest.empty()) {
        ssize_t n = ::send(sock_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lpd_log(LpdMsg::send_failed, {remote_host, std::to_string(errno)});
            end(-1);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Connection::end(int code) {
    trace("die");
    ::close(sock_);
    std::_Exit(code);
}

void serve_connection(int sock) {
    trace("process_request");
    Connection conn(sock);
    std::string first = conn.receive();
    auto g = zel::parse_greeting(first);
    if (g.error == zel::GreetingError::NotGreeting) {
        lpd_log(LpdMsg::connection_did_not_begin_host, {});
        conn.end(-1);
    }
    if (g.error == zel::GreetingError::NoComma) {
        lpd_log(LpdMsg::unknown_malformed_command, {});
        conn.end(-1);
    }
    conn.remote_host = g.greeting.host;
    conn.remote_user = g.greeting.user;
    conn.send(g.greeting.echo);
    // secure() takes the acting user from TVXRUSER, trusted because the
    // server runs as root and TVXCALLER names it. The commands get the
    // identity in their own environment (zelbkcmd.cpp).
    ::setenv("TVXRUSER", conn.remote_user.c_str(), 1);
    ::setenv("TVXCALLER", "zelbkst", 1);
    if (zel::secure(conn.remote_host) != 0) conn.end(-1);
    for (;;) dispatch(conn, conn.receive());
}

}  // namespace zelbkst
