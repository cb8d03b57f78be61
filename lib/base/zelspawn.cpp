// spawn: vfork and exec with an argument vector and an explicit environment.
#include "zelspawn.h"

#include "zelfd.h"
#include "zelcaller.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zel {

Env current_env() {
    Env env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

namespace {
bool entry_is(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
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
    if (from == target) {
        // Close-on-exec is the only descriptor flag: clearing them all keeps it.
        ::fcntl(from, F_SETFD, 0);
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

const std::string* env_get(const Env& env, std::string_view name) {
    for (const auto& e : env)
        if (entry_is(e, name)) return &e;
    return nullptr;
}

namespace {
// Everything the child needs, prepared by the parent before the vfork: the
// child shares the parent's memory until its exec, so it only makes system
// calls and writes nothing but the error it reports back.
struct ChildPlan {
    const char* prog;
    char* const* args;
    char* const* shargs;
    char* const* envp;
    const SpawnOptions* opts;
    int fallback_flags[3];
    volatile int err;  // the child's failure; 0 once it has exec'd
};

// The signals this process catches (a handler is set), from the "SigCgt:"
// line of /proc/self/status: one open and read instead of a query for every
// signal. Only system calls and the caller's stack, so a vfork child may use
// it. False when the kernel's list cannot be had (no /proc).
bool caught_signals(std::uint64_t& mask) {
    int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char buf[4096];
    std::size_t have = 0;
    static constexpr char kKey[] = "\nSigCgt:";
    constexpr std::size_t kLen = sizeof kKey - 1;
    const char* at = nullptr;
    std::size_t from = 0;  // where the look for the key goes on
    // Read until the line is in whole (one read, as a rule): no further
    // read to meet the file's end.
    for (;;) {
        ssize_t n = ::syscall(SYS_read, fd, buf + have, sizeof buf - 1 - have);
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        for (; from + kLen <= have && at == nullptr; ++from) {
            std::size_t k = 0;
            while (k < kLen && buf[from + k] == kKey[k]) ++k;
            if (k == kLen) at = buf + from + kLen;
        }
        bool line_in = false;
        for (const char* c = at; c != nullptr && c < buf + have && !line_in; ++c) line_in = *c == '\n';
        if (line_in || have == sizeof buf - 1) break;
    }
    ::syscall(SYS_close, fd);
    buf[have] = '\0';
    if (at == nullptr) return false;
    while (*at == ' ' || *at == '\t') ++at;
    std::uint64_t m = 0;
    int digits = 0;
    for (; digits < 16; ++digits, ++at) {
        char c = *at;
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) break;
        m = (m << 4) | static_cast<std::uint64_t>(v);
    }
    if (digits == 0 || *at != '\n') return false;
    mask = m;
    return true;
}

[[noreturn]] __attribute__((noinline)) void run_child(ChildPlan* plan) {
    const SpawnOptions& opts = *plan->opts;
    if (opts.new_session) ::setsid();
    else if (opts.new_process_group) ::setpgid(0, 0);
    // Standard descriptors: copy the wanted ones to high slots first so
    // that one dup2 cannot overwrite another's source.
    int src[3] = {opts.stdin_fd, opts.stdout_fd, opts.stderr_fd};
    for (int i = 0; i < 3; ++i)
        if (src[i] >= 0 && src[i] <= 2 && src[i] != i) src[i] = ::fcntl(src[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) move_to(src[i], i, plan->fallback_flags[i]);
    // Every descriptor above 2 closes at the exec, but for those kept.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            int fl = ::fcntl(fd, F_GETFD);
            if (fl >= 0) ::fcntl(fd, F_SETFD, fl | FD_CLOEXEC);
        }
    }
    for (int fd : opts.keep_fds) {
        int fl = ::fcntl(fd, F_GETFD);
        if (fl >= 0) ::fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
    }
    // The child starts with default handling for every caught signal and
    // nothing blocked. (The signal table is the child's own; only memory is
    // shared, and every signal stays blocked until the handlers are reset.)
    // Only the caught ones are reset, as the kernel lists them; ignored ones
    // stay ignored, as an exec keeps them.
    std::uint64_t caught = 0;
    if (caught_signals(caught)) {
        for (int s = 1; s < NSIG && s <= 64; ++s)
            if ((caught >> (s - 1)) & 1U) {
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                ::sigaction(s, &dfl, nullptr);
            }
    } else {
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction old {};
            if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) {
                struct sigaction dfl {};
                dfl.sa_handler = SIG_DFL;
                ::sigaction(s, &dfl, nullptr);
            }
        }
    }
    for (int s : opts.ignored_signals) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(s, &ign, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Raw calls: the library's wrappers would coordinate with other threads
    // of a process whose memory this child still shares.
    if (opts.real_ids &&
        (::syscall(SYS_setgid, ::getgid()) != 0 || ::syscall(SYS_setuid, lent_real_uid() != static_cast<uid_t>(-1) ? lent_real_uid() : ::getuid()) != 0)) {
        plan->err = errno;
        ::_exit(127);
    }
    if (opts.exec_fd >= 0) {
        int fl = ::fcntl(opts.exec_fd, F_GETFD);
        if (fl >= 0) ::fcntl(opts.exec_fd, F_SETFD, fl & ~FD_CLOEXEC);
        ::syscall(SYS_execveat, opts.exec_fd, "", plan->args, plan->envp, AT_EMPTY_PATH);
    } else {
        ::execve(plan->prog, plan->args, plan->envp);
    }
    if (errno == ENOEXEC) ::execve(plan->shargs[0], plan->shargs, plan->envp);
    plan->err = errno != 0 ? errno : ENOEXEC;
    ::_exit(127);
}
// vfork: no copy of the parent's page tables and no copy-on-write faults
// afterwards, which makes starting a program from a large process (the
// scheduler) cheap. The parent waits until the child has exec'd or failed;
// every signal is blocked meanwhile so that no handler of the parent runs on
// the shared memory in the child. Kept apart from the caller so that nothing
// of the caller's is live across the vfork.
__attribute__((noinline)) pid_t start_child(ChildPlan* plan, int* fork_err) {
    sigset_t all, old;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::vfork();
    if (pid == 0) run_child(plan);
    *fork_err = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}
}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const Env& env, const SpawnOptions& opts) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return -1;
    }
    // Everything the child needs is built before the vfork.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> shargs;
    static char sh[] = "/bin/sh";
    // A program started from its descriptor is named to the shell by it.
    const std::string by_fd = opts.exec_fd >= 0 ? "/dev/fd/" + std::to_string(opts.exec_fd) : std::string();
    const char* prog = !by_fd.empty() ? by_fd.c_str() : opts.path.empty() ? argv[0].c_str() : opts.path.c_str();
    shargs.push_back(sh);
    shargs.push_back(const_cast<char*>(prog));
    for (std::size_t i = 1; i < argv.size(); ++i) shargs.push_back(const_cast<char*>(argv[i].c_str()));
    shargs.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    ChildPlan plan{prog, args.data(), shargs.data(), envp.data(), &opts, {O_RDONLY, O_WRONLY, O_WRONLY}, 0};
    int fork_err = 0;
    pid_t pid = start_child(&plan, &fork_err);
    if (pid == -1) {
        errno = fork_err;
        return -1;
    }
    if (plan.err != 0) {
        int err = plan.err;
        retry_eintr([&] { return ::waitpid(pid, nullptr, 0); });
        errno = err;
        return -1;
    }
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (retry_eintr([&] { return ::waitpid(pid, &status, 0); }) == -1) return -1;
    return status;
}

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
