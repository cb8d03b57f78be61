// The terminal's size under the full-screen programs: the one answer to a
// terminal smaller than 24 x 80 at start, and a change of size while a screen
// runs, met inside the kit's key read so that no program repaints by itself.
//
// curses left to itself cuts every window to a smaller terminal and never
// gives the cut parts back, so the kit takes SIGWINCH from curses: the
// screen's windows keep their size while the terminal is too small (a plain
// notice stands in their place and the program waits), and once the terminal
// is big enough again the whole picture curses holds is painted afresh. A key read that a resize interrupted simply goes on: the
// dialog or form that was reading keeps its state.
#include "zelscreensize.h"

#include "zelcurses.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zel {

namespace {

volatile sig_atomic_t g_resized = 0;
bool g_following = false;
// The notice stands on the terminal instead of the screen: every key read
// waits (and shows it again) until the terminal is big enough.
bool g_too_small = false;
std::string g_program;

extern "C" void on_resize(int) { g_resized = 1; }

// The terminal's own size (its window size, as the kernel keeps it for the
// terminal on standard output or input), else the size curses took: a
// program that tells curses a size of its own is still judged by the
// terminal it runs on, and the check may come before initscr.
void terminal_size(int& lines, int& cols) {
    struct winsize ws {};
    for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            lines = ws.ws_row;
            cols = ws.ws_col;
            return;
        }
    }
    lines = stdscr != nullptr ? LINES : 24;
    cols = stdscr != nullptr ? COLS : 80;
}

bool fits(int lines, int cols) { return lines >= 24 && cols >= 80; }

const std::string& program_name() {
    if (g_program.empty()) g_program = program_invocation_short_name;
    return g_program;
}

// A terminal capability's string without its padding ("$<5>"): the notice
// is written straight to the terminal, which needs no delays.
std::string capability(const char* name) {
    const char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
    std::string out;
    for (const char* p = s; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

void write_terminal(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return;
    }
}

// The notice on a cleared terminal, written past curses: the picture curses
// holds of the screen stays as the program left it, to be painted again.
void show_notice() {
    int lines = 0, cols = 0;
    terminal_size(lines, cols);
    std::string out = capability("sgr0") + capability("clear");
    std::vector<std::string> rows = wrap_text(screen_too_small_text(program_name().c_str()), cols);
    for (std::size_t i = 0; i < rows.size() && static_cast<int>(i) < lines; ++i) {
        if (i > 0) out += "\r\n";
        out += rows[i];
    }
    write_terminal(out);
}

// Waits with the notice shown until the terminal is big enough: true then,
// false when another signal came first (the key read answers ERR, so that
// the program can act on its signal). Typed keys are dropped meanwhile, and
// input that has ended ends the program as in every key read.
bool wait_until_fits() {
    sigset_t winch, old;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &old);
    bool shown = false;
    bool big_enough = false;
    for (;;) {
        int lines = 0, cols = 0;
        terminal_size(lines, cols);
        if (fits(lines, cols)) {
            big_enough = true;
            break;
        }
        if (!shown || g_resized) show_notice();
        shown = true;
        g_too_small = true;
        g_resized = 0;
        // SIGWINCH is let in only while waiting, so that none is lost
        // between the look at the size and the wait.
        struct pollfd p {STDIN_FILENO, POLLIN, 0};
        int r = ::ppoll(&p, 1, nullptr, &old);
        if (r < 0) {
            if (errno != EINTR) end_of_input();
            if (g_resized) continue;
            break;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) end_of_input();
        if (p.revents & POLLIN) {
            char buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) end_of_input();
        }
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return big_enough;
}

}  // namespace

void end_of_input() {
    if (stdscr != nullptr && !isendwin()) endwin();
    std::fputs("input ended\n", stderr);
    std::exit(1);
}

void follow_terminal_size(const char* program) {
    if (program != nullptr) g_program = program;
    if (g_following || stdscr == nullptr || isendwin()) return;
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a key read in progress returns, to meet the resize
    if (::sigaction(SIGWINCH, &sa, nullptr) == 0) g_following = true;
}

bool resize_pending() { return g_resized != 0 || g_too_small; }

bool meet_resize(WINDOW* reading) {
    g_resized = 0;
    if (!wait_until_fits()) return false;
    g_too_small = false;
    // The screens are laid out for 24 x 80: on a bigger terminal curses keeps
    // its size and the picture stands whole at the top left. Only a terminal
    // smaller than the screen curses holds (one started bigger) makes curses
    // smaller; that marks every window changed, and the window being read
    // would then be copied whole over the windows drawn above it.
    int lines = 0, cols = 0;
    terminal_size(lines, cols);
    if (lines < LINES || cols < COLS) {
        if (reading != nullptr) wnoutrefresh(reading);
        resize_term(std::min(lines, LINES), std::min(cols, COLS));
        if (reading != nullptr) untouchwin(reading);
    }
    clearok(curscr, TRUE);
    wrefresh(curscr);
    // A read that the signal cut leaves curses an empty entry in its input
    // queue, which the next read would give as ERR at once (a time-out, or
    // to a dialog a key): keys typed during the resize go with it.
    flushinp();
    return true;
}

bool terminal_fits() {
    int lines = 0, cols = 0;
    terminal_size(lines, cols);
    return fits(lines, cols);
}

std::string screen_too_small_text(const char* program) {
    int lines = 0, cols = 0;
    terminal_size(lines, cols);
    return std::string(program) + ": the terminal is too small (" + std::to_string(lines) + " lines of " +
           std::to_string(cols) + " columns): it needs at least 24 lines of 80 columns";
}

void require_screen_size(const char* program) {
    if (terminal_fits()) {
        follow_terminal_size(program);
        return;
    }
    const std::string text = screen_too_small_text(program) + "\n";
    if (stdscr != nullptr && !isendwin()) endwin();
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::exit(1);
}

}  // namespace zel
