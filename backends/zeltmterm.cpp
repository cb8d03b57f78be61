// Terminfo numbers of a terminal-server printer: the size of its buffer and
// the characters it prints per second, looked up for TERM through ncurses.
// Kept apart because the terminfo header defines every capability name as a
// macro.
#include "zeltmserv.h"

#include <curses.h>
#include <term.h>

namespace zel {

int printer_rates(const char* term, int& bufsz, int& cps) {
    int err = 0;
    if (term == nullptr || *term == '\0') return 0;
    if (::setupterm(const_cast<char*>(term), 1, &err) != OK) return err == 1 ? 0 : err;
    bufsz = ::tigetnum(const_cast<char*>("bufsz"));
    cps = ::tigetnum(const_cast<char*>("cps"));
    return 1;
}

}  // namespace zel
