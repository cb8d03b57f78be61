// capxref: the full-screen editor of the option cross-reference
// constants/capxref. It shows 19 lines of the table beside the error of each
// line that failed its check, keeps the cursor on a line until it passes, and
// writes the table whole (written aside, renamed into place) only when every
// line passes. Built-in English texts; it logs nothing. The lines and their
// checks live in zelcapxref; this file owns the screens and the keys.
#include "zelcapxref.h"
#include "zelcurses.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelshared.h"
#include "zeltabterm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zelcap::Line;

constexpr int kRows = 19;           // table lines on the screen
constexpr int kEsc = 27;
// 8 << 20 is 8388608 bytes, the limit handed to read_file.
constexpr std::size_t kFileMax = 8u << 20;

// The handler does nothing but store the number, since curses and stdio calls are not allowed
// inside a signal handler. The real work is done by check_signal during the wait for a key.
volatile sig_atomic_t g_signal = 0;
extern "C" void on_signal(int sig) { g_signal = sig; }

// Both stay null until main has made them. g_lines is a window derived from g_full and shares its
// cells; its null test tells the boxes whether there is a table to repaint.
WINDOW* g_full = nullptr;
WINDOW* g_lines = nullptr;
// Set right after initscr, so that finish calls endwin only when curses has been started.
bool g_curses = false;

// Counted from 0, while first_row and row count from 1. The cursor may also stand one past the
// last line, on the empty slot where a line can be added.
std::vector<Line> lines;
std::size_t first_row = 1;  // line number on the first screen row, from 1
int row = 1, col = 1;       // cursor: screen row 1 to 19, column 1 to 50
bool ins_mode = false;
// True while there are unsaved changes. Only a successful write clears it.
bool update = false;
std::string filename;

// The window is cleared and curses ended before the text is printed, so the text appears on the
// normal terminal and not on a screen about to vanish.
[[noreturn]] void finish(int status, const char* text = nullptr) {
    if (g_curses) {
        if (g_full) {
            werase(g_full);
            wrefresh(g_full);
        }
        endwin();
    }
    if (text) std::fputs(text, stdout);
    std::fflush(stdout);
    std::exit(status);
}

void check_signal() {
    if (g_signal != 0) {
        // The signals are ignored first, so that a second one cannot disturb the restoring of the
        // terminal. Unsaved changes are dropped, and the exit status is 2.
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &ign, nullptr);
        finish(2);
    }
}

// One key through a short time-out, so that a signal's flag is seen.
int read_key(WINDOW* win) { return zeltab::read_key(win, check_signal); }

// Index from 0 of the line under the cursor: with first_row 20 and row 3 it is 21, which is line
// number 22. Both start at 1, so the subtraction cannot go below zero.
std::size_t cur() { return first_row + static_cast<std::size_t>(row) - 2; }
bool on_empty_slot() { return cur() >= lines.size(); }

// A byte shown in one column: control characters as '?'.
chtype shown(char c) {
    // Without the unsigned step, a byte from 0x80 up could turn negative and set attribute bits in
    // the chtype.
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f ? u : '?';
}

// Redraws the 19 rows from lines. Columns 1 to 50 and 52 to 78 are blanked first, so shorter text
// leaves no remains; column 51 is left out because it holds the dividing line.
void paint_lines() {
    for (int r = 1; r <= kRows; ++r) {
        std::size_t idx = first_row - 1 + static_cast<std::size_t>(r - 1);
        wmove(g_lines, r, 1);
        for (int c = 1; c <= 50; ++c) waddch(g_lines, ' ');
        wmove(g_lines, r, 52);
        for (int c = 52; c <= 78; ++c) waddch(g_lines, ' ');
        if (idx >= lines.size()) continue;
        const Line& l = lines[idx];
        // Text beyond the edit width is not shown, but it stays in the line.
        std::size_t n = std::min(l.text.size(), zelcap::kEditWidth);
        for (std::size_t i = 0; i < n; ++i) {
            bool hl = l.err != zelcap::kOk && i >= l.hl_col && i < l.hl_col + l.hl_len;
            mvwaddch(g_lines, r, 1 + static_cast<int>(i), shown(l.text[i]) | (hl ? A_REVERSE : 0));
        }
        if (l.err != zelcap::kOk) {
            // A field in error past the line's end (a missing "=") is shown as a blank.
            if (l.hl_len > 0 && l.hl_col >= l.text.size() && l.hl_col < zelcap::kEditWidth)
                mvwaddch(g_lines, r, 1 + static_cast<int>(l.hl_col), ' ' | A_REVERSE);
            wattron(g_lines, A_REVERSE);
            mvwaddnstr(g_lines, r, 52, zelcap::err_text(l.err).data(), 26);
            wattroff(g_lines, A_REVERSE);
        }
    }
    // Painting has moved the cursor about, so it is put back before the refresh.
    wmove(g_lines, row, col);
    wrefresh(g_lines);
}

