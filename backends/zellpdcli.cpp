// zellpdcli: the back-end for printers behind a remote LPD spooler or the LPD
// port of a network printer. Builds one data file of the whole job (preload,
// download, banner, every copy with its control strings, form feeds,
// postload), sends it as one RFC 1179 receive-job from a reserved local port,
// data file first, and ends with its exit code in EXIT_FILE and an
// accounting record. Starting the back-end is the interface script's work.
//
// Design: the job runs straight through main(); every way out goes through
// die(), which runs once. Signal handlers only note the signal (a real fault
// writes EXIT_FILE and leaves at once); they are installed without restart,
// so a blocking wait returns EINTR and check_signals() ends the job. Network
// waits are poll() calls against a deadline of the LPD time-out, armed once
// for the whole connection set-up and once for each send and receive.
//
// Handed over is done: once the remote side has acknowledged the control
// file (the last step of the job) the hand-over mark tmp/RIDnnnn.sent is
// written before anything else, and from then on the run ends with the
// mark's code whatever happens; a later run for a request with a mark sends
// nothing. The scheduler honours and removes the mark when the request ends.
#include "gettxt.h"
#include "zelacct.h"
#include "zelbackend.h"
#include "zelchkpag.h"
#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zelspawn.h"
#include "zelsys.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <term.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitSignal = 8;
constexpr int kExitArgs = 9;
constexpr int kExitCancel = 10;
constexpr int kExitSuspend = 11;
constexpr int kExitRemote = 12;
constexpr int kExitConnect = 13;
constexpr int kExitInternal = -1;  // leaves the process as 255

constexpr std::size_t kRecSize = 1000;     // transfer unit
constexpr int kDefaultTimeout = 300;       // LPD time-out without constants/lpdtimeout
constexpr int kMinTimeout = 30;
constexpr int kRetryPause = 5;             // seconds between connection attempts
constexpr int kFirstPort = 1023;           // reserved local ports are tried downward
constexpr const char* kService = "printer";

// ---------------------------------------------------------------------------
// Signals

volatile sig_atomic_t end_code = 0;
char exit_path[4096];  // EXIT_FILE for the fault handler

int code_for_signal(int sig) {
    switch (sig) {
    case SIGUSR1: return kExitSuspend;
    case SIGUSR2: return kExitCancel;
    // A fault must never read as "suspended" (SIGSEGV is 11 here) or as a
    // hang-up (SIGBUS is 7): it ends as another signal, 8.
    case SIGSEGV: case SIGBUS: return kExitSignal;
    default: return sig;
    }
}

void on_end(int sig) {
    if (end_code == 0) end_code = code_for_signal(sig);
}

// A real fault cannot return to the code that caused it: leave the code in
// EXIT_FILE with async-signal-safe calls and go. The same signal sent by
// another process ends the job the ordinary way.
void on_fault(int sig, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code <= 0) {
        on_end(sig);
        return;
    }
    int code = code_for_signal(sig);
    if (exit_path[0] != '\0') {
        int fd = ::open(exit_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd >= 0) {
            char digits[4] = {static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10), '\n'};
            if (code < 10)
                (void)!::write(fd, digits + 1, 2);
            else
                (void)!::write(fd, digits, 3);
            ::close(fd);
        }
    }
    ::_exit(code);
}

void install(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a signal must break a blocked wait
    ::sigaction(sig, &sa, nullptr);
}

// ---------------------------------------------------------------------------
// The job record and the state of the run

struct JobRecord {
    std::string printer;
    std::string job_number;   // last three digits of the request id
    std::string remote_host;
    std::string remote_queue;
    std::string local_host;
    long long data_size = 0;
    std::string job_name;
    std::string user;
    std::string host_user;    // position 2 whole, for the accounting record
    std::string rid, form, pcntl, banner;
    char lf_flag = 'n';
    int lines_per_page = 0;
    int restart = 1;
    int copies = 1;           // copies requested
    std::string alert, attached_user;
    std::string datatype;
    std::string priority;
    bool purge = false;
    std::string req_pcntl;
    bool peer = false;
    int pages = 0;
    std::string option_list;
};

struct PageRecord {
    std::int32_t page = 0;
    std::int32_t offset = 0;
};

JobRecord qs;
zel::TranTable tran{};
std::string home;
int copies = 1;  // copies still to send
bool raw_mode = false;
bool banner_yn = false;
bool title_first = false;
bool final_ff = false;
bool copybreak = false;
bool network_printer = false;
bool netprint_printer = false;
bool has_ffe = false;
int timeout_s = kDefaultTimeout;
int retry_times = kDefaultTimeout / 5;
long long log_pages = 0;
long long log_characters = 0;
int printed_pages = 0;
long long post_header_length = 0;
PageRecord pi;
std::string spoolname;
std::string hdrfile, deletefile1, deletefile2, deletefile4;
std::vector<std::string> filter2;  // the extra filter's words; empty: none
int devcps = 0;
int trace_fd = -1;
std::time_t time_in = 0;
long long postload_size = 0;
long long total_sent = 0;
int sock = -1;
int pipe_fd = -1;       // while the extra filter takes the composition
bool feeding_ffe = false;  // pipe_fd is the ffe program's input
bool ffe_gone = false;     // the ffe program ended before it took all its input
bool dying = false;
std::string report_path;
// The hand-over mark of this request once the job is handed over (or found
// so at the start); its code is the run's exit code from then on.
std::optional<zel::Handover> handed_over;
bool sent_earlier = false;  // the mark was there when this run started

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool starts_yes(const char* v) { return v != nullptr && (v[0] == 'y' || v[0] == 'Y'); }

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string cut(std::string_view s, std::size_t max) { return std::string(s.substr(0, max)); }

