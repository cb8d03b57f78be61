// Test support: private home trees, fixture files, running programs, and
// private IPC and network namespaces for tests that start daemons.
#pragma once

#include "zelspawn.h"

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zeltest {

// The staged installation every home tree is copied from (installed from
// the build on first use when missing).
std::string stage_dir();
// The build tree and the cmake that built it.
std::string build_dir();
std::string cmake_command();

// A private home tree in a temporary directory, installed from the build,
// with its own IPC key in constants/msgqnumb. Removed when destroyed (kept
// when ZEL_KEEP_HOME is set, to look at after a failure).
//
// Guard of every test that runs the system: when the tree goes, its system
// log must hold no lock wait given up (message 653, "stayed locked ...
// giving up"). Such a line means a command was refused because a holder kept
// a lock past its bound, which in the system's own processes is a fault;
// the test fails with the lines. A test that makes a wait give up on
// purpose says so with expect_lock_give_ups(why) before the tree goes.
class HomeTree {
public:
    HomeTree();
    ~HomeTree();
    HomeTree(const HomeTree&) = delete;
    HomeTree& operator=(const HomeTree&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
    int key() const { return key_; }

    // Sets LPHOME to this tree in the test process, for library calls.
    void use() const;
    // The test's environment with LPHOME set to this tree.
    zel::Env env() const;

    void write(std::string_view rel, std::string_view content, mode_t mode = 0644) const;
    std::string read(std::string_view rel) const;
    bool exists(std::string_view rel) const;
    void remove(std::string_view rel) const;

    // The lines of the system log messages/messages (without newlines).
    std::vector<std::string> log_lines() const;
    // The log lines whose message (after the 24-character date and a blank)
    // contains `text`.
    std::vector<std::string> log_matching(std::string_view text) const;

    // The log lines that tell of a lock wait given up (message 653).
    std::vector<std::string> lock_give_ups() const;
    // The test makes lock waits give up on purpose (`why` says how): the
    // guard leaves this tree's log alone.
    void expect_lock_give_ups(std::string_view why);

    // A queue file queues/<rid> from lines (each gets its newline), mode 0444.
    void write_queue_file(std::string_view rid, const std::vector<std::string>& lines) const;
    // The value of the key's first line in queues/<rid> ("" when missing).
    std::string queue_key(std::string_view rid, std::string_view key) const;

private:
    std::string path_;
    int key_ = 0;
    pid_t owner_ = 0;  // the process that made the tree (a forked child never judges it)
    std::string give_ups_expected_;
};

// One raw catalog record for fixtures: text bytes (not NUL-terminated when 80
// long), attribute bytes and length byte exactly as given.
struct RawRecord {
    std::string text;
    unsigned char attr1 = 0;
    unsigned char attr2 = 0;
    int length = -1;  // -1: the text's length
};
// Writes a catalog file of records 1..max (missing numbers are zero records).
void write_catalog(const std::string& path, const std::map<int, RawRecord>& records);
// The record texts of a catalog file, record n at index n - 1 (each up to its
// first NUL within the 80 text bytes).
std::vector<std::string> read_catalog_texts(const std::string& path);
// The topics of a help catalog file as the help viewer finds them: topic n at
// index n - 1, each the texts of its records before the "ffff" that ends it.
std::vector<std::vector<std::string>> read_help_topics(const std::string& path);

struct RunResult {
    int exit_code = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to its end with the given environment and standard input,
// collecting its exit code and output; killed after `timeout`.
RunResult run(const std::vector<std::string>& argv, const zel::Env& env, std::string_view input = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Puts the test process into its own IPC and network namespaces (loopback
// up), so daemons it starts use the real default key and ports without
// meeting other tests. Every process left below the test (daemons detach, so
// the test becomes their reaper) is killed when this object is destroyed.
class PrivateNamespaces {
public:
    PrivateNamespaces();
    ~PrivateNamespaces();
    PrivateNamespaces(const PrivateNamespaces&) = delete;
    PrivateNamespaces& operator=(const PrivateNamespaces&) = delete;
};

// Kills every process whose parent is this process, until none is left.
void kill_children();

// The arguments a process was started with (empty when it has ended).
std::vector<std::string> process_args(pid_t pid);
// The processes started with `program` (their first argument) whose
// argument `at` is `arg` (any, when `arg` is empty).
std::vector<pid_t> processes_running(const std::string& program, std::size_t at = 0, const std::string& arg = {});

// The processes whose parent is `parent` (zombies included), and how many.
std::vector<pid_t> children_pids(pid_t parent);
int children_of(int parent);

// The process holding a lockf lock on the file at `path`, or 0.
pid_t file_lock_holder(const std::string& path);

// Starts the tree's scheduler and waits for one more start line in its
// log. "" when it runs, else what went wrong.
std::string start_scheduler(const HomeTree& home, const zel::Env& env);

// How many times `what` occurs in `text`, not overlapping.
std::size_t occurrences(std::string_view text, std::string_view what);

// The permission bits of a path itself (0 when it is missing).
mode_t mode_of(const std::string& path);

// Polls `pred` every 20 ms until it holds or `limit` passes.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        struct timespec ts {0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// Forks a child that runs fn and exits with its result; returns the pid.
pid_t fork_call(int (*fn)(void*), void* arg);
template <typename F>
pid_t fork_run(F fn) {
    return fork_call([](void* p) { return (*static_cast<F*>(p))(); }, &fn);
}
// Waits for a child and returns its exit code (-1 when signalled).
int wait_exit(pid_t pid);

// A listening port on 127.0.0.1 that never answers: whether anybody
// connected to it (a connection closed since still waits to be accepted).
class Door {
public:
    explicit Door(int port);
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;
    bool ok() const { return ok_; }
    bool knocked() const;

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A child that stops itself while it holds something (a lock, a claim);
// killed and reaped when the object goes, also when the test fails.
struct StoppedChild {
    pid_t pid = -1;
    StoppedChild() = default;
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;
    ~StoppedChild() { end(); }
    // Kills and reaps the child now.
    void end();
    // True once the child has stopped itself.
    bool stopped() const;
};

}  // namespace zeltest