void disp_top_line() {
    mvwaddstr(g_full, 0, 1, ins_mode ? "insert  " : "exchange");
    // The count is shown whole: from column 65, or further left when it
    // would pass the screen's last column (a table of 10000 lines and more,
    // read from a file made by hand).
    char count[32];
    std::snprintf(count, sizeof count, "# lines = %-5zu", lines.size());
    const int len = static_cast<int>(std::strlen(count));
    // Up to 99999 lines the text has 15 characters and starts in column 65, ending in column 79;
    // with 100000 it has 16 and starts in 64.
    const int at = std::min(65, 80 - len);
    mvwaddstr(g_full, 0, 61, "                   ");
    mvwaddstr(g_full, 0, at, count);
    wattron(g_full, A_REVERSE);
    mvwaddstr(g_full, 22, 1, " F1=PgDn F2=PgUp F3=UpDt F4=");
    // Names the mode that F4 would switch to, the opposite of the word at the top left. Both words
    // take 8 columns, so the keys after them do not shift.
    waddstr(g_full, ins_mode ? "Exchange" : "Insert  ");
    waddstr(g_full, " F5=InLn F6=DeLn F7=DeCh Esc=exit ?=Help  ");
    wattroff(g_full, A_REVERSE);
    // Queued only: the change reaches the terminal with the caller's next wrefresh.
    wnoutrefresh(g_full);
}

void build_display() {
    werase(g_full);
    mvwaddch(g_full, 1, 0, ACS_ULCORNER);
    mvwhline(g_full, 1, 1, ACS_HLINE, 78);
    mvwaddch(g_full, 1, 79, ACS_URCORNER);
    mvwaddch(g_full, 21, 0, ACS_LLCORNER);
    mvwhline(g_full, 21, 1, ACS_HLINE, 78);
    mvwaddch(g_full, 21, 79, ACS_LRCORNER);
    mvwvline(g_full, 2, 0, ACS_VLINE, 19);
    mvwvline(g_full, 2, 79, ACS_VLINE, 19);
    mvwvline(g_full, 2, 51, ACS_VLINE, 19);
    mvwaddch(g_full, 1, 51, ACS_TTEE);
    mvwaddch(g_full, 21, 51, ACS_BTEE);
    mvwaddstr(g_full, 0, 19, "T o v r i x   C A P X R E F   E D I T O R");
    disp_top_line();
}

void repaint_all() {
    touchwin(g_full);
    disp_top_line();
    wrefresh(g_full);
    touchwin(g_lines);
    paint_lines();
}

// The bordered box of the question asked when changes would be lost; the
// key that answered it, in lower case (any key is an answer, so the kit's
// yes-no dialog does not fit).
int question_box(int title_col, const char* title, int text_col, const char* text, int last_col, const char* last) {
    // Saved before any curses call can change errno; it is shown when text_col is -1.
    int err = errno;
    WINDOW* w = zel::fit_newwin(7, 45, 8, 18);
    if (!w) finish(1, "\n\nUnable to create curses winp window\n");
    keypad(w, TRUE);
    werase(w);
    box(w, 0, 0);
    wattron(w, A_REVERSE);
    mvwhline(w, 1, 1, ' ', 43);
    // The length limit ends the text before the right border, which is in column 44.
    mvwaddnstr(w, 1, title_col, title, 44 - title_col);
    wattroff(w, A_REVERSE);
    for (int r : {2, 4}) {
        mvwaddch(w, r, 0, ACS_LTEE);
        mvwhline(w, r, 1, ACS_HLINE, 43);
        mvwaddch(w, r, 44, ACS_RTEE);
    }
    if (text_col == -1) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "errno = %d", err);
        mvwaddstr(w, 3, 17, buf);
    } else if (text_col > 0) {
        mvwaddnstr(w, 3, text_col, text, 44 - text_col);
    }
    mvwaddnstr(w, 5, last_col, last, 44 - last_col);
    wrefresh(w);
    int key = read_key(w);
    // Throws away keys typed ahead, so they do not act on the table after the box closes.
    flushinp();
    delwin(w);
    if (g_lines) repaint_all();
    // tolower is defined for byte values and EOF only, while the curses function keys lie above
    // 255 and pass through unchanged.
    return key >= 0 && key < 256 ? std::tolower(key) : key;
}

