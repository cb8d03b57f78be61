// The processes of print jobs read from /proc, and their ending (see
// zeljobproc.h).
#include "zeljobproc.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace zel {
namespace {

// What /proc tells of a process: its state, parent, process group and
// start time.
struct ProcInfo {
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    unsigned long long start = 0;
};

std::optional<ProcInfo> proc_info(long pid) {
    std::string stat;
    if (read_file("/proc/" + std::to_string(pid) + "/stat", stat, 4096) != 0) return std::nullopt;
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

// The program a process was started as (its first argument).
std::string program_of(long pid) {
    std::string cmd;
    if (read_file("/proc/" + std::to_string(pid) + "/cmdline", cmd, 4096) != 0) return {};
    return cmd.substr(0, cmd.find('\0'));
}

// Whether the process runs the program file at `path` (its executable, not
// only its first argument, which any user may set to anything). A program
// file replaced since the process started reads back with " (deleted)".
bool runs_program(long pid, const std::string& path) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string exe(target, static_cast<std::size_t>(n));
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    if (exe == path) return true;
    char* real = ::realpath(path.c_str(), nullptr);
    bool same = real != nullptr && exe == real;
    std::free(real);
    return same;
}

// Another process now has the zelprint's id: its group is not the job's.
bool taken_over(const JobProcess& job) {
    std::optional<ProcInfo> p = proc_info(job.pid);
    return p && p->start != job.start;
}

// Signals what is left of each job; true when nothing of them is left.
bool signal_jobs(const std::vector<JobProcess>& jobs, int sig) {
    bool none = true;
    for (const JobProcess& job : jobs) {
        if (taken_over(job)) continue;
        std::vector<long> left = job_processes(job);
        if (left.empty()) continue;
        none = false;
        ::kill(static_cast<pid_t>(-job.pid), sig);
        for (long pid : left) ::kill(static_cast<pid_t>(pid), sig);
    }
    return none;
}

bool jobs_gone(const std::vector<JobProcess>& jobs, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool none = true;
        for (const JobProcess& job : jobs)
            if (!taken_over(job) && !job_processes(job).empty()) none = false;
        if (none) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(50 * 1000);
    }
}

}  // namespace

std::vector<JobProcess> zelprints_of(long parent) {
    std::vector<JobProcess> out;
    for (long pid : all_pids()) {
        std::optional<ProcInfo> p = proc_info(pid);
        if (!p || p->ppid != parent || !alive(*p)) continue;
        std::string prog = program_of(pid);
        std::size_t slash = prog.rfind('/');
        if (prog.substr(slash == std::string::npos ? 0 : slash + 1) == "zelprint") out.push_back({pid, p->start});
    }
    return out;
}

std::vector<JobProcess> zelprints_started_as(const std::string& zelprint_path) {
    std::vector<JobProcess> out;
    const long self = ::getpid();
    for (long pid : all_pids()) {
        if (pid == self) continue;
        std::optional<ProcInfo> p = proc_info(pid);
        if (!p || !alive(*p) || program_of(pid) != zelprint_path || !runs_program(pid, zelprint_path)) continue;
        out.push_back({pid, p->start});
    }
    return out;
}

std::vector<JobProcess> lock_holder_job(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid <= 0) return {};
    std::optional<ProcInfo> p = proc_info(fl.l_pid);
    if (!p || !alive(*p) || fl.l_pid == ::getpid()) return {};
    return {{fl.l_pid, p->start}};
}

void add_jobs(std::vector<JobProcess>& to, const std::vector<JobProcess>& more) {
    for (const JobProcess& j : more)
        if (std::none_of(to.begin(), to.end(), [&](const JobProcess& k) { return k.pid == j.pid && k.start == j.start; }))
            to.push_back(j);
}

std::vector<long> job_processes(const JobProcess& job) {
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

bool end_job_processes(const std::vector<JobProcess>& jobs, std::chrono::milliseconds term_wait,
                       std::chrono::milliseconds kill_wait) {
    if (signal_jobs(jobs, SIGTERM)) return true;
    if (jobs_gone(jobs, term_wait)) return true;
    signal_jobs(jobs, SIGKILL);
    return jobs_gone(jobs, kill_wait);
}

}  // namespace zel
