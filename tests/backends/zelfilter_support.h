// Test support for zelfilter: a private home tree with printer p1 (lock file,
// attach record whose alert device is a file of the tree, accounting on, no
// mail), the back-end's environment, the start of the installed zelfilter
// with chosen descriptors 0 and 1, and the scheduler queue it reports to.
#pragma once

#include "zelalertterm.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zft {

// The eight filter arguments, named.
struct FilterArgs {
    std::string delay = "0";
    std::string user = "alice";
    std::string printer = "p1";
    std::string home;  // empty: the tree's path
    std::string lines = "66";
    std::string number = "1";
    std::string restart = "1";
    std::string rid = "RID0001";
};

// Descriptor given to the child as 0 or 1: kClosed leaves it closed.
inline constexpr int kClosed = -2;

class FilterEnv {
public:
    FilterEnv();  // create a zeltest::PrivateNamespaces before this

    zeltest::HomeTree home;
    // p1's alert device: root writes its notices only to a terminal.
    zeltest::AlertTerminal alert;
    zel::Env env;
    int qid = -1;

    std::vector<std::string> argv(const FilterArgs& a = {}) const;
    // Starts the installed zelfilter; the child keeps only 0, 1 and 2.
    pid_t start(const std::vector<std::string>& argv, int in_fd, int out_fd) const;
    // Runs zelfilter with `data` on standard input (a regular file) and
    // descriptor 1 on the file `out` of the tree; returns the exit code.
    int run_to_file(const FilterArgs& a, const std::string& data, const std::string& out = "out") const;

    // The attach record of p1 (alert device: the terminal `alert`).
    void attach(const std::string& table) const;
    // Messages the back-end sent to the scheduler, in order (drains the queue).
    std::vector<zel::sched_msg> messages() const;
    // The codes of those messages.
    std::vector<int> codes(const std::vector<zel::sched_msg>& msgs) const;
    // The fields of the accounting lines.
    std::vector<std::vector<std::string>> acct() const;
};

// Waits for the child's exit code (-1: killed by a signal); a child still
// running after `limit` is killed and -2 returned.
int wait_code(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Numbered lines "line NNN" with newlines.
std::string text_lines(int count);
// LF -> CR LF.
std::string crlf(const std::string& s);
// A 256-byte translation table: identity with the given changes.
std::string tran_table(const std::vector<std::pair<unsigned char, unsigned char>>& changes);
// Writes the request's page index as the submission command does.
void write_index(const zeltest::HomeTree& home, const std::string& rid, const std::string& data,
                 const std::string& datatype, int lines);
// True while process `pid` sleeps (state S in /proc).
bool sleeping(pid_t pid);
// The bytes waiting in a pipe.
int pipe_bytes(int fd);

}  // namespace zft
