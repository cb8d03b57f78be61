// The chain zelprint runs for a job: the interface script (judged, then
// started with its twelve arguments), the job's EXIT_FILE, and the processes
// of the job's process group, reaped as they end and ended, within a bound,
// before the job's end is told.
#include "zelprjob.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelprtconf.h"
#include "zelspare.h"
#include "zelspawn.h"
#include "zelsys.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelprint {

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
void reap_children(std::optional<int>* script_status) {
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
// keeps a printer's jobs apart), empty and of mode 0600 at the job's start
// (only the script and its back-end, both root's, read and write it) and gone
// from that name once the job's processes are gone, whatever ended them. One
// left by a zelprint that was killed is replaced by the printer's next job.
// It is a spare file of tmp/ (zelspare.h) renamed to its name when one is
// there, and kept as a spare again at the end: a file made and removed per
// job would slow the making of every other file of every job on a file
// system that passes over freed inodes.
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
    auto make = [&] { return zel::take_spare_file(job.home, path, O_WRONLY | O_NONBLOCK) ? 0 : create(); };
    int rc = make();
    if (rc != 0 && errno == EEXIST) {
        ::unlink(path.c_str());
        rc = make();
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
    zel::keep_spare_file(job.home, job.exit_file);
    job.exit_file.clear();
}

// What the job starts as root (the interface script, the back-end, the
// extra filters) must be root's and lie where no other user can change it;
// a definition written by hand is judged as one made by the commands. It is
// judged once, before the output is opened: a path that passes cannot change
// afterwards but by root, so the script started by it later is the one
// judged. On a refusal nothing of the job runs:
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

// The interface script runs in zelprint's process group with the job's output
// on descriptor 1 (device modes) and its twelve arguments; a script refused
// or not executable ends the job with 1, a missing process with 95.
void start_script(const std::string& lines) {
    std::string report = starts_with(job.report, "/") ? job.report : job.home + "/reports/" + job.report;
    std::vector<std::string> args{job.printer, job.rid,
                                  job.owner,   "\"" + job.title + "\"",
                                  job.copies,  "\" " + job.expanded + "\" ",
                                  report,      job.hostuser,
                                  job.control, job.form,
                                  job.charset, lines};
    make_exit_file();
    // Judged before the output was opened (see programs_refused).
    const bool refused = job.pending.has_value();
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

}  // namespace zelprint