// Control characters become blanks: no value may start a line of its own
// in the control file or the protocol.
std::string blanked(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

void trace(std::string_view name) {
    if (trace_fd < 0) return;
    std::string line = "\n";
    line += name;
    (void)!::write(trace_fd, line.data(), line.size());
}

void trace_bytes(std::string_view tag, const char* data, std::size_t len) {
    if (trace_fd < 0) return;
    std::string line = "\n";
    line += tag;
    line += "=\n";
    line.append(data, std::min<std::size_t>(len, 200));
    (void)!::write(trace_fd, line.data(), line.size());
}

// ---------------------------------------------------------------------------
// Messages of the LPD catalog

using zel::lpd_log;
using zel::lpd_text;

std::string num(long long n) { return std::to_string(n); }

[[noreturn]] void die(int code);

void check_signals() {
    if (end_code != 0 && !dying) die(end_code);
}

// Sleeps whole seconds; a signal that ends the job ends it.
void pause_seconds(int seconds) {
    struct timespec ts {seconds, 0};
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) check_signals();
}

// Starts an event script of the home tree in the background.
void run_event(const char* name) {
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    (void)zel::spawn({home + "/event/" + name}, zel::current_env(), so);
}

// ---------------------------------------------------------------------------
// Files

struct FileSizes {
    long long download = 0, preload = 0, postload = 0, precopy = 0, postcopy = 0, banner = 0;
};
FileSizes sizes;

std::string control_file(zel::ControlPart part) {
    if (!zel::valid_name(qs.pcntl, 19)) return {};
    static const char* names[] = {"preload", "postload", "precopy", "postcopy"};
    return home + "/prtcntl/" + qs.pcntl + "/" + names[static_cast<int>(part)];
}

std::string download_file() {
    if (!zel::valid_name(qs.form, 14)) return {};
    return home + "/forms/" + qs.form + "/download";
}

long long size_or_zero(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

// The size of a file the job cannot do without; its absence is an internal
// failure.
long long size_or_die(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_find_size, {path, num(err)});
        die(kExitInternal);
    }
    return st.st_size;
}

// Opens a file to send; during the end of the job a failure sends nothing.
int open_or_die(const std::string& path) {
    int fd = zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0 && dying) return -1;
    if (fd < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_open, {path, num(err)});
        die(kExitConnect);
    }
    return fd;
}

// A temporary file of this run: created afresh (a link planted there is
// refused), mode 0600.
int create_temp(const std::string& path) {
    ::unlink(path.c_str());
    int fd = zel::retry_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_open, {path, num(err)});
        die(kExitConnect);
    }
    return fd;
}

ssize_t read_some(int fd, char* buf, std::size_t len, const std::string& path) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return n;
        if (errno == EINTR) {
            check_signals();
            continue;
        }
        if (dying) return 0;
        int err = errno;
        lpd_log(LpdMsg::cannot_read, {path, num(err)});
        die(kExitConnect);
    }
}

void write_temp(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n <= 0) {
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(n < 0 ? errno : EIO)});
            die(kExitConnect);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Every LF becomes CR LF.
std::size_t addlf(const char* in, std::size_t len, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (in[i] == '\n') out[o++] = '\r';
        out[o++] = in[i];
    }
    return o;
}

// ---------------------------------------------------------------------------
// Network: the session with the remote LPD server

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

// Sends everything; a failure runs writefail.sh. A time-out ends the job, so
// does a connection the peer has closed; other errors are logged and the job
// goes on to fail at the next acknowledgement.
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

int receive_ack() {
    trace("receive_ack");
    std::string got = receive_from_remote();
    int ack = static_cast<signed char>(got[0]);
    if (ack != 0) lpd_log(LpdMsg::host_answered_request_negative_acknowledgement, {qs.remote_host, qs.rid});
    return ack;
}

void ask_for_remote_printer() {
    trace("ask_for_remote_printer");
    std::string cmd = "\x02" + blanked(qs.remote_queue) + "\n";
    send_to_remote(cmd);
    if (receive_ack() != 0) {
        lpd_log(LpdMsg::host_refused_queue, {qs.remote_host, qs.remote_queue});
        die(kExitConnect);
    }
}

void tell_remote_size() {
    trace("tell_remote_size");
    std::string cmd = "\x03" + num(qs.data_size) + " dfA" + qs.job_number + qs.local_host + "\n";
    send_to_remote(cmd);
    if (receive_ack() != 0) die(kExitConnect);
}

std::string cntl_data;

void build_cntl_file() {
    trace("build_cntl_file");
    const std::string df = "dfA" + qs.job_number + qs.local_host;
    std::string& c = cntl_data;
    c.clear();
    auto line = [&](char letter, std::string_view value) {
        c += letter;
        c += blanked(value);
        c += '\n';
    };
    auto peer_line = [&](char letter, std::string_view value) {
        c += '-';
        line(letter, value);
    };
    line('H', qs.local_host);
    line('P', qs.user);
    line('J', qs.job_name);
    line(raw_mode ? 'l' : 'f', df);
    if (qs.purge) line('U', df);
    line('N', qs.job_name);
    line('C', qs.local_host);
    if (qs.peer) {
        peer_line('p', cut(qs.priority, 2));
        peer_line('F', qs.form);
        peer_line('N', num(qs.copies));
        if (!qs.req_pcntl.empty()) peer_line('P', qs.req_pcntl);
        if (!qs.datatype.empty()) peer_line('S', qs.datatype);
        if (!qs.option_list.empty()) peer_line('o', qs.option_list);
    } else if (banner_yn && !netprint_printer) {
        line('L', qs.user);
    }
}

