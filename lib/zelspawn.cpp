// spawn: fork and exec with an argument vector and an explicit environment.
#include "zelspawn.h"

#include "zelfd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child program with chosen descriptors, signals and environment, and collects children
// when they end. Callers usually build an Env from the process's own environment, edit the copy
// and pass it on; the process's own variables stay as they are. A close-on-exec pipe joins parent
// and child during the start, so a failed exec comes back as an error of the call itself. A
// returned pid belongs to the caller, who must still wait for it.
extern char** environ;

namespace zel {

Env current_env() {
    Env env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

namespace {
// The '=' check keeps a name from matching a longer one: "PATH" matches "PATH=/bin" but not
// "PATHX=1".
bool entry_is(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

// Sends the error number to the waiting parent. _exit is used so that the copied process does not
// run the parent's exit handlers or flush its stdio buffers a second time.
[[noreturn]] void child_fail(int pipe_fd, int err) {
    (void)!::write(pipe_fd, &err, sizeof err);
    ::_exit(127);
}

void move_to(int from, int target, int fallback_flags) {
    if (from < 0) {
        int n = ::open("/dev/null", fallback_flags);
        if (n >= 0 && n != target) {
            ::dup2(n, target);
            ::close(n);
        }
        return;
    }
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand here.
    if (from == target) {
        int fl = ::fcntl(from, F_GETFD);
        if (fl >= 0) ::fcntl(from, F_SETFD, fl & ~FD_CLOEXEC);
    } else {
        ::dup2(from, target);
    }
}
}  // namespace

void env_set(Env& env, std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    for (auto& e : env)
        if (entry_is(e, name)) {
            e = entry;
            return;
        }
    env.push_back(entry);
}

void env_unset(Env& env, std::string_view name) {
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return entry_is(e, name); }),
              env.end());
}

// Points at the whole "NAME=value" entry, not at the value; changing env can invalidate the
// pointer.
const std::string* env_get(const Env& env, std::string_view name) {
    for (const auto& e : env)
        if (entry_is(e, name)) return &e;
    return nullptr;
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env, const SpawnOptions& opts) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is built before the fork.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Second argument list for a script without a "#!" line: program /x/job with argument a runs
    // as /bin/sh /x/job a.
    std::vector<char*> shargs;
    static char sh[] = "/bin/sh";
    const char* prog = opts.path.empty() ? argv[0].c_str() : opts.path.c_str();
    shargs.push_back(sh);
    shargs.push_back(const_cast<char*>(prog));
    for (std::size_t i = 1; i < argv.size(); ++i) shargs.push_back(const_cast<char*>(argv[i].c_str()));
    shargs.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    long maxfd = ::sysconf(_SC_OPEN_MAX);
    if (maxfd < 0 || maxfd > 65536) maxfd = 65536;

    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) == -1) return -1;
    pid_t pid = ::fork();
    if (pid == -1) {
        int err = errno;
        ::close(pfd[0]);
        ::close(pfd[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        ::close(pfd[0]);
        if (opts.new_session) ::setsid();
        else if (opts.new_process_group) ::setpgid(0, 0);
        // Standard descriptors: copy the wanted ones to high slots first so
        // that one dup2 cannot overwrite another's source.
        int src[3] = {opts.stdin_fd, opts.stdout_fd, opts.stderr_fd};
        // With stdout_fd 2 and stderr_fd 1, both are first copied to 10 or above, so the swap
        // works.
        for (int i = 0; i < 3; ++i)
            if (src[i] >= 0 && src[i] <= 2 && src[i] != i) src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 10);
        move_to(src[0], 0, O_RDONLY);
        move_to(src[1], 1, O_WRONLY);
        move_to(src[2], 2, O_WRONLY);
        // Every descriptor above 2 closes at the exec, but for those kept.
        // (The exec-failure pipe is close-on-exec already.)
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (long fd = 3; fd < maxfd; ++fd) {
                int fl = ::fcntl(static_cast<int>(fd), F_GETFD);
                if (fl >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, fl | FD_CLOEXEC);
            }
        }
        // This must follow the sweep above, which would set the flag again. The pipe's write end
        // is never kept: the new program would hold it open and the parent's read would not end.
        for (int fd : opts.keep_fds) {
            int fl = ::fcntl(fd, F_GETFD);
            if (fl >= 0 && fd != pfd[1]) ::fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
        }
        // The child starts with default signal handling and nothing blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Only caught signals are reset; those the parent ignores stay ignored through the exec.
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL)
                ::signal(s, SIG_DFL);
        }
        for (int s : opts.ignored_signals) ::signal(s, SIG_IGN);
        // The group changes first, while the process still has the privilege that setuid may give
        // up.
        if (opts.real_ids && (::setgid(::getgid()) != 0 || ::setuid(::getuid()) != 0)) child_fail(pfd[1], errno);
        ::execve(prog, args.data(), envp.data());
        if (errno == ENOEXEC) ::execve(sh, shargs.data(), envp.data());
        child_fail(pfd[1], errno);
    }
    ::close(pfd[1]);
    int err = 0;
    // Blocks until the exec closes the pipe, giving 0 bytes, or the child reports an error number.
    // A child that dies before its exec also gives 0 bytes, so its end shows only in the wait
    // status.
    ssize_t n = retry_eintr([&] { return ::read(pfd[0], &err, sizeof err); });
    ::close(pfd[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        // The failed child is reaped here because the caller gets no pid to wait for; errno is set
        // afterwards, as waitpid may change it.
        retry_eintr([&] { return ::waitpid(pid, nullptr, 0); });
        errno = err;
        return -1;
    }
    return pid;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin, or -1 with errno.
int wait_child(pid_t pid) {
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) == -1) return -1;
    return status;
}

// Takes every child that has already ended, without blocking, so it can also collect one that
// wait_child was meant to wait for. The loop stops at 0 (children still running) or -1 (none
// left).
int reap_children(void (*on_exit)(pid_t, int)) {
    int count = 0;
    for (;;) {
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        ++count;
        if (on_exit != nullptr) on_exit(pid, status);
    }
    return count;
}

}  // namespace zel
