// Test support for zeltmserv: a loopback listener that plays the terminal
// server's port, a private home tree with printer p1 and its holding file,
// the back-end's arguments and environment, and its start.
#pragma once

#include "zelalertterm.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zts {

using Clock = std::chrono::steady_clock;

// Listens on 127.0.0.1 (a port of its own) and reads every connection to its
// end. With `stop_after`, reading stops once that many bytes came (the port
// stops taking data); `rcvbuf` sets a small receive buffer.
class Listener {
public:
    explicit Listener(std::size_t stop_after = std::numeric_limits<std::size_t>::max(), int rcvbuf = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    std::string data() const;
    std::size_t size() const;
    int connections() const { return connections_.load(); }
    // The peer closed its connection.
    bool closed() const { return closed_.load(); }
    // Seconds from the connection to the last byte received.
    double receive_span() const;

private:
    void serve();

    int fd_ = -1;
    int port_ = 0;
    std::size_t stop_after_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> closed_{false};
    mutable std::mutex mu_;
    std::string data_;
    Clock::time_point accepted_{}, last_{};
    std::thread thread_;
};

// A port on which nothing listens.
int closed_port();

// The 14 filter arguments, named.
struct Args {
    std::string delay = "0";
    std::string user = "alice";
    std::string printer = "p1";
    std::string home;  // empty: the tree's path
    std::string lines = "66";
    std::string number = "1";
    std::string restart = "1";
    std::string rid = "RID0001";
    std::string form = "standard";
    std::string control = "p1";
    std::string banner = "none";
    std::string lf = "n";
    std::string title = "report";
    std::string copies = "1";
};

class TmEnv {
public:
    TmEnv();  // create a zeltest::PrivateNamespaces before this

    zeltest::HomeTree home;
    // p1's alert device: root writes its notices only to a terminal.
    zeltest::AlertTerminal alert;
    zel::Env env;
    int qid = -1;

    // DEVICE 127.0.0.1!<port> and its holding file with `holding`.
    void device(int port, const std::string& holding = "HOLD\n");
    std::string holding_rel() const;
    void report(const std::string& data) const;
    // An event script that writes "<ERRNO> <LPD_ERROR_NUMBER>" into `out`.
    void event_recorder(const std::string& script, const std::string& out) const;

    std::vector<std::string> argv(const Args& a = {}) const;
    pid_t start(const std::vector<std::string>& argv) const;
    // Starts zeltmserv and waits for its exit code.
    int run(const Args& a = {}) const;

    std::vector<zel::sched_msg> messages() const;
    std::vector<std::vector<std::string>> acct() const;

private:
    std::string device_;
};

// Waits for the child's exit code (-1: killed by a signal); a child still
// running after `limit` is killed and -2 returned.
int wait_code(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(120));

// LF -> CR NUL LF.
std::string cr_nul_lf(const std::string& s);
// Numbered lines "line NNNNN" with newlines.
std::string text_lines(int count);

}  // namespace zts
