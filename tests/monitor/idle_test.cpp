// zelstat on a real pty of 24 x 80, read by the test itself: once its list is
// drawn, an idle monitor writes nothing to its terminal (with and without the
// automatic update, when nothing changed), a change still reaches the screen,
// and the monitor ends when its terminal goes away.
#include "dispatch_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// zelstat started on the slave side of a fresh pty; the test holds the
// master. The process is killed and reaped when this object goes.
class PtyMonitor {
public:
    PtyMonitor(const std::string& program, zel::Env env) {
        struct winsize ws {};
        ws.ws_row = 24;
        ws.ws_col = 80;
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
            std::vector<char*> a{const_cast<char*>(program.c_str()), nullptr}, v;
            for (auto& s : vars) v.push_back(s.data());
            v.push_back(nullptr);
            ::execve(a[0], a.data(), v.data());
            ::_exit(127);
        }
        ::close(slave);
    }
    ~PtyMonitor() {
        if (master_ >= 0) ::close(master_);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PtyMonitor(const PtyMonitor&) = delete;
    PtyMonitor& operator=(const PtyMonitor&) = delete;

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

    // Reads until `text` has been written (true) or `limit` passes.
    bool read_until(const std::string& text, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            seen_ += read_for(100ms);
            if (seen_.find(text) != std::string::npos) return true;
        }
        return false;
    }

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

class MonitorIdle : public ::testing::Test {
protected:
    zeltest::HomeTree home;

    void queue(int n, const std::string& title) const {
        char rid[8], tl[16];
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
        home.write_queue_file(rid, dispatch_test::record(rid, {{"TT", title}, {"TL", tl}}));
    }
    zel::Env env(const std::map<std::string, std::string>& vars) const {
        zel::Env e = home.env();
        for (const char* v : {"TVXATTR", "TVXAUTO", "TVXAUTOMODE"}) zel::env_unset(e, v);
        zel::env_set(e, "TERM", "xterm");
        for (const auto& [k, v] : vars) zel::env_set(e, k, v);
        return e;
    }
};

TEST_F(MonitorIdle, AnIdleMonitorWritesNothingToItsTerminal) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        std::chrono::milliseconds idle;
    };
    // The automatic update rescans every 5 s: the window spans one of them.
    const std::vector<Case> cases = {
        {"no automatic update", {}, 3000ms},
        {"automatic update", {{"TVXAUTOMODE", "u"}, {"TVXAUTO", "5"}}, 6500ms},
    };
    queue(1, "Idlerept");
    queue(2, "Second");
    for (const auto& c : cases) {
        PtyMonitor mon(home / "bin/zelstat", env(c.vars));
        ASSERT_TRUE(mon.started()) << c.what;
        ASSERT_TRUE(mon.read_until("Idlerept")) << c.what;
        // What the first paint still has on its way.
        (void)mon.read_for(500ms);
        std::string idle = mon.read_for(c.idle);
        EXPECT_EQ(idle.size(), 0u) << c.what << ": wrote " << idle.size() << " bytes while idle: "
                                    << ::testing::PrintToString(idle.substr(0, 200));
        int status = 0;
        ASSERT_TRUE(mon.ends_after_hangup(3s, status)) << c.what << ": went on after its terminal went away";
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
}

TEST_F(MonitorIdle, TheAutomaticUpdateStillShowsANewRequest) {
    queue(1, "Idlerept");
    PtyMonitor mon(home / "bin/zelstat", env({{"TVXAUTOMODE", "u"}, {"TVXAUTO", "5"}}));
    ASSERT_TRUE(mon.started());
    ASSERT_TRUE(mon.read_until("Idlerept"));
    queue(2, "Latecomr");
    EXPECT_TRUE(mon.read_until("Latecomr", 15s));
}

}  // namespace