void send_cntl_hdr() {
    trace("send_cntl_hdr");
    std::string cmd = "\x02" + num(static_cast<long long>(cntl_data.size())) + " cfA" + qs.job_number +
                      qs.local_host + "\n";
    send_to_remote(cmd);
    if (receive_ack() != 0) {
        lpd_log(LpdMsg::host_did_not_accept_control, {qs.remote_host, qs.rid});
        die(kExitConnect);
    }
}

void send_cntl_file() {
    trace("send_cntl_file");
    std::string data = cntl_data;
    data += '\0';
    send_to_remote(data);
    if (receive_ack() != 0) {
        lpd_log(LpdMsg::host_did_not_accept_control, {qs.remote_host, qs.rid});
        die(kExitConnect);
    }
}

// ---------------------------------------------------------------------------
// The end

int write_exit_file(const std::string& path, int code) {
    zel::Fd fd(zel::retry_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    }));
    if (!fd) return errno;
    std::string text = std::to_string(code) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    int raw = fd.release();
    if (::close(raw) == -1 && errno != EINTR) return errno;
    return 0;
}

void send_file(const std::string& path);

zel::AcctFields acct_fields(int exit_code) {
    zel::AcctFields a;
    a.request_id = qs.rid;
    a.user = qs.host_user;
    a.destination = qs.printer;
    a.title = qs.job_name;
    a.form = qs.form;
    a.pages = num(log_pages);
    a.bytes = num(log_characters);
    a.seconds = num(static_cast<long long>(std::time(nullptr) - time_in));
    a.exit_code = num(exit_code);
    return a;
}

[[noreturn]] void die(int code) {
    if (dying) std::_Exit(code & 0xff);
    dying = true;
    trace("die");

    if ((code == kExitCancel || code == kExitSuspend) && postload_size != 0 && sock >= 0 && pipe_fd < 0)
        send_file(control_file(zel::ControlPart::Postload));

    for (const std::string* f : {&hdrfile, &deletefile1, &deletefile2, &deletefile4})
        if (!f->empty()) ::unlink(f->c_str());

    if (handed_over) code = handed_over->code;
    // A run that found the job handed over sent nothing: the page counts
    // stay as the run that sent it left them.
    if (!qs.rid.empty() && !sent_earlier) {
        zel::set_page_count(qs.rid, printed_pages, "PP");
        if (qs.peer)
            for (int i = 1; i < qs.copies; ++i) zel::up_copy_count(qs.rid, qs.printer);
        if (has_ffe) zel::set_page_count(qs.rid, qs.pages, "PP");
        zel::close_pc();
    }

    if (code == kExitOk && !network_printer && !handed_over) code = kExitRemote;

    if (sock >= 0 && ::close(sock) != 0 && errno != EBADF) lpd_log(LpdMsg::cannot_close_connection, {num(errno)});
    sock = -1;

    int exit_code = code & 0xff;  // the internal failure -1 is 255
    std::string exit_file = env_text("EXIT_FILE");
    int err = exit_file.empty() ? ENOENT : write_exit_file(exit_file, exit_code);
    if (err != 0) zel::error_msg(SysMsg::cannot_write_exit_file_printer, qs.printer, err, 'n', qs.rid, " ");

    if (handed_over)
        zel::settle_handover_accounting(home, qs.rid, *handed_over);  // the record kept in the mark, once
    else if (code != kExitArgs && !home.empty())
        (void)zel::acct_log(home, acct_fields(code == kExitRemote ? 0 : exit_code));
    std::exit(exit_code);
}

// The remote side has acknowledged the whole job: the mark goes to disk
// before anything else, holding the exit code and the accounting record of
// the job, so that no later run or recovery sends it again or accounts it
// twice. A mark that cannot be written is logged and the job ends as before.
void hand_over() {
    zel::Handover h;
    h.code = network_printer ? kExitOk : kExitRemote;
    if (zel::accounting_enabled(home)) {
        const char* group = std::getenv("TVXRGROUP");
        h.acct_line = zel::acct_record(acct_fields(0), group != nullptr ? group : "unknown", std::time(nullptr));
    }
    if (int err = zel::write_handover(home, qs.rid, h); err != 0) {
        lpd_log(LpdMsg::cannot_write_hand_over_mark, {zel::handover_path(home, qs.rid), num(err)});
        return;
    }
    handed_over = std::move(h);
}

// ---------------------------------------------------------------------------
// Sending the composition: over the connection, or into the extra filter

