// The monitor's dialog kit on curses: pop-up windows, the one-line field
// editor, the confirmation and yes/no questions, the name pickers, the
// hand-made menu and the command bar's highlight. The rules behind the
// answers are zelstatdlg's; the screens' dialogs are built from these.
#include "zelhome.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zelstat::ui {

namespace {

// The pop-ups open now, the first opened first. A pop-up may open another
// over itself (a Select menu its chooser, a chooser its search dialog): the
// place of one that closes is drawn again from the screen below and from
// the pop-ups still open, in that order.
std::vector<WINDOW*> g_open;

}  // namespace

// A bordered pop-up window; "terminal too small" on the message line when
// it cannot be made.
WINDOW* popup(int lines, int cols, int y, int x) {
    trace("popup");
    WINDOW* w = zel::fit_newwin(lines, cols, y, x);
    if (w == nullptr) {
        display_error(stext(StatusText::terminal_too_small_lines_columns, 79));
        return nullptr;
    }
    keypad(w, TRUE);
    scrollok(w, FALSE);
    box(w, 0, 0);
    g_open.push_back(w);
    return w;
}

// The screen shown drawn again whole: the list of the mode (the printer list
// in mode 5, else the request list), its detail window while a detail
// screen is shown, the message line, the command bar, and the pop-ups still
// open over them.
void redraw_screen() {
    const bool printers = app.mode == 5;
    WINDOW* list = printers ? app.prtw : app.listw;
    WINDOW* detail = printers ? (app.in_printer_detail ? app.pdetw : nullptr) : (app.in_detail ? app.detw : nullptr);
    for (WINDOW* under : {list, detail, app.msgw, app.barw}) {
        if (under == nullptr) continue;
        touchwin(under);
        wnoutrefresh(under);
    }
    for (WINDOW* over : g_open) {
        touchwin(over);
        wnoutrefresh(over);
    }
    doupdate();
}

// Closes a pop-up and has what was below it drawn again.
void close_popup(WINDOW* w) {
    std::erase(g_open, w);
    delwin(w);
    redraw_screen();
}

// The footer line of a dialog: `text` in the reverse attribute,
// centred on the inner width.
void footer(WINDOW* w, int y, StatusText text) {
    int inner = getmaxx(w) - 2;
    std::string t = stext(text, static_cast<std::size_t>(inner));
    int pad = (inner - static_cast<int>(t.size())) / 2;
    std::string line = std::string(static_cast<std::size_t>(pad), ' ') + t;
    line.resize(static_cast<std::size_t>(inner), ' ');
    put(w, y, 1, line, app.reverse);
}

void separator(WINDOW* w, int y) {
    mvwaddch(w, y, 0, ACS_LTEE);
    mvwhline(w, y, 1, ACS_HLINE, getmaxx(w) - 2);
    mvwaddch(w, y, getmaxx(w) - 1, ACS_RTEE);
}

bool enter_key(int k) { return k == '\r' || k == KEY_ENTER; }
bool erase_key(int k) { return k == 8 || k == KEY_BACKSPACE || k == 127; }

// The one-line field editor: 1 Enter, 2 Tab, 0 Esc (value emptied). The
// value is shown in bold, padded to the width; the first character typed
// blanks the old value; with nothing typed Enter keeps it.
int getstring(WINDOW* w, int y, int x, int width, std::string& value) {
    trace("getstring");
    std::string typed;
    bool started = false;
    auto show = [&] {
        std::string v = started ? typed : value;
        v.resize(static_cast<std::size_t>(width), ' ');
        put(w, y, x, v, app.bold);
        wmove(w, y, x + static_cast<int>(typed.size()));
        wrefresh(w);
    };
    show();
    for (;;) {
        int k = wait_key(w);
        if (k == ERR) continue;
        if (k == 27) {
            value.clear();
            return 0;
        }
        if (k == '\t' || enter_key(k)) {
            if (started) value = typed;
            return k == '\t' ? 2 : 1;
        }
        if (erase_key(k)) {
            if (!typed.empty()) typed.pop_back();
        } else if (k > 32 && k < 127 && static_cast<int>(typed.size()) < width) {
            started = true;
            typed += static_cast<char>(k);
        }
        show();
    }
}

// The confirmation window: 0 yes, 1 'k' (cancel only), -1 no.
int confirm_window(const std::string& word, const std::string& item) {
    trace("confirm_window");
    Confirm c;
    c.cancel = word == "cancel";
    // The box is as wide as its whole question ("Do you want to cancel all
    // marked requests? (y/n, k=cancel and remove)" is the longest), with the
    // answer and the frame, and centred; only a text past the screen's width
    // is cut.
    std::string q = fill_strings(stext(c.cancel ? StatusText::do_you_want_y_n_k : StatusText::do_you_want_y_n), {word, item}).substr(0, 72);
    const int width = std::max(59, static_cast<int>(q.size()) + 6);
    WINDOW* w = popup(5, width, 8, (80 - width) / 2);
    if (w == nullptr) return -1;
    put(w, 1, 2, q, app.bold);
    separator(w, 2);
    footer(w, 3, StatusText::esc_cancel_enter_ok);
    int result = -1;
    for (;;) {
        put(w, 1, 3 + static_cast<int>(q.size()), std::string(1, c.answer));
        wmove(w, 1, 3 + static_cast<int>(q.size()));
        wrefresh(w);
        int k = wait_key(w);
        if (k == 27) break;
        if (enter_key(k)) {
            result = c.result();
            break;
        }
        c.key(k);
    }
    close_popup(w);
    return result;
}

