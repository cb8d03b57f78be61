// Starting other programs: vfork and exec with an argument vector and an
// environment built for that child alone; never a shell command line.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zel {

using Env = std::vector<std::string>;  // "NAME=value" entries

// The current environment as a vector.
Env current_env();
// Sets (or adds) NAME=value in env.
void env_set(Env& env, std::string_view name, std::string_view value);
// Removes NAME from env.
void env_unset(Env& env, std::string_view name);
// The value of NAME in env, or nullptr.
const std::string* env_get(const Env& env, std::string_view name);

struct SpawnOptions {
    int stdin_fd = -1;    // -1: /dev/null
    int stdout_fd = -1;   // -1: /dev/null
    int stderr_fd = -1;   // -1: /dev/null
    bool new_session = false;        // setsid in the child
    bool new_process_group = false;  // setpgid(0, 0) in the child
    std::vector<int> keep_fds;       // further descriptors the child keeps
    std::string path;                // program to run when argv[0] is not its path
    // The program to run as an open descriptor (open_program's, O_PATH is
    // enough) instead of a path: what was judged is what runs, whatever its
    // name leads to by then. The child keeps it open across the exec, since
    // a "#!" script is read by its interpreter through /dev/fd.
    int exec_fd = -1;
    std::vector<int> ignored_signals;  // signals the child starts with ignored
    bool real_ids = false;           // the child takes the real user and group ids (set-user-id callers)
};

// Starts argv[0] (a path; opts.path, or opts.exec_fd, instead when given)
// with argv and env.
// A file without "#!" that the kernel will not run is run as
// "/bin/sh path args". Returns the child's pid, or -1 with errno set to why
// the exec (or the vfork) failed; a failed exec is reported back by the
// child before it ends, and the child is reaped.
pid_t spawn(const std::vector<std::string>& argv, const Env& env, const SpawnOptions& opts = {});

// Waits for a child; returns its wait status, or -1.
int wait_child(pid_t pid);

// Reaps every child that has ended without waiting; for each, calls
// on_exit(pid, status) when given. Returns how many were reaped.
int reap_children(void (*on_exit)(pid_t, int) = nullptr);

}  // namespace zel