void emit(const char* data, std::size_t len) {
    if (pipe_fd < 0) {
        send_to_remote(data, len);
        return;
    }
    trace("write_pipe");
    while (len > 0) {
        ssize_t n = ::write(pipe_fd, data, len);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n < 0 && errno == EPIPE && feeding_ffe) {
            // The ffe program ended without reading the rest: what it
            // made of the job is judged once it has been waited for.
            ffe_gone = true;
            return;
        }
        if (n <= 0) {
            check_signals();  // a filter that went away raised SIGPIPE
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(n < 0 ? errno : EIO)});
            die(kExitConnect);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void send_file(const std::string& path) {
    trace("send_file");
    if (path.empty()) return;
    zel::Fd fd(open_or_die(path));
    if (!fd) return;
    char buf[kRecSize];
    for (;;) {
        ssize_t n = read_some(fd.get(), buf, sizeof buf, path);
        if (n == 0) return;
        emit(buf, static_cast<std::size_t>(n));
    }
}

void send_form_feed() { emit("\f", 1); }

bool counts_pages() {
    if (pipe_fd >= 0) return true;  // into the extra filter every copy is counted
    return starts_with(qs.datatype, "simple") || starts_with(qs.datatype, "post-DSC") ||
           starts_with(qs.datatype, "igp-vgl") || starts_with(qs.datatype, "post-NR");
}

void send_spool_file(const std::string& path) {
    trace("send_spool_file");
    zel::Fd fd(open_or_die(path));
    std::size_t unit = std::max<std::size_t>(kRecSize, static_cast<std::size_t>(post_header_length));
    std::vector<char> buf(unit);
    const bool count = counts_pages();
    for (;;) {
        trace("read_spool_file");
        ssize_t n = read_some(fd.get(), buf.data(), buf.size(), path);
        if (n == 0) return;
        if (count) {
            int pages = zel::page_check(qs.rid, std::span<char>(buf.data(), static_cast<std::size_t>(n)), &tran,
                                        qs.lines_per_page, 1, qs.datatype);
            for (int i = 0; i < pages; ++i) {
                ++log_pages;
                ++printed_pages;
                zel::up_page_count(qs.rid, qs.printer);
            }
        }
        emit(buf.data(), static_cast<std::size_t>(n));
        log_characters += n;
    }
}

void send_if_any(zel::ControlPart part, long long size) {
    if (size != 0) send_file(control_file(part));
}

// The whole data file, in its order.
void send_composition() {
    const bool simple = starts_with(qs.datatype, "simple");
    const bool restarted = qs.restart > 1;
    const int requested = copies;
    if (sizes.preload != 0) send_file(control_file(zel::ControlPart::Preload));
    if (sizes.download != 0) send_file(download_file());
    if (banner_yn) send_file(qs.banner);

    bool first_part_sent = false;
    if (restarted && copies > 1 && !qs.peer) {
        // First pass: the copy that was under way, from the restart page on.
        zel::Fd probe(open_or_die(spoolname));
        printed_pages = pi.page;
        if (printed_pages == 0)
            zel::zero_page_count(qs.rid, qs.printer);
        else
            zel::set_page_count(qs.rid, printed_pages, "PP");
        send_if_any(zel::ControlPart::Precopy, sizes.precopy);
        if (post_header_length > 0) send_file(hdrfile);
        send_spool_file(spoolname);
        send_if_any(zel::ControlPart::Postcopy, sizes.postcopy);
        if (copybreak) send_form_feed();
        if (simple) {
            ++log_pages;
            zel::up_page_count(qs.rid, qs.printer);
        }
        --copies;
    }
    while (copies > 0) {
        bool precopy_sent = false;
        if (requested > 1) {
            printed_pages = 0;
            zel::zero_page_count(qs.rid, qs.printer);
        }
        if (restarted && requested > 1 && !qs.peer) {
            send_if_any(zel::ControlPart::Precopy, sizes.precopy);
            precopy_sent = true;
            send_file(deletefile1);
            first_part_sent = true;
            if (copies == 1) zel::up_copy_count(qs.rid, qs.printer);
        }
        if (!precopy_sent) send_if_any(zel::ControlPart::Precopy, sizes.precopy);
        if (post_header_length > 0 && !first_part_sent && restarted) send_file(hdrfile);
        send_spool_file(spoolname);
        send_if_any(zel::ControlPart::Postcopy, sizes.postcopy);
        if (copybreak && copies > 1) send_form_feed();
        if (simple) {
            ++log_pages;
            zel::up_page_count(qs.rid, qs.printer);
        }
        zel::up_copy_count(qs.rid, qs.printer);
        --copies;
    }
    if (final_ff) send_form_feed();
    if (sizes.postload != 0) send_file(control_file(zel::ControlPart::Postload));
}

// ---------------------------------------------------------------------------
// Preparation of the data

void restart_failed() {
    qs.restart = 1;
    pi = {};
}

void restart_routine() {
    trace("restart_routine");
    zel::PageIndexEntry e{};
    auto r = zel::read_page_index(qs.rid, static_cast<std::uint32_t>(qs.restart - 1), e);
    if (r == zel::IndexRead::ok && (e.page != qs.restart || e.offset < 0)) {
        errno = 0;
        r = zel::IndexRead::read_failed;
    }
    if (r != zel::IndexRead::ok) {
        SysMsg msg = r == zel::IndexRead::open_failed   ? SysMsg::cannot_open_page_index_printing
                     : r == zel::IndexRead::seek_failed ? SysMsg::cannot_position_page_index_printing
                                                        : SysMsg::no_page_index_record_restart;
        zel::error_msg(msg, qs.rid, errno, 'n', "", "");
        restart_failed();
        return;
    }
    printed_pages = qs.restart - 1;
    zel::set_page_count(qs.rid, printed_pages, "PP");
    qs.pages = printed_pages;
    pi = {printed_pages, e.offset};
}

