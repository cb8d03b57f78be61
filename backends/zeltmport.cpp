// The connection of the terminal-server port sender to its port and the
// writes to it: the address of DEVICE, the connect with its retries, and
// every unit written within the write time-out, paced to the printer's
// speed, with the printer flagged while the port stalls.
#include "zeltmserv.h"

#include "zelbackend.h"
#include "zellock.h"
#include "zellog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zeltmserv {

// ---------------------------------------------------------------------------
// Writing to the port

namespace {

constexpr std::size_t kBackRead = 512;     // what the terminal server sent back

void notify_msg(SysMsg number, int err) { error_msg(number, j.printer, err, 'y', j.terminal, j.attached_user); }

// Setting j.attn lets write_port clear the lock byte once a unit has gone out whole, and leave it
// alone when this job did not set it.
void set_attn() {
    zel::one_prt(j.lock_fd);
    j.attn = true;
}

// Receives and drops what the terminal server sent back (at most 512 bytes).
void discard_back() {
    char buf[kBackRead];
    (void)::recv(j.sock, buf, sizeof buf, MSG_DONTWAIT);
}

// Keeps the data at the printer's speed once its buffer has been filled.
// Not once the job ends: what the extra filter still holds then (up to all
// the data it was handed, when it ran ahead of the port) goes out at once
// ahead of the postload, bounded by the write time-out alone, instead of
// keeping a cancel or suspend waiting for minutes at the printer's speed.
void pace(std::size_t len) {
    // The first units only fill the printer's buffer. The unit that overflows it resets the count
    // to 0, so pacing counts from the next one, while start_time stays at the first data unit.
    if (!j.meter || j.ending) return;
    j.bytes_sent += static_cast<long long>(len);
    if (!j.buff_full) {
        if (j.bytes_sent > j.devbufsz) {
            j.buff_full = true;
            j.bytes_sent = 0;
        }
        return;
    }
    // Every unit adds its bytes, but the clock is looked at only on each eighth one.
    if (++j.meter_count % 8 != 0) return;
    for (;;) {
        double elapsed = std::chrono::duration<double>(Clock::now() - j.start_time).count();
        // With devcps 100 and 10 seconds elapsed, 1000 bytes are allowed. At 1500 bytes sent the
        // loop sleeps in steps of 2 seconds and returns at about 16, the first look past 15.
        if (static_cast<double>(j.bytes_sent) <= static_cast<double>(j.devcps) * elapsed) return;
        sleep_checked(2);
        if (abandoned()) return;
    }
}

}  // namespace

