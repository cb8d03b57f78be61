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
#include "zeljobproc.h"
#include "zelschedq.h"
#include "zeltypes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

using zel::JobProcess;

bool wait_down(std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (zel::isitup() == 1) {
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(100 * 1000);
    }
    return true;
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
            return zel::bad_argument("zelshut", a, kUsage);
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
    std::vector<JobProcess> jobs = zel::zelprints_of(pid);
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
        zel::add_jobs(jobs, zel::zelprints_of(pid));
        how = "SIGKILL";
        if (::kill(pid, SIGKILL) == 0) down = wait_down(kKillWait);
    }
    bool jobs_ended = zel::end_job_processes(jobs, kJobTermWait, kJobKillWait);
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
