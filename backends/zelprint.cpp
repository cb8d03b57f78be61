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
#include "zelprint.h"

#include "zelbackend.h"
#include "zeldaemon.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "gettxt.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelprefault.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelspawn.h"
#include "zelsys.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zel::error_msg;

volatile sig_atomic_t chld_flag = 0;
volatile sig_atomic_t alarm_flag = 0;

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

// The signals ignored already at the start (an exec keeps them ignored), from
// the "SigIgn:" line of /proc/self/status: one open and read tell them all,
// where a query of each would cost a call. 0 when the kernel's list cannot
// be had, so that every signal is set.
std::uint64_t ignored_at_start() {
    zel::Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    char buf[4096];
    ssize_t n = zel::retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf - 1); });
    if (n <= 0) return 0;
    std::string_view text(buf, static_cast<std::size_t>(n));
    std::size_t at = text.find("\nSigIgn:");
    if (at == std::string_view::npos) return 0;
    std::size_t i = at + 8;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::uint64_t mask = 0;
    std::size_t digits = 0;
    for (; i < text.size() && digits < 16; ++i, ++digits) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) break;
        mask = (mask << 4) | static_cast<std::uint64_t>(v);
    }
    // The whole line or nothing: a read cut inside it tells nothing sure.
    if (digits == 0 || i >= text.size() || text[i] != '\n') return 0;
    return mask;
}

void set_timer_ms(long ms) {
    struct itimerval it {};
    it.it_value.tv_sec = ms / 1000;
    it.it_value.tv_usec = (ms % 1000) * 1000;
    it.it_interval = it.it_value;
    ::setitimer(ITIMER_REAL, &it, nullptr);
}