// The kit's message box, which waits for any key; a box that cannot be
// made ends the editor.
void notice(const char* first, int mode = 0, const char* second = nullptr) {
    if (zel::msg_box(g_full, first, mode, second) != 0) finish(1, "\n\nUnable to create curses winp window\n");
    if (g_lines) repaint_all();
}

// Puts the cursor on line `idx` (from 0), on the screen row it has when the
// window moves as little as possible.
void show_line(std::size_t idx) {
    // Scrolls only if the line is off the window. With first_row 1 and idx 19, the 20th line,
    // first_row becomes 2 and row 19.
    if (idx + 1 < first_row) first_row = idx + 1;
    if (idx + 1 >= first_row + kRows) first_row = idx + 1 - kRows + 1;
    row = static_cast<int>(idx + 2 - first_row);
}

// The gate in front of moving, inserting and saving. The lines are repainted even on failure, so
// the user sees the error that holds the cursor.
bool current_passes() {
    bool repainted = false;
    int err = zelcap::check_line(lines, cur(), &repainted);
    paint_lines();
    return err == zelcap::kOk;
}

// The cursor held inside the current line: at most one column after its
// last character, never on the colon.
void hold_cursor() {
    // On the empty slot the length counts as 0, which puts the cursor in column 1. A line of 10
    // characters allows columns up to 11. Key handlers may leave col out of range, because
    // key_loop calls this before each key.
    std::size_t len = on_empty_slot() ? 0 : lines[cur()].text.size();
    if (col > static_cast<int>(len) + 1) col = static_cast<int>(len) + 1;
    if (col > 50) col = 50;
    if (col < 1) col = 1;
    if (col == 5) col = 6;
}

void insert_line() {
    if (!current_passes()) return;
    if (lines.size() >= zelcap::kLinesMax) {
        notice("The table holds 10000 lines.");
        return;
    }
    // Inserts before the current line, or at the end when the cursor is on the empty slot. Row and
    // first_row stay as they are, so the cursor ends up on the new line.
    std::size_t at = std::min(cur(), lines.size());
    Line l;
    l.text = zelcap::kNewLine;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), l);
    update = true;
    disp_top_line();
    wrefresh(g_full);
    paint_lines();
}

void read_table() {
    std::string bytes;
    if (zel::read_file(filename, bytes, kFileMax) != 0) {
        // errno has to be read straight after the failed read. In either case the table stays
        // empty and the editor goes on.
        if (errno == ENOENT)
            notice("capxref file not found.", 1, "File will be created.");
        else
            notice("Error reading file.", -1);
        return;
    }
    lines = zelcap::parse_table(bytes);
}

void write_file() {
    if (zel::replace_whole(filename, zelcap::table_text(lines), 0644) != 0) {
        // These codes are shown as a failure to open, the others as a failure to write.
        bool opening = errno == EACCES || errno == ENOENT || errno == EROFS || errno == ENOTDIR || errno == EPERM;
        notice(opening ? "Error opening file." : "Error writing file.", -1);
        // update stays set, so F3 can try again and Esc still asks before leaving.
        return;
    }
    update = false;
}

void write_key() {
    if (!current_passes()) return;
    // A pass of its own before the search, so that the errors of later lines are already marked
    // when the screen stops at the first one.
    for (std::size_t i = 0; i < lines.size(); ++i) zelcap::check_line(lines, i);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].err == zelcap::kOk) continue;
        first_row = i + 1 > 9 ? i + 1 - 9 : 1;
        row = static_cast<int>(i + 2 - first_row);
        // A duplicate puts the cursor at the start of the parameter, just after the colon; other
        // errors use their marked column, turned from counting from 0 to counting from 1.
        col = lines[i].err == zelcap::kDuplicate ? 6 : static_cast<int>(lines[i].hl_col) + 1;
        paint_lines();
        return;
    }
    paint_lines();
    // A table that passes but was not changed is not written again.
    if (update) write_file();
}

