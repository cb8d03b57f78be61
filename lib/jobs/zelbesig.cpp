// Back-end signal notes and the fault handler.
#include "zelbesig.h"

#include <fcntl.h>
#include <unistd.h>

namespace zel::backend {

// Signal handlers that leave notes in shared flags: on_end keeps the code of the first ending
// signal, and on_fault either joins it or ends the process at once.
volatile sig_atomic_t alarm_flag = 0;
volatile sig_atomic_t end_code = 0;
volatile sig_atomic_t end_signal = 0;
volatile sig_atomic_t end_count = 0;
char exit_path[4096];

void on_alarm(int) { alarm_flag = 1; }

void on_end(int sig) {
    end_count = end_count + 1;
    // The count above still rises for later signals, but the code and signal stay.
    if (end_code != 0) return;
    end_signal = sig;
    switch (sig) {
    case SIGHUP: end_code = kExitHangup; break;
    case SIGUSR2: end_code = kExitCancel; break;
    case SIGUSR1: end_code = kExitSuspend; break;
    default: end_code = kExitSignal; break;
    }
}

void on_fault(int sig, siginfo_t* info, void*) {
    // A code of zero or less marks a signal sent by a process, so returning does not rerun a
    // faulting instruction.
    if (info != nullptr && info->si_code <= 0) {
        on_end(sig);
        return;
    }
    if (exit_path[0] != '\0') {
        // O_NONBLOCK keeps a FIFO without a reader from hanging the handler.
        int fd = ::open(exit_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "8", 1);  // kExitSignal
            ::close(fd);
        }
    }
    ::_exit(kExitSignal);
}

void handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace zel::backend
