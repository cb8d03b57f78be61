// The end of every run of the submission command: the final part of a new
// request (status 10 rule, rewrite, command 12), the interruption of a
// submission by a signal, and the one orderly exit, which hands the run's
// summary to event/spooler.sh as 16 separate arguments (no shell).
#include "zellp.h"

#include "gettxt.h"
#include "zelchkpag.h"
#include "zelconst.h"
#include "zeldaemon.h"
#include "zellog.h"
#include "zeltypes.h"
#include "zelhome.h"
#include "zelids.h"
#include "zelmodes.h"
#include "zelreqread.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lp {

volatile std::sig_atomic_t caught_signal = 0;

namespace {

void on_signal(int sig) { caught_signal = sig; }

// Caught rather than ignored, so that the programs the command starts get
// the default back: a write to a closed pipe or past the file-size limit
// then fails with EPIPE or EFBIG and the request ends as a failed write does.
void on_write_signal(int) {}

// What a fault logs, made ready beforehand: the message text for each of
// the two fault signals, the log's path, the local time's offset from UTC.
struct FaultLines {
    char log_path[1024] = {};
    char text_segv[200] = {};
    char text_bus[200] = {};
    long utc_offset = 0;
    bool silent = false;
};
FaultLines fault_lines;

void copy_text(char* to, std::size_t size, const std::string& from) {
    std::size_t n = std::min(size - 1, from.size());
    from.copy(to, n);
    to[n] = '\0';
}

// Appends the 24-character date of t to buf at pos, with nothing but
// arithmetic (the C library's time conversions may not run in a handler).
std::size_t put_date(char* buf, std::size_t pos, long t) {
    static const char days[] = "ThuFriSatSunMonTueWed";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    long day = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --day;
    }
    long wd = ((day % 7) + 7) % 7;
    // Civil date from days since 1970-01-01.
    long z = day + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    auto two = [&](long v, char lead) {
        buf[pos++] = v >= 10 ? static_cast<char>('0' + v / 10) : lead;
        buf[pos++] = static_cast<char>('0' + v % 10);
    };
    for (int i = 0; i < 3; ++i) buf[pos++] = days[wd * 3 + i];
    buf[pos++] = ' ';
    for (int i = 0; i < 3; ++i) buf[pos++] = months[(m - 1) * 3 + i];
    buf[pos++] = ' ';
    two(d, ' ');
    buf[pos++] = ' ';
    two(secs / 3600, '0');
    buf[pos++] = ':';
    two(secs / 60 % 60, '0');
    buf[pos++] = ':';
    two(secs % 60, '0');
    buf[pos++] = ' ';
    for (long div = 1000; div > 0; div /= 10) buf[pos++] = static_cast<char>('0' + y / div % 10);
    return pos;
}

// A fault inside the program: nothing more can be trusted, so it logs its
// prepared line and ends at once.
void on_fault(int sig) {
    const char* text = sig == SIGBUS ? fault_lines.text_bus : fault_lines.text_segv;
    char line[256];
    std::size_t pos = put_date(line, 0, static_cast<long>(::time(nullptr)) + fault_lines.utc_offset);
    line[pos++] = ' ';
    for (std::size_t i = 0; text[i] != '\0' && pos < sizeof line - 1; ++i) line[pos++] = text[i];
    line[pos++] = '\n';
    int fd = ::open(fault_lines.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kModeLog);
    if (fd >= 0) {
        // No lock: one O_APPEND write never interleaves with another.
        (void)!::write(fd, line, pos);
        ::close(fd);
    }
    if (!fault_lines.silent) (void)!::write(2, line + 25, pos - 25);
    ::_exit(1);
}

