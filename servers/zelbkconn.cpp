// A connection process of the status server: frames in and out over the
// socket (every receive bounded by the time-out, a bad length field or the
// peer's close ends the connection, quietly when it falls between two
// commands; every receive and send bounded as well by the connection's
// whole life, kConnectionLife, whose end is logged), the host greeting with
// its echo, the caller's identity, and the command loop.
//
// The greeting is a claim. Its host must be proved by the peer's address
// (judge_host_claim): a caller on this host is then identified by the
// kernel's owner of its socket, which must be allowed to act as the user it
// names (root for anyone, the web programs' account for the local users of
// web logins, anyone else for itself), and its rights are judged as this
// host's; a caller of another host is the user the remote users table maps
// it to, or the guest identity. A claim that does not hold is logged with
// the real address and the connection ends without an echo.
#include "zelbkst.h"

#include "zelframe.h"
#include "zelnames.h"
#include "zelpeer.h"
#include "zelpeercap.h"
#include "zelsectab.h"
#include "zelsecurity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelbkst {

namespace {

using clock = std::chrono::steady_clock;

long long ms_until(clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now()).count();
}

}  // namespace

Connection::Connection(int sock, std::chrono::seconds life)
    : sock_(sock), life_(life), end_of_life_(clock::now() + life) {}

void Connection::life_ended() {
    std::string addr = peer;
    if (addr.empty()) {
        auto a = zel::peer_address(sock_);
        addr = a ? a->text() : "?";
    }
    lpd_log(LpdMsg::connection_life_ended,
            {addr, remote_host.empty() ? std::string("?") : remote_host, std::to_string(life_.count())});
    end(-1);
}

std::string Connection::who() const {
    if (!remote_host.empty()) return remote_host;
    if (!peer.empty()) return peer;
    if (auto a = zel::peer_address(sock_)) return a->text();
    return lpd_text(LpdMsg::unknown_value, {});
}

