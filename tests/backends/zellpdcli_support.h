// Test support for zellpdcli: a private home tree with printer lp1, the
// back-end's arguments and environment, a recording LPD server that answers
// as a plan says, and LPRng's lpd run in the foreground with one queue that
// writes to a file.
#pragma once

#include "zeltest.h"
#include "zeltypes.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zlt {

// The fourteen filter arguments (and the optional fifteenth), named.
struct CliArgs {
    std::string delay = "0";
    std::string host_user = "alpha!ann";
    std::string printer = "lp1";
    std::string home;  // empty: the tree's path
    std::string lines = "66";
    std::string number = "1";
    std::string restart = "1";
    std::string rid = "RID0123";
    std::string form = "stock";
    std::string control = "lp1";
    std::string banner;  // empty: tmp/banner of the tree
    std::string lf = "n";
    std::string title = "Payroll";
    std::string copies = "1";
    std::string extra;  // position 15 when not empty
};

// What the recording server answers: one acknowledgement byte per step
// (receive job, data file command, data file, control file command, control
// file); `close_at` closes the connection after reading that step without
// answering; `silent` reads and never answers.
struct Plan {
    std::string acks = std::string(5, '\0');
    int close_at = 0;
    int hang_up_after = 0;  // closes, unread data and all, right after answering that step
    bool silent = false;
    // A slow receiver: after each read of the data file (at most 4096
    // bytes) it pauses this long; its receive buffer is kept small.
    int pause_ms = 0;
};

// A recording LPD server on 127.0.0.1 port 515, in a child process: every
// byte it receives goes to `dir`/stream as it arrives, the client's port to
// `dir`/port. Listening before the constructor returns.
class Recorder {
public:
    Recorder(const std::string& dir, Plan plan);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::string stream() const;
    int peer_port() const;  // -1 before a connection
    // Waits for the server's end (it ends when the client closes).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::string dir_;
    pid_t pid_ = -1;
};

class CliEnv {
public:
    CliEnv();  // create a zeltest::PrivateNamespaces before this

    zeltest::HomeTree home;
    zel::Env env;
    std::string local_host;  // the node name as the back-end announces it
    int qid = -1;            // the scheduler queue of the tree

    // Messages the back-end sent to the scheduler, in order (drains the queue).
    std::vector<zel::sched_msg> messages() const;

    std::vector<std::string> argv(const CliArgs& a = {}) const;
    zeltest::RunResult run(const CliArgs& a = {},
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Sets (or with nullptr removes) a variable of the back-end's environment.
    void set(const std::string& name, const char* value);
    // The printer's configuration with this Mode.
    void mode(const std::string& mode) const;
    // The content of EXIT_FILE.
    std::string exit_file() const;
    // A recording event script that writes its environment to event/<name>.out.
    void record_event(const std::string& name) const;
};

// The protocol stream of one job as the back-end sends it (receive job, data
// file, control file), for job number 123 and host `host`.
std::string job_stream(const std::string& queue, const std::string& data, const std::string& control,
                       const std::string& host);
// The control text of an ordinary printer: H, P, J, f or l, N, C lines.
std::string plain_control(const std::string& host, const std::string& user, const std::string& job_name,
                          bool raw);

// LPRng's lpd in the foreground, in its own mount namespace (so its
// configuration files are ours), with queue q1 (alias localhost) writing to
// `dir`/out. Stopped when destroyed.
class Lprng {
public:
    static bool installed();
    explicit Lprng(const std::string& dir);
    ~Lprng();
    Lprng(const Lprng&) = delete;
    Lprng& operator=(const Lprng&) = delete;

    bool ready() const { return ready_; }
    std::string output() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A fresh temporary directory (mode 0777), removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

std::string read_text(const std::string& path);

}  // namespace zlt
