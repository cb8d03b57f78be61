// zelfilter: the back-end for local devices and directory printers. Copies
// one copy of a request from standard input to descriptor 1 in blocks of
// 16 KB (from a restart page when asked), converts line ends, translates and
// counts pages, sends the printer control's precopy and postcopy, watches a
// device that stops taking data, and ends with its exit code in EXIT_FILE and
// an accounting record. Opening the output is zelprint's work.
//
// Design: signal handlers only note the signal (the fault handler writes
// EXIT_FILE and exits). They are installed without restart, so every blocking
// call of the copy (the write to the device, the read of the data, the waits
// of a device that is not ready) returns with EINTR and the main flow ends
// the job through finish(), which runs exactly once. A write waits at most
// `max_delay` seconds before the attention logic looks at it, so a signal
// that lands between the last look at the flags and the start of a write is
// seen at the latest when the write time-out breaks that write.
//
// The cost of a job is kept to what it needs: a block is one read and one
// write under one timer, the attention span is looked up and the printer's
// lock file opened only once a write stalls, and a block's pages are told
// once the block is written, so the page counter never runs ahead of the
// device.
#include "zelacct.h"
#include "zelbackend.h"
#include "zelbesig.h"
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmail.h"
#include "zelnames.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using zel::error_msg;

// Large enough that a common job is one block: one read, one write and one
// arming of the write time-out.
constexpr int kBlockSize = 16384;
constexpr int kDefaultDelay = 180;  // write time-out when argument 1 is 0
constexpr int kNotReadyWait = 2;    // seconds between tries of a device that is not ready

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

struct Filter {
    // Arguments.
    int max_delay = kDefaultDelay;
    std::string user, printer, home, rid;
    int lines_per_page = 0;
    int restart = 1;

    // Environment.
    std::string datatype;
    bool crlf = false;
    std::string precopy, postcopy;  // empty: no printer control

    // Attach record.
    zel::TranTable tran{};
    std::string alert = "/dev/console";
    std::string attached_user;

    int out_timeout = -1; // attention span in seconds; -1 until a write stalls
    long out_timer = 0;   // seconds the current write has waited
    long scsi_count = 0;  // seconds waited on a device that is not ready
    bool trouble = false; // the lock byte says '1' because of this copy
    int lock_fd = -1;
    bool lock_tried = false;

    int page_count = 0;
    int start_count = 0;  // the page counter's value when the copy began
    long long char_count = 0;
    std::time_t time_in = 0;
    bool finishing = false;
};

Filter f;

bool counts_pages() {
    return starts_with(f.datatype, "simple") || starts_with(f.datatype, "post") ||
           starts_with(f.datatype, "igp-vgl");
}

void do_acct(int code, std::time_t time_out) {
    // A job without REQUEST_ID, TITLE or FORM_NAME leaves no record.
    const char* rid = std::getenv("REQUEST_ID");
    const char* title = std::getenv("TITLE");
    const char* form = std::getenv("FORM_NAME");
    if (rid == nullptr || title == nullptr || form == nullptr) return;
    zel::AcctFields a;
    a.request_id = rid;
    a.user = f.user;
    a.destination = f.printer;
    a.title = title;
    a.form = form;
    a.pages = std::to_string(f.page_count - f.start_count);
    a.bytes = std::to_string(f.char_count);
    a.seconds = std::to_string(static_cast<long long>(time_out - f.time_in));
    a.exit_code = std::to_string(code);
    (void)zel::acct_log(f.home, a);
}

