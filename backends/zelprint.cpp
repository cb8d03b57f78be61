// zelprint: the supervisor of one print job. Locks the printer for the whole
// job, opens the output on descriptor 1, sets the line and the printer up,
// runs the printer's interface script, relays cancel and suspend to the job's
// process group and reports the job's end status to the scheduler.
//
// Design: signal handlers only set flags (the fault handler also posts end
// status 8 and ends the job's process group, itself included). The message
// loop waits in msgrcv with a short repeating timer, so a script's end
// (reaped with waitpid) and the 30-second cancel or suspend deadline are
// noticed without a race against the receive.
//
// A job's processes end with it: when the script was killed, when the
// script ended after a cancel or suspend, when zelprint overtakes a script
// under the 30-second rule, and when zelprint ends the job itself, every
// other process of its process group (the back-end the script started, its
// helpers) is ended and waited for, within a bound, before the end status
// goes to the scheduler. Nothing is sent or printed
// after the request has changed state. zelprint is the subreaper of its job,
// so the processes a dead script leaves behind are its children to reap.
//
// The printer lock is held on one descriptor from lock_prt to the end; no
// other descriptor of the lock file is ever opened by this process, since
// closing any descriptor of a file drops the process's lockf lock on it.
//
// This file holds the start (signals, descriptors, arguments, the checks
// before anything runs) and the preparing of the job; zelprjob.h names the
// parts that do the rest: zelprchain.cpp (the script and the job's
// processes), zelprdev.cpp (the output), zelprmsg.cpp (the scheduler queue
// and the message loop), zelprreq.cpp (the request's queue file) and
// zelprend.cpp (the end of the job).
#include "zelprjob.h"
#include "zelprint.h"

#include "zelbackend.h"
#include "zeldaemon.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "gettxt.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelsys.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace zelprint {

volatile sig_atomic_t chld_flag = 0;
volatile sig_atomic_t alarm_flag = 0;

Job job;

namespace {

// Prepared before the job starts, so that the fault handler only sends.
int fault_qid = -1;
zel::SchedMsgBuf fault_msg{};
volatile sig_atomic_t fault_own_group = 0;

void on_chld(int) { chld_flag = 1; }

void on_alarm(int) { alarm_flag = 1; }

void on_pipe(int) {}

// A fault leaves nothing to carry on with: the end status goes out and the
// whole process group (the job's script and back-end, and zelprint) ends at
// once, long before the scheduler has taken the status in.
void on_fault(int) {
    if (fault_qid >= 0) ::msgsnd(fault_qid, &fault_msg, zel::kSchedMsgSize, IPC_NOWAIT);
    if (fault_own_group) ::kill(0, SIGKILL);
    ::_exit(1);
}

constexpr int kIgnored[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1,
                            SIGUSR2, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};

void handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the alarms and SIGCHLD must break a wait
    ::sigaction(sig, &sa, nullptr);
}

void ignore(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

// The supervisor runs as root under the scheduler, and root needs no
// look-up. Started by hand by another user, its numeric id names nobody in
// the security tables, which leaves it the guest group.
// The real user id is the one the kernel gave at the start (zelprint never
// changes it), read from the auxiliary vector without a call.
const std::string& runner_name() {
    static const std::string name = [] {
        const auto uid = static_cast<uid_t>(::getauxval(AT_UID));
        return uid == 0 ? std::string(zel::kRootUser) : std::to_string(uid);
    }();
    return name;
}

}  // namespace
}  // namespace zelprint

using namespace zelprint;

