// A connection process of the LPD server: the command line, the queue-state
// reply (the outside lister lpstat run by argument vector), and the
// receive-job exchange with its spool files and the submission with zellp.
//
// Receive job, the states of one job: nothing received -> data files and/or
// the control file received -> complete (the control file and every data
// file it names are in) -> submitted -> the next job, or the client's close.
// The control file is collected whole (bounded) and parsed once; the right
// S_DEST is checked once, when it is in. A job is acknowledged at its last
// file only after every zellp run for it queued its request, or when all its
// data files are empty (nothing to print: nothing is queued, and the log
// says so; an empty file beside others is not handed to zellp). Further jobs
// may follow on the same connection (a client sends one job per file that
// way), each with its own job number, sent as soon as the last one is
// acknowledged: a client whose next line has not begun kNextJobGrace after
// that acknowledgement is done, and the server closes the connection then,
// whether or not the client closes first (a client that waits for the
// server's close would otherwise hold its place to the time-out). A job is
// queued once however often the client sends it: whether a run of zellp
// queued is judged by the queue (the id it told and its queue file), and a
// copy sent again finds the requests of an earlier copy through the job's
// note (zellpdonce.h) and is acknowledged without them being queued again.
// The abort subcommand, a refusal, the client's close before the job is complete, a time-out and SIGTERM discard
// the job: its spool files (names of the server's choosing under tmp) are
// removed and nothing is submitted; after an abort the client may send the
// job anew.
//
// The queue: a job is taken only for a printer or class that exists and
// accepts requests, judged at the receive-job command and again just before
// zellp runs (the queue may go, or begin to refuse, while the files come).
// Otherwise the client gets the negative acknowledgement. zellp runs with
// DONETHAT set, so a destination that it still finds refused is answered by
// its exit, never handed to the host's own lp command.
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
//
// Identity: the control file's words are claims, judged against the
// connection. The host (the H line, else the file name's) and the control
// file name's host must be proved by the peer's address; a peer from this
// host's own addresses is a local caller, whose user (P, or the J line's
// SAPUSER, whole: a longer name than the RFC's 31 characters is refused,
// never cut) must be one the kernel's owner of its socket may claim, and
// whose job is this host's. A peer of another host keeps its proved host name, and
// its user is always mapped through the remote users table (by secure() for
// the right, by zellp for the request's owner): never root or a local user
// by its name alone.
#include "zellpdser.h"

#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zellpdjob.h"
#include "zellpdonce.h"
#include "zelpeer.h"
#include "zelnames.h"
#include "zeloptwords.h"
#include "zelprtconf.h"
#include "zelsecurity.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zellpd {

volatile sig_atomic_t g_conn_signal = 0;
void (*g_connection_end)(int code) = std::_Exit;

Settings& settings() {
    static Settings s;
    return s;
}

std::string spool_prefix(pid_t pid) { return "lpd" + std::to_string(pid) + "."; }

void trace(std::string_view text) {
    if (settings().trace_fd < 0) return;
    std::string line(text);
    if (::write(settings().trace_fd, line.data(), line.size()) < 0) return;
}

namespace lpd = zel::lpd;

namespace {

const char kAck = '\0';
const char kNack = '\x01';
// A queue-state reply holds at most this many bytes, and the lister's output
// is read up to kListerMax.
constexpr std::size_t kReplyMax = 2000;
constexpr std::size_t kListerMax = 4 * 1024 * 1024;
// The slowest rate a file may arrive at, in bytes a second, beyond the
// time-out itself.
constexpr std::uint64_t kMinRate = 1024;
// The time-outs a connection may spend in all waiting for its command and
// subcommand lines (and the idle time before them); its files add their
// counts at kMinRate. A client that sends a line now and then, each within
// the time-out, is cut once these are spent.
constexpr int kTalkTimeouts = 2;
// After a job's last acknowledgement: how long the client has to begin
// another job on the connection before the server closes it.
constexpr std::chrono::milliseconds kNextJobGrace{2000};
// Without a time-out: how long a job's note is waited for while an earlier
// copy's zellp holds it.
constexpr int kNoteWaitNoTimeout = 300;
// zellp's defaults from the environment of the user who runs it.
constexpr const char* kUserDefaults[] = {"LPDEST",   "PRNTCNTL",  "WHEN",      "DATATYPE", "TVXARCHIVE",
                                         "FILEBREAK", "COPYBREAK", "TVXOREPL", "SILENT"};

struct Job {
    std::string number;  // three digits, from the first file name
    std::string host;    // the sending host, from the first file name
    bool have_control = false;
    std::string control;  // the control file's bytes
    lpd::ControlFile cf;
    std::string user;     // the identity the right was granted to
    std::string cf_host;  // the proved host: this host's name for a local caller
    std::vector<lpd::Spooled> files;