void export_var(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void copy_field(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

struct Job {
    // Arguments.
    long type = 0;
    std::string printer, report, copies, rid, owner, options, title, control, form, charset;
    std::string sleep_text, filter, mode, queued, size, filter2, filter3, datatype, device;
    std::string lf_crlf, filebreak, copybreak, term, stty, hostuser, pages, pcap;

    std::string home;
    std::string expanded;
    bool per_job_set = false;
    int port = 0;
    int qid = -1;
    int lock_fd = -1;
    int open_timeout = 30;
    bool device_mode = false;
    bool serial = false;
    bool own_group = false;
    std::string out_path, final_path;
    // A directory printer's folder, open from the judgement of the folder to
    // the rename of its file, and the file's hidden and final names in it.
    int dir_fd = -1;
    std::string hidden_name, final_name;
    bool output_done = false;  // postload sent, output closed (and named)
    int handle = -1;  // what the last open attempt returned
    pid_t script = -1;
    std::string exit_file;   // the EXIT_FILE made for the job; empty: none
    std::optional<zel::SchedMsgBuf> pending;
    int end_status = -1;     // what command 1 carried; -1 before it went
    int killed_by = 0;       // the signal that ended the script, if one did

    bool held_mode() const { return mode == "termserv" || mode == "telnet"; }
};

Job job;

void signal_group(int sig) {
    if (job.own_group) ::kill(-::getpid(), sig);
    else if (job.script > 0) ::kill(job.script, sig);
}

// The live processes of the job's process group other than zelprint (a
// zombie has ended). Read from /proc; without it the group holds nobody
// that can be found.
std::vector<pid_t> group_members() {
    std::vector<pid_t> out;
    if (!job.own_group) {
        if (job.script > 0) out.push_back(job.script);
        return out;
    }
    const pid_t self = ::getpid();
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (struct dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        std::string stat;
        if (zel::read_file("/proc/" + std::string(e->d_name) + "/stat", stat, 1024) != 0) continue;
        // "pid (comm) state ppid pgrp ...": the name may hold anything, the
        // fields after its last ')' are plain.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == self && state != 'Z' && state != 'X') out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return out;
}

// Reaps every child that has ended; the script's wait status is kept.
void reap_children(std::optional<int>* script_status = nullptr) {
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(-1, &st, WNOHANG);
        if (r <= 0) return;
        if (r == job.script) {
            job.script = -1;
            if (script_status != nullptr) *script_status = st;
        }
    }
}

// Waits up to `ms` until no process of the group but zelprint is left,
// reaping meanwhile. True when none is left.
bool group_gone(long ms) {
    using clock = std::chrono::steady_clock;
    auto until = clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        reap_children();
        if (group_members().empty()) return true;
        if (clock::now() >= until) return false;
        struct timespec ts {0, 50 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

// How long each signal has to end the job's processes.
constexpr long kInterruptWaitMs = 4000;  // SIGINT of the 30-second rule
constexpr long kTermWaitMs = 2000;
constexpr long kKillWaitMs = 2000;

// Ends every other process of the job's process group and waits for their
// end: SIGINT first when `interrupt` (the 30-second rule), then SIGTERM,
// then SIGKILL, each given a short while. zelprint ignores the first two and
// sends SIGKILL to each process by itself, so it outlives its job. Nothing
// happens when no process is left.
void end_job_processes(bool interrupt) {
    if (group_gone(0)) return;
    if (interrupt) {
        signal_group(SIGINT);
        if (group_gone(kInterruptWaitMs)) return;
    }
    signal_group(SIGTERM);
    if (group_gone(kTermWaitMs)) return;
    using clock = std::chrono::steady_clock;
    auto until = clock::now() + std::chrono::milliseconds(kKillWaitMs);
    // A process may start another just before its end: each look kills
    // what it finds.
    for (;;) {
        reap_children();
        std::vector<pid_t> left = group_members();
        if (left.empty() || clock::now() >= until) return;
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        struct timespec ts {0, 50 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

// The job's EXIT_FILE: tmp/exit.<printer>, one per printer (the printer lock
// keeps a printer's jobs apart), made anew for each job with mode 0600 (only
// the script and its back-end, both root's, read and write it) and removed
// once the job's processes are gone, whatever ended them. One left by a
// zelprint that was killed is replaced by the printer's next job.
void make_exit_file() {
    std::string path = job.home + "/tmp/exit." + job.printer;
    // A new empty file, never one that is there (a link is not followed):
    // mknod makes it without an open and a close; a file system that makes
    // no plain file so gets the exclusive open. 0, or -1 with errno.
    auto create = [&] {
        if (::mknod(path.c_str(), S_IFREG | 0600, 0) == 0) return 0;
        if (errno != EPERM && errno != EINVAL && errno != ENOSYS) return -1;
        int fd = zel::retry_eintr(
            [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (fd < 0) return -1;
        ::close(fd);
        return 0;
    };
    int rc = create();
    if (rc != 0 && errno == EEXIST) {
        ::unlink(path.c_str());
        rc = create();
    }
    if (rc != 0) {
        ::unsetenv("EXIT_FILE");  // the script makes its own
        return;
    }
    job.exit_file = path;
    export_var("EXIT_FILE", path);
}

void remove_exit_file() {
    if (job.exit_file.empty()) return;
    ::unlink(job.exit_file.c_str());
    job.exit_file.clear();
}

zel::SchedMsgBuf end_message(int status) {
    zel::SchedMsgBuf m{};
    m.mtype = zel::kSchedulerMsgType;
    m.body.code = 1;
    m.body.value = status;
    copy_field(m.body.rid, sizeof m.body.rid, job.rid);
    copy_field(m.body.name, sizeof m.body.name, job.printer);
    return m;
}

int send_msg(const zel::SchedMsgBuf& m) {
    if (job.qid < 0) {
        errno = EINVAL;
        return -1;
    }
    return zel::retry_eintr([&] { return ::msgsnd(job.qid, &m, zel::kSchedMsgSize, 0); });
}

// Failures of zelprint itself: the end status goes straight to the scheduler.
[[noreturn]] void own_end(int status) {
    // A queue that is gone may have been made anew by a restarted scheduler:
    // the end status goes to the queue that now has the key.
    // It may not be there yet: it is waited for a short while.
    if (status == 94) {
        for (int tries = 0; (job.qid = zel::open_sched_queue()) == -1 && errno == ENOENT && tries < 40; ++tries) {
            struct timespec ts {0, 50 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
        }
    }
    // The job's processes end before its end is told.
    end_job_processes(false);
    remove_exit_file();
    auto m = end_message(status);
    if (send_msg(m) == -1) error_msg(SysMsg::cannot_send_end_status_scheduler, "", errno, 'n', " ", " ");
    zel::unlock_prt(job.lock_fd);
    job.lock_fd = -1;
    std::exit(0);
}

[[noreturn]] void open_failure(int status, int err) {
    if (status != 96) error_msg(SysMsg::cannot_open_output_printer, job.printer, err, 'n', " ", " ");
    export_var("HANDLE", std::to_string(job.handle));
    export_var("ERRNO", std::to_string(err));
    export_var("PRINTER", job.printer);
    export_var("RID", job.rid);
    export_var("USER", job.owner);
    export_var("TITLE", "\"" + job.title + "\"");
    export_var("HOST", job.hostuser);
    std::string script = job.home + "/event/openfail.sh";
    zel::SpawnOptions so;
    so.stdin_fd = 0;
    so.stderr_fd = 2;
    pid_t pid = zel::spawn({script}, zel::current_env(), so);
    if (pid > 0) zel::wait_child(pid);
    own_end(status);
}

// Takes a command for this printer that waits on the queue, without waiting.
bool command_waits() {
    zel::SchedMsgBuf m{};
    for (;;) {
        ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, IPC_NOWAIT | MSG_NOERROR);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return false;
        if (m.body.code == 2 || m.body.code == 10) {
            job.pending = m;
            return true;
        }
    }
}

// Copies a printer-control or form file to descriptor 1 in blocks of 512.
// -1 when it cannot be opened (errno set), -2 after a read error.
int copy_to_output(const std::string& path) {
    zel::Fd in(zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!in) return -1;
    char buf[512];
    for (;;) {
        ssize_t n = zel::retry_eintr([&] { return ::read(in.get(), buf, sizeof buf); });
        if (n < 0) return -2;
        if (n == 0) return 0;
        if (zel::write_all(1, std::string_view(buf, static_cast<std::size_t>(n))) != 0) return 0;
    }
}

std::string get_suffix() { return zel::const_suffix(job.home); }

// The request's queue file (status 3 or 4, replaced by the scheduler with its
// data synced but without a sync of its folder) reaches the disk with its
// name before the device is opened: a request begun
// printing is found caught printing after a crash of the machine, never
// ready to be printed again unasked. A file that cannot be opened is left
// to the scheduler, which reports it.
//
// The file's write-back is started from the supervisor's first steps (the
// security tables, the printer lock), so that the disk works while they run;
// the sync that waits for it (and for the disk's cache) is made before the
// device is opened. The same descriptor then serves the read of the file's
// lines per page.
class RequestSync {
public:
    void start(const std::string& path) {
        path_ = path;
        fd_ = zel::Fd(zel::retry_eintr(
            [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
        if (fd_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    void wait() {
        if (fd_) (void)zel::retry_eintr([&] { return ::fdatasync(fd_.get()); });
        // The rename that put the file in place is the folder's.
        if (!path_.empty()) (void)zel::sync_dir_of(path_);
    }
    // The file's text read through the descriptor of the sync (the file is
    // replaced whole: what it holds is one whole record), which is then
    // closed. False when there is none or the read failed.
    // One read: a regular file's read is short only at its end, and the
    // file does not change under the lock.
    bool read_and_close(std::string& text, std::size_t limit) {
        zel::Fd fd = std::move(fd_);
        if (!fd) return false;
        text.assign(limit, '\0');
        ssize_t n = zel::retry_eintr([&] { return ::read(fd.get(), text.data(), limit); });
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n >= 0;
    }

private:
    zel::Fd fd_;
    std::string path_;
};
RequestSync request_sync;

// Lines per page and FFEFILE from the request's queue file.
std::string get_lines_r() {
    std::string path = job.home + "/queues/" + job.rid;
    std::string text;
    bool ok = request_sync.read_and_close(text, 1024) && !text.empty();
    // The shared read never meets a rewrite half done: an empty file is
    // damaged, and is looked at again a few times before "66" is taken.
    for (int tries = 0; !ok && tries < 5; ++tries) {
        if (zel::read_shared(path, text, 1024) != 0) break;
        if (!text.empty()) {
            ok = true;
            break;
        }
        ::sleep(1);
    }
    if (!ok) {
        error_msg(SysMsg::cannot_read_queue_file_request, job.rid, 0, 'n', " ", " ");
        return "66";
    }
    std::string lines = "66";
    for (const auto& line : zel::split_lines(text)) {
        auto value = [&] {
            std::size_t i = 3;
            while (i < line.size() && line[i] == ' ') ++i;
            return line.substr(i);
        };
        if (starts_with(line, "FE ")) {
            std::string fe = value();
            if (fe != "none" && !fe.empty()) export_var("FFEFILE", fe);
        } else if (starts_with(line, "LP ")) {
            std::string lp = value().substr(0, 3);
            if (!lp.empty()) lines = lp;
        }
    }
    return lines;
}

void sleep_seconds(unsigned s) {
    struct timespec ts {static_cast<time_t>(s), 0};
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// A directory printer's output is its owner's: mode 0600 from its creation,
// owned by the request's user when that is a user of this host. Else it is
// the folder's owner's when that is not root (the only folders outside the
// home tree that directory_folder_refusal lets pass), and stays root's only
// inside the home tree.
void give_to_owner(int fd) {
    int run_error = 0;
    std::optional<zel::HostIds> ids = zel::host_user_ids(job.owner, run_error);
    chld_flag = 0;  // the child that ended was the look-up, not the interface
    if (run_error != 0)
        error_msg(SysMsg::cannot_look_up_output_owner, job.owner, run_error, 'n', job.printer, " ");
    if (ids && ids->uid != 0) {
        (void)!::fchown(fd, ids->uid, ids->gid);
        return;
    }
    struct stat st {};
    if (::fstat(job.dir_fd, &st) == 0 && st.st_uid != 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
}

// Opens a directory printer's folder (links followed, as the definition
// named it) and judges the folder opened by the rule of the printer library:
// a folder of the system's state inside the home tree, or a root-owned
// folder outside it, whether named so by a definition written before
// folders were checked or put in the folder's place since, never gets a
// file. The job's file is then made
// and renamed relative to this descriptor, so the folder judged is the one
// written. Returns the open's errno, 0 when the folder is open.
int open_folder() {
    if (job.dir_fd >= 0) return 0;
    int fd = ::open(job.device.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    if (std::string why = zel::directory_folder_refusal(fd, job.home); !why.empty()) {
        const bool inside = zel::folder_in_home_tree(fd, job.home);
        ::close(fd);
        error_msg(inside ? SysMsg::folder_not_opened_state : SysMsg::folder_not_opened_root_owned, job.device, 0,
                  'n', job.printer, " ");
        open_failure(98, EPERM);
    }
    job.dir_fd = fd;
    return 0;
}

// What the job starts as root (the interface script, the back-end, the
// extra filters) must be root's and lie where no other user can change it;
// a definition written by hand is judged as one made by the commands. A
// path that passes cannot change afterwards but by root, so the script
// started by it is the one judged. On a refusal nothing of the job runs:
// it is logged and ends as a script that could not be started (the request
// needs attention). True when refused.
bool programs_refused() {
    if (job.pending) return true;
    const char* search = std::getenv("PATH");
    std::string program;
    std::string why = zel::job_program_refusal(job.home, job.printer, job.filter, job.filter2, job.filter3,
                                               search != nullptr && *search != '\0' ? search : "/usr/bin:/bin",
                                               program);
    if (why.empty()) return false;
    error_msg(SysMsg::request_program_not_run, job.rid, 0, 'n', job.printer, why);
    zel::SchedMsgBuf m = end_message(1);
    job.pending = m;
    job.pending->mtype = job.type;
    return true;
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

// What a device-mode printer opened must be a character device (the null
// device among them) or a FIFO: a plain file named as the device, whether
// by a definition written before devices were checked or put in the
// device's place since, is never written by root.
bool device_file_ok(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && zel::device_file_type_ok(st.st_mode);
}

void open_output() {
    int flags;
    mode_t perm = 0;
    if (job.mode == "directory") {
        // Always a new file: a hidden file left by an earlier attempt or put
        // there by someone else is removed, never written into.
        if (int err = open_folder(); err != 0) open_failure(98, err);
        ::unlinkat(job.dir_fd, job.hidden_name.c_str(), 0);
        flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
        perm = 0600;
    } else if (job.held_mode()) {
        flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
        perm = 0600;
    } else if (job.mode == "parallel") {
        flags = O_WRONLY | O_NOCTTY;
    } else {
        flags = O_RDWR | O_NOCTTY;
    }
    // A device is opened through the links its path holds; what was opened
    // is then judged by fstat (see device_file_ok), and named by the path
    // its links led to when it is refused.
    const bool device_file = !job.held_mode() && job.mode != "directory";
    if (device_file) {
        // A FIFO opened for reading and writing opens at once with nobody
        // reading it, and the job would vanish into it. Opened for writing
        // only, the open waits for a reader under the open alarm and
        // time-out below. (A mode that writes only needs no look.)
        if (struct stat st {}; (flags & O_ACCMODE) != O_WRONLY && ::stat(job.out_path.c_str(), &st) == 0 &&
                               S_ISFIFO(st.st_mode))
            flags = O_WRONLY | O_NOCTTY;
    }
    // An open that hangs is given 30 seconds at a time, and no more than
    // what is left of constants/opentimeout (0: no end).
    int waited = 0, busy = 0;
    for (;;) {
        int attempt = 30;
        if (job.open_timeout > 0) attempt = std::clamp(job.open_timeout - waited, 1, 30);
        alarm_flag = 0;
        ::alarm(static_cast<unsigned>(attempt));
        int fd = job.mode == "directory" ? ::openat(job.dir_fd, job.hidden_name.c_str(), flags, perm)
                                         : ::open(job.out_path.c_str(), flags, perm);
        int err = errno;
        ::alarm(0);
        job.handle = fd;
        if (fd >= 0) {
            if (device_file && !device_file_ok(fd)) {
                ::close(fd);
                if (char* real = ::realpath(job.out_path.c_str(), nullptr)) {
                    job.out_path = real;
                    std::free(real);
                }
                error_msg(SysMsg::device_not_opened_not_device, job.out_path, 0, 'n', job.printer, " ");
                open_failure(98, ENODEV);
            }
            if (job.mode == "directory") give_to_owner(fd);
            // A holding file made by an earlier job may carry a wider mode.
            if (job.held_mode()) (void)::fchmod(fd, 0600);
            if (fd != 1) {
                if (::dup2(fd, 1) == -1) {
                    err = errno;
                    ::close(fd);
                    error_msg(SysMsg::output_printer_opened_descriptor_not, job.printer, fd, 'n', " ", " ");
                    open_failure(98, err);
                }
                ::close(fd);
            }
            zel::zero_prt(job.lock_fd);
            error_msg(SysMsg::request_printing, job.rid, 0, 'n', job.printer, " ");
            if (job.serial) {
                zel::one_prt(job.lock_fd);
                if (zel::set_stty(1, job.stty) == -1) {
                    err = errno;
                    ::close(1);
                    error_msg(SysMsg::cannot_set_up_serial_line, job.printer, err, 'n', " ", " ");
                    open_failure(96, err);
                }
                sleep_seconds(1);
                if (starts_with(job.datatype, "graphics")) zel::set_stty(1, "-opost");
                zel::zero_prt(job.lock_fd);
            }
            return;
        }
        if (err == EINTR || err == ERESTART) {
            if (command_waits()) return;
            waited += attempt;
            if (job.open_timeout != 0 && waited >= job.open_timeout) {
                error_msg(SysMsg::open_printer_timed_out, job.printer, err, 'n', " ", " ");
                zel::one_prt(job.lock_fd);
                open_failure(98, err);
            }
            continue;
        }
        if (err == EBUSY || err == EIO || err == ENXIO || err == ENODEV) {
            if (command_waits()) return;
            zel::one_prt(job.lock_fd);
            sleep_seconds(5);
            busy += 5;
            if (busy <= job.open_timeout) continue;
            error_msg(SysMsg::printer_stayed_busy_open_given, job.printer, err, 'n', " ", " ");
            open_failure(98, err);
        }
        open_failure(98, err);
    }
}

// The end status once the job's processes are gone: a job that its back-end
// handed over whole (its mark is there) ends as sent, whatever ended the
// chain after that, as the scheduler would end it; the exit file goes.
int settled_status(int status) {
    remove_exit_file();
    std::optional<zel::Handover> mark = zel::read_handover(job.home, job.rid);
    if (mark && mark->code != status) {
        error_msg(SysMsg::request_handed_over_before_end, job.rid, mark->code, 'n', job.printer, " ");
        job.killed_by = 0;
        return mark->code;
    }
    return status;
}

void finish_output();

// The end of the job: drain, pause and forward command 1 to the scheduler.
void forward_end(int status) {
    set_timer_ms(0);
    if (status == 0) {
        if (job.serial) {
            alarm_flag = 0;
            ::alarm(static_cast<unsigned>(zel::get_tcdrain_timeout()));
            int rc = ::tcdrain(1);
            int err = errno;
            ::alarm(0);
            if (rc == -1) {
                error_msg(SysMsg::output_request_did_not_drain, job.rid, err, 'n', " ", " ");
                status = 8;
                ::alarm(5);
                ::tcflush(1, TCOFLUSH);
                ::alarm(0);
            }
        }
        int pause = std::atoi(job.sleep_text.c_str());
        if (!job.held_mode() && pause > 0) sleep_seconds(static_cast<unsigned>(pause));
    }
    if (status == 6) error_msg(SysMsg::printer_ended_request_status, job.printer, 0, 'n', job.rid, " ");
    job.end_status = status;
    // A directory printer's file is whole and under its own name before the
    // end is told: whoever sees the request printed finds its output.
    if (job.mode == "directory") finish_output();
    // A printed job's end is marked before it is told: a scheduler that ends
    // before it takes the report in finds the job printed at its next start.
    if (status == 0) {
        if (int err = zel::write_end_mark(job.home, job.rid); err != 0)
            zel::debug1("end mark", job.rid, err, 0);
    }
    auto m = end_message(status);
    if (send_msg(m) == -1) error_msg(SysMsg::zelprint_cannot_send_job_end, "", errno, 'n', " ", " ");
}

// Waits for the script's end, relaying cancel and suspend, and reports the
// job's end once its processes are gone.
void message_loop() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    int save_code = 0;
    set_timer_ms(250);
    for (;;) {
        zel::SchedMsgBuf m{};
        bool have = false;
        if (job.pending) {
            m = *job.pending;
            job.pending.reset();
            have = true;
        } else {
            // Children are looked for once a SIGCHLD or a tick of the timer
            // came since the last look (a SIGCHLD that came between the look
            // and the receive is caught by the next tick).
            if (job.script > 0 && (chld_flag || alarm_flag)) {
                std::optional<int> st;
                reap_children(&st);
                if (st) {
                    int status = zel::end_status_of(*st);
                    // A script killed mid-job leaves its back-end running,
                    // and one that ended on a cancel or suspend may leave
                    // what did not take it: they are ended before the end
                    // is told. (After an ordinary end, what the back-end
                    // started in the background, an event script, runs on.)
                    if (WIFSIGNALED(*st)) job.killed_by = WTERMSIG(*st);
                    if (WIFSIGNALED(*st) || save_code != 0) {
                        set_timer_ms(0);
                        end_job_processes(false);
                    }
                    forward_end(settled_status(status));
                    return;
                }
            }
            if (deadline && clock::now() >= *deadline) {
                // The script did not end after the cancel or suspend: the
                // job's processes are ended, then its end is told.
                set_timer_ms(0);
                end_job_processes(true);
                forward_end(settled_status(save_code));
                return;
            }
            chld_flag = 0;
            alarm_flag = 0;
            ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, MSG_NOERROR);
            if (n == -1) {
                int err = errno;
                if (err == EINTR) continue;
                error_msg(SysMsg::zelprint_cannot_receive_scheduler_queue, "", err, 'n', " ", " ");
                if (err == EINVAL || err == EIDRM) {
                    set_timer_ms(0);
                    error_msg(SysMsg::scheduler_queue_printer_gone, job.printer, err, 'n', " ", " ");
                    own_end(94);
                }
                sleep_seconds(10);
                continue;
            }
            have = true;
        }
        if (!have) continue;
        if (m.body.code == 1) {
            // The script could not be started (or its end is told for it):
            // nothing of the job runs.
            forward_end(settled_status(m.body.value));
            return;
        }
        if (m.body.code == 2 || m.body.code == 10) {
            bool mine = zel::field_text(m.body.rid, sizeof m.body.rid) == job.rid ||
                        zel::field_text(m.body.name, sizeof m.body.name) == job.printer;
            if (!mine) continue;
            signal_group(m.body.code == 2 ? SIGUSR2 : SIGUSR1);
            save_code = m.body.code == 2 ? 10 : 11;
            deadline = clock::now() + std::chrono::seconds(30);
        }
    }
}

// How a job that did not print ended; "finished" is for a printed job only.
// A hand-over to a remote spooler (12) is that printer's success.
void log_outcome() {
    int s = job.end_status;
    // A cancel or suspend is logged by the scheduler, which ordered it.
    if (s == 0 || s == 12 || s == 10 || s == 11) return;
    if (job.killed_by != 0)
        error_msg(SysMsg::request_killed_by_signal, job.rid, job.killed_by, 'n', job.printer, " ");
    else error_msg(SysMsg::request_not_printed_status, job.rid, s, 'n', job.printer, " ");
}

// The end of the job's output: the postload, the close of the device and,
// for a directory printer, the file's final name. Done once.
void finish_output() {
    if (job.output_done) return;
    job.output_done = true;
    if (job.device_mode && !job.held_mode()) {
        std::string path = job.home + "/prtcntl/" + job.control + "/postload";
        if (job.serial) zel::set_stty(1, "-opost ");
        int rc = copy_to_output(path);
        if (rc == -1 && !(errno == ENOENT && job.control == job.printer))
            error_msg(SysMsg::cannot_open_postload_printer, job.printer, errno, 'n', "Unknown", job.owner);
        else if (rc == -2)
            error_msg(SysMsg::cannot_read_postload, path, errno, 'n', "Unknown", job.owner);
    }
    if (job.per_job_set) zel::remove_prntcntl(job.home, job.control);
    if (job.device_mode) {
        ::alarm(60);
        int rc = ::close(1);
        int err = errno;
        ::alarm(0);
        if (rc == -1) error_msg(SysMsg::cannot_close_output_printer, job.printer, err, 'n', " ", " ");
        else if (job.end_status == 0) error_msg(SysMsg::request_finished, job.rid, 0, 'n', job.printer, " ");
    }
    if (job.mode == "directory" && job.dir_fd >= 0) {
        ::renameat(job.dir_fd, job.hidden_name.c_str(), job.dir_fd, job.final_name.c_str());
        ::close(job.dir_fd);
        job.dir_fd = -1;
    }
}

void finish() {
    finish_output();
    log_outcome();
    zel::zero_prt(job.lock_fd);
    zel::unlock_prt(job.lock_fd);
    job.lock_fd = -1;
}

}  // namespace

namespace {

// zelprint is started by the scheduler with the zelprint argument list; by
// hand it only shows this.
constexpr const char* kUsage =
    "usage: zelprint type printer report copies request ... (29 arguments)\n"
    "The per-job supervisor: the scheduler starts it, with its 29 arguments, for each\n"
    "job it dispatches.\n";

}  // namespace

// Before the static constructors: they are the first to touch the pages.
__attribute__((constructor(101))) static void map_own_pages() { zel::prefault_image(); }

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // The first argument is a number; an option there is refused before
    // anything is logged or opened.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zelprint", argv[1], kUsage);
    if (argc != 30) std::fputs(kUsage, stderr);
    if (!zel::check_home_tree("zelprint")) return 1;
    // The script inherits these ignored; those the scheduler left ignored
    // already need no call.
    const std::uint64_t already = ignored_at_start();
    for (int s : kIgnored)
        if (((already >> (s - 1)) & 1U) == 0) ignore(s);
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
    request_sync.start(job.home + "/queues/" + job.rid);

    // Messages of this printer left from an earlier job.
    for (;;) {
        zel::SchedMsgBuf m{};
        ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, IPC_NOWAIT | MSG_NOERROR);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) break;
    }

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
    request_sync.wait();

    export_var("DEVICE", job.device);
    if (job.mode == "directory") {
        std::string suffix = get_suffix();
        std::string name = job.rid + (suffix.empty() ? "" : "." + suffix);
        job.hidden_name = "." + name;
        job.final_name = name;
        job.out_path = job.device + "/" + job.hidden_name;
        job.final_path = job.device + "/" + name;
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

        std::string report = starts_with(job.report, "/") ? job.report : job.home + "/reports/" + job.report;
        std::vector<std::string> args{job.printer, job.rid,
                                      job.owner,   "\"" + job.title + "\"",
                                      job.copies,  "\" " + job.expanded + "\" ",
                                      report,      job.hostuser,
                                      job.control, job.form,
                                      job.charset, lines};
        make_exit_file();
        // Judged again right before the start.
        const bool refused = programs_refused();
        zel::SpawnOptions so;
        so.path = job.home + "/interfaces/" + job.printer;
        so.stdin_fd = 0;
        so.stdout_fd = job.device_mode ? 1 : -1;
        so.stderr_fd = 2;
        if (!refused) job.script = zel::spawn(args, zel::current_env(), so);
        if (!refused && job.script == -1) {
            int err = errno;
            if (err == EAGAIN || err == ENOMEM) {
                error_msg(SysMsg::cannot_create_process_printer_request, job.printer, err, 'n', job.rid, " ");
                own_end(95);
            }
            // The script could not be executed: it ends the job with 1.
            error_msg(SysMsg::cannot_start_interface_script_printer, job.printer, err, 'n', "Unknown", job.owner);
            zel::SchedMsgBuf m = end_message(1);
            job.pending = m;
            job.pending->mtype = job.type;
        }
    }

    message_loop();
    finish();
    return 0;
}