std::string Connection::receive() {
    trace("receive_data");
    auto deadline = std::min(clock::now() + std::chrono::seconds(kReceiveTimeout), end_of_life_);
    for (;;) {
        auto p = zel::parse_frame(pending_);
        if (p.state == zel::FrameState::Complete) {
            std::string payload(p.payload);
            pending_.erase(0, p.consumed);
            ++frames_;
            trace_frame(true, payload);
            return payload;
        }
        if (p.state == zel::FrameState::Bad) {
            lpd_log(LpdMsg::unknown_malformed_command, {who()});
            end(-1);
        }
        auto left = ms_until(deadline);
        trace("receive_from_client");
        pollfd pfd{sock_, POLLIN, 0};
        int rc = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
        if (rc == 0) {
            if (ms_until(end_of_life_) <= 0) life_ended();
            lpd_log(LpdMsg::no_answer_time_out, {who()});
            end(-1);
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            lpd_log(LpdMsg::receive_failed, {who(), std::to_string(errno)});
            end(-1);
        }
        char buf[4096];
        ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
        if (n == 0) {
            // A client ends its session by closing the connection once its
            // last command is answered (the web programs and the monitor
            // do): a close between two commands ends the connection quietly.
            // A close before the greeting or inside a frame is a failure.
            if (frames_ > 0 && pending_.empty()) {
                trace("peer_ended_connection");
                end(0);
            }
            lpd_log(LpdMsg::peer_service_closed_connection, {kService});
            end(-1);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            lpd_log(LpdMsg::receive_failed, {who(), std::to_string(errno)});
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
        // A reader that takes nothing holds the place no longer than the
        // connection's life.
        auto left = ms_until(end_of_life_);
        if (left <= 0) life_ended();
        pollfd pfd{sock_, POLLOUT, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left));
        if (rc == 0) life_ended();
        if (rc < 0 && errno == EINTR) continue;
        ssize_t n = ::send(sock_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            lpd_log(LpdMsg::send_failed, {who(), std::to_string(errno)});
            end(-1);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Connection::close(int code) {
    ::close(sock_);
    std::_Exit(code);
}

void Connection::end(int code) {
    trace("die");
    close(code);
    std::_Exit(code);
}

void serve_connection(int sock) {
    trace("process_request");
    Connection conn(sock);
    if (auto a = zel::peer_address(sock)) conn.peer = a->text();
    std::string first = conn.receive();
    auto g = zel::parse_greeting(first);
    if (g.error == zel::GreetingError::NotGreeting) {
        lpd_log(LpdMsg::connection_did_not_begin_host, {});
        conn.end(-1);
    }
    if (g.error == zel::GreetingError::NoComma) {
        lpd_log(LpdMsg::unknown_malformed_command, {conn.who()});
        conn.end(-1);
    }
    establish_identity(conn, sock, g.greeting.host, g.greeting.user, g.greeting.echo);
    for (;;) dispatch(conn, conn.receive());
}

void establish_identity(Connection& conn, int sock, const std::string& host, const std::string& user,
                        std::string_view echo) {
    trace("establish_identity");
    conn.remote_host = host;
    conn.remote_user = user;
    auto peer = zel::peer_address(sock);
    conn.peer = peer ? peer->text() : "?";
    auto names = zel::this_host_names(settings().local_host);
    auto claim = peer ? zel::judge_host_claim(*peer, host, names) : zel::HostClaim::Refused;
    if (claim == zel::HostClaim::Refused) {
        lpd_log(LpdMsg::greeting_host_claim_refused, {host, conn.peer});
        conn.end(-1);
    }
    // A user is needed (without one secure() would judge this server's own
    // user) and must be a name that can be one.
    const bool sound_user = zel::valid_name(user, zel::kGreetingUserMax);
    // A refused name is logged as far as a name can go (it may be no name).
    const std::string shown_user = user.substr(0, zel::kGreetingUserMax + 1);
    if (claim == zel::HostClaim::Local) {
        auto uid = zel::local_peer_uid(sock);
        if (!sound_user || !uid || !zel::may_claim_user(*uid, user, zel::kGreetingUserMax)) {
            lpd_log(LpdMsg::greeting_user_claim_refused,
                    {shown_user, uid ? std::to_string(*uid) : std::string("unknown"), conn.peer});
            conn.end(-1);
        }
        // The node name as secure() takes it: a caller here is judged as a
        // user of this host, never mapped through the remote users table.
        conn.caller_host = names.empty() ? host : names.front();
        conn.cmd_user = user;
        conn.cmd_host.clear();
        // The web programs' account (and root) call for web clients: their
        // failed logins count against each client, not against this host.
        conn.calls_for_web_clients = *uid == 0 || zel::is_web_account(*uid);
        if (!conn.calls_for_web_clients) conn.login_source = zel::local_place(uid);
    } else {
        if (!sound_user) {
            lpd_log(LpdMsg::greeting_user_claim_refused, {shown_user, "remote", conn.peer});
            conn.end(-1);
        }
        conn.caller_host = host;
        conn.cmd_host = host;
        conn.login_source = conn.peer;
    }
    conn.send(echo);
    // secure() takes the acting user from TVXRUSER, trusted because the
    // server runs as root and TVXCALLER names it. The commands get the
    // identity in their own environment (zelbkcmd.cpp).
    ::setenv("TVXRUSER", user.c_str(), 1);
    ::setenv("TVXCALLER", "zelbkst", 1);
    if (zel::secure(conn.caller_host) != 0) conn.end(-1);
    if (claim == zel::HostClaim::Remote) {
        // The commands map the caller again from its own name and host. An
        // unmapped one is handed the unmapped owner's name instead of the
        // one it gave, so that no command takes it for the local user (or
        // root) of that name.
        conn.cmd_user = zel::remote_unmapped() ? std::string(kUnmappedUser) : user;
    }
}

}  // namespace zelbkst