// Creates EXIT_FILE or writes over it, leaving exactly the code's digits; 0
// or an errno. The digits go over the old text and the file is cut after
// them: a truncation to zero first would free the file's block and take a
// new one for every job.
int write_exit_file(int code) {
    if (exit_path[0] == '\0') return ENOENT;
    zel::Fd fd(zel::retry_eintr([] {
        return ::open(exit_path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    }));
    if (!fd) return errno;
    std::string digits = std::to_string(code);
    std::size_t done = 0;
    while (done < digits.size()) {
        ssize_t n = ::pwrite(fd.get(), digits.data() + done, digits.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(digits.size())) == -1) return errno;
    int raw = fd.release();
    if (::close(raw) == -1 && errno != EINTR) return errno;
    return 0;
}

// Every end of the job: exit file, accounting record, pages printed.
[[noreturn]] void finish(int code) {
    f.finishing = true;
    ::alarm(0);
    if (int err = write_exit_file(code); err != 0) error_msg(SysMsg::cannot_write_exit_file_printer, f.printer, err, 'n', f.rid, " ");
    std::time_t time_out = std::time(nullptr);
    if (code != kExitArgs) do_acct(code, time_out);
    zel::set_page_count(f.rid, f.page_count, "PP");
    zel::close_pc();
    std::exit(code);
}

// Ends the job when a signal asked for it.
void check_signals() {
    int code = end_code;
    if (code == 0 || f.finishing) return;
    if (code == kExitHangup)
        error_msg(SysMsg::printer_hung_up, f.printer, 0, 'n', " ", " ");
    else if (code == kExitSignal)
        error_msg(SysMsg::back_end_printer_ended_signal, f.printer, end_signal, 'n', " ", " ");
    finish(code);
}

void notify_msg(SysMsg number, int err) { error_msg(number, f.printer, err, 'y', f.alert, f.attached_user); }

// The printer's lock file, opened (never locked) the first time its byte
// is written; only a sound printer name becomes a path.
int lock_fd() {
    if (f.lock_fd < 0 && !f.lock_tried) {
        f.lock_tried = true;
        if (zel::valid_name(f.printer, 31)) f.lock_fd = zel::open_prt_lock(f.printer);
    }
    return f.lock_fd;
}

// The attention span (0: none), looked up the first time a write stalls.
int out_timeout() {
    if (f.out_timeout < 0) {
        f.out_timeout = zel::get_attn_span();
        if (f.out_timeout < f.max_delay) f.out_timeout = f.max_delay - 1;
    }
    return f.out_timeout;
}

bool past_attention_span() { return out_timeout() != 0 && f.out_timer > out_timeout(); }

void set_trouble() {
    zel::one_prt(lock_fd());
    f.trouble = true;
}

// The write time-out ticks every `seconds` until it is cancelled: a tick that
// comes before the write has begun to wait (a loaded machine) is followed by
// another, so a stalled write is never left waiting unseen.
void arm_write_timer(unsigned seconds) {
    struct itimerval it {};
    it.it_value.tv_sec = static_cast<time_t>(seconds);
    it.it_interval.tv_sec = static_cast<time_t>(seconds);
    ::setitimer(ITIMER_REAL, &it, nullptr);
}

// An expired write time-out: the operator hears of it every `max_delay`.
void take_alarm() {
    if (alarm_flag == 0) return;
    alarm_flag = 0;
    f.out_timer += f.max_delay;
    notify_msg(SysMsg::printer_needs_attention_output_not, SIGALRM);
    arm_write_timer(static_cast<unsigned>(f.max_delay));
}

// Waits while the device is not ready; a signal that ends the job ends it.
void pause_seconds(int seconds) {
    struct timespec ts {seconds, 0};
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        check_signals();
        take_alarm();
    }
}

// The write failed (err 0: the device took nothing within the attention span).
[[noreturn]] void write_failed(int err) {
    ::alarm(0);
    notify_msg(SysMsg::copy_printer_failed, err);
    ::setenv("ERRNO", std::to_string(err).c_str(), 1);
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    (void)zel::spawn({f.home + "/event/writefail.sh"}, zel::current_env(), so);
    finish(kExitWrite);
}

// Writes all of `data` to descriptor 1. A short write is never taken as the
// end: the rest is written again. Data blocks (count true) add to the bytes
// sent and fail the job on an error; printer-control strings give up quietly
// on an error, but a device that takes nothing fails the job either way.
void write_out(const char* data, std::size_t len, bool count) {
    f.out_timer = 0;
    f.scsi_count = 0;
    alarm_flag = 0;
    while (len > 0) {
        check_signals();
        arm_write_timer(static_cast<unsigned>(f.max_delay));
        ssize_t n = ::write(1, data, len);
        int err = errno;
        if (n >= 0 && static_cast<std::size_t>(n) == len) {
            if (f.trouble) {
                zel::zero_prt(lock_fd());
                f.trouble = false;
            }
            if (count) f.char_count += n;
            break;
        }
        if (n > 0) {
            set_trouble();
            error_msg(SysMsg::printer_took_only_part_block, f.printer, 0, 'n', " ", " ");
            if (count) f.char_count += n;
            data += n;
            len -= static_cast<std::size_t>(n);
            check_signals();
            take_alarm();
            continue;
        }
        if (n == 0) {
            // A device that takes nothing without an error is waited for like
            // one that is not ready, so the attention span still bounds it.
            set_trouble();
            error_msg(SysMsg::printer_took_only_part_block, f.printer, 0, 'n', " ", " ");
            err = EAGAIN;
        }
        if (n < 0 && err == EINTR) {
            check_signals();
            set_trouble();
            take_alarm();
            if (past_attention_span()) write_failed(0);
            continue;
        }
        check_signals();  // a write to a pipe without a reader ends by SIGPIPE
        if (!count) break;
        if (err == ENXIO || err == EIO || err == EAGAIN) {
            pause_seconds(kNotReadyWait);
            f.scsi_count += kNotReadyWait;
            f.out_timer += kNotReadyWait;
            if (f.scsi_count > f.max_delay) {
                notify_msg(SysMsg::printer_needs_attention_output_not, err);
                set_trouble();
                f.scsi_count = 0;
            }
            if (past_attention_span()) write_failed(0);
            continue;
        }
        write_failed(err);
    }
    ::alarm(0);
    alarm_flag = 0;
    check_signals();
}