// A signal the caller ignores (`unless_ignored`) stays ignored: the handler
// is set in one call that also returns the old action, and an ignored one is
// put back at once. A signal of that kind that came in between was meant to
// be ignored, so what the handler noted of it is forgotten.
void catch_signal(int sig, void (*handler)(int), bool unless_ignored) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked read or lock returns EINTR
    struct sigaction old {};
    if (::sigaction(sig, &sa, unless_ignored ? &old : nullptr) != 0 || !unless_ignored) return;
    if (old.sa_handler != SIG_IGN) return;
    ::sigaction(sig, &old, nullptr);
    if (caught_signal == sig) caught_signal = 0;
}

}  // namespace

void prepare_fault_lines() {
    std::string rid = g.request.rid();
    // Before a number is taken there is no request to name.
    const SysMsg number = rid.empty() ? SysMsg::interrupted_before_request : SysMsg::request_interrupted_signal;
    std::string text = catalog_text(number);
    copy_text(fault_lines.text_segv, sizeof fault_lines.text_segv, fill_message(text, number, rid, SIGSEGV, {}, {}));
    copy_text(fault_lines.text_bus, sizeof fault_lines.text_bus, fill_message(text, number, rid, SIGBUS, {}, {}));
    copy_text(fault_lines.log_path, sizeof fault_lines.log_path, home_path("messages/messages"));
    std::time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) fault_lines.utc_offset = local.tm_gmtoff;
    fault_lines.silent = g.silent_sw;
}

void install_signals() {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) catch_signal(sig, on_signal, true);
    for (int sig : {SIGTTIN, SIGTSTP, SIGABRT}) catch_signal(sig, on_signal, false);
    for (int sig : {SIGSEGV, SIGBUS}) catch_signal(sig, on_fault, false);
    for (int sig : {SIGPIPE, SIGXFSZ}) catch_signal(sig, on_write_signal, false);
    ::signal(SIGTTOU, SIG_IGN);
}

int int_notify() {
    return const_intnotify() ? 1 : 0;
}

std::vector<std::string> child_env() {
    if (real_uid() == 0) return current_env();
    return {"LPHOME=" + g.home, "PATH=/usr/bin:/bin"};
}

void check_interrupt() {
    if (caught_signal == 0 || g.in_final) return;
    int sig = caught_signal;
    caught_signal = 0;
    std::string rid = g.request.rid();
    // A new request whose queue file was not written yet (or was taken back
    // by a refusal) is no request: the caller is told that nothing was
    // queued, not the number it never got.
    if (!g.modify_switch && !g.armed) log_print(SysMsg::interrupted_before_request, {}, sig);
    else log_print(SysMsg::request_interrupted_signal, rid, sig);
    if (g.in_fd > 0) ::close(g.in_fd);
    g.in_fd = -1;
    // The part copied is kept (printed, or held for attention): it goes to
    // the disk before the record that says so.
    if (g.rep_fd >= 0) (void)::fdatasync(g.rep_fd);
    if (g.rep_fd >= 0) ::close(g.rep_fd);
    g.rep_fd = -1;
    if (!g.armed) exit_func(1);

    // What others changed in the queue file meanwhile is taken in first,
    // so that the interruption's own values below are the ones written.
    r_update_req();
    struct stat st;
    long long size = 0;
    if (!rid.empty() && ::stat(home_path("reports/" + rid).c_str(), &st) == 0) size = st.st_size;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%010lld", size);
    set_event(EvSize, buf);
    if (g.cancelled_in_file) {
        // Cancelled meanwhile: it stays so, whatever was copied.
    } else if (g.bytes == 0 || (g.bytes == 1 && g.ff_first)) {
        set_key("ST", "5");
        set_key("OP", "purge");
        set_key("HD", "resume");
    } else {
        set_key("ST", int_notify() == 1 ? "2" : "0");
    }
    if (!g.cancelled_in_file) set_key("EX", std::to_string(sig));
    set_key("FL", rid);
    std::snprintf(buf, sizeof buf, "%07ld", g.pages + 1);
    set_key("PT", buf);
    set_event(EvPages, buf);
    (void)sync_index(rid);
    close_index();
    // The names of the report and page index reach the disk before the
    // record that points at them (final_part's rewrite).
    if (size > 0) {
        (void)sync_dir_of(home_path("reports/" + rid));
        struct stat ist;
        std::string index = page_index_path(rid);
        if (!index.empty() && ::stat(index.c_str(), &ist) == 0) (void)sync_dir_of(index);
    }
    final_part();
}

