// Signals of the local and terminal-server back-ends: handlers that only note
// how the job must end (the main flow acts on the notes), a fault handler
// that leaves the exit code in EXIT_FILE before the process goes, and an
// installer without restart so that a signal breaks a blocked call.
#pragma once

#include <csignal>

namespace zel::backend {

extern volatile sig_atomic_t alarm_flag;
extern volatile sig_atomic_t end_code;    // exit code of the first ending signal
extern volatile sig_atomic_t end_signal;  // and that signal
extern volatile sig_atomic_t end_count;   // ending signals received

// EXIT_FILE as a C string, for the fault handler.
extern char exit_path[4096];

void on_alarm(int);

// SIGHUP ends with 7, SIGUSR2 (cancel) with 10, SIGUSR1 (suspend) with 11,
// any other signal with 8; the first ending signal decides.
void on_end(int sig);

// SIGSEGV and SIGBUS sent by another process end the job like SIGTERM; a
// real fault cannot return to the code that caused it: it leaves 8 in
// EXIT_FILE and exits with 8.
void on_fault(int sig, siginfo_t* info, void*);

// Installs fn for sig without restart of interrupted calls.
void handle(int sig, void (*fn)(int));

}  // namespace zel::backend