// Sends a printer-control string (precopy or postcopy) whole; a file that
// cannot be opened or read sends nothing more.
void print_control(const std::string& path) {
    if (path.empty()) return;
    zel::Fd fd(zel::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n <= 0) return;
        write_out(buf, static_cast<std::size_t>(n), false);
    }
}

// LF becomes CR LF; `out` has room for twice `len`.
std::size_t galcrlf(const char* in, std::size_t len, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (in[i] == '\n') out[o++] = '\r';
        out[o++] = in[i];
    }
    return o;
}

// Where the copy resumes after a PostScript or IGP document head, when a
// restart found one: the head is sent first, then the data from `resume`.
struct HeadRestart {
    bool active = false;
    long long head_left = 0;
    std::int32_t resume = 0;
};

// Positions standard input for a restart at page f.restart (never called for
// 1) and sets the page counter. Every failure is logged and the copy starts
// at the beginning, its pages counted from 0.
HeadRestart position_restart() {
    HeadRestart hr;
    bool text = starts_with(f.datatype, "simple");
    bool head_type = starts_with(f.datatype, "post-DSC") || starts_with(f.datatype, "igp-vgl");
    std::int32_t start = 0;
    int counter = 0;

    auto index_failed = [&](zel::IndexRead r, SysMsg wrong_record_msg) {
        int err = errno;
        SysMsg msg = r == zel::IndexRead::open_failed   ? SysMsg::cannot_open_page_index_printing
                     : r == zel::IndexRead::seek_failed ? SysMsg::cannot_position_page_index_printing
                                                        : wrong_record_msg;
        error_msg(msg, f.rid, err, 'n', " ", " ");
    };

    if (text) {
        zel::PageIndexEntry e{};
        auto r = zel::read_page_index(f.rid, static_cast<std::uint32_t>(f.restart - 1), e);
        if (r == zel::IndexRead::ok && (e.page != f.restart || e.offset < 0)) {
            errno = 0;
            r = zel::IndexRead::read_failed;
        }
        if (r != zel::IndexRead::ok) {
            index_failed(r, SysMsg::no_page_index_record_restart);
        } else {
            start = e.offset;
            counter = f.restart - 1;
        }
    } else if (head_type) {
        zel::PageIndexEntry head{}, page{};
        auto r = zel::read_restart_records(f.rid, f.restart, head, page);
        if (r != zel::IndexRead::ok) {
            index_failed(r, SysMsg::page_index_unusable_restart);
        } else {
            f.page_count = f.start_count = f.restart - 1;
            zel::set_page_count(f.rid, f.page_count, "PP");
            if (head.offset > 0) {
                // The head goes out first, then the data from the resume page.
                (void)::lseek(0, 0, SEEK_SET);
                hr.active = true;
                hr.head_left = head.offset;
                hr.resume = page.offset;
                return hr;
            }
            // An empty head is skipped: straight on at the resume page.
            if (::lseek(0, page.offset, SEEK_SET) == -1)
                error_msg(SysMsg::page_index_unusable_restart, f.rid, errno, 'n', " ", " ");
            zel::set_page_count(f.rid, f.page_count, "PP");
            return hr;
        }
    }

    if (start != 0 && ::lseek(0, start, SEEK_SET) == -1) {
        error_msg(SysMsg::cannot_position_data_restart, f.rid, errno, 'n', " ", " ");
        counter = 0;
    }
    f.page_count = f.start_count = counter;
    zel::set_page_count(f.rid, f.page_count, "PP");
    return hr;
}

// The head of a restarted document has been sent: on to the resume page.
void resume_after_head(const HeadRestart& hr) {
    if (::lseek(0, hr.resume, SEEK_SET) == -1) error_msg(SysMsg::page_index_unusable_restart, f.rid, errno, 'n', " ", " ");
    zel::set_page_count(f.rid, f.page_count, "PP");
}

