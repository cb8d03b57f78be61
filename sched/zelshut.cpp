// zelshut: stops the scheduler. Sends command 5 (with "immediate" in the name
// field for an immediate stop) and waits until the scheduler has let go of
// system/lock. The scheduler ends its own stop within a few seconds whatever
// its jobs do; should it not (stopped, or stuck itself), the wait here is
// bounded too: the scheduler is then ended with SIGTERM, which still lets it
// end its jobs and remove its IPC objects; one that does not take even that
// is killed. Either way its jobs end with it: the process group of every
// zelprint it had started (the supervisor, the interface script and its
// back-end) that is still there once the scheduler is gone is ended here,
// so no job goes on printing behind the next start.
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelschedq.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zelshut [-i | immediate]\n"
    "Stops the print scheduler of the home tree that LPHOME names (by default /usr/tovrix):\n"
    "it starts no new job and ends when the jobs printing have ended; -i (or immediate)\n"
    "suspends the jobs printing instead of waiting for them.\n";

// How long the stop is waited for before the scheduler is ended, how long
// its end on SIGTERM is waited for then (it ends its jobs first, within a
// few seconds), and how long its end on SIGKILL.
constexpr std::chrono::seconds kStopWait{15};
constexpr std::chrono::seconds kTermWait{10};
constexpr std::chrono::seconds kKillWait{5};
// How long the jobs the scheduler left have, on SIGTERM and on SIGKILL.
constexpr std::chrono::seconds kJobTermWait{5};
constexpr std::chrono::seconds kJobKillWait{3};

bool wait_down(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (zel::isitup() == 1) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(100 * 1000);
    }
    return true;
}

// What /proc tells of a process: its state, parent, process group and
// start time (which tells a process from a later one with the same id).
struct ProcInfo {
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    unsigned long long start = 0;
};

