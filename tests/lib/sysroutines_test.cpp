// sigset, sigsend, pathfind, basename and the program starter.
#include "zelspawn.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelsys.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

TEST(SmallRoutines, Basename) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/tovrix/security/remote.R", "remote.R"},
        {"remote.R", "remote.R"},
        {"/usr/tovrix/security/", ""},
        {"/remote.R", "remote.R"},
        {"", ""},
    };
    for (auto [in, want] : cases) EXPECT_STREQ(zel::basename(in), want) << in;
}

TEST(SmallRoutines, PathfindLooksInOneDirectory) {
    HomeTree home;
    home.write("constants/here", "x");
    EXPECT_EQ(zel::pathfind("/etc", "no-such-file-here"), nullptr);
    const char* found = zel::pathfind((home / "constants").c_str(), "here");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), home / "constants/here");
    EXPECT_EQ(zel::pathfind_stat().st_size, 1);
    std::string full = home / "constants/here";
    EXPECT_STREQ(zel::pathfind("", full.c_str()), full.c_str());
    EXPECT_STREQ(zel::pathfind(nullptr, full.c_str()), full.c_str());
    EXPECT_EQ(zel::pathfind(home.path().c_str(), "here"), nullptr);  // not in subfolders
}

volatile sig_atomic_t g_hits = 0;

TEST(SmallRoutines, SigsetStaysInstalledAndRestartsCalls) {
    pid_t p = zeltest::fork_run([] {
        zel::sigset(SIGUSR1, [](int) { g_hits = g_hits + 1; });
        ::raise(SIGUSR1);
        ::raise(SIGUSR1);
        if (g_hits != 2) return 1;
        // A read interrupted by the alarm goes on until the data comes.
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        zel::sigset(SIGALRM, [](int) {});
        pid_t writer = ::fork();
        if (writer == 0) {
            ::usleep(1500 * 1000);
            (void)!::write(fds[1], "d", 1);
            ::_exit(0);
        }
        ::alarm(1);
        char c = 0;
        ssize_t n = ::read(fds[0], &c, 1);
        ::waitpid(writer, nullptr, 0);
        return n == 1 && c == 'd' ? 0 : 3;
    });
    EXPECT_EQ(zeltest::wait_exit(p), 0);
}