    bool named(const std::string& name) const {
        for (const auto& r : cf.files)
            if (r.name == name) return true;
        return false;
    }
    bool received(const std::string& name) const {
        for (const auto& f : files)
            if (f.name == name) return true;
        return false;
    }
    bool complete() const {
        if (!have_control || files.empty()) return false;
        for (const auto& r : cf.files)
            if (!received(r.name)) return false;
        return true;
    }
};

// Whether a queue takes new jobs, judged as zellp judges a destination: a
// class (a regular file classes/<q>) by its state line, else a printer (a
// directory printers/<q>) by the Status key of its configuration. A printer
// whose configuration has no Status line is left to zellp, which takes it.
enum class QueueVerdict { Accepting, Unknown, Rejecting, Unreadable };
struct QueueState {
    QueueVerdict verdict;
    std::string why;  // Unreadable: what the reader said
};

QueueState judge_queue(const std::string& home, const std::string& queue) {
    if (!zel::valid_name(queue, std::min(zel::kClassNameMax, zel::kPrinterNameMax))) return {QueueVerdict::Unknown, {}};
    struct stat st{};
    if (::stat(zel::class_path(home, queue).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        zel::ClassFile cls;
        if (zel::FileError e = zel::read_class(home, queue, cls)) return {QueueVerdict::Unreadable, e.what};
        return {cls.accept ? QueueVerdict::Accepting : QueueVerdict::Rejecting, {}};
    }
    if (zel::is_reserved_printer_dir(queue) || ::stat((home + "/printers/" + queue).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return {QueueVerdict::Unknown, {}};
    zel::PrinterConfig cfg;
    if (zel::FileError e = zel::read_prt_config(home, queue, cfg)) return {QueueVerdict::Unreadable, e.what};
    auto accepts = zel::accept_reject_word(cfg[zel::PrtKey::Status]);
    if (cfg.present[static_cast<std::size_t>(zel::PrtKey::Status)] && accepts && !*accepts)
        return {QueueVerdict::Rejecting, {}};
    return {QueueVerdict::Accepting, {}};
}

// A new file of this process under tmp (spool_prefix), open for writing;
// `path` gets its name.
zel::Fd new_tmp_file(std::string& path) {
    path = settings().home + "/tmp/" + spool_prefix(::getpid()) + "XXXXXX";
    return zel::Fd(::mkostemp(path.data(), O_CLOEXEC));
}

// Holds back the signals that end a connection process for its life: their
// handlers run once it ends. SIGKILL cannot be held back.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kConnEndSignals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &before_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

// The size of a spool file; -1 when it cannot be examined.
long long spool_size(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

using Clock = std::chrono::steady_clock;

class Conn {
public:
    Conn(int sock, const PeerInfo& peer)
        : sock_(sock), peer_(peer), started_(Clock::now()),
          life_end_(started_ + std::chrono::seconds(kTalkTimeouts * settings().timeout)) {}

    [[noreturn]] void serve();

private:
    int sock_;
    PeerInfo peer_;
    std::string pending_;  // bytes received past what was taken
    Clock::time_point deadline_;  // of the step under way
    Clock::time_point started_;   // the connection's
    // The end of the connection's life: kTalkTimeouts time-outs after its
    // start, later by each file's count (its zero byte included) at kMinRate
    // and by the time zellp and the lister took.
    Clock::time_point life_end_;
    // A file under way: its bytes (its zero byte included) still to come, the
    // end of the rate window and what the window must bring.
    bool in_file_ = false;
    std::uint64_t file_left_ = 0;
    Clock::time_point window_end_;
    std::uint64_t window_owed_ = 0;
    std::uint64_t window_got_ = 0;
    std::string queue_;
    Job job_;
    bool job_answered_ = false;  // a whole job was just acknowledged

    [[noreturn]] void die(int code);
    void discard();
    // The values of log lines, never empty: what is not known yet (no file
    // name has come) is said so, the host then by the peer's address.
    std::string peer_word() const;
    std::string job_word() const;
    std::string host_word() const;
    std::string job_name_word() const;
    void begin_step(std::uint64_t bytes);
    void begin_file(std::uint64_t count);
    void next_window(Clock::time_point now);
    void check_bounds(Clock::time_point now);
    void wait_for(short events);
    bool next_job_begins();
    bool fill();  // false at the peer's close
    std::optional<std::string> line();
    void send_byte(char b);
    void send_text(std::string_view text);
    std::string receive_exact(std::uint64_t count);
    void receive_to(int fd, std::uint64_t count);
    char receive_byte();

    // QueuedBefore: every request of the job was queued by an earlier copy.
    enum class Submitted { Queued, QueuedBefore, NothingToPrint, Refused };

    void queue_state(std::string_view operand);
    bool queue_takes_jobs();
    void receive_job(std::string_view operand);
    void control_file(std::string_view text);
    bool proved_identity(std::string_view file_host, std::string& host, const std::string& user);
    void data_file(std::string_view text);
    Submitted submit();
    void finish_file();
};

std::string Conn::peer_word() const {
    auto peer = zel::peer_address(sock_);
    return peer ? peer->text() : lpd_text(LpdMsg::unknown_value, {});
}

std::string Conn::job_word() const {
    return job_.number.empty() ? lpd_text(LpdMsg::unknown_value, {}) : job_.number;
}

std::string Conn::host_word() const { return job_.host.empty() ? peer_word() : job_.host; }

// A job without a J line is named by its number, as zellp titles it.
std::string Conn::job_name_word() const { return job_.cf.job_name.empty() ? job_word() : job_.cf.job_name; }

void Conn::discard() {
    for (const auto& f : job_.files) ::unlink(f.path.c_str());
    job_ = Job{};
}

void Conn::die(int code) {
    discard();
    ::close(sock_);
    if (code != -1) lpd_log(LpdMsg::lpd_connection_ended_code, {std::to_string(code)});
    g_connection_end(code);
    std::_Exit(code);
}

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

// Queue state: the outside lister's output for the queue (and the RFC 1179
// list of users or job numbers). Its words go to it as separate arguments;
// one that could pass for an option is not passed, and the reply is then
// "no entries\n". A queue that is neither a printer nor a class here is
// answered so, the lister not run. The reply holds at most kReplyMax bytes
// and ends on a whole line of the lister's: the lines that do not fit are
// counted in a last line of their own (fit_queue_state). A lister that does
// not end well (cannot start, exits non-zero, is killed or overruns the
// time-out), or an output that cannot be kept or read, is a failed listing:
// the reply is the line that says so (logged too), never "no entries".
void Conn::queue_state(std::string_view operand) {
    trace("\nqueue_state");
    std::vector<std::string> argv{settings().home + "/bin/lpstat", "-o"};
    bool ok = true;
    std::size_t at = 0;
    while (at < operand.size()) {
        std::size_t b = operand.find_first_not_of(" \t", at);
        if (b == std::string_view::npos) break;
        std::size_t e = operand.find_first_of(" \t", b);
        std::string word(operand.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        at = e == std::string_view::npos ? operand.size() : e;
        if (word[0] == '-' || zel::has_control(word)) ok = false;
        argv.push_back(word);
    }
    const std::string queue = argv.size() < 3 ? std::string() : argv[2];
    if (judge_queue(settings().home, queue).verdict == QueueVerdict::Unknown) {
        send_text(lpd_text(LpdMsg::queue_state_no_such_queue, {queue}) + "\n");
        return;
    }
    std::string reply = "no entries\n";
    if (ok) {
        // Why the listing failed, when it did: the reply is then a line that
        // says so, never a queue without entries.
        std::string failed;
        auto error = [](int err) { return "error " + std::to_string(err); };
        std::string path;
        zel::Fd out = new_tmp_file(path);
        if (!out) {
            const int err = errno;
            lpd_log(LpdMsg::cannot_open, {path, std::to_string(err)});
            failed = error(err);
        } else {
            zel::SpawnOptions opts;
            opts.stdout_fd = out.get();
            pid_t pid = zel::spawn(argv, settings().base_env, opts);
            if (pid <= 0) failed = error(errno);
            // The lister is an outside program: it gets the receive time-out
            // to finish, then is killed, and the listing has failed.
            using clock = std::chrono::steady_clock;
            const int timeout = settings().timeout;
            const auto listing = clock::now();
            auto deadline = listing + std::chrono::seconds(timeout);
            while (pid > 0) {
                int status;
                pid_t got = ::waitpid(pid, &status, WNOHANG);
                if (got == pid) {
                    if (WIFSIGNALED(status)) failed = "signal " + std::to_string(WTERMSIG(status));
                    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        failed = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                    break;
                }
                if (got < 0 && errno != EINTR) {
                    failed = error(errno);
                    break;
                }
                if (g_conn_signal || (timeout > 0 && clock::now() > deadline)) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    if (g_conn_signal) {
                        ::unlink(path.c_str());
                        die(g_conn_signal);
                    }
                    failed = "killed after " + std::to_string(timeout) + " seconds";
                    break;
                }
                ::usleep(5000);
            }
            life_end_ += clock::now() - listing;
            // The whole listing is read (up to kListerMax bytes, far more
            // than the longest request table lists), so that the rows left
            // out can be counted.
            std::string text;
            char buf[64 * 1024];
            ssize_t n = 0;
            while (failed.empty() && text.size() < kListerMax &&
                   (n = ::pread(out.get(), buf, std::min(sizeof buf, kListerMax - text.size()),
                                static_cast<off_t>(text.size()))) > 0)
                text.append(buf, static_cast<std::size_t>(n));
            if (n < 0) {
                const int err = errno;
                lpd_log(LpdMsg::cannot_read, {path, std::to_string(err)});
                failed = error(err);
            } else if (failed.empty() && !text.empty()) {
                reply = lpd::fit_queue_state(text, kReplyMax, [](std::size_t left_out) {
                    return lpd_text(LpdMsg::queue_state_more_not_shown,
                                    {std::to_string(left_out), std::to_string(kReplyMax)});
                });
            }
            ::unlink(path.c_str());
        }
        if (!failed.empty()) {
            lpd_log(LpdMsg::queue_state_listing_failed, {queue, failed});
            reply = lpd_text(LpdMsg::queue_state_listing_failed, {queue, failed}) + "\n";
        }
    }
    send_text(reply);
}

// True when the job's queue exists and accepts requests; otherwise the
// refusal is logged with the queue and the peer's address.
bool Conn::queue_takes_jobs() {
    QueueState q = judge_queue(settings().home, queue_);
    if (q.verdict == QueueVerdict::Accepting) return true;
    if (q.verdict == QueueVerdict::Unknown) {
        lpd_log(LpdMsg::queue_neither_printer_nor_class, {queue_});
        return false;
    }
    auto peer = zel::peer_address(sock_);
    std::string from = peer ? peer->text() : "?";
    if (q.verdict == QueueVerdict::Rejecting) lpd_log(LpdMsg::queue_does_not_accept_job_refused, {queue_, from});
    else lpd_log(LpdMsg::queue_cannot_be_read_job_refused, {queue_, q.why, from});
    return false;
}

// Runs zellp once per data file that holds bytes, with the job's identity in
// its environment alone. Refused: the queue no longer takes jobs (nothing
// runs), or a run did not queue its request.
Conn::Submitted Conn::submit() {
    trace("\ncall_tovrix");
    if (!queue_takes_jobs()) {
        discard();
        return Submitted::Refused;
    }
    // A file of no bytes has nothing to print: zellp would queue nothing for
    // it and still end well, so it is not handed over at all.
    std::vector<std::string> empty;
    for (const auto& f : job_.files)
        if (spool_size(f.path) == 0) empty.push_back(f.path);
    if (empty.size() == job_.files.size()) {
        lpd_log_fit(LpdMsg::job_nothing_to_print_not_queued, {job_name_word(), job_.user, job_.cf_host, queue_}, 3);
        discard();
        return Submitted::NothingToPrint;
    }
    // zellp acts for the job's user: its own secure() maps a user of another
    // host (the guest identity when unmapped) and it judges every option by
    // that user's rights, as for a local zellp of the user. Nothing says the
    // rights were checked already: the server's check of S_DEST and of the
    // option words only refuses early what zellp would refuse.
    zel::Env env = settings().base_env;
    zel::env_set(env, "TVXRUSER", job_.user);
    zel::env_set(env, "TVXRHOST", job_.cf_host);
    zel::env_set(env, "TVXCALLER", "zellpdser");
    zel::env_unset(env, "TVXSECURED");
    // The defaults zellp takes from its environment are the submitting
    // user's own; an LPD job's options come from its control file alone,
    // never from whoever started the daemon.
    for (const char* name : kUserDefaults) zel::env_unset(env, name);
    // zellp hands a destination it finds unknown or refusing to the host's
    // own lp unless DONETHAT is set: a job of this server never goes there.
    zel::env_set(env, "DONETHAT", "y");
    std::vector<std::vector<std::string>> runs;
    for (auto& args : lpd::submission_args(queue_, job_.number, job_.cf, job_.files))
        if (std::find(empty.begin(), empty.end(), args.back()) == empty.end()) runs.push_back(std::move(args));
    // The job's note (zellpdonce.h): the runs an earlier copy of this job
    // queued are not run again. Its lock is waited for while a zellp of
    // such a copy still runs (its connection ended meanwhile).
    PeerJobNote note;
    JobDigest digest;
    digest.add(job_.control);
    std::vector<const lpd::Spooled*> by_name;
    for (const auto& f : job_.files) by_name.push_back(&f);
    std::sort(by_name.begin(), by_name.end(), [](auto* a, auto* b) { return a->name < b->name; });
    bool noted = true;
    for (const auto* f : by_name) noted = digest.add_file(f->name, f->path) && noted;
    int note_err = noted ? 0 : errno;
    const int wait = settings().timeout > 0 ? settings().timeout : kNoteWaitNoTimeout;
    auto opened = noted ? note.open(settings().home, job_.number, job_.host, digest.value,
                                    Clock::now() + std::chrono::seconds(wait), note_err)
                        : PeerJobNote::Open::Unusable;
    if (opened == PeerJobNote::Open::Busy) {
        lpd_log(LpdMsg::job_earlier_copy_still_submitted, {job_word(), host_word()});
        discard();
        return Submitted::Refused;
    }
    if (opened == PeerJobNote::Open::Unusable)
        lpd_log(LpdMsg::job_note_not_kept, {job_word(), host_word(), std::to_string(note_err)});
    const bool kept = opened == PeerJobNote::Open::Kept;
    std::vector<std::string> again;  // the requests an earlier copy queued
    bool all = true, ran = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (kept) {
            if (auto rid = note.queued(i)) {
                again.push_back(*rid);
                continue;
            }
        }
        ran = true;
        const auto& args = runs[i];
        std::vector<std::string> argv{settings().home + "/bin/zellp"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string cmd = "\nprint_cmd=";
        for (const auto& a : argv) cmd += a + " ";
        trace(cmd);
        zel::SpawnOptions own_group;
        own_group.new_process_group = true;
        // zellp tells the request's id on its standard output, the note: the
        // note's lock lasts as long as zellp then.
        if (kept) own_group.stdout_fd = note.begin_run(i);
        pid_t pid = zel::spawn(argv, env, own_group);
        int status = -1;
        if (pid > 0) {
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) {
                    status = -1;
                    break;
                }
            }
        }
        const bool ended_well = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Queued is what the queue holds: a request whose id zellp told is
        // queued even when zellp failed after that (killed, say), and the
        // client is then told so, not led to send the job a second time.
        bool queued = ended_well;
        if (kept && !queued) {
            note.reload();
            queued = note.queued(i).has_value();
        }
        if (!queued) {
            int code = pid <= 0 ? errno : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            lpd_log_fit(LpdMsg::job_zellp_did_not_queue, {job_.number, job_.cf_host, queue_, std::to_string(code)}, 2);
            all = false;
        }
    }
    if (!all) {
        discard();
        return Submitted::Refused;
    }
    if (!ran) {
        std::string ids;
        for (const auto& rid : again) ids += (ids.empty() ? "" : " ") + rid;
        lpd_log_fit(LpdMsg::job_queued_already, {job_word(), host_word(), ids}, 2);
        discard();
        return Submitted::QueuedBefore;
    }
    // Queued: the caller acknowledges first, then logs and clears the spool
    // files (the job is zellp's now, on the disk).
    return Submitted::Queued;
}

// After a file is in: the job is submitted once complete; the last file's
// acknowledgement waits for the queueing. A job of empty files only is
// acknowledged too: it arrived whole and has nothing to print, and a refusal
// would only make the client send it again.
//
// A stop signal never comes between zellp's queueing and the answer: the
// signals that end the process are held from before zellp runs until the
// job's answer is written (a send bounded by the time-out), and act at the
// next wait. A client told nothing sends the job again, so a job it is not
// told of must not be queued, and one that zellp queued is acknowledged
// whatever signal came meanwhile. One that came before is taken here and
// ends the job unsubmitted. zellp runs in its own process group, out of
// reach of the server's stop that signals the daemon's group: the queue
// (the request whose id it told, its queue file there), not a signal, tells
// what became of the job. A SIGKILL of this process while zellp runs leaves
// the client without an answer: its copy sent again waits for that zellp
// through the job's note, and is acknowledged once it has queued.
void Conn::finish_file() {
    if (!job_.complete()) {
        send_byte(kAck);
        return;
    }
    HeldSignals held;
    if (g_conn_signal) die(g_conn_signal);
    const auto submitting = Clock::now();
    const Submitted done = submit();
    life_end_ += Clock::now() - submitting;  // zellp's time is not the client's
    if (done == Submitted::Refused) {
        send_byte(kNack);
        die(-1);
    }
    job_answered_ = true;
    if (done != Submitted::Queued) {
        send_byte(kAck);
        return;
    }
    // The client waits for this byte alone: the synchronous log line and the
    // removal of the spool files follow it instead of holding it. The job is
    // queued whether or not the byte reaches the client, so its line is
    // written in either case before a failed send ends the process.
    trace("\nsend=\n" + std::string(1, kAck));
    ssize_t n;
    do n = ::send(sock_, &kAck, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    const int send_errno = errno;
    lpd_log_fit(LpdMsg::job_queued, {job_name_word(), job_.user, job_.cf_host, queue_}, 3);
    discard();
    if (n != 1) {
        lpd_log(LpdMsg::send_failed, {host_word(), std::to_string(send_errno)});
        die(-1);
    }
}

void Conn::control_file(std::string_view text) {
    trace("\nreceive_control_file");
    auto h = lpd::parse_file_header(text, lpd::kControlFileMax);
    if (h.error != lpd::HeaderError::None) {
        lpd_log(LpdMsg::host_job_line_byte_count, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    auto fn = lpd::parse_file_name(h.name);
    if (!fn || !fn->control || job_.have_control || (!job_.number.empty() && fn->number != job_.number)) {
        lpd_log(LpdMsg::job_control_file_name_not, {job_word()});
        send_byte(kNack);
        die(-1);
    }
    job_.number = fn->number;
    if (job_.host.empty()) job_.host = std::string(fn->host.substr(0, lpd::kHostMax));
    send_byte(kAck);
    begin_file(h.count);
    std::string content = receive_exact(h.count);
    if (receive_byte() != '\0') {
        lpd_log(LpdMsg::host_job_file_did_not, {host_word(), job_word()});
        die(-1);
    }
    auto p = lpd::parse_control_file(content, settings().lpd_graphics);
    std::string why;
    if (p.error != lpd::ControlError::None) why = "line " + std::to_string(p.line);
    for (const auto& r : p.cf.files)
        if (why.empty() && lpd::parse_file_name(r.name)->number != job_.number) why = r.name;
    // The identity: a user is needed (without one the check would judge
    // this server's own user), the host falls back to the file name's.
    std::string user = p.cf.user;
    std::string host = p.cf.host.empty() ? job_.host : p.cf.host;
    if (why.empty() && !zel::valid_name(user, lpd::kUserMax)) why = "user";
    if (why.empty() && !zel::valid_name(host, lpd::kHostMax)) why = "host";
    if (!why.empty()) {
        lpd_log(LpdMsg::host_job_control_file_refused, {host_word(), job_word(), why});
        send_byte(kNack);
        die(-1);
    }
    if (!proved_identity(fn->host, host, user)) {
        send_byte(kNack);
        die(-1);
    }
    // The right, checked once for the whole file. secure() takes the acting
    // user from the environment; it is put there for this call only.
    ::setenv("TVXRUSER", user.c_str(), 1);
    ::setenv("TVXRHOST", host.c_str(), 1);
    ::setenv("TVXCALLER", "zellpdser", 1);
    // The request is judged for the owner it will be stored under: the local
    // user a user of another host maps to (the acting user secure() found),
    // or that user itself when unmapped (its rights are the guest's).
    bool granted = zel::secure(host) == 0;
    const std::string owner = granted ? zel::acting_user() : user;
    granted = granted && zel::authority(zel::S_DEST, queue_, owner, host) == 1;
    // zellp judges every option again when it runs; the peer's option words
    // are judged here already, for this user, as zellp will store them
    // (after the purge and wpn words the server puts before them), so that
    // a word zellp would refuse is refused before the data files come.
    zel::OptionCheck words;
    if (std::string list = lpd::convert_options(p.cf.options); granted && !list.empty()) {
        zel::OptionFamilies taken{};
        taken[static_cast<std::size_t>(zel::OptionFamily::Purge)] = p.cf.purge;
        taken[static_cast<std::size_t>(zel::OptionFamily::Wpn)] = p.cf.wpn;
        auto rights = [&](int slot, bool on_archive) {
            return zel::authority(slot, on_archive ? std::string_view("archive") : std::string_view(queue_), owner,
                                  host) == 1;
        };
        words = zel::option_words(list, zel::const_capxref(), taken, rights).check;
    }
    for (const char* name : {"TVXRUSER", "TVXRHOST", "TVXCALLER", "TVXRGROUP"}) ::unsetenv(name);
    if (!granted) {
        zel::error_msg(SysMsg::permission_denied, "S_DEST", 0, 'n', queue_, host + ":" + user);
        send_byte(kNack);
        die(-1);
    }
    if (words.refusal == zel::OptionRefusal::Right) {
        zel::error_msg(SysMsg::permission_denied, zel::cmd_tab(words.slot), 0, 'n',
                       words.on_archive ? std::string_view("archive") : std::string_view(queue_), host + ":" + user);
        send_byte(kNack);
        die(-1);
    }
    if (!words.ok()) {
        lpd_log(LpdMsg::host_job_option_refused, {host_word(), job_word(), words.word});
        send_byte(kNack);
        die(-1);
    }
    job_.cf = std::move(p.cf);
    job_.control = std::move(content);
    job_.user = user;
    job_.cf_host = host;
    job_.have_control = true;
    finish_file();
}

// Judges the claimed host and the control file name's host against the
// peer's address, and a local caller's user against the owner of its socket.
// True with `host` the proved host (this host's name for a local caller);
// false after the refusal is logged.
bool Conn::proved_identity(std::string_view file_host, std::string& host, const std::string& user) {
    auto peer = zel::peer_address(sock_);
    std::string from = peer ? peer->text() : "?";
    const auto names = zel::this_host_names(settings().bind_host);
    bool local = false;
    // The file name's host is most often the H line's: judged once then.
    const std::string_view claims[] = {host, file_host};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string_view claim = claims[i];
        if (i == 1 && claim == claims[0]) break;
        auto verdict = peer ? zel::judge_host_claim(*peer, claim, names) : zel::HostClaim::Refused;
        if (verdict == zel::HostClaim::Refused) {
            lpd_log(LpdMsg::host_claim_refused, {std::string(claim), from});
            return false;
        }
        local = verdict == zel::HostClaim::Local;
    }
    if (!local) return true;
    auto uid = peer_.own && peer_.uid ? peer_.uid : zel::local_peer_uid(sock_);
    if (!uid || !zel::may_claim_user(*uid, user, lpd::kUserMax)) {
        lpd_log(LpdMsg::user_claim_refused, {user, uid ? std::to_string(*uid) : "?", from});
        return false;
    }
    if (!names.empty()) host = names.front();
    return true;
}

void Conn::data_file(std::string_view text) {
    trace("\nreceive_data_file");
    auto h = lpd::parse_file_header(text, lpd::kDataFileMax);
    if (h.error != lpd::HeaderError::None) {
        lpd_log(LpdMsg::host_job_line_byte_count, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    std::string name(h.name);
    auto fn = lpd::parse_file_name(name);
    if (!fn || fn->control || (!job_.number.empty() && fn->number != job_.number)) {
        lpd_log(LpdMsg::host_job_data_file_name, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    if ((job_.have_control && !job_.named(name)) || (!job_.received(name) && job_.files.size() >= lpd::kMaxDataFiles)) {
        lpd_log(LpdMsg::data_file_control_file_does, {});
        send_byte(kNack);
        die(-1);
    }
    job_.number = fn->number;
    if (job_.host.empty()) job_.host = std::string(fn->host.substr(0, lpd::kHostMax));

    // The spool file: a name of the server's own choosing, created anew.
    std::string path;
    zel::Fd fd = new_tmp_file(path);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        lpd_log(LpdMsg::cannot_open, {path, std::to_string(errno)});
        if (fd) ::unlink(path.c_str());
        send_byte(kNack);
        die(-1);
    }
    // A client that names one file twice sends it twice under one name (the
    // control file counts both); the later copy replaces the earlier.
    bool again = false;
    for (auto& f : job_.files) {
        if (f.name != name) continue;
        ::unlink(f.path.c_str());
        f.path = path;
        again = true;
    }
    if (!again) job_.files.push_back({name, path});
    send_byte(kAck);
    begin_file(h.count);
    receive_to(fd.get(), h.count);
    if (fd.reset() != 0) {
        lpd_log(LpdMsg::cannot_write_temporary_copy_job, {std::to_string(errno)});
        send_byte(kNack);
        die(-1);
    }
    if (receive_byte() != '\0') {
        lpd_log(LpdMsg::host_job_file_did_not, {host_word(), job_word()});
        die(-1);
    }
    lpd_log(LpdMsg::job_data_file_received, {job_.number, job_.host});
    finish_file();
}

void Conn::receive_job(std::string_view operand) {
    trace("\nreceive_file");
    std::string_view q = operand.substr(0, operand.find_first_of(" \t"));
    queue_ = std::string(q);
    if (!queue_takes_jobs()) {
        send_byte(kNack);
        die(-1);
    }
    send_byte(kAck);
    for (;;) {
        // A job answered whole ends the connection unless another follows.
        if (job_answered_ && !next_job_begins()) return;
        job_answered_ = false;
        auto l = line();
        if (!l) {
            // The client's close: with nothing received the end of the
            // connection, inside a job the job is discarded.
            if (!job_.files.empty() || job_.have_control) {
                lpd_log(LpdMsg::peer_service_closed_connection, {settings().service});
                die(-1);
            }
            return;
        }
        char sub = l->empty() ? '\0' : (*l)[0];
        if (sub == '\x02') {
            control_file(*l);
        } else if (sub == '\x03') {
            data_file(*l);
        } else if (sub == '\x01') {
            lpd_log(LpdMsg::host_job_job_aborted_client, {host_word(), job_word()});
            discard();
            send_byte(kAck);
        } else {
            lpd_log(LpdMsg::host_job_unknown_subcommand_ignored, {host_word(), job_word()});
            send_byte(kAck);
        }
    }
}

void Conn::serve() {
    trace("\nprocess_request");
    auto first = line();
    if (first && !first->empty()) {
        std::string_view operand = std::string_view(*first).substr(1);
        switch ((*first)[0]) {
        case '\x02':
            receive_job(operand);
            break;
        case '\x03':
        case '\x04':
            queue_state(operand);
            break;
        default:
            break;  // 0x01, 0x05 and the rest: nothing is sent
        }
    }
    if (::close(sock_) != 0) lpd_log(LpdMsg::cannot_close_connection, {std::to_string(errno)});
    g_connection_end(0);
    std::_Exit(0);
}

}  // namespace

void serve_connection(int sock, const PeerInfo& peer) {
    // Each reply is one byte that the client waits for: sent at once.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A send that still blocks (the acknowledgement of a queued job) waits
    // at most the time-out for a client that takes nothing.
    if (settings().timeout > 0) {
        timeval limit{settings().timeout, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    Conn conn(sock, peer);
    conn.serve();
}

}  // namespace zellpd
