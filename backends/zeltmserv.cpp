// zeltmserv: the back-end for printers on a port of a terminal server. Sends
// the holding file that zelprint filled, then every copy of the request
// framed by the printer control's precopy and postcopy, the form feeds and
// the postload over one TCP connection, optionally through the printer's
// extra filter; converts line ends, counts pages, paces to the printer's
// speed, flags a port that stops taking data, and ends with its exit code
// in EXIT_FILE and an accounting record.
//
// Design: signal handlers only note the signal (the fault handler writes
// EXIT_FILE and exits). Nothing blocks without a bound: the connect and
// every write to the port wait in poll with a deadline, and poll, reads and
// sleeps return with EINTR when a signal comes, after which the main flow
// ends the job (check_signals). The ends of a job (normal, write failure,
// signals, filter failure) all go through close_connect and exit_func; once
// an end has begun, writes still try once within the write time-out but a
// further signal or an expired time-out gives up the rest, so a cancel of a
// stalled port ends promptly.
//
// The extra filter runs as one child on two non-blocking pipes. Its input is
// written and its output read in the same poll loop, so a filter that holds
// back output (stdio buffering, sorting) neither deadlocks nor loses its
// tail: at the end its input is closed, its output read to the end and the
// child reaped; a filter that fails, stalls or exits non-zero ends the job
// with 8.
#include "zeltmserv.h"

#include "zelacct.h"
#include "zelbackend.h"
#include "zelbesig.h"
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmail.h"
#include "zelnames.h"
#include "zelspawn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zel::error_msg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kUnit = 448;         // data, holding file and control files
constexpr std::size_t kFilterRead = 1536;  // one read of the extra filter's output
constexpr std::size_t kBackRead = 512;     // what the terminal server sent back
constexpr std::size_t kFfeUnit = 1024;     // data into ffprint
constexpr int kDefaultDelay = 180;         // write time-out when argument 1 is 0
constexpr int kCloseWait = 5;              // seconds before the connection is closed
constexpr int kFilterParams = 20;
constexpr int kMinArgs = 14;


// ---------------------------------------------------------------------------
// Signals

// The exit codes, the signal notes and the handlers of every back-end.
using namespace zel::backend;

// ---------------------------------------------------------------------------
// The job

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

int to_int(const std::string& s) {
    long v = std::strtol(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, -1000000000L, 1000000000L));
}

// How a unit goes to the port: data (the report, form feeds and everything
// the extra filter gives back) waits for a stalled port up to the attention
// span; the holding file likewise; control files and banners try once
// within the write time-out.
enum class Kind { holding, data, control, banner };

struct Job {
    // Arguments.
    int max_delay = kDefaultDelay;
    std::string user, printer, home, rid, control;
    int lines_per_page = 0;
    int restart = 1;
    bool lf = false;
    int copies = 1;

    // Environment.
    std::string device, datatype, ffefile, filebreak, copybreak;
    int linger = 0;

    // Attach record and settings.
    zel::TranTable tran{};
    std::string terminal = "/dev/console";
    std::string attached_user;
    int attn_span = 255;
    int lock_fd = -1;
    bool attn = false;  // the lock byte says '1' because of this job
    long out_timer = 0;

    // Pacing.
    bool meter = false;
    long devbufsz = 0;
    long devcps = 0;
    long long bytes_sent = 0;
    bool buff_full = false;
    long meter_count = 0;
    bool started = false;
    Clock::time_point start_time;

    // Connection and files.
    int sock = -1;
    std::string holding_path;  // empty: no usable holding file name
    std::string tmp_file;      // ffprint output, empty when none
    int report_fd = -1;
    int data_fd = -1;          // the report, or the ffprint output

    // Extra filter.
    pid_t filter_pid = -1;
    int to_filt = -1;
    int from_filt = -1;
    bool filter_eof = false;

    // Totals.
    int page_count = 0;
    long log_page_count = 0;
    long long char_count = 0;
    std::time_t time_in = 0;

    // Ending.
    bool ending = false;
    bool gave_up = false;
    sig_atomic_t count_at_end = 0;
};

Job j;

[[noreturn]] void exit_func(int code);
[[noreturn]] void end_by_signal();
int close_connect();

void check_signals() {
    if (end_code != 0 && !j.ending) end_by_signal();
}

// While a job ends, a further signal or an expired write gives up the rest.
bool abandoned() { return j.ending && (j.gave_up || end_count > j.count_at_end); }

int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1000LL * 3600));
}

// Sleeps, ending the job when a signal asks for it (not while it ends).
void sleep_checked(double seconds) {
    auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        check_signals();
        if (abandoned()) return;
        int ms = ms_until(until);
        if (ms <= 0) return;
        struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
        ::nanosleep(&ts, nullptr);
    }
}