std::optional<ProcInfo> proc_info(long pid) {
    std::string stat;
    if (zel::read_file("/proc/" + std::to_string(pid) + "/stat", stat, 4096) != 0) return std::nullopt;
    // "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime stime cutime cstime priority nice threads
    // itrealvalue starttime ...": the name may hold anything, the fields
    // after its last ')' are plain.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcInfo p;
    if (std::sscanf(stat.c_str() + close + 1,
                    " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &p.state, &p.ppid, &p.pgrp, &p.start) != 4)
        return std::nullopt;
    return p;
}

bool alive(const ProcInfo& p) { return p.state != 'Z' && p.state != 'X'; }

// The process ids of /proc.
std::vector<long> all_pids() {
    std::vector<long> out;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return out;
    while (struct dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && pid > 0) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// A job of the scheduler: its zelprint, which leads the job's process group.
struct Job {
    long pid = 0;
    unsigned long long start = 0;
};

// The zelprints the scheduler `sched` has started and that still run: its
// children whose program is zelprint.
std::vector<Job> jobs_of(long sched) {
    std::vector<Job> out;
    for (long pid : all_pids()) {
        std::optional<ProcInfo> p = proc_info(pid);
        if (!p || p->ppid != sched || !alive(*p)) continue;
        std::string cmd;
        if (zel::read_file("/proc/" + std::to_string(pid) + "/cmdline", cmd, 4096) != 0) continue;
        std::string prog = cmd.substr(0, cmd.find('\0'));
        std::size_t slash = prog.rfind('/');
        if (prog.substr(slash == std::string::npos ? 0 : slash + 1) == "zelprint") out.push_back({pid, p->start});
    }
    return out;
}

// The live processes of a job: its zelprint (while it is that same process)
// and every process of its process group.
std::vector<long> job_processes(const Job& job) {
    std::vector<long> out;
    for (long pid : all_pids()) {
        std::optional<ProcInfo> p = proc_info(pid);
        if (!p || !alive(*p)) continue;
        if (pid == job.pid) {
            if (p->start == job.start) out.push_back(pid);
        } else if (p->pgrp == job.pid) {
            out.push_back(pid);
        }
    }
    return out;
}

// Another process now has the zelprint's id and leads a group of its own:
// that group is not the job's.
bool taken_over(const Job& job) {
    std::optional<ProcInfo> p = proc_info(job.pid);
    return p && p->start != job.start;
}

// Signals what is left of each job; true when nothing of them is left.
bool signal_jobs(const std::vector<Job>& jobs, int sig) {
    bool none = true;
    for (const Job& job : jobs) {
        if (taken_over(job)) continue;
        std::vector<long> left = job_processes(job);
        if (left.empty()) continue;
        none = false;
        ::kill(static_cast<pid_t>(-job.pid), sig);
        for (long pid : left) ::kill(static_cast<pid_t>(pid), sig);
    }
    return none;
}

bool jobs_gone(const std::vector<Job>& jobs, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool none = true;
        for (const Job& job : jobs)
            if (!taken_over(job) && !job_processes(job).empty()) none = false;
        if (none) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(50 * 1000);
    }
}

// Ends the jobs the scheduler left: SIGTERM (the back-ends end their jobs
// as on a stop, and each zelprint reports and releases its printer), then
// SIGKILL for what is left. True when none is left.
bool end_jobs(const std::vector<Job>& jobs) {
    if (signal_jobs(jobs, SIGTERM)) return true;
    if (jobs_gone(jobs, kJobTermWait)) return true;
    signal_jobs(jobs, SIGKILL);
    return jobs_gone(jobs, kJobKillWait);
}

void add_jobs(std::vector<Job>& to, const std::vector<Job>& more) {
    for (const Job& j : more)
        if (std::none_of(to.begin(), to.end(), [&](const Job& k) { return k.pid == j.pid && k.start == j.start; }))
            to.push_back(j);
}

}  // namespace

int main(int argc, char** argv) {
    bool immediate = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-i" || a == "immediate") {
            immediate = true;
        } else if (zel::help_asked(argc, argv)) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!zel::check_home_tree("zelshut")) return 1;
    if (zel::isitup() == 0) {
        std::fprintf(stderr, "zelshut: the scheduler is not running\n");
        return 1;
    }
    if (zel::send_sched_msg(zel::make_sched_msg(5, 0, "", immediate ? "immediate" : "")) != 0) {
        std::fprintf(stderr, "zelshut: %s\n", zel::sched_send_failure(errno).c_str());
        return 1;
    }
    if (wait_down(kStopWait)) return 0;
    int pid = zel::lock_holder(zel::kSchedLockFile);
    if (pid <= 1) {
        std::fprintf(stderr, "zelshut: the scheduler did not stop within %lld seconds, and its process is not known\n",
                     static_cast<long long>(kStopWait.count()));
        return 1;
    }
    // Its jobs are known while it is their parent.
    std::vector<Job> jobs = jobs_of(pid);
    if (::kill(pid, SIGTERM) != 0) {
        std::fprintf(stderr, "zelshut: the scheduler (process %d) did not stop within %lld seconds and cannot be ended: %s\n",
                     pid, static_cast<long long>(kStopWait.count()), std::strerror(errno));
        return 1;
    }
    ::kill(pid, SIGCONT);  // a stopped scheduler must run to take it
    const char* how = "SIGTERM";
    bool down = wait_down(kTermWait);
    if (!down) {
        // It cannot take even that (stuck, or held stopped): it is killed,
        // and its jobs are ended here.
        add_jobs(jobs, jobs_of(pid));
        how = "SIGKILL";
        if (::kill(pid, SIGKILL) == 0) down = wait_down(kKillWait);
    }
    bool jobs_ended = end_jobs(jobs);
    if (!down) {
        std::fprintf(stderr, "zelshut: the scheduler (process %d) did not stop, not even on SIGKILL\n", pid);
        return 1;
    }
    std::fprintf(stderr, "zelshut: the scheduler did not stop within %lld seconds; it was ended with %s\n",
                 static_cast<long long>(kStopWait.count()), how);
    if (!jobs_ended) {
        std::fprintf(stderr, "zelshut: processes of the scheduler's jobs did not end, not even on SIGKILL\n");
        return 1;
    }
    return 0;
}
