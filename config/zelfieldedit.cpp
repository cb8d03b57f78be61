// The field editor of the configuration screens: keys, input types, checks,
// pick lists and help of one screen's fields.
#include "zelfieldedit.h"

#include "zelcurses.h"
#include "zellog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <cstring>

namespace zelfield {

namespace {

constexpr int kEsc = 27, kCtrlN = 14, kCtrlO = 15, kCtrlP = 16, kCtrlU = 21, kCtrlX = 24;
// The length of the key line of the kit's "Choices" box.
constexpr std::size_t kChoicesKeysWidth = 18;

// A type other than Y, N and A takes every character; edit_fields has already limited `c` to the
// printable ones.
bool type_takes(char type, int c, char letter_low) {
    switch (type) {
    case 'Y':
        return c == 'Y' || c == 'y' || c == 'N' || c == 'n';
    case 'N':
        return c >= '0' && c <= '9';
    case 'A':
        return c >= letter_low && c <= 'z';
    default:
        return true;
    }
}

const std::string& type_message(char type, const Style& s) {
    return type == 'Y' ? s.msg_y : type == 'N' ? s.msg_n : s.msg_a;
}

void show_message(WINDOW* msg, const std::string& text, chtype bold) {
    werase(msg);
    wattron(msg, bold);
    mvwaddnstr(msg, 0, 0, text.c_str(), 73);
    wattroff(msg, bold);
    wrefresh(msg);
}

std::string trimmed(const std::string& s) {
    std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Adding n keeps the sum from going negative: from 0 with step -1 and 5 fields, (0 - 1 + 5) % 5 is
// 4. After n steps the search is back where it began, so `i` comes back unchanged when every field
// is skipped.
int next_index(const std::vector<Field>& fields, int i, int step) {
    const int n = static_cast<int>(fields.size());
    for (int k = 0; k < n; ++k) {
        i = (i + step + n) % n;
        if (!fields[static_cast<std::size_t>(i)].skip) return i;
    }
    return i;
}

// Another window has drawn over these two without curses marking them as changed, so touchwin is
// needed to have them sent whole. The message line goes second because it lies on top of the main
// window.
void repaint(WINDOW* win, WINDOW* msg) {
    touchwin(win);
    wnoutrefresh(win);
    touchwin(msg);
    wnoutrefresh(msg);
    doupdate();
}

}  // namespace

int read_key(WINDOW* win, const std::function<void()>& idle) {
    wtimeout(win, 500);
    for (;;) {
        int c = zel::wgetchf(win);
        if (c != ERR) return c;
        // An `idle` that calls finish_on_stop ends the program here, so a stop signal is acted on
        // at the next time-out.
        if (idle) idle();
    }
}

void draw_field(WINDOW* win, const Field& f) {
    std::string shown = f.value->substr(0, static_cast<std::size_t>(f.width));
    shown.resize(static_cast<std::size_t>(f.width), ' ');
    mvwaddstr(win, f.row, f.col, shown.c_str());
}

bool choose(const std::vector<std::string>& items, std::string& chosen) {
    if (items.empty()) return false;
    // The box is the entry width and 5 columns wide and cuts its key line
    // ("CR=Select ESC=Exit") to the width and 3: short entries get the
    // width that shows the key line whole.
    std::size_t w = kChoicesKeysWidth - 3;
    // The extra 1 leaves each slot a closing null: with a longest item of 20 characters w is 21,
    // and item i starts at i * 21 in the zero-filled table.
    for (const auto& i : items) w = std::max(w, i.size() + 1);
    std::vector<char> list(items.size() * w, '\0');
    for (std::size_t i = 0; i < items.size(); ++i) std::memcpy(&list[i * w], items[i].data(), items[i].size());
    std::vector<char> out(w + 1, '\0');
    int count = static_cast<int>(items.size());
    int rc = zel::get_avail_entries(nullptr, out.data(), nullptr, static_cast<int>(w), list.data(), &count, 1, 0,
                                    zel::kAnyEntry);
    if (rc < 0) return false;
    chosen = out.data();
    return true;
}

void no_choices_box(const std::string& text, chtype bold, const std::function<void()>& idle) {
    WINDOW* box_win = zel::fit_newwin(3, 28, 6, 40);
    if (box_win == nullptr) return;
    box(box_win, 0, 0);
    wattron(box_win, bold);
    mvwaddnstr(box_win, 1, 1, text.c_str(), 26);
    wattroff(box_win, bold);
    wrefresh(box_win);
    read_key(box_win, idle);
    // delwin leaves the box's text on the screen; edit_fields calls repaint afterwards to cover
    // it.
    delwin(box_win);
}

// The outer loop visits one field, the inner one handles one key. Typing changes only `buf`, a
// copy kept at exactly the field's width; the value itself is written by an accepting key or a
// pick, so the next, previous and leave keys drop what was typed since.
End edit_fields(WINDOW* win, WINDOW* msg, std::vector<Field>& fields, int& current, const Style& style,
                bool message_standing) {
    if (fields[static_cast<std::size_t>(current)].skip) current = next_index(fields, current, 1);
    bool error_standing = message_standing;
    for (;;) {
        Field& f = fields[static_cast<std::size_t>(current)];
        const std::size_t width = static_cast<std::size_t>(f.width);
        std::string buf = f.value->substr(0, width);
        buf.resize(width, ' ');
        int pos = 0;
        for (;;) {
            if (!error_standing) show_message(msg, f.prompt, style.bold);
            mvwaddstr(win, f.row, f.col, buf.c_str());
            wmove(win, f.row, f.col + pos);
            wrefresh(win);
            int c = read_key(win, style.idle);
            // A standing message lasts until one key is read; the next pass shows the prompt again
            // unless that key raises a new message.
            error_standing = false;

            // Accepting keys: the typed value ends at the cursor, then the check.
            bool to_next = c == '\r' || c == '\n' || c == '\t' || c == KEY_ENTER || c == KEY_DOWN || c == '+' ||
                           c == '=';
            bool to_save = c == zel::kKeyF3 || c == kCtrlU;
            bool to_prev = c == KEY_UP || c == KEY_BTAB;
            if (to_next || to_save || to_prev) {
                // With "ABCDEF" and the cursor moved right to position 3, Enter stores "ABC"; at
                // position 0 the whole value is kept, so passing through a field does not empty
                // it.
                std::string value = pos != 0 ? trimmed(buf.substr(0, static_cast<std::size_t>(pos))) : trimmed(buf);
                if (pos != 0) std::fill(buf.begin() + pos, buf.end(), ' ');
                bool run_check = !to_prev || style.check_on_up;
                *f.value = value;
                // The check works on the stored value and may change it, so the field and `buf`
                // are reloaded from there even on a refusal.
                if (run_check && f.check && !f.check(*f.value)) {
                    draw_field(win, f);
                    buf = f.value->substr(0, width);
                    buf.resize(width, ' ');
                    show_message(msg, style.invalid, style.bold);
                    error_standing = true;
                    pos = 0;
                    continue;
                }
                draw_field(win, f);
                wrefresh(win);
                if (to_save) return End::save;
                // `current` has not moved yet, so the caller finds the field that asked for the
                // redraw.
                if (style.redisplay != nullptr && *style.redisplay) return End::redisplay;
                current = next_index(fields, current, to_prev ? -1 : 1);
                break;
            }
            if (c == zel::kKeyF1 || c == kCtrlN) return End::next;
            if (c == zel::kKeyF2 || c == kCtrlP) return End::previous;
            if (c == kEsc || c == kCtrlX) return End::leave;
            if (c == zel::kKeyF4 || c == kCtrlO) {
                std::string chosen;
                if (!f.pick) {
                    no_choices_box(style.no_choices, style.bold, style.idle);
                } else if (f.pick(chosen)) {
                    *f.value = chosen.substr(0, width);
                    buf = *f.value;
                    buf.resize(width, ' ');
                    pos = 0;
                }
                repaint(win, msg);
                continue;
            }
            // Tested before the typing branch, so '?' opens help and is not entered; '+' and '='
            // likewise move on.
            if (c == '?') {
                zel::get_help(f.help, style.help_catalog);
                repaint(win, msg);
                continue;
            }
            if (c == KEY_BACKSPACE || c == 8 || c == 127) {
                if (pos > 0) {
                    // Erasing one character and adding a blank keeps `buf` at the field's width:
                    // "ABCD " with the cursor at 3 becomes "ABD  " with the cursor at 2.
                    buf.erase(static_cast<std::size_t>(pos - 1), 1);
                    buf += ' ';
                    --pos;
                }
                continue;
            }
            if (c == KEY_LEFT) {
                if (pos > 0) --pos;
                continue;
            }
            if (c == KEY_RIGHT) {
                // The cursor may stand one past the last character, so that the accepted value can
                // take in the full width; typing there is ignored.
                if (pos < f.width) ++pos;
                continue;
            }
            if (c > ' ' && c < 127) {
                if (pos >= f.width) continue;
                if (!type_takes(f.type, c, style.letter_low)) {
                    show_message(msg, type_message(f.type, style), style.bold);
                    error_standing = true;
                    continue;
                }
                // A character typed at the first position starts a new value and wipes the old
                // one. Further on it overwrites: 'x' at position 2 of "ABCD" gives "ABxD", and
                // Enter then stores "ABx".
                if (pos == 0) buf.assign(width, ' ');
                buf[static_cast<std::size_t>(pos)] = static_cast<char>(c);
                ++pos;
            }
        }
    }
}

namespace {
// The handler only stores the number, as little else may be done inside a signal handler;
// finish_on_stop does the ending from the key loop.
volatile sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }
}  // namespace

// Call this before start_editor_screen: ncurses reads ESCDELAY when it starts. A value already in
// the environment is kept.
void install_editor_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
    // `sa` is reused, so the handler may change only after the three stop signals are installed.
    sa.sa_handler = zel::on_curses_fault;
    ::sigaction(SIGSEGV, &sa, nullptr);
    ::setenv("ESCDELAY", "100", 0);
}