void notify_msg(SysMsg number, int err) { error_msg(number, j.printer, err, 'y', j.terminal, j.attached_user); }

void set_attn() {
    zel::one_prt(j.lock_fd);
    j.attn = true;
}

// Starts a program given by the site in the background or the foreground,
// with ERRNO (and LPD_ERROR_NUMBER) in the environment.
void run_event(const std::string& script, int err, const char* step, bool wait) {
    ::setenv("ERRNO", std::to_string(err).c_str(), 1);
    if (step != nullptr) ::setenv("LPD_ERROR_NUMBER", step, 1);
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    pid_t pid = zel::spawn({j.home + "/event/" + script}, zel::current_env(), so);
    if (pid > 0 && wait) zel::wait_child(pid);
}

void linger_off() {
    if (j.sock < 0) return;
    struct linger l {0, 0};
    ::setsockopt(j.sock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// ---------------------------------------------------------------------------
// Writing to the port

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
    if (!j.meter || j.ending) return;
    j.bytes_sent += static_cast<long long>(len);
    if (!j.buff_full) {
        if (j.bytes_sent > j.devbufsz) {
            j.buff_full = true;
            j.bytes_sent = 0;
        }
        return;
    }
    if (++j.meter_count % 8 != 0) return;
    for (;;) {
        double elapsed = std::chrono::duration<double>(Clock::now() - j.start_time).count();
        if (static_cast<double>(j.bytes_sent) <= static_cast<double>(j.devcps) * elapsed) return;
        sleep_checked(2);
        if (abandoned()) return;
    }
}

[[noreturn]] void write_failure(int err);

// Writes a whole unit to the port. A unit is never taken as sent before its
// last byte went out. Each attempt waits at most the write time-out: for the
// holding file and the data an expired attempt flags the printer and tries
// again until the stall exceeds the attention span (then write_failure), a
// failed write ends the job through write_failure. Control files and banners
// get one attempt: false with errno set when it failed.
bool write_port(const char* p, std::size_t len, Kind kind) {
    if (j.sock < 0) {
        errno = ENOTCONN;
        return false;
    }
    const std::size_t unit_len = len;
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
            check_signals();
            if (abandoned()) {
                errno = ETIMEDOUT;
                return false;
            }
            int left = ms_until(deadline);
            if (left == 0) break;
            struct pollfd pfd {j.sock, POLLOUT, 0};
            int rc = ::poll(&pfd, 1, left);
            if (rc < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            if (rc == 0) break;
            ssize_t n = ::send(j.sock, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                err = errno;
                break;
            }
            p += n;
            len -= static_cast<std::size_t>(n);
            moved += static_cast<std::size_t>(n);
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
            if (j.ending) j.gave_up = true;
            errno = ETIMEDOUT;
            return false;
        }
        set_attn();
        if (moved > 0) {
            error_msg(SysMsg::printer_took_only_part_block, j.printer, EINTR, 'n', j.terminal, j.attached_user);
            continue;
        }
        notify_msg(SysMsg::printer_needs_attention_output_not, EINTR);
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
            j.start_time = Clock::now() - std::chrono::seconds(1);
        }
        pace(unit_len);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The extra filter

// Ends a filter that is still there; the filter never outlives the job.
void stop_filter() {
    if (j.to_filt >= 0) ::close(j.to_filt);
    if (j.from_filt >= 0) ::close(j.from_filt);
    j.to_filt = j.from_filt = -1;
    if (j.filter_pid <= 0) return;
    ::kill(j.filter_pid, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(2);
    while (::waitpid(j.filter_pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(j.filter_pid, SIGKILL);
            zel::retry_eintr([] { return ::waitpid(j.filter_pid, nullptr, 0); });
            break;
        }
        struct timespec ts {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    j.filter_pid = -1;
}

// The filter failed at `step`: logged, and the job ends with 8 (while a job
// already ends, the failure only gives up the rest of what goes through it).
bool filter_failed(const char* step, int err) {
    if (j.ending) {
        j.gave_up = true;
        return false;
    }
    error_msg(SysMsg::extra_filter_printer_failed_step, j.printer, err, 'n', step, "");
    j.ending = true;
    j.count_at_end = end_count;
    stop_filter();
    if (j.sock >= 0) {
        linger_off();
        close_connect();
    }
    exit_func(kExitSignal);
}

// Reads what the filter has ready and writes it to the port. False when the
// read failed (errno set) or the write was given up while the job ends.
bool filter_pull() {
    char buf[kFilterRead];
    ssize_t n = ::read(j.from_filt, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
        j.filter_eof = true;
        return true;
    }
    if (!write_port(buf, static_cast<std::size_t>(n), Kind::data)) {
        j.gave_up = true;
        return false;
    }
    return true;
}

// Hands a unit to the filter, writing to the port whatever the filter gives
// back meanwhile. A filter that neither takes input nor gives output for the
// write time-out has failed.
bool filter_put(const char* p, std::size_t len, const char* write_step, const char* read_step) {
    if (j.to_filt < 0) return false;
    auto deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    while (len > 0) {
        check_signals();
        if (abandoned()) return false;
        struct pollfd pfd[2] = {{j.to_filt, POLLOUT, 0}, {j.filter_eof ? -1 : j.from_filt, POLLIN, 0}};
        int rc = ::poll(pfd, 2, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return filter_failed(write_step, errno);
        }
        if (rc == 0) return filter_failed(write_step, ETIMEDOUT);
        if (pfd[1].revents != 0) {
            if (!filter_pull()) return j.gave_up ? false : filter_failed(read_step, errno);
            deadline = Clock::now() + std::chrono::seconds(j.max_delay);
        }
        if (pfd[0].revents != 0) {
            ssize_t n = ::write(j.to_filt, p, len);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return filter_failed(write_step, errno);
            }
            p += n;
            len -= static_cast<std::size_t>(n);
            deadline = Clock::now() + std::chrono::seconds(j.max_delay);
        }
    }
    return true;
}

// Closes the filter's input, writes the rest of its output to the port and
// reaps it. A filter that stalls or ends with other than 0 has failed.
bool filter_finish() {
    if (j.filter_pid <= 0) return true;
    if (j.to_filt >= 0) ::close(j.to_filt);
    j.to_filt = -1;
    auto deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    while (!j.filter_eof) {
        check_signals();
        if (abandoned()) return false;
        struct pollfd pfd {j.from_filt, POLLIN, 0};
        int rc = ::poll(&pfd, 1, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return filter_failed("read", errno);
        }
        if (rc == 0) return filter_failed("read", ETIMEDOUT);
        if (!filter_pull()) return j.gave_up ? false : filter_failed("read", errno);
        deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    }
    ::close(j.from_filt);
    j.from_filt = -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(j.filter_pid, &status, WNOHANG);
        if (r == j.filter_pid) break;
        if (r < 0 && errno != EINTR) {
            j.filter_pid = -1;
            return filter_failed("wait", errno);
        }
        if (Clock::now() > deadline) return filter_failed("wait", ETIMEDOUT);
        check_signals();
        if (abandoned()) return false;
        struct timespec ts {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    j.filter_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    return filter_failed("exit", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The command and its parameters: words separated by blanks, at most 20
// parameters.
std::vector<std::string> parse_filter2(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < 1 + kFilterParams) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t b = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > b) words.emplace_back(text.substr(b, i - b));
    }
    return words;
}

// The command's path: as given when it holds a '/', else found on PATH.
std::string find_command(const std::string& cmd) {
    if (cmd.find('/') != std::string::npos) return cmd;
    std::string path = env_text("PATH");
    if (path.empty()) path = "/usr/bin:/bin";
    std::size_t b = 0;
    for (;;) {
        std::size_t e = path.find(':', b);
        std::string dir = path.substr(b, e == std::string::npos ? std::string::npos : e - b);
        std::string full = (dir.empty() ? "." : dir) + "/" + cmd;
        struct stat st {};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
        if (e == std::string::npos) break;
        b = e + 1;
    }
    return cmd;
}

void start_filter(const std::string& text) {
    auto fail = [](const char* step, int err) {
        error_msg(SysMsg::extra_filter_printer_failed_step, j.printer, err, 'n', step, "");
        exit_func(kExitSignal);
    };
    std::vector<std::string> words = parse_filter2(text);
    if (words.empty()) fail("execlp", ENOENT);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) == -1) fail("pipe", errno);
    if (::pipe2(out, O_CLOEXEC) == -1) fail("pipe", errno);
    std::vector<std::string> argv = words;
    argv[0] = "filter2";
    zel::SpawnOptions so;
    so.stdin_fd = in[0];
    so.stdout_fd = out[1];
    so.stderr_fd = 2;
    so.path = find_command(words[0]);
    // The filter is ended by its input closing; cancel and suspend are ours.
    so.ignored_signals = {SIGUSR1, SIGUSR2};
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    int err = errno;
    ::close(in[0]);
    ::close(out[1]);
    j.to_filt = in[1];
    j.from_filt = out[0];
    if (pid == -1) fail(err == EAGAIN || err == ENOMEM ? "fork" : "execlp", err);
    j.filter_pid = pid;
    ::fcntl(j.to_filt, F_SETFL, ::fcntl(j.to_filt, F_GETFL) | O_NONBLOCK);
    ::fcntl(j.from_filt, F_SETFL, ::fcntl(j.from_filt, F_GETFL) | O_NONBLOCK);
}

// A unit of the holding file or the data, through the filter when one runs.
void send_unit(const char* p, std::size_t len, Kind kind) {
    if (j.filter_pid > 0 && j.to_filt >= 0) filter_put(p, len, "write", "read");
    else write_port(p, len, kind);
}

void form_feed() { send_unit("\f", 1, Kind::data); }

// ---------------------------------------------------------------------------
// Control files, banners, the end

// Sends prtcntl/<control>/<part> in units; a missing file sends nothing. A
// failed write to the port is logged with the file's path and the job goes
// on; so does a postload that exists but cannot be opened. -1 when the file
// could not be sent, else 0.
int send_control(const char* part) {
    if (j.control.empty()) return 0;
    std::string path = j.home + "/prtcntl/" + j.control + "/" + part;
    zel::Fd fd(zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    if (!fd) {
        if (errno == ENOENT) return 0;
        if (std::strcmp(part, "postload") == 0) error_msg(SysMsg::cannot_open_postload_printer, j.printer, errno, 'n', " ", " ");
        return -1;
    }
    char buf[kUnit];
    for (;;) {
        if (abandoned()) return -1;
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n <= 0) return n < 0 ? -1 : 0;
        if (j.filter_pid > 0 && j.to_filt >= 0) {
            if (!filter_put(buf, static_cast<std::size_t>(n), part, part)) return -1;
        } else if (!write_port(buf, static_cast<std::size_t>(n), Kind::control)) {
            int err = errno;
            fd.reset();
            error_msg(SysMsg::cannot_read_postload, path, err, 'n', " ", " ");
            return -1;
        }
    }
}

void print_precopy() { send_control("precopy"); }
void print_postcopy() { send_control("postcopy"); }

int send_post() { return send_control("postload"); }

void banner(bool cancel) {
    std::string text = cancel ? "Request " + j.rid + " canceled\n\r" : "\n\rRequest " + j.rid + " suspended\n\r";
    if (!starts_with(j.filebreak, "n")) text += "\f\r";
    write_port(text.data(), text.size(), Kind::banner);
}

// Removes the job's files, waits for the printer to take the last bytes and
// closes the connection. 0, or -1 when closing failed.
int close_connect() {
    if (!j.tmp_file.empty()) ::unlink(j.tmp_file.c_str());
    if (!j.holding_path.empty()) ::unlink(j.holding_path.c_str());
    if (j.sock < 0) return 0;
    sleep_checked(kCloseWait);
    alarm_flag = 0;
    ::alarm(static_cast<unsigned>(j.linger + 20));
    int rc = ::close(j.sock);
    int err = errno;
    ::alarm(0);
    j.sock = -1;
    if (rc == -1) {
        error_msg(SysMsg::closing_connection_printer_failed_request, j.printer, err, 'n', j.rid, " ");
        return -1;
    }
    error_msg(SysMsg::printer_disconnected_after_request, j.printer, 0, 'n', j.rid, " ");
    return 0;
}

// Creates or empties EXIT_FILE and writes the code's digits; 0 or an errno.
int write_exit_file(int code) {
    if (exit_path[0] == '\0') return ENOENT;
    zel::Fd fd(zel::retry_eintr([] {
        return ::open(exit_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    }));
    if (!fd) return errno;
    std::string digits = std::to_string(code);
    if (zel::write_all(fd.get(), digits) != 0) return errno;
    int raw = fd.release();
    if (::close(raw) == -1 && errno != EINTR) return errno;
    return 0;
}

void do_acct(int code) {
    // A job whose script set no REQUEST_ID, TITLE or FORM_NAME is still
    // accounted: the request id of the arguments and empty texts.
    const char* rid = std::getenv("REQUEST_ID");
    zel::AcctFields a;
    a.request_id = rid != nullptr ? rid : j.rid;
    a.user = j.user;
    a.destination = j.printer;
    a.title = env_text("TITLE");
    a.form = env_text("FORM_NAME");
    a.pages = std::to_string(j.log_page_count);
    a.bytes = std::to_string(j.char_count);
    a.seconds = std::to_string(static_cast<long long>(std::time(nullptr) - j.time_in));
    a.exit_code = std::to_string(code);
    (void)zel::acct_log(j.home, a);
}

// The one way out: exit file, accounting record, pages printed.
[[noreturn]] void exit_func(int code) {
    j.ending = true;
    ::alarm(0);
    stop_filter();
    if (int err = write_exit_file(code); err != 0) error_msg(SysMsg::cannot_write_exit_file_printer, j.printer, err, 'n', j.rid, " ");
    if (code != kExitArgs) do_acct(code);
    if (code != kExitOk && code != kExitArgs) zel::set_page_count(j.rid, j.page_count, "PP");
    zel::close_pc();
    std::exit(code);
}

// A signal ended the job: cancel and suspend tell the printer and send the
// postload first.
[[noreturn]] void end_by_signal() {
    int code = end_code;
    j.ending = true;
    j.count_at_end = end_count;
    if (code == kExitCancel || code == kExitSuspend) {
        if (j.sock >= 0) {
            banner(code == kExitCancel);
            send_post();
            filter_finish();
        }
        linger_off();
        close_connect();
        exit_func(code);
    }
    if (code == kExitHangup) {
        linger_off();
        close_connect();
        error_msg(SysMsg::printer_hung_up, j.printer, 1, 'n', j.terminal, j.attached_user);
        exit_func(kExitHangup);
    }
    error_msg(SysMsg::back_end_printer_ended_signal, j.printer, end_signal, 'n', j.terminal, j.attached_user);
    linger_off();
    close_connect();
    exit_func(kExitSignal);
}

// The port took nothing within the attention span (err 0) or failed.
[[noreturn]] void write_failure(int err) {
    j.ending = true;
    j.count_at_end = end_count;
    if (j.report_fd >= 0) ::close(j.report_fd);
    if (j.data_fd >= 0 && j.data_fd != j.report_fd) ::close(j.data_fd);
    j.report_fd = j.data_fd = -1;
    run_event("writefail.sh", err, nullptr, false);
    linger_off();
    error_msg(SysMsg::copy_printer_failed, j.printer, err, 'n', " ", " ");
    close_connect();
    exit_func(kExitWrite);
}

// ---------------------------------------------------------------------------
// Connection

[[noreturn]] void connect_failed(int err, const char* step, bool wait) {
    run_event("connectfail.sh", err, step, wait);
    exit_func(kExitConnect);
}

// One connect bounded by the open time-out (0: the kernel's own bound).
// 0, or the error; EINTR when the open time-out expired.
int timed_connect(int s, const sockaddr_in& addr, int open_timeout) {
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
                err = EINTR;
                break;
            }
            socklen_t len = sizeof err;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            break;
        }
    }
    ::fcntl(s, F_SETFL, flags);
    return err;
}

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
            j.sock = s;
            break;
        }
        ::close(s);
        if (err == ETIMEDOUT || err == EHOSTDOWN || err == ECONNREFUSED) {
            zel::one_prt(j.lock_fd);
            if (open_timeout == 0 || attempts < open_timeout) {
                sleep_checked(1);
                continue;
            }
        }
        error_msg(SysMsg::cannot_connect_printer_request, j.printer, err, 'n', j.rid, " ");
        connect_failed(err, "CON", false);
    }
    zel::zero_prt(j.lock_fd);
    error_msg(SysMsg::printer_connected_request, j.printer, 0, 'n', j.rid, " ");
    if (j.linger != 0) {
        struct linger l {1, j.linger};
        if (::setsockopt(j.sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            int err = errno;
            error_msg(SysMsg::cannot_set_lingering_connection_printer, j.printer, err, 'n', " ", " ");
            ::close(j.sock);
            j.sock = -1;
            connect_failed(err, "SSO", true);
        }
    }
}

