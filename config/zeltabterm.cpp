// The signals and the key wait of the table editors.
#include "zeltabterm.h"

#include "zelcurses.h"

#include <csignal>
#include <cstdlib>

namespace zeltab {

void install_signals(void (*on_stop)(int)) {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    // The empty mask and zero flags carry over to the fault signals; only the handler changes.
    sa.sa_handler = zel::on_curses_fault;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    ::setenv("ESCDELAY", "100", 0);
}

int read_key(WINDOW* win, void (*check_signal)()) {
    // The limit, in milliseconds, stays set on the window after the return.
    wtimeout(win, 250);
    for (;;) {
        check_signal();
        int c = zel::wgetchf(win);
        // A time-out and a failed read both give ERR and loop again, so without a key only
        // check_signal can end the wait.
        if (c != ERR) return c;
    }
}

}  // namespace zeltab
