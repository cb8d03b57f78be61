// zctrun PROGRAM ARGS...: runs a test driver in a tmux pane and stays after
// it ends, saying its exit status, so that the pane keeps the driver's last
// output (tmux drops what a program writes right before its pane closes).
// With ZCT_STDERR set, the driver's standard error goes to that file.
//
// zctrun leads the pane's session. It outlives its driver when the pane
// goes: it takes no hang-up signal, waits for the driver, and ends once its
// terminal is gone. Were it to end first, the kernel would send its process
// group SIGHUP and SIGCONT, and the SIGCONT would wake a driver that the
// sanitizers' exit-time leak check holds stopped, leaving the check waiting
// for ever on a spinning process. The driver still meets the gone terminal
// as a program in a closed window does: its reads fail.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGHUP, &ignore, &old);
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        ::sigaction(SIGHUP, &old, nullptr);
        if (const char* err = std::getenv("ZCT_STDERR")) {
            int fd = ::open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        }
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        std::printf("[driver exited %d]\n", WEXITSTATUS(status));
    else
        std::printf("[driver killed by signal %d]\n", WTERMSIG(status));
    std::fflush(stdout);
    // Keys typed into the pane are taken and dropped until it goes (read
    // from the terminal itself when standard input is something else; a
    // terminal hung up already is neither).
    int in = ::isatty(0) ? 0 : ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    char c;
    for (;;) {
        ssize_t n = ::read(in, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) return 0;
    }
}
