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
// The parts: zeltmport.cpp holds the connection and the writes to the port,
// zeltmfilt.cpp the extra filter, zeltmdata.cpp what is sent (holding file,
// control files, banners, the copies of the report); zeltmserv.h the job
// they share.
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
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace zeltmserv {

Job j;

namespace {

constexpr int kCloseWait = 5;              // seconds before the connection is closed
constexpr int kMinArgs = 14;

int to_int(const std::string& s) {
    long v = std::strtol(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, -1000000000L, 1000000000L));
}

[[noreturn]] void end_by_signal();

}  // namespace

// ---------------------------------------------------------------------------
// The job

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

void check_signals() {
    if (end_code != 0 && !j.ending) end_by_signal();
}

bool abandoned() { return j.ending && (j.gave_up || end_count > j.count_at_end); }

int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1000LL * 3600));
}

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
// The end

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace zeltmserv

using namespace zeltmserv;

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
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