void copy_data(HeadRestart hr) {
    char in[kBlockSize];
    char out[2 * kBlockSize];
    const bool text = starts_with(f.datatype, "simple");
    const bool convert = f.crlf && text;
    const bool count = counts_pages();
    for (;;) {
        std::size_t want = kBlockSize;
        if (hr.active) want = static_cast<std::size_t>(std::min<long long>(want, hr.head_left));
        check_signals();
        ssize_t n = ::read(0, in, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            notify_msg(SysMsg::copy_printer_failed, errno);
            finish(kExitRead);
        }
        if (n == 0) break;

        char* block = in;
        std::size_t len = static_cast<std::size_t>(n);
        if (convert) {
            len = galcrlf(in, len, out);
            block = out;
        }
        // The block is translated in place before it goes out; its pages
        // count once the device has taken it.
        int pages = 0;
        if (count)
            pages = zel::page_check(f.rid, std::span<char>(block, len), &f.tran, f.lines_per_page, 1, f.datatype);
        write_out(block, len, true);
        for (int i = 0; i < pages; ++i) {
            ++f.page_count;
            zel::up_page_count(f.rid, f.printer);
        }

        if (hr.active) {
            hr.head_left -= n;
            if (hr.head_left == 0) {
                hr.active = false;
                resume_after_head(hr);
            }
        }
    }
}

// The back-end is run by a printer's interface script with the filter
// argument list; by hand it only shows this.
constexpr const char* kUsage =
    "usage: zelfilter delay user printer home lines-per-page number restart request [...]\n"
    "The local device and directory back-end: a printer's interface script runs it for each job.\n";

[[noreturn]] void too_few_arguments(int argc, char** argv) {
    std::fputs(kUsage, stderr);
    if (argc > 3) f.printer = argv[3];
    error_msg(SysMsg::back_end_printer_started_arguments, f.printer, argc - 1, 'n', " ", " ");
    for (int i = 0; i < argc; ++i) zel::debug1("zelfilter", argv[i], i, 0);
    finish(kExitArgs);
}

int to_int(const char* s) { return static_cast<int>(std::strtol(s, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
    // Descriptors 0 and 1 are examined before this process opens anything,
    // so a closed one is never mistaken for a file opened here.
    struct stat out_st {}, in_st {};
    const bool out_ok = ::fstat(1, &out_st) == 0;
    const int out_err = errno;
    const bool in_ok = ::fstat(0, &in_st) == 0;
    const int in_err = errno;

    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zelfilter", argv[1], kUsage);
    zel::enable_notification();
    std::string exit_file = env_text("EXIT_FILE");
    if (exit_file.size() < sizeof exit_path) std::memcpy(exit_path, exit_file.c_str(), exit_file.size() + 1);
    f.time_in = std::time(nullptr);
    if (argc < 9) too_few_arguments(argc, argv);

    // Arguments; a time-out that is not a positive number is the default.
    f.max_delay = to_int(argv[1]);
    if (f.max_delay <= 0) f.max_delay = kDefaultDelay;
    f.user = argv[2];
    f.printer = argv[3];
    f.home = argv[4];
    if (std::string why; !zel::home_tree_exists(f.home, why)) {
        std::fprintf(stderr, "zelfilter: no spooler home tree at %s (%s)\n", f.home.c_str(), why.c_str());
        finish(kExitArgs);
    }
    f.lines_per_page = to_int(argv[5]);
    f.restart = std::max(1, to_int(argv[7]));
    f.rid = argv[8];

    std::string control = env_text("CONTROL_NAME");
    if (zel::valid_name(control, 255)) {
        f.precopy = f.home + "/prtcntl/" + control + "/precopy";
        f.postcopy = f.home + "/prtcntl/" + control + "/postcopy";
    }
    f.datatype = env_text("DATATYPE");
    f.crlf = starts_with(env_text("LF_TO_CRLF"), "y");

    zel::AttachInfo attach = zel::chkattach(f.printer, f.tran, f.home);
    f.alert = attach.alert_device;
    f.attached_user = attach.user;

    if (!out_ok) {
        notify_msg(SysMsg::cannot_examine_output_printer, out_err);
        finish(kExitOutput);
    }
    if (!in_ok) {
        notify_msg(SysMsg::cannot_examine_input_printer, in_err);
        finish(kExitInput);
    }
    if (!S_ISCHR(out_st.st_mode) && !S_ISBLK(out_st.st_mode) && out_st.st_dev == in_st.st_dev &&
        out_st.st_ino == in_st.st_ino) {
        notify_msg(SysMsg::input_output_printer_same_file, 0);
        finish(kExitSameFile);
    }

    handle(SIGALRM, on_alarm);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2})
        handle(sig, on_end);
    for (int sig : {SIGSEGV, SIGBUS}) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fault;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        ::sigaction(sig, &sa, nullptr);
    }
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGCHLD, &ign, nullptr);

    zel::zero_page_count(f.rid, f.printer);

    HeadRestart hr;
    if (f.restart != 1) hr = position_restart();

    print_control(f.precopy);
    copy_data(hr);

    if (starts_with(f.datatype, "simple")) {
        ++f.page_count;
        zel::up_page_count(f.rid, f.printer);
    }
    zel::up_copy_count(f.rid, f.printer);
    print_control(f.postcopy);
    zel::unlock_prt(f.lock_fd);
    f.lock_fd = -1;
    finish(kExitOk);
}
