// Start and end of the test drivers of the curses kit: curses in the modes of
// the system's screens, and the clear error a host gives for a small screen.
#pragma once

#include "zelcurses.h"

#include <cstdio>
#include <string>

namespace zeldrv {

// Starts curses; with `check_size` a screen under 24 x 80 ends it with the
// error text on standard output and exit status 1.
inline void start(bool check_size = true) {
    initscr();
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    zel::set_attr("TVXATTR");
    if (check_size && !zel::screen_fits()) {
        endwin();
        std::printf("%s\n", zel::window_error_text().c_str());
        std::exit(1);
    }
}

// The host's answer to a window that cannot be made: end curses mode, say
// why, and exit 1.
[[noreturn]] inline void fail_window(const char* routine) {
    endwin();
    std::printf("%s returned an error\n%s\n", routine, zel::window_error_text().c_str());
    std::fflush(stdout);
    std::exit(1);
}

// A result line at the bottom of the screen, numbered by round so that the
// same result twice is told apart; " ." marks its end.
inline void show_result(int round, const std::string& text) {
    move(22, 0);
    clrtoeol();
    mvaddstr(22, 0, ("round " + std::to_string(round) + ": " + text + " .").c_str());
    refresh();
}

}  // namespace zeldrv
