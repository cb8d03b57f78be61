// Test support: a full-screen program on a real pty that the test reads and
// types into itself, to see every byte the program writes to its terminal.
#pragma once

#include "zelspawn.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zeltest {

// A program started on the slave side of a fresh pty of 24 x 80, or of the
// size given (its controlling terminal and its standard input, output and
// error); the test holds the master. The process is killed and reaped when
// this object goes.
class PtyProgram {
public:
    // With `ignore_hangup` the program starts with SIGHUP ignored, as under
    // nohup: only its own reading can notice that its terminal went away.
    PtyProgram(const std::vector<std::string>& argv, const zel::Env& env, bool ignore_hangup = false,
               unsigned short rows = 24, unsigned short cols = 80) {
        struct winsize ws {};
        ws.ws_row = rows;
        ws.ws_col = cols;
        int slave = -1;
        if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return;
        std::vector<std::string> vars(env.begin(), env.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            if (slave > 2) ::close(slave);
            if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
            std::vector<char*> a, v;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            for (auto& s : vars) v.push_back(s.data());
            v.push_back(nullptr);
            ::execve(a[0], a.data(), v.data());
            ::_exit(127);
        }
        ::close(slave);
    }
    ~PtyProgram() {
        if (master_ >= 0) ::close(master_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    bool started() const { return master_ >= 0 && pid_ > 0; }

    // Every byte the program writes to its terminal during `span`.
    std::string read_for(std::chrono::milliseconds span) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + span;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            struct pollfd p {master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Writes `bytes` to the program's terminal, as typed.
    bool type(const std::string& bytes) { return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

    // Reads until `text` has been written (true) or `limit` passes.
    bool read_until(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            seen_ += read_for(std::chrono::milliseconds(100));
            if (seen_.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Waits up to `limit` for the program's end, reading what it writes
    // meanwhile (kept for read_until).
    bool ends_within(std::chrono::milliseconds limit, int& status) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                seen_ += read_for(std::chrono::milliseconds(0));
                return true;
            }
            seen_ += read_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Everything read_until and ends_within have read so far.
    const std::string& seen() const { return seen_; }

    // Closes the master and waits up to `limit` for the program's end.
    bool ends_after_hangup(std::chrono::milliseconds limit, int& status) {
        ::close(master_);
        master_ = -1;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return true;
            }
            ::usleep(20000);
        }
        return false;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
};

}  // namespace zeltest