TEST(SmallRoutines, SigsendReachesAWholeProcessGroup) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t leader = zeltest::fork_run([&] {
        ::setpgid(0, 0);
        if (::fork() == 0) {  // a second member of the group
            (void)!::write(ready[1], "m", 1);
            ::pause();
            ::_exit(0);
        }
        (void)!::write(ready[1], "l", 1);
        ::pause();
        return 0;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    zeltest::wait_until([&] { return ::getpgid(leader) == leader; });
    // The signal reaches the leader and the other member alike.
    EXPECT_EQ(zel::sigsend(zel::kSigsendGroup, leader, SIGTERM), 0);
    int status = 0;
    ::waitpid(leader, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(zeltest::wait_until([&] { return ::kill(-leader, 0) == -1; }));  // nobody of the group is left

    // Ids that would reach our own group or every process are refused.
    EXPECT_EQ(zel::sigsend(zel::kSigsendGroup, 1, 0), -1);
    EXPECT_EQ(zel::sigsend(zel::kSigsendGroup, 0, 0), -1);
    EXPECT_EQ(zel::sigsend(0, -1, 0), -1);
    EXPECT_EQ(zel::sigsend(0, ::getpid(), 0), 0);
}

TEST(Spawn, ArgumentsAndEnvironmentArriveIntact) {
    HomeTree home;
    const std::vector<std::string> hostile = {"a \"quoted\" title", "$(touch CANARY)", "`touch CANARY`",
                                              "x; touch CANARY", "a|b&c", "back\\slash", "new\nline", ""};
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());
    zel::Env env = {"ONLY=this", "PATH=/usr/bin:/bin"};
    auto r = zeltest::run(argv, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want;
    for (const auto& h : hostile) want += "[" + h + "]\n";
    EXPECT_EQ(r.out, want);
    EXPECT_FALSE(home.exists("CANARY"));

    auto e = zeltest::run({"/usr/bin/env"}, env);
    EXPECT_EQ(e.out, "ONLY=this\nPATH=/usr/bin:/bin\n");
}

TEST(Spawn, ScriptsWithoutInterpreterLineAndFailedExecs) {
    HomeTree home;
    home.write("event/plain.sh", "echo \"args:$#:$1\"\n", 0755);
    auto r = zeltest::run({home / "event/plain.sh", "one two"}, home.env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "args:1:one two\n");

    errno = 0;
    EXPECT_EQ(zel::spawn({home / "bin/no-such-program"}, home.env()), -1);
    EXPECT_EQ(errno, ENOENT);
    home.write("event/noexec.sh", "exit 0\n", 0644);
    EXPECT_EQ(zel::spawn({home / "event/noexec.sh"}, home.env()), -1);
    EXPECT_EQ(errno, EACCES);
}

// A program started from its descriptor is the file opened, whatever its
// name leads to by the time it starts: a "#!" script, a script without one
// and a binary, each with its name given over to another program between
// the open and the start.
TEST(Spawn, FromTheDescriptorRunsWhatWasOpened) {
    HomeTree home;
    home.write("bin/hashbang", "#!/bin/sh\necho \"judged:$1\"\n", 0755);
    home.write("bin/plain", "echo \"judged plain:$1\"\n", 0755);
    const std::string echo = home / "bin/echo";
    {
        std::string bin;
        ASSERT_EQ(zel::read_file("/usr/bin/echo", bin, 1 << 22), 0);
        home.write("bin/echo", bin, 0755);
    }
    for (const char* name : {"hashbang", "plain", "echo"}) {
        SCOPED_TRACE(name);
        const std::string path = home / ("bin/" + std::string(name));
        zel::Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
        ASSERT_TRUE(fd);
        // The name is given over to another program.
        home.write("swap", "#!/bin/sh\necho swapped\n", 0755);
        ASSERT_EQ(::rename((home / "swap").c_str(), path.c_str()), 0);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        zel::SpawnOptions so;
        so.stdout_fd = out[1];
        so.exec_fd = fd.get();
        pid_t pid = zel::spawn({name, "one"}, {"PATH=/usr/bin:/bin"}, so);
        ::close(out[1]);
        std::string got;
        EXPECT_EQ(zel::read_fd(out[0], got, 4096), 0);
        ::close(out[0]);
        ASSERT_GT(pid, 0) << std::strerror(errno);
        EXPECT_EQ(zel::wait_child(pid), 0);
        EXPECT_EQ(got, std::string(name) == "echo" ? "one\n" : std::string(name) == "plain" ? "judged plain:one\n"
                                                                                          : "judged:one\n");
    }
}

// The signal state a started program begins with: what the starter ignores
// (and what it asks to be ignored) stays ignored, caught signals and its
// blocked ones do not carry over, and the starter's own table and mask are
// left as they were. Read from the child's /proc/self/status.
void noop_handler(int) {}

std::uint64_t status_mask(const std::string& status, const std::string& key) {
    std::size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + key.size() + 2), nullptr, 16);
}

TEST(Spawn, ChildSignalStateIsIgnoredKeptCaughtResetNothingBlocked) {
    struct sigaction usr1 {}, usr2 {}, old_usr1 {}, old_usr2 {}, rt {}, old_rt {};
    usr1.sa_handler = noop_handler;
    usr2.sa_handler = SIG_IGN;
    rt.sa_handler = noop_handler;
    ASSERT_EQ(::sigaction(SIGUSR1, &usr1, &old_usr1), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, &usr2, &old_usr2), 0);
    ASSERT_EQ(::sigaction(SIGRTMIN + 3, &rt, &old_rt), 0);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    zel::SpawnOptions so;
    so.stdout_fd = fds[1];
    so.ignored_signals = {SIGHUP};
    pid_t pid = zel::spawn({"/bin/cat", "/proc/self/status"}, {"PATH=/usr/bin:/bin"}, so);
    ::close(fds[1]);
    std::string status;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) status.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(zel::wait_child(pid), 0);

    // The starter is as it was.
    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, &old_mask, &now);
    EXPECT_TRUE(sigismember(&now, SIGTERM));
    struct sigaction cur {};
    ::sigaction(SIGUSR1, nullptr, &cur);
    EXPECT_EQ(cur.sa_handler, &noop_handler);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::sigaction(SIGRTMIN + 3, &old_rt, nullptr);

    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    std::uint64_t ignored = status_mask(status, "SigIgn");
    std::uint64_t caught = status_mask(status, "SigCgt");
    std::uint64_t blocked = status_mask(status, "SigBlk");
    EXPECT_NE(ignored & bit(SIGUSR2), 0U) << status;
    EXPECT_NE(ignored & bit(SIGHUP), 0U) << status;
    EXPECT_EQ(ignored & bit(SIGUSR1), 0U) << status;
    EXPECT_EQ(caught, 0U) << status;
    EXPECT_EQ(blocked, 0U) << status;
}

}  // namespace