// A dialog of one field: the prompt on line 1, the field after it, a
// separator and the footer. False when the window cannot be made.
bool one_field(int lines, int cols, int y, int x, const std::string& prompt, int field_col, int width,
               std::string& value) {
    WINDOW* w = popup(lines, cols, y, x);
    if (w == nullptr) return false;
    put(w, 1, 2, prompt, app.bold);
    separator(w, 2);
    footer(w, 3, StatusText::esc_cancel_enter_ok);
    int r = getstring(w, 1, field_col, width, value);
    close_popup(w);
    if (r == 0) value.clear();
    return true;
}

// The names in a directory of the home tree (sub-directories or any
// entry), sorted, without those beginning with '.', at most 14 characters.
std::vector<std::string> directory_names(const std::string& rel, bool directories) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(zel::home_path(rel), ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.' || n.size() > 14 || out.size() >= 5000) continue;
        if (directories && !e.is_directory(ec)) continue;
        out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A yes/no question with the answer 'n' shown after it: typed characters
// replace the answer, Esc answers 'n', Enter accepts. True for y or Y.
bool ask_yes(const std::string& question) {
    trace("ask_yes");
    WINDOW* w = popup(5, 59, 8, 16);
    if (w == nullptr) return false;
    std::string q = question.substr(0, 55);
    put(w, 1, 2, q, app.bold);
    separator(w, 2);
    footer(w, 3, StatusText::esc_cancel_enter_ok);
    int answer = 'n';
    for (;;) {
        put(w, 1, 3 + static_cast<int>(q.size()), std::string(1, static_cast<char>(answer)));
        wmove(w, 1, 3 + static_cast<int>(q.size()));
        wrefresh(w);
        int k = wait_key(w);
        if (k == ERR) continue;
        if (k == 27) {
            answer = 'n';
            break;
        }
        if (enter_key(k)) break;
        if (k > 32 && k < 127) answer = k;
    }
    close_popup(w);
    return answer == 'y' || answer == 'Y';
}

// ---- command bar highlight, pickers and the marked-requests menu

// Repaints the command bar with item `item` (its blank-separated words, at
// most 10) in the bold attribute and the others in the reverse attribute.
void highlight_cmd_line(int item) {
    trace("highlight_cmd_line");
    std::string bar = stext(app.bar, 79);
    werase(app.barw);
    int col = 0, n = 0;
    std::size_t at = 0;
    while (at < bar.size() && n < 10) {
        std::size_t start = bar.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        std::size_t end = bar.find(' ', start);
        if (end == std::string::npos) end = bar.size();
        std::string word = bar.substr(start, end - start) + " ";
        col = static_cast<int>(start);
        put(app.barw, 0, col, word, n == item ? app.bold : app.reverse);
        at = end;
        ++n;
    }
    wnoutrefresh(app.barw);
}

// A picker over names in a bordered window: the chosen name, or empty on Esc.
std::string pick_name(const std::vector<std::string>& names, StatusText title) {
    trace("pick_name");
    if (names.empty()) return {};
    const int w = 15;
    std::vector<char> list(names.size() * w, '\0');
    for (std::size_t i = 0; i < names.size(); ++i)
        std::memcpy(&list[i * w], names[i].c_str(), std::min<std::size_t>(names[i].size(), w - 1));
    int rows = std::min<int>(static_cast<int>(names.size()), 12);
    WINDOW* win = popup(rows + 4, 36, 4, 22);
    if (win == nullptr) return {};
    put(win, 1, 2, stext(title, 32), app.bold);
    std::uint16_t sel = 0;
    int r = zel::table_window(win, 3, rows, 2, list.data(), static_cast<int>(names.size()), w, 34, &sel,
                              zel::kPickSingle, 1, 0);
    close_popup(win);
    if (r != zel::kPickChosen || sel >= names.size()) return {};
    return names[sel];
}

// The window of a Select menu of `n` entries, `cols` wide from line `y`:
// its title, the separator under the entries and the footer. Null when it
// cannot be made.
WINDOW* select_window(int n, int cols, int y) {
    WINDOW* w = popup(n + 5, cols, y, 13);
    if (w == nullptr) return nullptr;
    put(w, 1, 2, stext(StatusText::select_menu_title, static_cast<std::size_t>(cols - 2)), app.bold);
    separator(w, n + 2);
    footer(w, n + 3, StatusText::esc_cancel_enter_ok);
    return w;
}

// A hand-made menu (Select): the entries drawn from column 3, the current
// one in the reverse attribute; the letters jump; Enter chooses. The index
// chosen, -1 on Esc, -2 a move right, -3 a move left.
int hand_menu(WINDOW* w, int first_line, const std::vector<StatusText>& recs, int entry_w, const std::string& letters,
              int& cur) {
    for (;;) {
        for (std::size_t i = 0; i < recs.size(); ++i) {
            std::string t = stext(recs[i], static_cast<std::size_t>(entry_w));
            t.resize(static_cast<std::size_t>(entry_w), ' ');
            put(w, first_line + static_cast<int>(i), 3, t, static_cast<int>(i) == cur ? app.reverse : A_NORMAL);
        }
        wmove(w, first_line + cur, 3);
        wrefresh(w);
        int k = wait_key(w);
        if (k == ERR) continue;
        flushinp();
        if (k == 27) return -1;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) cur = std::min<int>(cur + 1, static_cast<int>(recs.size()) - 1);
        else if (k == '-' || k == KEY_UP) cur = std::max(cur - 1, 0);
        else if (k == '\t' || k == KEY_RIGHT) return -2;
        else if (k == 20 || k == KEY_LEFT || erase_key(k) || k == KEY_BTAB) return -3;
        else if (enter_key(k)) return cur;
        else if (k > 0 && k < 256) {
            auto at = letters.find(static_cast<char>(std::toupper(k)));
            if (at != std::string::npos) cur = static_cast<int>(at);
        }
    }
}

}  // namespace zelstat::ui