namespace {

// zelprint is started by the scheduler with the zelprint argument list; by
// hand it only shows this.
constexpr const char* kUsage =
    "usage: zelprint type printer report copies request ... (29 arguments)\n"
    "The per-job supervisor: the scheduler starts it, with its 29 arguments, for each\n"
    "job it dispatches.\n";

}  // namespace

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zelprint", argv[1], kUsage);
    if (argc != 30) std::fputs(kUsage, stderr);
    if (!zel::check_home_tree("zelprint")) return 1;
    // The script inherits these ignored. One call each: cheaper than a read
    // of /proc/self/status to skip those ignored already.
    for (int s : kIgnored) ignore(s);
    handle(SIGALRM, on_alarm);
    handle(SIGCHLD, on_chld);
    handle(SIGPIPE, on_pipe);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) handle(s, on_fault);

    // setsid makes the process the leader of a new group, whose id is its
    // own; it fails only for a process that leads a group already.
    job.own_group = ::setsid() != -1 || ::getpgrp() == ::getpid();
    fault_own_group = job.own_group ? 1 : 0;
    // The processes of the job that lose their parent come to zelprint,
    // which waits for them before it tells the job's end.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Descriptor 0 stays as inherited, 2 too when open; 1 holds /dev/null
    // until the output takes its place; nothing else is inherited.
    // (The scheduler hands over the null device on all three: then they
    // stay as they are.)
    ::close_range(3, ~0U, 0);
    if (struct stat st {}; ::fstat(1, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3)) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != 1) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    // One look tells which of 0 and 2 are closed; 0 is filled first, so
    // that the open for 2 cannot take slot 0.
    struct pollfd std_fds[2] = {{0, 0, 0}, {2, 0, 0}};
    if (::poll(std_fds, 2, 0) > 0) {
        if (std_fds[0].revents & POLLNVAL) {
            int n0 = ::open("/dev/null", O_RDONLY);
            if (n0 > 0) ::close(n0);
        }
        if (std_fds[1].revents & POLLNVAL) {
            int n2 = ::open("/dev/null", O_RDWR);
            if (n2 >= 0 && n2 != 2) ::close(n2);
        }
    }
    // From here on zelprint closes no descriptor it did not open: a catalog
    // once opened serves every later message.
    zel::keep_catalogs_open();
    if (::chdir("/") == -1) {
    }
    // Every file zelprint makes gets its mode explicitly; the mask keeps
    // what the script and its back-ends make from being writable by all.
    ::umask(022);
    job.home = zel::home_dir();

    job.open_timeout = zel::get_open_timeout();
    job.qid = zel::retry_eintr([] { return zel::open_sched_queue(); });
    if (argc > 2) job.printer = argv[2];
    if (argc > 5) job.rid = argv[5];

    char* end = nullptr;
    if (argc > 1) job.type = std::strtol(argv[1], &end, 10);
    bool sound = argc == 30 && end != nullptr && *end == '\0' && job.type >= 2 &&
                 zel::valid_name(job.printer, 39) && zel::valid_rid(job.rid);
    if (!sound) {
        for (int i = 0; i < argc; ++i) zel::debug1("zelprint", argv[i], i, 0);
        error_msg(SysMsg::zelprint_printer_started_arguments, job.printer, argc - 1, 'n', " ", " ");
        own_end(99);
    }
    fault_qid = job.qid;
    fault_msg = end_message(8);
    start_request_sync(job.home + "/queues/" + job.rid);

    drop_stale_messages();

    job.report = argv[3];
    job.copies = argv[4];
    job.owner = argv[6];
    job.options = argv[7];
    job.title = argv[8];
    job.control = argv[9];
    job.form = argv[10];
    job.charset = argv[11];
    job.sleep_text = argv[12];
    job.filter = argv[13];
    job.mode = argv[14];
    job.queued = argv[16];
    job.size = argv[17];
    job.filter2 = argv[18];
    job.filter3 = argv[19];
    job.datatype = argv[20];
    job.device = argv[21];
    job.lf_crlf = argv[22];
    job.filebreak = argv[23];
    job.copybreak = argv[24];
    job.term = argv[25];
    job.stty = argv[26];
    job.hostuser = argv[27];
    job.pages = argv[28];
    job.pcap = argv[29];
    job.device_mode = job.mode != "system" && job.mode != "netprint" && job.mode != "Tovrix";
    job.serial = job.mode == "serial";
    job.expanded = zel::uncomp(job.options);

    if (job.device.find('(') != std::string::npos) {
        zel::FreePrintPort fp = zel::split_free_print(job.device);
        job.device = fp.device;
        job.port = fp.port;
        export_var("TVXFREE", "y");
    }
    std::string host;
    if (auto bang = job.hostuser.find('!'); bang != std::string::npos) {
        export_var("TVXRUSER", job.hostuser.substr(bang + 1));
        host = job.hostuser.substr(0, bang);
    } else {
        export_var("TVXRUSER", job.owner);
        struct utsname u {};
        host = ::uname(&u) == 0 ? u.nodename : "xxxx";
    }
    zel::secure_as(host, runner_name);
    export_var("USER", job.owner);
    export_var("TITLE", "\"" + job.title + "\"");
    export_var("MODE", job.mode);
    export_var("PT", job.pages);

    job.lock_fd = zel::lock_prt(job.printer);
    if (job.lock_fd < 0) error_msg(SysMsg::zelprint_cannot_lock_printer, "", errno, 'n', " ", " ");
    wait_request_sync();

    export_var("DEVICE", job.device);
    if (job.mode == "directory") {
        std::string suffix = get_suffix();
        job.hidden_name = zel::folder_hidden_name(job.rid, suffix);
        job.final_name = zel::folder_file_name(job.rid, suffix);
        job.out_path = job.device + "/" + job.hidden_name;
        job.final_path = job.device + "/" + job.final_name;
    } else if (job.held_mode()) {
        job.out_path = job.home + "/tmp/" + job.device;
    } else {
        job.out_path = job.device;
    }

    // The holding file of a terminal-server printer must stay inside tmp/.
    if (job.held_mode() && !zel::valid_name(job.device, 72)) open_failure(98, EINVAL);
    // A job whose programs root may not run touches no output either.
    if (!programs_refused() && job.device_mode) open_output();

    if (!job.pending) {
        export_var("TERM", job.term);
        if (job.device_mode) {
            if (job.serial) zel::set_stty(1, "-opost ");
            for (int a = 1; a <= 3; ++a) zel::zel_term(a, 0);
            int set = zel::zel_ver_set(job.charset);
            if (set >= 0) zel::zel_term(5, set);
        }
        export_var("FILTER", job.filter);
        export_var("FILTER2", job.filter2);
        export_var("FILTER3", job.filter3);
        export_var("DATATYPE", job.datatype);
        export_var("LF_TO_CRLF", starts_with(job.lf_crlf, "y") ? "yes" : "no");
        export_var("COPYBREAK", starts_with(job.copybreak, "y") ? "yes" : "no");
        export_var("FILEBREAK", starts_with(job.filebreak, "y") ? "yes"
                                : starts_with(job.filebreak, "n") ? "no"
                                                                   : "s");
        export_var("SLEEP", job.sleep_text);
        export_var("TIMESUB", job.queued);
        export_var("SIZEBYTES", job.size);

        // The printer-control name becomes a path: refuse one that could
        // leave prtcntl/.
        if (job.control == "default") job.control = job.printer;
        if (!zel::valid_name(job.control, 39)) {
            error_msg(SysMsg::cannot_put_free_print_selection, job.printer, 0, 'n', " ", " ");
            own_end(97);
        }
        int pc = zel::make_prntcntl(job.home, job.port, job.control, job.pcap,
                                    "\" " + job.expanded + "\" ", job.printer, job.form, job.per_job_set);
        if (pc == -2) {
            error_msg(SysMsg::cannot_put_free_print_selection, job.printer, 0, 'n', " ", " ");
            own_end(97);
        }
        if (pc == -1) error_msg(SysMsg::cannot_make_option_commands_printer, job.printer, 0, 'n', " ", " ");

        if (job.device_mode) {
            int rc = copy_to_output(job.home + "/prtcntl/" + job.control + "/preload");
            if (rc == -1 && !(errno == ENOENT && job.control == job.printer))
                error_msg(SysMsg::cannot_open_preload_printer, job.printer, errno, 'n', " ", " ");
            else if (rc == -2)
                error_msg(SysMsg::cannot_read_preload_printer, job.printer, errno, 'n', " ", " ");
            if (zel::valid_name(job.form, 39)) {
                rc = copy_to_output(job.home + "/forms/" + job.form + "/download");
                if (rc == -1 && errno != ENOENT) error_msg(SysMsg::cannot_open_download_form, job.form, errno, 'n', " ", " ");
                else if (rc == -2) error_msg(SysMsg::cannot_read_download_form, job.form, errno, 'n', "Unknown", job.owner);
            }
        }
        std::string lines = get_lines_r();
        if (job.serial) {
            zel::set_stty(1, job.stty);
            if (starts_with(job.datatype, "graphics")) zel::set_stty(1, "-opost ");
            sleep_seconds(1);
        }
        start_script(lines);
    }

    message_loop();
    finish();
    return 0;
}
