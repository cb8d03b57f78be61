// zctrun PROGRAM ARGS...: runs a test driver in a tmux pane and stays after
// it ends, saying its exit status, so that the pane keeps the driver's last
// output (tmux drops what a program writes right before its pane closes).
// With ZCT_STDERR set, the driver's standard error goes to that file.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) {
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
    for (;;) ::pause();
}