void help() {
    WINDOW* w = zel::fit_newwin(17, 60, 3, 10);
    if (!w) {
        notice("Unable to create curses help window.");
        return;
    }
    // The text window shares the cells of w, inside its border, so one wrefresh(w) shows both; it
    // also has to be deleted before w.
    WINDOW* t = derwin(w, 12, 57, 2, 1);
    if (!t) {
        delwin(w);
        notice("Unable to create curses sub window.");
        return;
    }
    keypad(w, TRUE);
    static const std::vector<std::vector<std::pair<int, const char*>>> pages = {
        {{0, "Use arrow keys to move cursor. Return moves down"},
         {1, "(also inserts line if on last line and in insert mode)."},
         {2, "<ctrl> + F + x can be used to generate Function key x."},
         {4, "F1=Page down"},
         {5, "F2=Page up"},
         {6, "F3=Write file (all lines are checked)"},
         {7, "F4=Toggle (insert/exchange) mode"},
         {8, "F5=Insert line before current line"},
         {9, "F6=Delete current line"},
         {10, "F7=Delete character"}},
        {{0, "Line format is:"},
         {1, "0001:xxxxxxxxxxxxx:0001="},
         {2, "  ^ ^      ^      ^  ^ ^"},
         {3, "  | |      |      |  | |"},
         {4, "  1 2      3      4  5 6"},
         {5, "(1) Must be a 4 digit number or 4 spaces"},
         {6, "(2) Must be a colon"},
         {7, "(3) -o parameter"},
         {8, "(4) Colon must follow -o parameter"},
         {9, "(5) 4 digit number must follow :"},
         {10, "(6) = must follow number"}},
        {{0, "Errors must be fixed for the current line before you can"},
         {1, "do any of the following functions:"},
         {3, "Up Arrow/Down Arrow"},
         {4, "Return (Enter)"},
         {5, "PgUp/PgDn"},
         {6, "Update file"},
         {7, "Insert Line"}},
    };
    std::size_t page = 0;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        wattron(w, A_BOLD);
        mvwaddstr(w, 1, 20, "CAPXREF EDITOR HELP");
        wattroff(w, A_BOLD);
        mvwaddch(w, 14, 0, ACS_LTEE);
        mvwhline(w, 14, 1, ACS_HLINE, 58);
        mvwaddch(w, 14, 59, ACS_RTEE);
        wattron(w, A_REVERSE);
        mvwaddstr(w, 15, 1, " F1=PgDn F2=PgUp Esc=exit                                 ");
        wattroff(w, A_REVERSE);
        werase(t);
        for (const auto& [r, text] : pages[page]) mvwaddnstr(t, r, 1, text, 56);
        if (page < 2) mvwaddstr(t, 11, 41, "** more help **");
        else mvwaddstr(t, 11, 42, "** end help **");
        wrefresh(w);
        int key = read_key(w);
        if (key == kEsc) break;
        // The 2 here and in the "more help" test is the index of the last page and must follow if
        // a page is added.
        if (key == zel::kKeyF1 && page < 2) ++page;
        if (key == zel::kKeyF2 && page > 0) --page;
    }
    delwin(t);
    delwin(w);
    repaint_all();
}