int stop_signal() { return g_stop_signal; }

bool start_editor_screen(EditorFrame& frame, SysMsg cannot_create, const char* program) {
    initscr();
    zel::require_screen_size(program);
    frame.curses_on = true;
    const char* failed = nullptr;
    if ((frame.win = zel::fit_newwin(24, 80, 0, 0)) == nullptr)
        failed = "Unable to create configuration window";
    else if ((frame.msg = zel::fit_newwin(1, 74, 20, 3)) == nullptr)
        failed = "Unable to create message window";
    if (failed == nullptr) return true;
    zel::error_msg(cannot_create, "", 0, 'n', " ", " ");
    frame.curses_on = false;
    // Curses ends before the printf, so the text lands on the normal screen.
    endwin();
    std::printf("%s\n", failed);
    return false;
}

void finish_editor(const EditorFrame& frame, int status, const std::string& after) {
    if (frame.curses_on) {
        if (frame.win) {
            werase(frame.win);
            wrefresh(frame.win);
        }
        // endwin comes before `after` is written, so that text is not lost with the curses screen.
        endwin();
    }
    if (!after.empty()) std::fputs(after.c_str(), stderr);
    std::exit(status);
}

void finish_on_stop(const EditorFrame& frame) {
    if (stop_signal() != 0) finish_editor(frame, 2, {});
}

void draw_editor_frame(const EditorFrame& frame, const std::string& title) {
    // These calls change only the window's contents; the caller has to refresh it.
    box(frame.win, 0, 0);
    mvwhline(frame.win, 2, 1, ACS_HLINE, 78);
    mvwhline(frame.win, 21, 1, ACS_HLINE, 78);
    wattron(frame.win, zel::tvx_bold);
    mvwaddnstr(frame.win, 1, 22, title.c_str(), 35);
    wattroff(frame.win, zel::tvx_bold);
}

void clear_editor_body(const EditorFrame& frame) {
    // Rows 3 to 20 and columns 1 to 78 spare the border and both rules.
    for (int r = 3; r <= 20; ++r) {
        wmove(frame.win, r, 1);
        for (int c = 1; c <= 78; ++c) waddch(frame.win, ' ');
    }
}

void draw_bracketed(WINDOW* win, const Field& f) {
    // The brackets stand outside the field: column 30 and width 8 put them at 29 and 38, so a
    // field needs a free column on either side.
    mvwaddch(win, f.row, f.col - 1, '[');
    mvwaddch(win, f.row, f.col + f.width, ']');
    draw_field(win, f);
}

}  // namespace zelfield