// Host and port of DEVICE (host!port; a port with a letter is a service).
sockaddr_in resolve_device() {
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
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        error_msg(SysMsg::printer_device_not_reachable_host, j.printer, 0, 'n', j.device, " ");
        exit_func(kExitArgs);
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);

    bool service = std::any_of(port.begin(), port.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    if (service) {
        struct servent* se = ::getservbyname(port.c_str(), nullptr);
        if (se == nullptr) {
            error_msg(SysMsg::printer_unknown_port_service, j.printer, 0, 'n', port, " ");
            exit_func(kExitArgs);
        }
        addr.sin_port = static_cast<in_port_t>(se->s_port);
    } else {
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
            error_msg(SysMsg::printer_unknown_port_service, j.printer, 0, 'n', port, " ");
            exit_func(kExitArgs);
        }
        addr.sin_port = htons(static_cast<std::uint16_t>(n));
    }
    return addr;
}

// ---------------------------------------------------------------------------
// Holding file and data

void send_holding_file() {
    // The holding file is named by DEVICE inside tmp/ of the home.
    int fd = -1;
    int err = EINVAL;
    if (zel::valid_name(j.device, 72)) {
        j.holding_path = j.home + "/tmp/" + j.device;
        fd = zel::retry_eintr([] { return ::open(j.holding_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
        err = errno;
    }
    if (fd < 0) {
        error_msg(SysMsg::cannot_open_holding_file_printer, j.printer, err, 'n', " ", " ");
        close_connect();
        exit_func(kExitInput);
    }
    zel::Fd in(fd);
    char buf[kUnit];
    for (;;) {
        check_signals();
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_msg(SysMsg::cannot_open_holding_file_printer, j.printer, errno, 'n', " ", " ");
            close_connect();
            exit_func(kExitInput);
        }
        if (n == 0) return;
        send_unit(buf, static_cast<std::size_t>(n), Kind::holding);
    }
}

void open_report() {
    int fd = -1;
    int err = EINVAL;
    if (zel::valid_rid(j.rid)) {
        std::string path = j.home + "/reports/" + j.rid;
        fd = zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
        err = errno;
    }
    if (fd < 0) {
        error_msg(SysMsg::cannot_open_data_request, j.rid, err, 'n', " ", " ");
        close_connect();
        exit_func(kExitInput);
    }
    j.report_fd = fd;
}

// Where the first copy resumes after a PostScript or IGP document head: the
// head is sent first, then the data from `resume`.
struct HeadRestart {
    bool active = false;
    long long head_left = 0;
    std::int32_t resume = 0;
};

// Positions the report for a restart at page j.restart (never 1). Every
// failure is logged and the report is sent from its first byte, its pages
// printed not set.
HeadRestart position_restart() {
    HeadRestart hr;
    const bool text = starts_with(j.datatype, "simple");
    const bool head_type = starts_with(j.datatype, "post-DSC") || j.datatype == "igp-vgl";
    if (!text && !head_type) return hr;
    auto failed = [&](zel::IndexRead r, SysMsg other_msg) {
        int err = errno;
        SysMsg msg = r == zel::IndexRead::open_failed               ? SysMsg::cannot_open_page_index_printing
                     : text && r == zel::IndexRead::seek_failed ? SysMsg::cannot_position_page_index_printing
                                                                : other_msg;
        error_msg(msg, j.rid, err, 'n', " ", " ");
    };

    if (text) {
        zel::PageIndexEntry e{};
        auto r = zel::read_page_index(j.rid, static_cast<std::uint32_t>(j.restart - 1), e);
        if (r == zel::IndexRead::ok && (e.page != j.restart || e.offset < 0)) {
            errno = 0;
            r = zel::IndexRead::read_failed;
        }
        if (r != zel::IndexRead::ok) {
            failed(r, SysMsg::no_page_index_record_restart);
            return hr;
        }
        if (::lseek(j.report_fd, e.offset, SEEK_SET) == -1) {
            error_msg(SysMsg::cannot_position_data_restart, j.rid, errno, 'n', " ", " ");
            ::lseek(j.report_fd, 0, SEEK_SET);
            return hr;
        }
        j.page_count = j.restart - 1;
        zel::set_page_count(j.rid, j.page_count, "PP");
        return hr;
    }

    // The head is the data before page 1; the restart page follows it.
    zel::PageIndexEntry head{}, page{};
    auto r = zel::read_page_index(j.rid, 1, head);
    if (r == zel::IndexRead::ok && (head.page != 1 || head.offset < 0)) {
        errno = 0;
        r = zel::IndexRead::read_failed;
    }
    if (r == zel::IndexRead::ok) {
        r = zel::read_page_index(j.rid, static_cast<std::uint32_t>(j.restart), page);
        if (r == zel::IndexRead::ok && (page.page != j.restart || page.offset < head.offset)) {
            errno = 0;
            r = zel::IndexRead::read_failed;
        }
    }
    if (r != zel::IndexRead::ok) {
        failed(r, SysMsg::page_index_unusable_restart);
        return hr;
    }
    if (head.offset == 0) {
        if (::lseek(j.report_fd, page.offset, SEEK_SET) == -1) {
            error_msg(SysMsg::page_index_unusable_restart, j.rid, errno, 'n', " ", " ");
            ::lseek(j.report_fd, 0, SEEK_SET);
            return hr;
        }
        j.page_count = j.restart - 1;
        zel::set_page_count(j.rid, j.page_count, "PP");
        return hr;
    }
    hr.active = true;
    hr.head_left = head.offset;
    hr.resume = page.offset;
    return hr;
}

// The head of a restarted document has gone out: on to the restart page.
void resume_after_head(const HeadRestart& hr) {
    if (::lseek(j.report_fd, hr.resume, SEEK_SET) == -1) {
        error_msg(SysMsg::page_index_unusable_restart, j.rid, errno, 'n', " ", " ");
        return;
    }
    j.page_count = j.restart - 1;
    zel::set_page_count(j.rid, j.page_count, "PP");
}

// The request formatted by ffprint with its ffe file, from the report's
// current position, in tmp/<request id>: the descriptor of that file, or -1
// with errno set.
int ffeproc(int from) {
    if (!zel::valid_name(j.ffefile, 255) || !zel::valid_rid(j.rid)) {
        errno = EINVAL;
        return -1;
    }
    j.tmp_file = j.home + "/tmp/" + j.rid;
    ::unlink(j.tmp_file.c_str());
    zel::Fd out(::open(j.tmp_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return -1;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == -1) return -1;
    zel::Fd to(p[1]);
    std::vector<std::string> argv{j.home + "/bin/ffprint", "-f", j.home + "/ffe/" + j.ffefile};
    if (auto ext = zel::get_ffe_ext()) {
        for (auto& w : parse_filter2(*ext)) argv.push_back(w);
    }
    zel::SpawnOptions so;
    so.stdin_fd = p[0];
    so.stdout_fd = out.get();
    so.stderr_fd = 2;
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    int err = errno;
    ::close(p[0]);
    out.reset();
    if (pid == -1) {
        errno = err;
        return -1;
    }
    char buf[kFfeUnit];
    int fail = 0;
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n < 0) {
            fail = errno;
            break;
        }
        if (n == 0) break;
        if (zel::write_all(to.get(), std::string_view(buf, static_cast<std::size_t>(n))) != 0) {
            fail = errno;
            break;
        }
        j.char_count += n;
    }
    to.reset();
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (fail == 0) check_signals();
        struct timespec ts {0, 20 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    if (fail != 0) {
        errno = fail;
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        return -1;
    }
    int fd = ::open(j.tmp_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

// LF becomes CR NUL LF; `out` has room for three times `len`.
std::size_t convert_lf(const char* in, std::size_t len, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (in[i] == '\n') {
            out[o++] = '\r';
            out[o++] = '\0';
        }
        out[o++] = in[i];
    }
    return o;
}

// Sends one copy from the data's current position; returns the last byte
// sent (-1 when none).
int send_copy(HeadRestart& hr) {
    const bool counts = starts_with(j.datatype, "simple") || starts_with(j.datatype, "igp-vgl") ||
                        starts_with(j.datatype, "post-");
    const bool convert = j.lf && j.ffefile.empty();
    char in[kUnit];
    char out[3 * kUnit];
    int last = -1;
    for (;;) {
        check_signals();
        std::size_t want = kUnit;
        const bool head = hr.active;
        if (head) want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(want), hr.head_left));
        ssize_t n = ::read(j.data_fd, in, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_msg(SysMsg::cannot_open_data_request, j.rid, errno, 'n', " ", " ");
            linger_off();
            close_connect();
            exit_func(kExitInput);
        }
        if (n == 0) break;
        std::size_t len = static_cast<std::size_t>(n);
        if (counts) {
            int pages = zel::page_check(j.rid, std::span<char>(in, len), &j.tran, j.lines_per_page, 1, j.datatype);
            for (int i = 0; i < pages; ++i) {
                ++j.page_count;
                ++j.log_page_count;
                zel::up_page_count(j.rid, j.printer);
            }
        }
        const char* unit = in;
        if (convert && !head) {
            len = convert_lf(in, len, out);
            unit = out;
        }
        send_unit(unit, len, Kind::data);
        last = static_cast<unsigned char>(unit[len - 1]);
        if (head) {
            hr.head_left -= n;
            if (hr.head_left == 0) {
                hr.active = false;
                resume_after_head(hr);
            }
        }
    }
    return last;
}

// The back-end is run by a printer's interface script with the filter
// argument list; by hand it only shows this.
constexpr const char* kUsage =
    "usage: zeltmserv delay user printer home lines-per-page number restart request form control banner lf title copies\n"
    "The terminal server back-end: a printer's interface script runs it for each job.\n";

[[noreturn]] void too_few_arguments(int argc, char** argv) {
    std::fputs(kUsage, stderr);
    if (argc > 3) j.printer = argv[3];
    error_msg(SysMsg::back_end_printer_started_arguments, j.printer, argc - 1, 'n', "Unknown", "Unknown");
    for (int i = 0; i < argc; ++i) zel::debug1("zeltmserv", argv[i], i, 0);
    exit_func(kExitArgs);
}

}  // namespace

