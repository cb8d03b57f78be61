// Every installed full-screen program, started without a terminal (input
// from /dev/null, as from cron or a script) or losing its terminal while it
// waits for a key (the far end of its pty closed), ends at once with a
// non-zero status instead of painting and reading in a loop for ever; on a
// terminal too small for it, it says so and ends with 1.
#include "pty_program.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
};

// zelacctrep opens its screens without arguments; zelview shows its refusal
// screen for a file it cannot view.
const Case kScreens[] = {
    {"zelstat", {}},    {"zeldefprt", {}}, {"zeldefaults", {}}, {"arcmgr", {}},
    {"zelffeconf", {}}, {"capxref", {}},   {"zelacctrep", {}},  {"zelacctrep", {"-c"}},
    {"zelview", {"/nonexistent-file"}},    {"zeladmin", {}},
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    for (const auto& a : info.param.args) n += a == "-c" ? "_c" : "_file";
    return n;
}

struct Ended {
    bool ended = false;
    int status = 0;
    bool status_known = true;
    std::string out;  // what reached the terminal or standard output
};

// Waits up to `limit` for `pid`, reading `fd` (when >= 0) meanwhile; kills
// and reaps it when it did not end.
Ended wait_for(pid_t pid, int fd, std::chrono::milliseconds limit) {
    Ended e;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fd >= 0) {
            struct pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0 && e.out.size() < 1 << 20) e.out.append(buf, static_cast<size_t>(n));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_t w = ::waitpid(pid, &e.status, WNOHANG);
        if (w == pid) {
            e.ended = true;
            return e;
        }
        if (w < 0 && errno == ECHILD) {
            // Reaped by the namespace's own reaper: it ended, status unknown.
            e.ended = true;
            e.status_known = false;
            return e;
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &e.status, 0);
    return e;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const zel::Env& env) {
    std::vector<char*> a, v;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    ::execve(a[0], a.data(), v.data());
    ::_exit(127);
}

class NoTerminal : public ::testing::TestWithParam<Case> {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env = home.env();
    std::vector<std::string> argv;

    void SetUp() override {
        zel::env_set(env, "TERM", "xterm");
        argv = {home / (std::string("bin/") + GetParam().name)};
        for (const auto& a : GetParam().args) argv.push_back(a);
    }
};

TEST_P(NoTerminal, InputFromDevNullIsRefusedBeforeTheScreen) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        exec_child(argv, env);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    Ended e = wait_for(pid, out[0], std::chrono::seconds(5));
    std::string said;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::close(err[0]);
    ASSERT_TRUE(e.ended) << argv[0] << " still ran after 5 s; wrote " << e.out.size() << " bytes";
    ASSERT_TRUE(WIFEXITED(e.status)) << argv[0];
    EXPECT_NE(WEXITSTATUS(e.status), 0) << argv[0];
    if (argv[0].ends_with("/zelview"))
        EXPECT_FALSE(said.empty()) << argv[0];
    else
        EXPECT_NE(said.find("not a terminal"), std::string::npos) << argv[0] << " said: " << said;
    EXPECT_LT(said.size(), 200u) << said;
    EXPECT_EQ(e.out.find('\x1b'), std::string::npos) << argv[0] << " drew a screen";
}

TEST_P(NoTerminal, ATerminalThatGoesAwayEndsTheProgram) {
    // As under nohup: the hang-up does not end it, only its own reading of
    // the input that has gone can.
    zeltest::PtyProgram prog(argv, env, /*ignore_hangup=*/true);
    ASSERT_TRUE(prog.started()) << argv[0];
    // Let it draw its first screen and wait for a key (or end on its own, a
    // refusal it could only show on the screen), then take the terminal away.
    (void)prog.read_for(std::chrono::milliseconds(1500));
    int status = 0;
    ASSERT_TRUE(prog.ends_after_hangup(std::chrono::seconds(3), status))
        << argv[0] << " went on after its terminal went away";
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " ended with status 0";
}

// A terminal smaller than 24 x 80: every program says so in one form, with
// both sizes, and ends with 1 before it draws anything.
TEST_P(NoTerminal, ATerminalTooSmallIsRefusedAlikeBeforeTheScreen) {
    // The viewer goes to a screen without an argument (root's archive search).
    if (argv[0].ends_with("/zelview")) argv.resize(1);
    zeltest::PtyProgram prog(argv, env, false, 20, 60);
    ASSERT_TRUE(prog.started()) << argv[0];
    int status = 0;
    ASSERT_TRUE(prog.ends_within(std::chrono::seconds(20), status)) << argv[0] << " still ran: " << prog.seen();
    const std::string said = std::string(GetParam().name) +
                             ": the terminal is too small (20 lines of 60 columns): it needs at least 24 lines of 80 "
                             "columns\r\n";
    EXPECT_NE(prog.seen().find(said), std::string::npos) << argv[0] << " said: " << prog.seen();
    ASSERT_TRUE(WIFEXITED(status)) << argv[0];
    EXPECT_EQ(WEXITSTATUS(status), 1) << argv[0];
}

INSTANTIATE_TEST_SUITE_P(EveryFullScreenProgram, NoTerminal, ::testing::ValuesIn(kScreens), case_name);

}  // namespace
