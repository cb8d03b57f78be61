// The status server client: connect and greeting, whole frames, bounded
// waits (poll on a non-blocking socket, so no alarm is needed), the stale
// connection opened anew once, and the queue request split over frames.
#include "zelbkcli.h"

#include "zelfd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr int kFallbackPort = 5397;
// The server keeps at most this many names of one queue request.
constexpr std::size_t kQueueNamesMax = 2000;

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` or the deadline passes; false with
// errno ETIMEDOUT on the time-out, or the poll's own error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on each pass, so signals that interrupt the poll
        // cannot stretch the wait. A passed deadline becomes 0, which still polls once: a
        // descriptor already ready is reported as ready even when the time is up.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// Accepts text that can travel as one field: no control characters, no DEL and no comma, since
// commas separate the fields and names in the payloads built below. The cast keeps bytes from 128
// up out of the control range where char is signed; they pass, and so does an empty string.
bool text_ok(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 32 || c == 127 || c == ',') return false;
    return true;
}

}  // namespace

int bk_service_port() {
    // The services database holds the port in network byte order inside an int, so it is cut to 16
    // bits and then swapped. Without an entry for zelbkst over tcp the fallback 5397 is used.
    if (const servent* se = ::getservbyname("zelbkst", "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
    return kFallbackPort;
}

std::string bk_error_text(const BkResult& r, std::string_view host) {
    const std::string h(host);
    const std::string e = std::to_string(r.sys_errno);
    switch (r.error) {
    case BkError::None: return {};
    case BkError::NoHost: return lpd_text(LpdMsg::cannot_resolve_remote_host, {h});
    case BkError::NoSocket: return lpd_text(LpdMsg::cannot_create_socket, {"zelbkst", e});
    case BkError::AddressInUse: return lpd_text(LpdMsg::status_server_local_address_use, {h});
    case BkError::ConnectTimedOut: return lpd_text(LpdMsg::status_server_connect_timed_out, {h});
    case BkError::ConnectFailed: return lpd_text(LpdMsg::cannot_connect_status_server, {h, e});
    case BkError::SendTimedOut: return lpd_text(LpdMsg::status_server_send_timed_out, {h});
    case BkError::SendFailed: return lpd_text(LpdMsg::send_failed, {h, e});
    case BkError::ReceiveTimedOut: return lpd_text(LpdMsg::no_answer_time_out, {h});
    case BkError::ReceiveFailed: return lpd_text(LpdMsg::receive_failed, {h, e});
    case BkError::PeerClosed: return lpd_text(LpdMsg::status_server_closed_connection, {h});
    case BkError::BadFrame: return lpd_text(LpdMsg::status_server_bad_frame, {h});
    case BkError::GreetingMismatch: return lpd_text(LpdMsg::status_server_greeting_other_host, {h});
    case BkError::Refused: return catalog_text(StatusText::you_not_allowed_do, "You are not allowed to do this");
    case BkError::CommandFailed: return r.reason;
    case BkError::NoQueue: return lpd_text(LpdMsg::status_server_cannot_read_queue, {h});
    case BkError::TooLong: return lpd_text(LpdMsg::status_server_command_too_long, {h});
    case BkError::BadName: return lpd_text(LpdMsg::status_server_name_cannot_travel, {h});
    }
    // Reached only by a value outside the cases above; the switch has no default, so a compiler
    // that checks enum switches can point out a new error that lacks its text.
    return {};
}

BkClient::BkClient(BkClientConfig cfg) : cfg_(std::move(cfg)) {
    // A server gone away must fail a send, never end the program.
    ::signal(SIGPIPE, SIG_IGN);
}

BkClient::~BkClient() { close(); }

// Ends the connection and all state tied to it; a second call does nothing more. Leftover bytes in
// pending_ must go too, or they would be parsed as the start of the next connection's first frame.
void BkClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reused_ = false;
    pending_.clear();
}

// Closes the connection on the way out of an error, because after a broken exchange the stream
// position is unknown and the next reply could be mistaken for this one. errno is put back since
// the close may change it.
BkResult BkClient::fail(BkResult r) {
    int saved = errno;
    close();
    errno = saved;
    return r;
}

// Leaves fd_ set only when the connection stands. Until the release at the end, sock owns the
// socket, so each early return closes it.
BkResult BkClient::connect_socket() {
    close();
    if (cfg_.host.empty() || cfg_.host.size() > 255 || !text_ok(cfg_.host)) return {BkError::NoHost, 0, true};
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what lets the first result be copied into a sockaddr_in
    // below. Only that first address is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(cfg_.host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {BkError::NoHost, 0, true};
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(cfg_.port > 0 ? cfg_.port : bk_service_port()));

    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return {BkError::NoSocket, errno, true};
    // The clock starts after the name lookup, so timeout_s bounds the connect alone and not the
    // time getaddrinfo takes.
    const auto deadline = Clock::now() + std::chrono::seconds(cfg_.timeout_s);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EADDRINUSE || errno == EADDRNOTAVAIL) return {BkError::AddressInUse, errno, true};
        // On a non-blocking socket EINPROGRESS is the normal answer. After EINTR the connect also
        // carries on in the background, so both cases wait for the outcome instead of calling
        // connect again.
        if (errno != EINPROGRESS && errno != EINTR) return {BkError::ConnectFailed, errno, true};
        if (!wait_ready(sock.get(), POLLOUT, deadline)) {
            if (errno == ETIMEDOUT) return {BkError::ConnectTimedOut, ETIMEDOUT, true};
            return {BkError::ConnectFailed, errno, true};
        }
        // Writable only means that the attempt has ended, well or badly; SO_ERROR tells which.
        // Without this check a refused connection would pass as open.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EADDRINUSE || err == EADDRNOTAVAIL) return {BkError::AddressInUse, err, true};
        if (err == ETIMEDOUT) return {BkError::ConnectTimedOut, err, true};
        if (err != 0) return {BkError::ConnectFailed, err, true};
    }
    fd_ = sock.release();
    return {};
}

// Uses send and receive directly, not start, which itself opens the connection and so comes back
// here. The text check keeps commas out of the host, and the comparison of the echo relies on
// that.
BkResult BkClient::greet() {
    if (!text_ok(cfg_.greet_host) || !text_ok(cfg_.user)) return fail({BkError::BadName, 0, true});
    const std::string greeting = std::string(1, kGreetingByte) + cfg_.greet_host + "," + cfg_.user;
    BkResult r = send(greeting);
    if (!r.ok()) {
        r.in_greeting = true;
        return r;
    }
    std::string echo;
    r = receive(echo);
    if (!r.ok()) {
        r.in_greeting = true;
        return r;
    }
    // The server echoes the greeting unchanged: the host it names up to its
    // first comma must be the one sent.
    std::string_view named = payload_text(echo);
    if (named.empty() || named[0] != kGreetingByte) return fail({BkError::GreetingMismatch, 0, true});
    named.remove_prefix(1);
    // With greet_host "alpha" and user "bob" the echo holds "alpha,bob" after its first byte and
    // is cut to "alpha". An echo without a comma is compared whole, as find then gives npos.
    named = named.substr(0, named.find(','));
    if (named != cfg_.greet_host) return fail({BkError::GreetingMismatch, 0, true});
    return {};
}

BkResult BkClient::open() {
    BkResult r = connect_socket();
    if (!r.ok()) return r;
    return greet();
}

// Sends the payload as one whole frame. One deadline covers all partial writes. A payload that
// build_frame refuses leaves the connection open, as nothing has been sent; a failed write closes
// it, since part of a frame may be out.
BkResult BkClient::send(std::string_view payload) {
    if (fd_ < 0) return {BkError::SendFailed, ENOTCONN};
    auto frame = build_frame(payload);
    if (!frame) return {BkError::TooLong, 0};
    if (cfg_.frame_trace) cfg_.frame_trace(true, *frame);
    const auto deadline = Clock::now() + std::chrono::seconds(cfg_.timeout_s);
    std::string_view rest = *frame;
    while (!rest.empty()) {
        ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_ready(fd_, POLLOUT, deadline)) continue;
            if (errno == ETIMEDOUT) return fail({BkError::SendTimedOut, ETIMEDOUT});
        }
        return fail({BkError::SendFailed, n < 0 ? errno : EPIPE});
    }
    return {};
}

// Takes exactly one frame off the stream. A single recv can bring the end of one frame and the
// start of the next, so the surplus stays in pending_ for the next call, and parsing is tried
// before any read.
BkResult BkClient::receive(std::string& payload) {
    payload.clear();
    if (fd_ < 0) return {BkError::ReceiveFailed, ENOTCONN};
    const auto deadline = Clock::now() + std::chrono::seconds(cfg_.timeout_s);
    for (;;) {
        FrameParse p = parse_frame(pending_);
        if (p.state == FrameState::Bad || (p.state == FrameState::Complete && p.payload.size() > cfg_.max_payload))
            return fail({BkError::BadFrame, 0});
        if (p.state == FrameState::Complete) {
            if (cfg_.frame_trace) cfg_.frame_trace(false, std::string_view(pending_).substr(0, 8));
            // The payload is copied out before the erase, which shifts the bytes of pending_ and
            // would spoil a view into them.
            payload.assign(p.payload);
            pending_.erase(0, p.consumed);
            return {};
        }
        // The announced length is known once the header is in: a frame
        // longer than the caller's buffer is refused before it is read.
        if (pending_.size() >= kFrameHeader) {
            int n = frame_length(std::string_view(pending_).substr(0, kFrameHeader));
            if (static_cast<std::size_t>(n) > cfg_.max_payload) return fail({BkError::BadFrame, 0});
        }
        char buf[kFrameHeader + kFrameMaxPayload];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // The peer's close: the frame can never be completed.
        if (n == 0) return fail({BkError::PeerClosed, 0});
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_ready(fd_, POLLIN, deadline)) continue;
            if (errno == ETIMEDOUT) return fail({BkError::ReceiveTimedOut, ETIMEDOUT});
        }
        return fail({BkError::ReceiveFailed, errno});
    }
}

// Sends one command (and reads its first reply frame when reply is given),
// on the open connection or a new one. A kept connection that the server
// has closed is opened anew once: before the send when its end is already
// seen, or when the send or the reply meets the close before any byte of a
// reply arrived.
BkResult BkClient::start(std::string_view payload, std::string* reply) {
    if (payload.size() > kFrameMaxPayload) return {BkError::TooLong, 0};
    if (fd_ >= 0 && reused_) {
        // An idle connection should have nothing to report, so with a zero time-out any event
        // here, whether data, a hang-up or an error, means it cannot be used for a new command.
        // Closing it makes the loop below open a new one.
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && pending_.empty()) close();
    }
    for (int attempt = 0;; ++attempt) {
        // True only if an earlier command succeeded on this same connection, because close clears
        // reused_. A connection opened in this call is therefore never retried.
        const bool kept = fd_ >= 0 && reused_;
        if (fd_ < 0) {
            BkResult r = open();
            if (!r.ok()) return r;
        }
        BkResult r = send(payload);
        if (r.ok() && reply != nullptr) r = receive(*reply);
        // A time-out does not count as stale: the server may still be working on the command, and
        // sending it again could run it twice.
        const bool stale = r.error == BkError::PeerClosed ||
                           ((r.error == BkError::SendFailed || r.error == BkError::ReceiveFailed) &&
                            (r.sys_errno == EPIPE || r.sys_errno == ECONNRESET));
        if (!r.ok() && kept && stale && attempt == 0) {
            close();
            continue;
        }
        if (r.ok()) reused_ = true;
        return r;
    }
}

BkResult BkClient::request(std::string_view payload, std::string& reply) { return start(payload, &reply); }

BkResult BkClient::action(std::string_view payload) {
    std::string reply;
    BkResult r = start(payload, &reply);
    if (!r.ok()) return r;
    return action_reply(reply);
}

// A reply that does not start with the failure byte is success and keeps the connection for the
// next command. The failure byte alone, the denied reply and an empty reply all count as refused;
// otherwise the text after the failure byte becomes the reason. Both failures close the
// connection.
BkResult BkClient::action_reply(const std::string& reply) {
    if (!reply.empty() && reply[0] != kFailureByte[0]) return {};
    if (reply.size() <= 1 || reply == kDeniedReply) return fail({BkError::Refused, 0});
    BkResult r{BkError::CommandFailed, 0};
    r.reason = reply.substr(1);
    return fail(std::move(r));
}

BkResult BkClient::query(std::string_view payload, std::string& reply) {
    BkResult r = start(payload, &reply);
    close();
    return r;
}

// Waits for the server to close its end after a good first reply, and takes that close as the sign
// that the command is done. A reply that starts with the failure byte comes back with an ok
// result, so the caller must look at the reply too.
BkResult BkClient::command_done(std::string_view payload, std::string& reply) {
    BkResult r = start(payload, &reply);
    if (!r.ok() || reply.empty() || reply[0] == kFailureByte[0]) {
        close();
        return r;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(cfg_.timeout_s);
    for (;;) {
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Whatever follows the first reply is read and dropped; only the close matters.
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd_, POLLIN, deadline)) continue;
        // errno is ETIMEDOUT here when wait_ready ran out of time, else it is the error of the
        // recv or the poll.
        r = errno == ETIMEDOUT ? BkResult{BkError::ReceiveTimedOut, ETIMEDOUT} : BkResult{BkError::ReceiveFailed, errno};
        break;
    }
    close();
    return r;
}

// Appends frames until the end marker, so an empty list is a success that adds nothing. Refusal
// and scheduler-down replies are recognised only as the first frame; later frames with the same
// bytes are entries. Frames read before an error stay in the vector.
BkResult BkClient::list_frames(std::vector<std::string>& frames) {
    for (bool first = true;; first = false) {
        std::string f;
        BkResult r = receive(f);
        if (!r.ok()) return r;
        if (f[0] == kEndOfList[0]) return {};
        if (first && f[0] == kFailureByte[0]) return fail({BkError::Refused, 0});
        if (first && f == kSchedDown) return fail({BkError::NoQueue, 0});
        frames.push_back(std::move(f));
    }
}

BkResult BkClient::query_list(std::string_view payload, std::vector<std::string>& frames) {
    // With no reply asked for, start only sends, so its reopening of a stale connection covers the
    // send but not the reading of the list.
    BkResult r = start(payload, nullptr);
    if (r.ok()) r = list_frames(frames);
    close();
    return r;
}

BkResult BkClient::queue(const std::vector<std::string>& dests, std::string_view user,
                         std::vector<std::string>& entries) {
    std::string head;
    if (user.empty()) {
        head = "\x02";
    } else {
        if (!text_ok(user)) return {BkError::BadName, 0};
        head = "W" + std::string(user) + kFieldSeparator;
    }
    // Names go whole into a frame; a list that does not fit is sent as
    // several requests whose replies are merged in order.
    std::vector<std::string> payloads;
    std::string cur = head;
    std::size_t names = 0;
    for (const std::string& d : dests) {
        // A name must fit in a frame together with the head alone; this guarantees that the first
        // name of each payload fits without a further check.
        if (head.size() + d.size() > kFrameMaxPayload || !text_ok(d)) return {BkError::BadName, 0};
        // The comma is counted only from the second name on. For short names the count decides:
        // 4500 of them go out as requests of 2000, 2000 and 500.
        const std::size_t extra = (names > 0 ? 1 : 0) + d.size();
        if (names > 0 && (cur.size() + extra > kFrameMaxPayload || names == kQueueNamesMax)) {
            payloads.push_back(std::move(cur));
            cur = head;
            names = 0;
        }
        if (names > 0) cur += ',';
        cur += d;
        ++names;
    }
    // The last payload is always sent, so an empty dests gives one request that consists of the
    // head alone.
    payloads.push_back(std::move(cur));
    std::vector<std::string> merged;
    for (const std::string& p : payloads) {
        BkResult r = query_list(p, merged);
        if (!r.ok()) return r;
    }
    // entries is touched only after every request has succeeded, so a failure part way leaves the
    // caller's list as it was.
    entries.insert(entries.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    return {};
}

}  // namespace zel
