// The connection's bounded I/O: the deadlines and rate windows of its steps,
// the reading of lines and of exact byte counts, and the sending of replies.
//
// Time: every step has a deadline of its own, not each receive. A command
// or subcommand line (and the idle time before it) must be in within the
// time-out (constants/lpdtimeout); a control or data file and its zero byte
// within the time-out plus one second for each kMinRate bytes of its count,
// and every window of one time-out inside a file must bring kMinRate bytes a
// second (or the rest of the file): a file announced and never sent ends
// after one time-out, whatever its count. A reply (an acknowledgement, the
// queue state) must be taken by the client within the time-out as well. The
// connection's whole life is bounded too, by a deadline: kTalkTimeouts
// time-outs from its start, moved on by the bytes of every announced file
// at kMinRate, counted exactly (files of a few bytes, sent again and again,
// add next to nothing), and by the time zellp and the lister run (the
// server's own work for a job is not the client's). The time the server
// spends on what the client sent counts: a client that floods lines that
// each cost a log line is cut as one that sends them slowly. The deadline
// is checked at every wait and every line. A client that trickles its
// bytes, sends a line now and then, or takes no replies, is cut at the
// first bound it passes as one that says nothing. A time-out of 0 sets no
// bound at all.
#include "zellpdconn.h"

#include "zellog.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zellpd {

namespace {

// After a job's last acknowledgement: how long the client has to begin
// another job on the connection before the server closes it.
constexpr std::chrono::milliseconds kNextJobGrace{2000};
// Without a time-out: how long the peer's host has to take an answer.
constexpr int kReplyTakenNoTimeout = 300;

}  // namespace

// The deadline of the next step: a line (bytes 0), or a file of that many
// bytes with its zero byte.
void Conn::begin_step(std::uint64_t bytes) {
    in_file_ = false;
    deadline_ = Clock::now() + std::chrono::seconds(settings().timeout) + std::chrono::seconds(bytes / kMinRate);
}

// A file of count bytes and its zero byte: its step, the life it adds to
// the connection (its bytes at kMinRate, not rounded up to a second: a file
// of no bytes adds a millisecond), and its first rate window. Bytes that
// came with the subcommand line count as come.
void Conn::begin_file(std::uint64_t count) {
    begin_step(count + 1);
    life_end_ += std::chrono::microseconds((count + 1) * 1'000'000 / kMinRate);
    in_file_ = true;
    file_left_ = count + 1 - std::min<std::uint64_t>(count + 1, pending_.size());
    next_window(Clock::now());
}

void Conn::next_window(Clock::time_point now) {
    const auto window = static_cast<std::uint64_t>(settings().timeout);
    window_end_ = now + std::chrono::seconds(window);
    window_owed_ = std::min(file_left_, window * kMinRate);
    window_got_ = 0;
}

// The bounds at `now`, after a wait: the step's deadline (a line, or a
// file), the connection's life and, inside a file, the rate over the
// window just ended. One passed ends the process, logged.
void Conn::check_bounds(Clock::time_point now) {
    if (settings().timeout <= 0) return;
    if (now >= deadline_) {
        lpd_log(LpdMsg::connection_no_bytes_lpd_time, {host_word(), job_word()});
        die(-1);
    }
    if (now >= life_end_) {
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
        lpd_log(LpdMsg::connection_outlived_its_jobs, {peer_word(), std::to_string(age)});
        die(-1);
    }
    if (in_file_ && now >= window_end_) {
        if (window_got_ < window_owed_) {
            lpd_log(LpdMsg::file_slower_than_floor, {host_word(), job_word(), std::to_string(kMinRate)});
            die(-1);
        }
        next_window(now);
    }
}

// Waits until the socket is ready for `events` (or has an error to tell),
// bounded by the step's deadline, the connection's life and, inside a file,
// the end of its rate window. A bound passed, a failed wait or a stop
// signal ends the process.
void Conn::wait_for(short events) {
    const int timeout = settings().timeout;
    for (;;) {
        if (g_conn_signal) die(g_conn_signal);
        int wait_ms = -1;
        const auto before = Clock::now();
        if (timeout > 0) {
            auto until = std::min(deadline_, life_end_);
            if (in_file_) until = std::min(until, window_end_);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - before).count() + 1;
            wait_ms = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
        }
        // Acknowledge every segment at once: a client that writes a file's
        // bytes and its zero byte in two small sends holds the zero byte back
        // until its first send is acknowledged (Nagle), and a delayed
        // acknowledgement would make each file wait some 40 ms for it. The
        // kernel drops the setting after a while, so it is set before each wait.
        int one = 1;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        pollfd pfd{sock_, events, 0};
        int rc = ::poll(&pfd, 1, wait_ms);
        int err = errno;
        const auto after = Clock::now();
        check_bounds(after);
        if (rc > 0) return;
        if (rc < 0 && err != EINTR) {
            lpd_log(events == POLLIN ? LpdMsg::receive_failed : LpdMsg::send_failed,
                    {host_word(), std::to_string(err)});
            die(-1);
        }
    }
}