void postscript_restart(int report_fd) {
    trace("postscript_restart");
    zel::PageIndexEntry head{}, page{};
    auto r = zel::read_restart_records(qs.rid, qs.restart, head, page);
    if (r != zel::IndexRead::ok) {
        zel::error_msg(r == zel::IndexRead::open_failed ? SysMsg::cannot_open_page_index_printing : SysMsg::page_index_unusable_restart, qs.rid, errno, 'n', "", "");
        restart_failed();
        return;
    }
    post_header_length = head.offset;
    if (post_header_length > 0) {
        hdrfile = home + "/tmp/" + qs.rid + ".hdr";
        zel::Fd out(create_temp(hdrfile));
        std::vector<char> buf(static_cast<std::size_t>(post_header_length));
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::pread(report_fd, buf.data() + got, buf.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                lpd_log(LpdMsg::cannot_read, {report_path, num(n < 0 ? errno : EIO)});
                die(kExitConnect);
            }
            got += static_cast<std::size_t>(n);
        }
        write_temp(out.get(), buf.data(), buf.size());
    }
    printed_pages = qs.restart - 1;
    zel::set_page_count(qs.rid, printed_pages, "PP");
    qs.pages = printed_pages;
    pi = {printed_pages, page.offset};
}

void find_restart(int report_fd) {
    if (qs.restart == 1) return;
    if (starts_with(qs.datatype, "post") || starts_with(qs.datatype, "igp-vgl"))
        postscript_restart(report_fd);
    else
        restart_routine();
}

// Where the copy data goes: a temporary file, converted or not, or the
// standard input of ffprint.
struct CopyTarget {
    int fd = -1;
    bool convert = false;
};

void copy_range(int in_fd, long long count, const CopyTarget& t) {
    char in[kRecSize];
    char out[2 * kRecSize + 1];
    while (count != 0) {
        std::size_t want = sizeof in;
        if (count > 0) want = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(want)));
        ssize_t n = read_some(in_fd, in, want, report_path);
        if (n == 0) return;
        if (count > 0) count -= n;
        if (t.convert) {
            std::size_t len = addlf(in, static_cast<std::size_t>(n), out);
            write_temp(t.fd, out, len);
        } else {
            write_temp(t.fd, in, static_cast<std::size_t>(n));
        }
    }
}

// Runs ffprint with `count` bytes of the report (-1: the rest) on its
// standard input and its output in `out_path`.
void run_ffprint(int in_fd, long long count, const std::string& out_path, const std::vector<std::string>& argv) {
    zel::Fd out(create_temp(out_path));
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(errno)});
        die(kExitConnect);
    }
    zel::Fd rd(p[0]), wr(p[1]);
    zel::SpawnOptions so;
    so.stdin_fd = rd.get();
    so.stdout_fd = out.get();
    so.stderr_fd = 2;
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    rd.reset();
    out.reset();
    if (pid > 0) {
        // While the ffe program is fed, its end shows as EPIPE on the write,
        // not as SIGPIPE, which would end the job as a broken connection.
        struct sigaction ign {}, old_pipe {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        ::sigaction(SIGPIPE, &ign, &old_pipe);
        pipe_fd = wr.get();
        feeding_ffe = true;
        ffe_gone = false;
        char buf[kRecSize];
        while (count != 0 && !ffe_gone) {
            std::size_t want = sizeof buf;
            if (count > 0) want = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(want)));
            ssize_t n = read_some(in_fd, buf, want, report_path);
            if (n == 0) break;
            if (count > 0) count -= n;
            emit(buf, static_cast<std::size_t>(n));
        }
        pipe_fd = -1;
        feeding_ffe = false;
        wr.reset();
        zel::wait_child(pid);
        ::sigaction(SIGPIPE, &old_pipe, nullptr);
        if (ffe_gone) {
            // A program that stopped reading made nothing of the job, or
            // only part of it: neither may be sent as the job.
            struct stat st {};
            if (::stat(out_path.c_str(), &st) == 0 && st.st_size == 0) {
                lpd_log(LpdMsg::ffe_file_gave_no_output, {env_text("FFEFILE").substr(0, 14), qs.rid});
                die(kExitInternal);
            }
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(EPIPE)});
            die(kExitConnect);
        }
    }
}

// Positions the report for the part after the restart point (one copy), or
// fills the first-part file with what comes before it (several copies).
void split_at_restart(int report_fd, const std::string& first_part, bool convert,
                     const std::vector<std::string>* through_ffprint) {
    if (qs.restart > 1 && qs.copies > 1) {
        deletefile1 = first_part;
        if (through_ffprint != nullptr) {
            run_ffprint(report_fd, pi.offset, first_part, *through_ffprint);
        } else {
            zel::Fd out(create_temp(first_part));
            copy_range(report_fd, pi.offset, {out.get(), convert});
        }
        zel::set_page_count(qs.rid, qs.restart - 1, "PP");
    } else if (qs.restart > 1) {
        if (::lseek(report_fd, pi.offset, SEEK_SET) == -1) {
            zel::error_msg(SysMsg::cannot_position_data_restart, qs.rid, errno, 'n', "", "");
            restart_failed();
        }
        zel::set_page_count(qs.rid, pi.page, "PP");
    }
}

