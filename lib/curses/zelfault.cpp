// on_curses_fault: the fault handler of every full-screen program, apart from
// the other routines of the kit because it alone ends the host program, and
// does so with async-signal-safe calls only.
#include "zelcurses.h"

#include <unistd.h>

namespace zel {

extern "C" void on_curses_fault(int) {
    static const char reset[] = "\033[0m\r\n";
    ssize_t n = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)n;
    ::_exit(2);
}

}  // namespace zel
