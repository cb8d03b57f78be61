// The terminal handling the two table editors (capxref, zelffeconf) share:
// the signals they catch and the key wait that looks at a noted signal.
// Each program keeps its own stop handler and what a stop ends.
#pragma once

#include <curses.h>

namespace zeltab {

// `on_stop` for SIGINT, SIGQUIT, SIGTERM and SIGHUP, the curses kit's fault
// handler for SIGSEGV, SIGBUS, SIGFPE and SIGABRT; a short ESCDELAY unless
// one is set.
void install_signals(void (*on_stop)(int));

// One key through a short time-out, `check_signal` called before each wait
// so that a signal's flag is seen.
int read_key(WINDOW* win, void (*check_signal)());

}  // namespace zeltab