void final_part() {
    g.in_final = true;
    std::string rid = g.request.rid();
    std::string st = req_value("ST");
    // A start time holds back only a request that is ready: a cancelled or
    // failed one keeps its status.
    if (req_value("TM") != "000000000000" && st == "0") set_key("ST", "10");
    // The status the request was spooled with decides the exit: a list that
    // purges the request itself after cutting its pages is no failure.
    std::string spooled = req_value("ST");
    bool ready = spooled == "0" || spooled == "10";
    if (update_req() == 0) {
        if (ready) g.ready_durable = true;
    } else if (!g.modify_switch && ready) {
        int err = errno;
        log_print(SysMsg::cannot_copy_data, queue_path(rid), err);
        // A request never on the disk as ready is refused whole; one that
        // is (the spooler made it so) stays ready, though not timed.
        if (!g.ready_durable) refuse_request(err);
    }
    create_ffe_copies();
    // Asked once here: the table's look below follows the command it sent.
    const bool up = sched_up();
    if (up && !g.removed_meanwhile) {
        if (send_sched(12, rid, req_value("DT"), g.restart_sw ? 'y' : 'n') != 0) {
            log_print(SysMsg::cannot_tell_scheduler_about_request, rid, errno);
            exit_func(1);
        }
        send_ffes_to_sched();
    } else if (!up && std::getenv("TVXNOTUP") == nullptr && !g.cancelled_in_file) {
        log_print(SysMsg::scheduler_not_running_request_waits);
    }
    st = spooled;
    // A new request has its id told now that it is accepted: its ready
    // record is on disk and the scheduler has it (or finds it at its start).
    if (!g.modify_switch && !g.id_told && (st == "0" || st == "10") && g.ready_durable) {
        log_print(SysMsg::request_id_destination, rid, 0, req_value("DT"));
        g.id_told = true;
        // A full table keeps it out for a while: the user is told it waits
        // (the scheduler takes it in as soon as an entry is freed). A silent
        // run tells nothing, so it does not look.
        if (up && !g.silent_sw && waits_for_table_entry(sched_queue_key(), rid)) print_msg(SysMsg::request_table_full_request_waits, rid);
    }
    // A request that was not accepted (empty, missing or unreadable data
    // included) is a failure of the command: a script learns it from the exit.
    if (st == "2" || st == "5") {
        // Cancelled while its data was spooled: said, as no id was told.
        if (g.cancelled_in_file && !g.modify_switch) log_print(SysMsg::request_cancelled_while_spooled, rid);
        set_event(EvCode, kEvSpool);
        exit_func(1);
    }
    exit_func(0);
}

void exit_func(int status) {
    g.in_final = true;
    std::fflush(stdout);
    if (status != 0 && !g.modify_switch && !g.id_told) give_back_numbers();
    set_event(EvStatus, std::to_string(status));
    close_index();
    // The script is the site's: without one there is nothing to start.
    std::vector<std::string> argv{home_path("event/spooler.sh")};
    struct stat script;
    if (::stat(argv[0].c_str(), &script) == 0) {
        for (const auto& f : g.event) argv.push_back(f);
        SpawnOptions opts;
        opts.stdout_fd = 1;
        opts.stderr_fd = 2;
        pid_t pid = spawn(argv, child_env(), opts);
        if (pid > 0) wait_child(pid);
    }
    std::fflush(stdout);
    // The queue file stays held to the very end of the process (the kernel
    // closes it then): no close of it is needed before.
    (void)g.queue_hold.release();
    // The summary above is this run's own request; the exit also answers
    // for the other files of the command line.
    std::exit(status != 0 || g.other_refused ? 1 : 0);
}

}  // namespace zel::lp