int main(int argc, char** argv) {
    if (zel::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zeltmserv", argv[1], kUsage);
    zel::enable_notification();
    std::string exit_file = env_text("EXIT_FILE");
    if (exit_file.size() < sizeof exit_path) std::memcpy(exit_path, exit_file.c_str(), exit_file.size() + 1);
    j.time_in = std::time(nullptr);
    if (argc < kMinArgs + 1) too_few_arguments(argc, argv);

    handle(SIGALRM, on_alarm);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2}) handle(sig, on_end);
    for (int sig : {SIGSEGV, SIGBUS}) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        ::sigaction(sig, &sa, nullptr);
    }
    // Children are reaped here (the extra filter, ffprint).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, nullptr);

    j.user = argv[2];
    j.printer = argv[3];
    j.home = argv[4];
    if (std::string why; !zel::home_tree_exists(j.home, why)) {
        std::fprintf(stderr, "zeltmserv: no spooler home tree at %s (%s)\n", j.home.c_str(), why.c_str());
        exit_func(kExitArgs);
    }
    j.rid = argv[8];

    std::string filter2 = env_text("FILTER2");
    if (!filter2.empty() && filter2 != "none") start_filter(filter2);

    // Arguments and environment; a time-out that is not a positive number
    // is the default.
    j.max_delay = to_int(argv[1]);
    if (j.max_delay <= 0) j.max_delay = kDefaultDelay;
    j.lines_per_page = to_int(argv[5]);
    j.restart = std::max(1, to_int(argv[7]));
    if (zel::valid_name(argv[10], 39)) j.control = argv[10];
    j.copies = std::max(1, to_int(argv[14]));
    j.device = env_text("DEVICE");
    j.datatype = env_text("DATATYPE");
    j.lf = argv[12][0] == 'y' && starts_with(j.datatype, "simple");
    j.ffefile = env_text("FFEFILE");
    j.filebreak = env_text("FILEBREAK");
    j.copybreak = env_text("COPYBREAK");
    j.linger = std::clamp(to_int(env_text("SLEEP")), 0, 65535);
    j.attn_span = zel::get_attn_span();

    int bufsz = -1, cps = -1;
    std::string term = env_text("TERM");
    int rc = zel::printer_rates(term.c_str(), bufsz, cps);
    if (rc != 1) {
        error_msg(SysMsg::terminal_type_unknown_terminfo_no, term, rc, 'n', " ", " ");
    } else if (cps > 50) {
        j.meter = true;
        j.devcps = cps;
        j.devbufsz = std::max(bufsz, 0);
    }

    // Only a sound printer name becomes a path.
    if (zel::valid_name(j.printer, 39)) j.lock_fd = zel::open_prt_lock(j.printer);
    j.attn = false;
    zel::AttachInfo attach = zel::chkattach(j.printer, j.tran, j.home);
    j.terminal = attach.alert_device;
    j.attached_user = attach.user;

    sockaddr_in addr = resolve_device();
    connect_port(addr);
    send_holding_file();

    open_report();
    zel::zero_page_count(j.rid, j.printer);
    HeadRestart hr;
    if (j.restart != 1) hr = position_restart();
    // A formatted ffe job has no document head of its own to skip.
    if (!j.ffefile.empty() && hr.active) {
        hr = HeadRestart{};
        ::lseek(j.report_fd, 0, SEEK_SET);
    }

    int last = -1;
    for (int copy = 1; copy <= j.copies; ++copy) {
        j.data_fd = j.report_fd;
        if (!j.ffefile.empty()) {
            int fd = ffeproc(j.report_fd);
            if (fd < 0) {
                int err = errno;
                ::close(j.report_fd);
                j.report_fd = j.data_fd = -1;
                linger_off();
                error_msg(SysMsg::cannot_format_request_ffe_file, j.rid, err, 'n', " ", " ");
                close_connect();
                exit_func(kExitSignal);
            }
            j.data_fd = fd;
        }
        print_precopy();
        last = send_copy(hr);
        hr = HeadRestart{};
        if (starts_with(j.datatype, "simple")) {
            ++j.page_count;
            ++j.log_page_count;
            zel::up_page_count(j.rid, j.printer);
        }
        zel::set_page_count(j.rid, j.page_count, "PP");
        j.page_count = 0;
        zel::up_copy_count(j.rid, j.printer);
        if (j.data_fd != j.report_fd) {
            ::close(j.data_fd);
            j.data_fd = -1;
        }
        if (copy == j.copies) break;
        ::lseek(j.report_fd, 0, SEEK_SET);
        print_postcopy();
        if (starts_with(j.copybreak, "y")) form_feed();
        zel::zero_page_count(j.rid, j.printer);
    }

    print_postcopy();
    ::close(j.report_fd);
    j.report_fd = j.data_fd = -1;
    if (!j.tmp_file.empty()) {
        ::unlink(j.tmp_file.c_str());
        j.tmp_file.clear();
    }
    if (starts_with(j.filebreak, "y") || (starts_with(j.filebreak, "s") && last != '\f')) form_feed();
    send_post();
    filter_finish();
    j.ending = true;
    j.count_at_end = end_count;
    int closed = close_connect();
    exit_func(closed == 0 ? kExitOk : kExitSignal);
}
