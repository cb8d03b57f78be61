// wgetchf: the key reader of every screen; F1 to F9, or Ctrl-F and a digit on
// terminals without function keys, become the codes 1111 to 9999.
// read_key and require_terminal keep a screen from waiting on input that
// can never come: a program without a terminal would otherwise paint and
// read in a loop for ever. read_key also meets a change of the terminal's
// size (zelscreensize.cpp), so that every screen survives one.
#include "zelcurses.h"
#include "zelscreensize.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zel {

namespace {

// Whether standard input has ended: after a failed read, a hang-up, an
// error or a readable descriptor with nothing to read is the end (a read
// would give end of file or an error); no event is a plain time-out.
bool input_ended() {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0) return errno != EINTR;
    if (r == 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    int pending = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

}  // namespace

void require_terminal(const char* program) {
    if (::isatty(STDIN_FILENO)) return;
    std::fprintf(stderr, "%s: not a terminal\n", program);
    std::exit(1);
}

int read_key(WINDOW* win) {
    follow_terminal_size(nullptr);
    for (;;) {
        if (resize_pending() && !meet_resize(win)) return ERR;
        int c = wgetch(win);
        // curses gives KEY_RESIZE itself only when it took a new size on
        // coming back from a program run in between: paint it whole.
        if (c == KEY_RESIZE || (c == ERR && resize_pending())) {
            if (!meet_resize(win)) return ERR;
            continue;
        }
        if (c == ERR && input_ended()) end_of_input();
        return c;
    }
}

int wgetchf(WINDOW* win) {
    // keypad() resends its escape on every call: a timed wait would write it
    // several times a second to an idle terminal.
    if (!is_keypad(win)) keypad(win, TRUE);
    int c = read_key(win);
    if (c >= KEY_F(1) && c <= KEY_F(9)) return (c - KEY_F(0)) * 1111;
    if (c != kCtrlF) return c;
    int d = read_key(win);
    if (d >= '1' && d <= '9') return (d - '0') * 1111;
    return d == ERR ? c : d;
}

}  // namespace zel