// Has no way out except finish. Handlers change row, col and first_row freely; hold_cursor
// corrects the column at the top of each turn.
void key_loop() {
    for (;;) {
        hold_cursor();
        wmove(g_lines, row, col);
        wrefresh(g_lines);
        int key = read_key(g_lines);
        switch (key) {
        case kEsc:
            if (!update) finish(0);
            if (question_box(8, "Changes made. File not saved.", 7, "Press x to exit without saving.", 7,
                        "Press any other key to continue.") == 'x')
                finish(0);
            break;
        case KEY_DOWN:
        case '\n':
        case '\r':
        case KEY_ENTER: {
            // The empty slot after the last line is as far down as the cursor goes.
            if (on_empty_slot() || !current_passes()) break;
            if (row == kRows) ++first_row;
            else ++row;
            paint_lines();
            // Return adds a line when it reaches the empty slot in insert mode. A line feed or the
            // down arrow just moves.
            if (key != KEY_DOWN && key != '\n' && ins_mode && on_empty_slot()) insert_line();
            break;
        }
        case KEY_UP:
            // The test for the first line comes first; without it first_row could drop to 0.
            if (cur() == 0 || !current_passes()) break;
            if (row == 1) --first_row;
            else --row;
            paint_lines();
            break;
        case KEY_LEFT:
        case KEY_BACKSPACE:
        case 8:
        case 127:
            // Column 5 is the colon, and hold_cursor would push the cursor from there back to 6,
            // so moving left has to jump over it.
            if (col == 6) col = 4;
            else if (col > 1) --col;
            break;
        case KEY_RIGHT:
            if (col < 50) ++col;
            break;
        case '?':
            help();
            break;
        case zel::kKeyF1:
            // Needs a line or the empty slot on the next page: with first_row 1, 18 lines do
            // nothing and 19 lines turn the page. If the same row then lies beyond the slot, as on
            // row 5 here, show_line goes back to the last line.
            if (first_row - 1 + kRows <= lines.size() && current_passes()) {
                first_row += kRows;
                if (cur() > lines.size()) show_line(lines.empty() ? 0 : lines.size() - 1);
                paint_lines();
            }
            break;
        case zel::kKeyF2:
            if (first_row > 1 && current_passes()) {
                // The comparison avoids a wrap below zero of the unsigned number: 25 becomes 6, 19
                // becomes 1.
                first_row = first_row > kRows ? first_row - kRows : 1;
                paint_lines();
            }
            break;
        case zel::kKeyF3:
            write_key();
            break;
        case zel::kKeyF4:
            ins_mode = !ins_mode;
            disp_top_line();
            wrefresh(g_full);
            break;
        case zel::kKeyF5:
            insert_line();
            break;
        case zel::kKeyF6:
            // No check of the line is asked for here, so a line that cannot pass can still be
            // deleted.
            if (on_empty_slot()) break;
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(cur()));
            update = true;
            // An empty table is handled first, since size() - 1 would wrap around. Otherwise the
            // cursor stays on its row, now the following line, or moves to the new last line.
            if (lines.empty()) show_line(0);
            else if (cur() > lines.size() - 1) show_line(lines.size() - 1);
            disp_top_line();
            wrefresh(g_full);
            paint_lines();
            break;
        case zel::kKeyF7:
            if (!on_empty_slot() && zelcap::delete_char(lines[cur()].text, static_cast<std::size_t>(col - 1))) {
                update = true;
                paint_lines();
            }
            break;
        default:
            // Typing needs an existing line. The hint sits in the error column and goes with the
            // next paint_lines.
            if (on_empty_slot()) {
                wattron(g_lines, A_REVERSE);
                mvwaddstr(g_lines, row, 52, "No entry. Insert line");
                wattroff(g_lines, A_REVERSE);
                wrefresh(g_lines);
                break;
            }
            // A refused key changes nothing and leaves the cursor in place. After a character in
            // column 4 the cursor goes to 5, and hold_cursor moves it on past the colon to 6.
            if (zelcap::type_char(lines[cur()].text, static_cast<std::size_t>(col - 1), key, ins_mode)) {
                update = true;
                paint_lines();
                if (col < 50) ++col;
            }
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = zel::no_arguments(argc, argv, "capxref",
                                   "usage: capxref\nEdits the option cross-reference table $LPHOME/constants/capxref.\n");
        rc >= 0)
        return rc;
    const char* home = std::getenv("LPHOME");
    // An empty LPHOME counts as unset. The question uses plain stdio because curses has not
    // started yet.
    if (home == nullptr || *home == '\0') {
        std::printf("LPHOME not set!  /usr/tovrix will be assumed.\nPress any key to continue ");
        std::fflush(stdout);
        (void)std::getchar();
        home = "/usr/tovrix";
    }
    filename = std::string(home) + "/constants/capxref";

    zeltab::install_signals(on_signal);

    zel::require_terminal("capxref");
    initscr();
    g_curses = true;
    zel::require_screen_size("capxref");
    if ((g_full = zel::fit_newwin(24, 80, 0, 0)) == nullptr)
        finish(1, "\n\nUnable to create curses window\n");
    werase(g_full);
    // Starts on row 1 of g_full, the upper border, so that its rows 1 to 19 are the table rows and
    // can be used as screen rows without an offset.
    if ((g_lines = derwin(g_full, 20, 79, 1, 0)) == nullptr) finish(1, "\n\nUnable to create curses sub window\n");
    keypad(g_full, TRUE);
    keypad(g_lines, TRUE);
    cbreak();
    noecho();
    // Without newline translation Return arrives as a carriage return, which key_loop treats
    // differently from a line feed.
    nonl();

    // The frame is on the screen before the table is read, because read_table may open a message
    // box over it; repaint_all then draws the table and the line count.
    build_display();
    wrefresh(g_full);
    read_table();
    repaint_all();
    key_loop();
}