void convert_lf(bool convert) {
    trace("convert_lf");
    zel::Fd report(open_or_die(report_path));
    find_restart(report.get());
    split_at_restart(report.get(), home + "/tmp/" + qs.rid + ".1st", convert, nullptr);
    deletefile2 = home + "/tmp/" + qs.rid;
    zel::Fd out(create_temp(deletefile2));
    copy_range(report.get(), -1, {out.get(), convert});
    spoolname = deletefile2;
}

void ffe_process() {
    trace("ffe_process");
    std::string ffe = env_text("FFEFILE").substr(0, 14);
    std::string ffe_path = home + "/ffe/" + ffe;
    if (!zel::valid_name(ffe, 14)) {
        // A name that would leave the ffe directory is never handed on.
        lpd_log(LpdMsg::cannot_open, {ffe_path, num(EINVAL)});
        die(kExitConnect);
    }
    std::vector<std::string> argv{home + "/bin/ffprint", "-f", ffe_path};
    if (auto ext = zel::get_ffe_ext(); ext && !ext->empty()) {
        std::string opts = ext->substr(0, 30);
        std::size_t i = 0;
        while (i < opts.size()) {
            std::size_t j = opts.find_first_of(" \t", i);
            if (j == std::string::npos) j = opts.size();
            if (j > i) argv.push_back(opts.substr(i, j - i));
            i = j + 1;
        }
    }
    zel::Fd report(open_or_die(report_path));
    find_restart(report.get());
    split_at_restart(report.get(), home + "/tmp/" + qs.rid + ".1st", false, &argv);
    deletefile2 = home + "/tmp/" + qs.rid;
    run_ffprint(report.get(), -1, deletefile2, argv);
    spoolname = deletefile2;
    struct stat st {};
    if (::stat(spoolname.c_str(), &st) != 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_find_size, {spoolname, num(err)});
        die(kExitInternal);
    }
    if (st.st_size == 0) {
        lpd_log(LpdMsg::ffe_file_gave_no_output, {ffe, qs.rid});
        die(kExitInternal);
    }
}

void get_spool_size() {
    trace("get_spool_size");
    long long s = size_or_die(spoolname);
    long long f = 0;
    const bool restarted = qs.restart > 1;
    if (restarted && copies > 1 && !qs.peer) f = size_or_die(deletefile1);
    if (!qs.peer) {
        s = restarted && copies > 1 ? (s + f) * copies - f : s * copies;
        sizes.download = size_or_zero(download_file());
        sizes.preload = size_or_zero(control_file(zel::ControlPart::Preload));
        sizes.postload = size_or_zero(control_file(zel::ControlPart::Postload));
        sizes.precopy = size_or_zero(control_file(zel::ControlPart::Precopy));
        sizes.postcopy = size_or_zero(control_file(zel::ControlPart::Postcopy));
    }
    postload_size = sizes.postload;
    if (banner_yn) sizes.banner = size_or_zero(qs.banner);
    long long size = s + sizes.download + sizes.preload + sizes.postload + sizes.banner + post_header_length;
    if (final_ff) size += 1;
    if (copybreak && !qs.peer) size += copies - 1;
    size += copies * sizes.precopy + copies * sizes.postcopy;
    qs.data_size = size;
}

// The extra filter takes the whole composition; its output is the data file.
void filter2_processing() {
    trace("filter2_processing");
    deletefile4 = home + "/tmp/" + qs.rid + std::to_string(::getpid());
    zel::Fd out(create_temp(deletefile4));
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(errno)});
        die(kExitConnect);
    }
    zel::Fd rd(p[0]), wr(p[1]);
    zel::SpawnOptions so;
    so.stdin_fd = rd.get();
    so.stdout_fd = out.get();
    so.stderr_fd = 2;
    std::vector<std::string> argv = filter2;
    if (argv[0].find('/') == std::string::npos) {
        // A bare program name is looked for along PATH.
        std::string path_list = env_text("PATH");
        const char* found = nullptr;
        std::size_t i = 0;
        while (i <= path_list.size() && found == nullptr) {
            std::size_t j = path_list.find(':', i);
            if (j == std::string::npos) j = path_list.size();
            std::string dir = path_list.substr(i, j - i);
            if (!dir.empty()) found = zel::pathfind(dir.c_str(), argv[0].c_str());
            i = j + 1;
        }
        if (found != nullptr) argv[0] = found;
    }
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    rd.reset();
    out.reset();
    if (pid < 0) {
        lpd_log(LpdMsg::cannot_open, {filter2[0], num(errno)});
        die(kExitConnect);
    }
    const int saved_copies = copies;
    pipe_fd = wr.get();
    send_composition();
    pipe_fd = -1;
    wr.reset();
    zel::wait_child(pid);
    copies = saved_copies;
    qs.data_size = size_or_die(deletefile4);
}

void send_filter2_file() {
    trace("send_filter2_file");
    zel::Fd fd(open_or_die(deletefile4));
    char buf[kRecSize];
    for (;;) {
        ssize_t n = read_some(fd.get(), buf, sizeof buf, deletefile4);
        if (n == 0) return;
        send_to_remote(buf, static_cast<std::size_t>(n));
    }
}