// The outer loop makes one attempt per write time-out; the inner loop moves bytes with poll and
// send until the unit is out, the deadline passes or an error comes. Bytes moved do not extend the
// deadline.
bool write_port(const char* p, std::size_t len, Kind kind) {
    if (j.sock < 0) {
        errno = ENOTCONN;
        return false;
    }
    // len counts down as bytes go out, but pace needs the size of the whole unit.
    const std::size_t unit_len = len;
    // While the job ends even data gets a single attempt; a retry that ran into write_failure
    // would start another end inside the one under way.
    const bool once = kind == Kind::control || kind == Kind::banner || j.ending;
    j.out_timer = 0;
    while (len > 0) {
        if (abandoned()) {
            errno = ETIMEDOUT;
            return false;
        }
        if (kind == Kind::data) discard_back();
        auto deadline = Clock::now() + std::chrono::seconds(j.max_delay);
        std::size_t moved = 0;
        int err = 0;
        while (len > 0) {
            // This may not return: a cancel or suspend noted here sends its banner and the
            // postload from inside the call, over the same socket, and exits.
            check_signals();
            if (abandoned()) {
                errno = ETIMEDOUT;
                return false;
            }
            int left = ms_until(deadline);
            // Leaving with err still 0 is what marks an expired time-out below, as opposed to a
            // failed poll or send.
            if (left == 0) break;
            struct pollfd pfd {j.sock, POLLOUT, 0};
            int rc = ::poll(&pfd, 1, left);
            if (rc < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (rc == 0) break;
            // MSG_NOSIGNAL turns a closed connection into EPIPE; a SIGPIPE would end the job as a
            // signal instead of a write failure. MSG_DONTWAIT takes what fits now, so a unit
            // larger than the free space cannot block past the deadline.
            ssize_t n = ::send(j.sock, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                err = errno;
                break;
            }
            p += n;
            len -= static_cast<std::size_t>(n);
            moved += static_cast<std::size_t>(n);
            // Counted as the bytes leave, so the accounting record includes the sent part of a
            // unit that later fails.
            if (kind != Kind::banner) j.char_count += n;
        }
        if (len == 0) break;
        if (err != 0) {
            if (once) {
                errno = err;
                return false;
            }
            notify_msg(SysMsg::printer_needs_attention_output_not, err);
            write_failure(err);
        }
        // The write time-out expired.
        if (once) {
            // This makes abandoned() true, so the remaining writes of the end return at once and a
            // stalled port costs one time-out, not one per unit.
            if (j.ending) j.gave_up = true;
            errno = ETIMEDOUT;
            return false;
        }
        set_attn();
        // The next attempt goes on from p, so nothing is sent twice, and an attempt that moved
        // something adds nothing to the stall time.
        if (moved > 0) {
            error_msg(SysMsg::printer_took_only_part_block, j.printer, EINTR, 'n', j.terminal, j.attached_user);
            continue;
        }
        notify_msg(SysMsg::printer_needs_attention_output_not, EINTR);
        // With a time-out of 180 and a span of 255, the first empty attempt gives 180 and is
        // repeated; the second gives 360 and ends the job.
        j.out_timer += j.max_delay;
        if (j.out_timer > j.attn_span) write_failure(0);
    }
    if (j.attn) {
        zel::zero_prt(j.lock_fd);
        j.attn = false;
    }
    if (kind == Kind::data) {
        if (!j.started) {
            j.started = true;
            // Starting the clock one second back gives pacing a first second's worth of bytes.
            j.start_time = Clock::now() - std::chrono::seconds(1);
        }
        pace(unit_len);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Connection

namespace {

// The event script gets err and step through its environment. Callers close their socket first, as
// exit_func does not.
[[noreturn]] void connect_failed(int err, const char* step, bool wait) {
    run_event("connectfail.sh", err, step, wait);
    exit_func(kExitConnect);
}

// One connect bounded by the open time-out (0: the kernel's own bound).
// 0, or the error; EINTR when the open time-out expired.
int timed_connect(int s, const sockaddr_in& addr, int open_timeout) {
    // Non-blocking, connect returns EINPROGRESS and the wait moves into poll, where a signal can
    // end the job; the old flags are put back at the end.
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = rc == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        auto deadline = Clock::now() + std::chrono::seconds(open_timeout);
        for (;;) {
            check_signals();
            struct pollfd pfd {s, POLLOUT, 0};
            int wait = open_timeout == 0 ? -1 : ms_until(deadline);
            int r = open_timeout != 0 && wait == 0 ? 0 : ::poll(&pfd, 1, wait);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                err = errno;
                break;
            }
            if (r == 0) {
                // connect_port does not retry EINTR, so an expired open time-out ends the job at
                // the first attempt.
                err = EINTR;
                break;
            }
            // POLLOUT also comes when the connect failed. SO_ERROR replaces EINPROGRESS in err
            // with the outcome, 0 when connected.
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            break;
        }
    }
    ::fcntl(s, F_SETFL, flags);
    return err;
}

}  // namespace

void connect_port(const sockaddr_in& addr) {
    const int open_timeout = zel::get_open_timeout();
    int attempts = 0;
    for (;;) {
        check_signals();
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            error_msg(SysMsg::cannot_create_socket_printer, j.printer, errno, 'n', " ", " ");
            exit_func(kExitArgs);
        }
        int one = 1;
        if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
            error_msg(SysMsg::cannot_set_address_reuse_socket, j.printer, errno, 'n', " ", " ");
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0)
            error_msg(SysMsg::cannot_read_socket_state_printer, j.printer, errno, 'n', " ", " ");
        ++attempts;
        int err = timed_connect(s, addr, open_timeout);
        if (err == 0) {
            // j.sock is set only now, so a signal during the attempts finds no connection and
            // sends no banner or postload.
            j.sock = s;
            break;
        }
        ::close(s);
        if (err == ETIMEDOUT || err == EHOSTDOWN || err == ECONNREFUSED) {
            zel::one_prt(j.lock_fd);
            // The open time-out also serves as the limit on attempts: with 30, the 30th refused
            // connect is final. With 0, these errors are retried until a signal ends the job.
            if (open_timeout == 0 || attempts < open_timeout) {
                sleep_checked(1);
                continue;
            }
        }
        error_msg(SysMsg::cannot_connect_printer_request, j.printer, err, 'n', j.rid, " ");
        connect_failed(err, "CON", false);
    }
    // The retries set the lock byte without j.attn, so write_port would not clear it; it is
    // cleared here.
    zel::zero_prt(j.lock_fd);
    error_msg(SysMsg::printer_connected_request, j.printer, 0, 'n', j.rid, " ");
    if (j.linger != 0) {
        // close then waits up to j.linger seconds for unsent data; close_connect sets its alarm 20
        // seconds beyond that.
        struct linger l {1, j.linger};
        if (::setsockopt(j.sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            // Saved first, since the logging and the close can change errno before connect_failed
            // passes it on.
            int err = errno;
            error_msg(SysMsg::cannot_set_lingering_connection_printer, j.printer, err, 'n', " ", " ");
            ::close(j.sock);
            j.sock = -1;
            connect_failed(err, "SSO", true);
        }
    }
}

sockaddr_in resolve_device() {
    // The first '!' splits the text; a further one stays in the port part.
    auto bang = j.device.find('!');
    if (bang == std::string::npos) {
        error_msg(SysMsg::printer_device_not_reachable_host, j.printer, 0, 'n', j.device, " ");
        exit_func(kExitArgs);
    }
    std::string host = j.device.substr(0, bang);
    std::string port = j.device.substr(bang + 1);

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    struct addrinfo hints {};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. Only the first
    // address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        error_msg(SysMsg::printer_device_not_reachable_host, j.printer, 0, 'n', j.device, " ");
        exit_func(kExitArgs);
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);

    // One letter is enough: "9100" is read as a number, "9100a" is looked up as a service.
    bool service = std::any_of(port.begin(), port.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (service) {
        struct servent* se = ::getservbyname(port.c_str(), nullptr);
        if (se == nullptr) {
            error_msg(SysMsg::printer_unknown_port_service, j.printer, 0, 'n', port, " ");
            exit_func(kExitArgs);
        }
        // s_port is already in network byte order, so it is not converted, unlike the number
        // below.
        addr.sin_port = static_cast<in_port_t>(se->s_port);
    } else {
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        // Trailing characters, as in "515 ", are refused through *end; a number too large for long
        // comes back as LONG_MAX and fails the range test.
        if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
            error_msg(SysMsg::printer_unknown_port_service, j.printer, 0, 'n', port, " ");
            exit_func(kExitArgs);
        }
        addr.sin_port = htons(static_cast<std::uint16_t>(n));
    }
    return addr;
}

}  // namespace zeltmserv
