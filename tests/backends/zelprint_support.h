// Test support for zelprint: a private home tree with one printer, its
// interface script, a spooled request, the start of zelprint with its 29
// arguments, and a receiver of the scheduler's command 1.
#pragma once

#include "zeltest.h"
#include "zeltypes.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zpt {

// The 29 arguments, named; defaults make a directory printer job.
struct JobArgs {
    std::string number = "3";
    std::string printer = "p1";
    std::string report = "RID0001";
    std::string copies = "1";
    std::string rid = "RID0001";
    std::string owner = "alice";
    std::string options = "nob ";
    std::string title = "report";
    std::string control = "default";
    std::string form = "standard";
    std::string charset = "default";
    std::string sleep = "0";
    std::string filter = "none";
    std::string mode = "directory";
    std::string reserved = "NotFound";
    std::string queued = "000000000000";
    std::string size = "0";
    std::string filter2 = "none";
    std::string filter3 = "none";
    std::string datatype = "simple";
    std::string device;
    std::string lf_crlf = "no";
    std::string filebreak = "no";
    std::string copybreak = "no";
    std::string term = "ncrlp132";
    std::string stty = "none";
    std::string hostuser = "host1!alice";
    std::string pages = "1";
    std::string pcap = "none";

    std::vector<std::string> argv(const std::string& home) const;
};

class PrintEnv {
public:
    PrintEnv();

    zeltest::HomeTree home;
    zel::Env env;
    int qid = -1;

    // The printer's directory, lock file and interface script (mode 0755).
    void printer(const std::string& name, const std::string& script) const;
    // The report file and a queue file for the request.
    void request(const std::string& rid, const std::string& data) const;

    // Starts zelprint; returns its pid.
    pid_t start(const JobArgs& a, int drop_args = 0) const;
    // Command 1 for the scheduler, or nothing within `limit`.
    std::optional<zel::sched_msg> command1(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Sends a command (2 cancel, 10 suspend) to the printer's zelprint.
    void send(long type, int code, const std::string& rid, const std::string& name) const;
};

// Whether a process runs (a zombie has ended).
bool alive(pid_t pid);
// The live processes of process group `group` other than its leader (and
// other than a task sharing the leader's memory: the leader at its exit).
std::vector<pid_t> group_members(pid_t group);
// The exit files (tmp/exit.*) of the tree.
std::vector<std::string> exit_files(const zeltest::HomeTree& home);

// Starts zelprint, waits for command 1 and for zelprint's exit (0 expected).
zel::sched_msg run_job(PrintEnv& pe, const JobArgs& a,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zpt
