// Signals of the local and terminal-server back-ends: handlers that only note
// how the job must end (the main flow acts on the notes), a fault handler
// that leaves the exit code in EXIT_FILE before the process goes, and an
// installer without restart so that a signal breaks a blocked call.
#pragma once

#include <csignal>

namespace zel::backend {

// Back-end exit codes, as the interface script passes them on.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;     // the input cannot be used
constexpr int kExitOutput = 2;    // the output cannot be used
constexpr int kExitRead = 3;      // the input cannot be read
constexpr int kExitSameFile = 4;  // input and output are the same file
constexpr int kExitWrite = 5;     // a write failed or the device stalled too long
constexpr int kExitHangup = 7;
constexpr int kExitSignal = 8;    // another signal, or an extra filter failed
constexpr int kExitArgs = 9;
constexpr int kExitCancel = 10;
constexpr int kExitSuspend = 11;
constexpr int kExitConnect = 13;  // connection or protocol failure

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
