// zelshut: stops the scheduler. Sends command 5 (with "immediate" in the name
// field for an immediate stop) and waits until the scheduler has let go of
// system/lock. An orderly stop lets the jobs printing end, however long they
// take; an immediate one suspends them and ends within a few seconds. The
// wait here is bounded all the same, for a scheduler that does not take the
// stop (stopped, or stuck itself): the stop counts as taken once the
// scheduler has received the command from its queue; a scheduler that has
// not taken it within 15 seconds, or (orderly stop) has taken it and is
// still there 15 seconds after its last job ended, is ended with SIGTERM,
// which still lets it end its jobs and remove its IPC objects; one that does
// not take even that is killed. Either way its jobs end with it: the process
// group of every zelprint it had started (the supervisor, the interface
// script and its back-end) that is still there once the scheduler is gone is
// ended here, so no job goes on printing behind the next start.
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

// How long the stop is waited for before the scheduler is ended (counted
// from the command, and for an orderly stop the scheduler has taken, from
// the end of its last job), how long its end on SIGTERM is waited for then
// (it ends its jobs first, within a few seconds), and how long its end on
// SIGKILL.
constexpr std::chrono::seconds kStopWait{15};
constexpr std::chrono::seconds kTermWait{10};
constexpr std::chrono::seconds kKillWait{5};
// How long the jobs the scheduler left have, on SIGTERM and on SIGKILL.
constexpr std::chrono::seconds kJobTermWait{5};
constexpr std::chrono::seconds kJobKillWait{3};

using zel::JobProcess;

using Clock = std::chrono::steady_clock;

bool wait_down(std::chrono::seconds limit) {
    auto until = Clock::now() + limit;
    while (zel::isitup() == 1) {
        if (Clock::now() >= until) return false;
        ::usleep(100 * 1000);
    }
    return true;
}

// Whether a stop command still waits in the scheduler's queue, looked at
// without taking anything (messages for zelprint wait there too). Without
// a copying receive the command counts as taken.
bool stop_waiting() {
    int q = zel::open_sched_queue();
    if (q < 0) return false;
    struct msqid_ds ds {};
    if (::msgctl(q, IPC_STAT, &ds) != 0) return false;
    for (unsigned long i = 0; i < ds.msg_qnum; ++i) {
        zel::SchedMsgBuf buf {};
        if (::msgrcv(q, &buf, sizeof buf.body, static_cast<long>(i), IPC_NOWAIT | MSG_COPY | MSG_NOERROR) == -1) {
            // Without a copying receive the queue cannot be looked into (the
            // scheduler's messages to zelprint wait there too): the command
            // counts as taken, and the wait goes by the jobs.
            if (errno == ENOSYS || errno == EINVAL) return false;
            return false;  // taken meanwhile
        }
        if (buf.mtype == zel::kSchedulerMsgType && buf.body.code == 5) return true;
    }
    return false;
}

// The wait for an orderly stop. Until the scheduler takes the command it
// has kStopWait; once it has, it ends when its last job has ended, and has
// kStopWait from then (from when it took the command, had it no job). True
// when it is gone.
bool wait_orderly_stop(int pid) {
    auto until = Clock::now() + kStopWait;
    bool taken = false;
    int looks = 0;
    while (zel::isitup() == 1) {
        auto now = Clock::now();
        if (!taken && !stop_waiting()) taken = true;
        // Its jobs are looked for twice a second (the look reads every
        // process's files): while one runs, the bound moves on.
        if (taken && looks++ % 5 == 0 && !zel::zelprints_of(pid).empty()) until = now + kStopWait;
        if (now >= until) return false;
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
    // The scheduler's process, known before it is asked to stop.
    int pid = zel::lock_holder(zel::kSchedLockFile);
    if (zel::send_sched_msg(zel::make_sched_msg(5, 0, "", immediate ? "immediate" : "")) != 0) {
        std::fprintf(stderr, "zelshut: %s\n", zel::sched_send_failure(errno).c_str());
        return 1;
    }
    if (immediate || pid <= 1 ? wait_down(kStopWait) : wait_orderly_stop(pid)) return 0;
    pid = zel::lock_holder(zel::kSchedLockFile);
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
