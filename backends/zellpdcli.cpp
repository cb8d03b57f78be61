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
//
// The parts: zellpdclidata.cpp builds and sends the data file,
// zellpdclinet.cpp holds the connection and its waits, zellpdcliproto.cpp
// the receive-job commands and the control file; zellpdcli.h the state they
// share.
#include "zellpdcli.h"

#include "gettxt.h"
#include "zelacct.h"
#include "zelbackend.h"
#include "zelchkpag.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zelspawn.h"
#include "zelsys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <term.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zellpdcli {

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// The state of the run (zellpdcli.h says what each holds)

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
std::string filter2;  // the extra filter's line; empty: none
int devcps = 0;
int trace_fd = -1;
std::time_t time_in = 0;
long long postload_size = 0;
int sock = -1;
int pipe_fd = -1;       // while the extra filter takes the composition
bool dying = false;
std::string report_path;
std::optional<zel::Handover> handed_over;
bool sent_earlier = false;  // the mark was there when this run started

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool starts_yes(const char* v) { return v != nullptr && (v[0] == 'y' || v[0] == 'Y'); }

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string cut(std::string_view s, std::size_t max) { return std::string(s.substr(0, max)); }

void append_words(const std::string& text, std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find_first_of(" \t", i);
        if (j == std::string::npos) j = text.size();
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j + 1;
    }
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

std::string num(long long n) { return std::to_string(n); }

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
// The end

namespace {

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

}  // namespace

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

    // A job given up before the remote side had it whole (a cancel, a
    // signal, a failure) is cut off at once: what the kernel still holds for
    // the remote side is dropped, so nothing of the job reaches it after its
    // request has ended.
    if (sock >= 0 && !handed_over && code != kExitOk && code != kExitRemote) {
        struct linger cut {1, 0};
        (void)::setsockopt(sock, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    }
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

namespace {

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

}  // namespace zellpdcli

using namespace zellpdcli;

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zellpdcli", argv[1], kUsage);
    // Every file it makes has its mode given; nothing is made writable for all.
    ::umask(022);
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
        std::vector<std::string> words;
        append_words(cut(f2, 255), words);
        if (!words.empty()) filter2 = cut(f2, 255);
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