// The value of a key line ("KEY value") of a request record, only at the
// start of a line; nullopt when the key is missing or its line is not ended.
std::optional<std::string> record_value(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    for (;;) {
        if (text.substr(at, key.size()) == key) {
            std::size_t nl = text.find('\n', at);
            if (nl == std::string_view::npos) return std::nullopt;
            return std::string(text.substr(at + key.size(), nl - at - key.size()));
        }
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
}

std::string read_head(const std::string& path) {
    int fd = zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_open, {path, num(err)});
        die(kExitConnect);
    }
    zel::Fd owner(fd);
    // The configuration and the queue file are rewritten in place by the
    // scheduler: read under the shared read lock its lockf excludes.
    char buf[300];
    ssize_t n = zel::lock_for_read(fd) == 0 ? zel::retry_eintr([&] { return ::read(fd, buf, sizeof buf); }) : -1;
    if (n < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_read, {path, num(err)});
        die(kExitConnect);
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

void get_queue_data() {
    trace("get_queue_data");
    std::string cfg = read_head(home + "/printers/" + qs.printer + "/configuration");
    qs.purge = starts_yes(std::getenv("PURGE"));
    auto mode = record_value(cfg, "Mode: ");
    if (!mode) return;
    netprint_printer = starts_with(*mode, "netprint");
    qs.peer = starts_with(*mode, "Tovrix");
    if (!qs.peer) return;

    std::string req = read_head(home + "/queues/" + qs.rid);
    qs.priority = "20";
    if (auto pr = record_value(req, "PR ")) {
        std::size_t b = pr->find_first_not_of(' ');
        qs.priority = b == std::string::npos ? "" : pr->substr(b, 2);
    }
    if (auto pc = record_value(req, "PC ")) {
        qs.req_pcntl = pc->substr(0, 14);
        if (qs.req_pcntl == qs.printer) qs.req_pcntl.clear();
    }
}

void read_lpd_timeout() {
    zel::LpdTimeout t = zel::const_lpdtimeout(home);
    timeout_s = t.seconds;
    if (t.missing) lpd_log(LpdMsg::constants_lpdtimeout_unreadable_empty_seconds, {});
    if (t.raised) lpd_log(LpdMsg::lpd_time_out_below_seconds, {});
    retry_times = timeout_s / 5;
}

void read_cps() {
    const char* term = std::getenv("TERM");
    int err = 0;
    if (term == nullptr || ::setupterm(const_cast<char*>(term), 1, &err) != 0) {
        zel::error_msg(SysMsg::terminal_type_unknown_terminfo_no, term != nullptr ? term : "", err, 'n', "", "");
        return;
    }
    devcps = ::tigetnum(const_cast<char*>("cps"));
    ::del_curterm(cur_term);
}

// The back-end is run by a printer's interface script with the filter
// argument list; by hand it only shows this.
constexpr const char* kUsage =
    "usage: zellpdcli delay user printer home lines-per-page number restart request form control banner lf title copies\n"
    "The remote spooler (LPD) back-end: a printer's interface script runs it for each job.\n";

[[noreturn]] void too_few_arguments(int argc, char** argv) {
    std::fputs(kUsage, stderr);
    std::string printer = argc > 3 ? argv[3] : "Unknown";
    zel::error_msg(SysMsg::back_end_printer_started_arguments, printer, argc - 1, 'n', "Unknown", "Unknown");
    for (int i = 0; i < argc; ++i) zel::debug1("zellpdcli", argv[i], i, 0);
    die(kExitArgs);
}

