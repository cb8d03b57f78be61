// Inside the curses kit only: the key read's side of a change of the
// terminal's size (zelscreensize.cpp). Programs use read_key and
// follow_terminal_size of zelcurses.h.
#pragma once

#include <curses.h>

namespace zel {

// Whether the terminal changed size since the last look, or the notice that
// it is too small stands in place of the screen.
bool resize_pending();

// Meets a change of size: while the terminal is too small, shows the notice
// and waits; then the whole screen is painted afresh from the picture curses
// holds (`reading` is the window whose key read was cut). False when a signal
// other than a change of size ended the wait first (the terminal still too
// small).
bool meet_resize(WINDOW* reading);

}  // namespace zel