// One receive into pending_, after a bounded wait (wait_for); the peer's
// close answers false. A failed receive or a stop signal ends the process.
bool Conn::fill() {
    for (;;) {
        wait_for(POLLIN);
        char buf[64 * 1024];
        ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            lpd_log(LpdMsg::receive_failed, {host_word(), std::to_string(errno)});
            die(-1);
        }
        if (n == 0) return false;
        trace("\nrecv=\n" + std::string(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 200))));
        pending_.append(buf, static_cast<std::size_t>(n));
        if (in_file_) {
            auto got = std::min<std::uint64_t>(file_left_, static_cast<std::uint64_t>(n));
            file_left_ -= got;
            window_got_ += got;
        }
        return true;
    }
}

// After a whole job's acknowledgement: whether the client begins another
// (its bytes, or its close, come within kNextJobGrace). A stop signal ends
// the process.
bool Conn::next_job_begins() {
    if (!pending_.empty()) return true;
    const auto until = Clock::now() + kNextJobGrace;
    for (;;) {
        if (g_conn_signal) die(g_conn_signal);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        if (left <= 0) return false;
        pollfd pfd{sock_, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// The next line without its line feed; nullopt when the peer closed before
// a line began. A line over the bound, or one the peer cut off by closing,
// ends the process.
std::optional<std::string> Conn::line() {
    if (g_conn_signal) die(g_conn_signal);
    begin_step(0);
    // Lines that came together are taken without a wait: the life is
    // checked for each all the same.
    check_bounds(Clock::now());
    for (;;) {
        auto p = lpd::take_line(pending_);
        if (p.state == lpd::LineState::Complete) {
            std::string text(p.text);
            pending_.erase(0, p.consumed);
            return text;
        }
        if (p.state == lpd::LineState::TooLong) {
            lpd_log(LpdMsg::host_job_line_byte_count, {host_word(), job_word()});
            die(-1);
        }
        if (!fill()) {
            if (pending_.empty()) return std::nullopt;
            lpd_log(LpdMsg::peer_service_closed_connection, {settings().service});
            die(-1);
        }
    }
}

// A reply is a step of its own: a client that takes none of it (its
// window stays shut) is cut after the time-out, as one that sends nothing.
void Conn::send_text(std::string_view text) {
    trace("\nsend=\n" + std::string(text.substr(0, 200)));
    begin_step(0);
    while (!text.empty()) {
        ssize_t n = ::send(sock_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for(POLLOUT);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (g_conn_signal) die(g_conn_signal);
            continue;
        }
        if (n <= 0) {
            lpd_log(LpdMsg::send_failed, {host_word(), std::to_string(errno)});
            die(-1);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Conn::send_byte(char b) { send_text(std::string_view(&b, 1)); }

// Whether the peer's host took every byte sent: the kernel's count of the
// bytes sent and not yet acknowledged by the peer comes down to 0. A peer
// that closed before it read the answer has its host reset the connection
// when the answer comes (the connection is closed here then, the byte not
// acknowledged); one that takes nothing keeps it outstanding until the
// time-out. Neither took it. A stop signal is held back meanwhile, as for
// the answer itself: the wait is bounded.
bool Conn::reply_taken() {
    const int limit = settings().timeout > 0 ? settings().timeout : kReplyTakenNoTimeout;
    const auto until = Clock::now() + std::chrono::seconds(limit);
    int pause_ms = 1;
    for (;;) {
        int outstanding = 0;
        if (::ioctl(sock_, SIOCOUTQ, &outstanding) != 0) return false;
        if (outstanding == 0) return true;
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(sock_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_state == TCP_CLOSE) return false;
        if (Clock::now() >= until) return false;
        ::poll(nullptr, 0, pause_ms);
        pause_ms = std::min(pause_ms * 2, 50);
    }
}

// Exactly count bytes; the peer's close before them ends the job.
std::string Conn::receive_exact(std::uint64_t count) {
    while (pending_.size() < count)
        if (!fill()) {
            lpd_log(LpdMsg::peer_service_closed_connection, {settings().service});
            die(-1);
        }
    std::string out = pending_.substr(0, count);
    pending_.erase(0, count);
    return out;
}

char Conn::receive_byte() { return receive_exact(1)[0]; }

// Writes exactly count received bytes to fd.
void Conn::receive_to(int fd, std::uint64_t count) {
    auto write_all = [&](const char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) {
                if (g_conn_signal) die(g_conn_signal);
                continue;
            }
            if (w <= 0) {
                lpd_log(LpdMsg::cannot_write_temporary_copy_job, {std::to_string(w < 0 ? errno : ENOSPC)});
                send_byte(kNack);
                die(-1);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    while (count > 0) {
        if (pending_.empty() && !fill()) {
            lpd_log(LpdMsg::peer_service_closed_connection, {settings().service});
            die(-1);
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, pending_.size()));
        write_all(pending_.data(), take);
        pending_.erase(0, take);
        count -= take;
    }
}

}  // namespace zellpd
