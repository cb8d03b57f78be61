// The start of zelprint away from the main loop. The caller of vfork stays
// stopped until the child has exec'd, and on a busy machine the child first
// waits for a CPU: a thread of its own makes each zelprint process while the
// main loop serves the next command, and hands the pid back. StartBook keeps
// the main loop's account of the starts under way (pure, so that every
// order of a start's return and its child's end can be tested).
#pragma once

#include "zelspawn.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace zel::sched {

// Starts come back in the order they were handed over. A reaped child that
// no listed job owns may be the process of a start still under way (it ran,
// or failed its exec, and ended before its pid came back): its end is kept
// until every start handed over before the reap has come back, and goes to
// the start that made it. Only a start handed over before the reap can claim
// an end, so a pid the kernel gives again to a later start is never taken
// for the earlier child's.
class StartBook {
public:
    // The number of a start handed over now.
    std::uint64_t hand_over() { return issued_++; }
    bool under_way() const { return returned_ < issued_; }
    // A child reaped that no listed job owns.
    void reaped_unowned(pid_t pid, int status);
    // Start `seq` (the oldest under way) came back with `pid` (-1: none was
    // made): the wait status of its child when that was reaped already.
    std::optional<int> came_back(std::uint64_t seq, pid_t pid);
    std::size_t kept() const { return early_.size(); }

private:
    struct Early {
        pid_t pid;
        int status;
        std::uint64_t issued;  // starts handed over by its reap
    };
    std::uint64_t issued_ = 0;
    std::uint64_t returned_ = 0;
    std::vector<Early> early_;
};

struct StartDone {
    std::uint64_t seq = 0;
    pid_t pid = -1;
    int err = 0;  // errno of a start that made no process
};

// Whether the start thread runs (started at the first call, after the
// daemon has detached); false when no thread could be made: the caller then
// starts the program itself.
bool start_thread_ready();
// Hands a start to the thread: spawn(argv, env) with default options.
void hand_over_start(std::uint64_t seq, std::vector<std::string> argv, Env env);
// The starts that came back since the last call, oldest first; no wait.
std::vector<StartDone> take_done_starts();
// Waits until every start handed over has come back (each is a vfork and
// exec, which ends), then returns them as take_done_starts does.
std::vector<StartDone> wait_done_starts();
// The signal the thread sends the process when a start came back; its
// handler (the main loop's) only notes it.
int start_done_signal();

}  // namespace zel::sched