int to_int(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
    if (zel::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zellpdcli", argv[1], kUsage);
    ::umask(0);
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP}) ::sigaction(sig, &ign, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGIO, SIGUSR1, SIGUSR2})
        install(sig, on_end);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE}) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        ::sigaction(sig, &sa, nullptr);
    }
    std::string exit_file = env_text("EXIT_FILE");
    if (exit_file.size() < sizeof exit_path) std::memcpy(exit_path, exit_file.c_str(), exit_file.size() + 1);
    time_in = std::time(nullptr);

    if (argc > 4) home = cut(argv[4], 99);
    if (!home.empty()) ::setenv("LPHOME", home.c_str(), 1);  // the library's paths follow it
    if (argc < 15) too_few_arguments(argc, argv);
    if (std::string why; !zel::home_tree_exists(home, why)) {
        std::fprintf(stderr, "zellpdcli: no spooler home tree at %s (%s)\n", home.c_str(), why.c_str());
        die(kExitArgs);
    }

    (void)::setuid(::getuid());
    qs.printer = cut(argv[3], 16);
    qs.host_user = cut(argv[2], 49);
    {
        std::string_view hu = argv[2];
        std::size_t bang = hu.find('!');
        qs.user = cut(bang == std::string_view::npos ? hu : hu.substr(bang + 1), 20);
    }
    qs.lines_per_page = to_int(argv[5]);
    qs.restart = std::max(1, to_int(argv[7]));
    qs.rid = cut(argv[8], 7);
    qs.form = cut(argv[9], 14);
    qs.pcntl = cut(argv[10], 19);
    qs.banner = cut(argv[11], 99);
    qs.lf_flag = argv[12][0] == 'y' || argv[12][0] == 'Y' ? 'y' : 'n';
    std::string title = cut(argv[13], 93);
    qs.copies = std::max(1, to_int(argv[14]));
    qs.job_number = qs.rid.size() >= 3 ? qs.rid.substr(qs.rid.size() - 3) : qs.rid;
    ::setenv("USER", qs.user.c_str(), 1);

    if (argc > 15) {
        title_first = argv[15][0] == 'T';
        if (argv[15][0] == 'd') {
            trace_fd = ::open((home + "/tmp/lpddebug").c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
            trace("main");
        }
    }
    std::string digits = qs.rid.size() >= 4 ? qs.rid.substr(qs.rid.size() - 4) : qs.rid;
    qs.job_name = title_first ? title + "-" + digits : digits + "-" + title;

    // The request id and the printer become paths: only sound names pass.
    report_path = home + "/reports/" + qs.rid;
    if (!zel::valid_rid(qs.rid)) {
        lpd_log(LpdMsg::cannot_open, {report_path, num(EINVAL)});
        die(kExitConnect);
    }
    if (!zel::valid_name(qs.printer, 16)) {
        lpd_log(LpdMsg::cannot_open, {home + "/printers/" + qs.printer, num(EINVAL)});
        die(kExitConnect);
    }
    // A job handed over by an earlier run is never sent again.
    if (auto mark = zel::read_handover(home, qs.rid)) {
        lpd_log(LpdMsg::request_handed_over_before, {qs.rid, qs.printer});
        handed_over = std::move(mark);
        sent_earlier = true;
        die(handed_over->code);
    }

    if (const char* f2 = std::getenv("FILTER2"); f2 != nullptr && std::string_view(f2) != "none") {
        std::string text = cut(f2, 255);
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t j = text.find_first_of(" \t", i);
            if (j == std::string::npos) j = text.size();
            if (j > i) filter2.push_back(text.substr(i, j - i));
            i = j + 1;
        }
    }
    qs.option_list = cut(env_text("OPTION_LIST"), 96);
    if (starts_yes(std::getenv("BANNER"))) {
        struct stat st {};
        if (::stat(qs.banner.c_str(), &st) == 0)
            banner_yn = true;
        else
            lpd_log(LpdMsg::banner_file_not_found_no, {qs.banner});
    }
    raw_mode = starts_yes(std::getenv("RAW"));
    qs.datatype = std::getenv("DATATYPE") != nullptr ? cut(env_text("DATATYPE"), 19) : "simple";

    if (!starts_with(qs.datatype, "simple") && !starts_with(qs.datatype, "igp-vgl") &&
        !starts_with(qs.datatype, "post-DSC"))
        qs.restart = 1;
    if (starts_with(qs.datatype, "post") || starts_with(qs.datatype, "graphics") ||
        starts_with(qs.datatype, "igp-vgl"))
        qs.lf_flag = 'n';

    zel::AttachInfo attach = zel::chkattach(qs.printer, tran, home);
    qs.alert = attach.alert_device;
    qs.attached_user = attach.user;

    const char* device = std::getenv("DEVICE");
    if (device == nullptr) {
        lpd_log(LpdMsg::request_device_not_set, {qs.rid});
        die(kExitConnect);
    }
    {
        std::string_view d = device;
        std::size_t bang = d.find('!');
        qs.remote_host = cut(d.substr(0, bang), 32);
        qs.remote_queue = bang == std::string_view::npos ? "" : cut(d.substr(bang + 1), 32);
        if (qs.remote_queue.empty()) {
            qs.remote_queue = qs.remote_host;
            network_printer = true;
        }
    }

    const char* fb = std::getenv("FILEBREAK");
    if (fb == nullptr || fb[0] == 'y' || fb[0] == 'Y') {
        final_ff = true;
    } else if (fb[0] == 's' || fb[0] == 'S') {
        // A form feed only when the data does not end with one.
        final_ff = true;
        int fd = ::open(report_path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        char last = 0;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
            last == '\f')
            final_ff = false;
        if (fd >= 0) ::close(fd);
    }
    const char* cb = std::getenv("COPYBREAK");
    copybreak = cb == nullptr || cb[0] == 'y' || cb[0] == 'Y';

    qs.pages = std::getenv("PT") != nullptr ? to_int(std::getenv("PT")) : 0;
    pi = {};

    get_queue_data();
    read_lpd_timeout();

    struct utsname un {};
    qs.local_host = ::uname(&un) == 0 ? cut(un.nodename, 31) : "Unknown";
    read_cps();

    lpd_log(LpdMsg::request_sending_host_queue, {qs.rid, qs.printer, qs.remote_host, qs.remote_queue});

    copies = qs.peer ? 1 : qs.copies;
    spoolname = report_path;

    has_ffe = !env_text("FFEFILE").empty();  // an empty name names no ffe file
    if (has_ffe) {
        raw_mode = true;
        qs.datatype = "graphics";
        ffe_process();
    } else if ((starts_with(qs.datatype, "post") && !starts_with(qs.datatype, "post-DSC")) ||
               starts_with(qs.datatype, "graphics")) {
        qs.lf_flag = 'n';
        qs.restart = 1;
        raw_mode = true;
    } else if (!qs.peer) {
        if (qs.lf_flag == 'y')
            convert_lf(true);
        else if (qs.restart > 1)
            convert_lf(false);
    }

    get_spool_size();
    if (!filter2.empty()) filter2_processing();

    build_cntl_file();
    establish_session();
    ask_for_remote_printer();
    tell_remote_size();

    if (!filter2.empty())
        send_filter2_file();
    else
        send_composition();

    send_ack();
    if (receive_ack() != 0) {
        lpd_log(LpdMsg::host_did_not_accept_data, {qs.remote_host, qs.rid});
        die(kExitConnect);
    }
    send_cntl_hdr();
    send_cntl_file();
    hand_over();
    lpd_log(LpdMsg::request_accepted_host_queue, {qs.rid, qs.printer, qs.remote_host, qs.remote_queue});
    die(kExitOk);
}
