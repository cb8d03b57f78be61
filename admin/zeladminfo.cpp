// The two read-only screens of zeladmin's Utilities menu: the system
// information window (figures gathered by zeladmdata) and the error-code
// lookup that shows the help topic of a system or network message code.
#include "zeladmin.h"

#include "zeladmdata.h"
#include "zelcurses.h"

#include <cctype>

namespace zeladm {

// The figures are gathered once, before the window opens, so the screen is a snapshot: nothing is
// read again while it is shown, and the first key of any kind closes it.
void system_info() {
    SystemInfo info = gather_system_info(home());
    WINDOW* w = zel::fit_newwin(21, 70, 3, 5);
    if (w == nullptr) window_failure(Text::menu_window_failed);
    keypad(w, TRUE);
    box(w, 0, 0);
    titled_frame(w, 25, text(Text::info_title, 25), 19, 1, text(Text::info_keys, 68));
    // Fifteen cells from row 3 reach row 17, so the line fills the space between the title's rule
    // on row 2 and the rule on row 18 above the keys.
    mvwvline(w, 3, 35, ACS_VLINE, 15);
    // Left: label at column 2, value after it, cut before the middle line.
    auto left = [&](int row, const std::string& label, int col, const std::string& value) {
        mvwaddstr(w, row, 2, label.c_str());
        // A value that starts at column 22 gets 35 - 22 = 13 cells, columns 22 to 34, and so
        // cannot run over the line at column 35.
        mvwaddnstr(w, row, col, value.c_str(), 35 - col);
    };
    // Right: label at column 37, value at column 57, cut before the border.
    auto right = [&](int row, const std::string& label, const std::string& value) {
        mvwaddstr(w, row, 37, label.c_str());
        // The window is 70 wide with its border at column 69, which leaves columns 57 to 68, 12
        // cells, for the value.
        mvwaddnstr(w, row, 57, value.c_str(), 69 - 57);
    };
    left(4, text(Text::info_release, 8), 10, info.release);
    left(6, "LPHOME=", 9, info.home);
    left(8, text(Text::info_requests_queued, 19), 22, info.requests);
    left(10, text(Text::info_request_maximum, 19), 22, info.reqmax);
    left(12, text(Text::info_printers, 19), 22, info.printers);
    left(16, text(Text::info_log_bytes, 16), 19, info.log_size);
    right(4, text(Text::info_accounting, 19), info.accounting ? "ENABLED" : "DISABLED");
    right(6, text(Text::info_acct_log_bytes, 19), info.acct_size);
    right(8, text(Text::info_report_free_blocks, 19), info.report_free);
    right(10, text(Text::info_report_space_free, 19), info.report_pct + "%");
    right(14, text(Text::info_archive_free_blocks, 19), info.archive_free);
    right(16, text(Text::info_archive_space_free, 19), info.archive_pct + "%");
    wmove(w, 19, 1);
    wrefresh(w);
    read_key(w);
    delwin(w);
    repaint({});
}

void display_error(WINDOW* menu) {
    WINDOW* w = zel::fit_newwin(9, 60, 4, 10);
    if (w == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    std::string code;
    // Runs from 0 to 7; at 7 the field is full, the cursor stands on the closing bracket and
    // further characters are ignored.
    int cur = 0;  // cursor within the field (columns 44 to 50)
    auto draw = [&] {
        box(w, 0, 0);
        titled_frame(w, 17, text(Text::error_lookup_title, 25), 7, 1, text(Text::press_any_key, 58));
        mvwaddstr(w, 4, 3, text(Text::error_code_label, 35).c_str());
        mvwaddch(w, 4, 43, '[');
        mvwaddch(w, 4, 51, ']');
        std::string shown = code;
        // Padding to seven blanks wipes what is left on the screen of a longer code.
        shown.resize(7, ' ');
        mvwaddstr(w, 4, 44, shown.c_str());
    };
    for (;;) {
        draw();
        wmove(w, 4, 44 + cur);
        wrefresh(w);
        int c = read_key(w);
        if (c == kCtrlX || c == kEsc) break;
        if (c == '?') {
            help(45);
        } else if (c == KEY_BACKSPACE || c == kCtrlH || c == KEY_LEFT || c == 127) {
            if (cur > 0) --cur;
        } else if (c == KEY_RIGHT) {
            if (cur < 7) ++cur;
        } else if (c == '\r' || c == '\n' || c == KEY_ENTER || c == KEY_DOWN) {
            // Enter looks the code up with the cursor at 6 or 7, or at 0, where it stands after a
            // lookup, so Enter again repeats it. With the cursor at 3 nothing happens.
            if (!code.empty() && (cur >= 6 || cur == 0)) {
                CodeTopic t = code_topic(code);
                if (t.kind == CodeTopic::OutOfRange)
                    message_box(Text::no_help_for_code);
                else if (t.kind == CodeTopic::Topic)
                    zel::get_help(t.topic, t.catalog);
                cur = 0;
            }
        } else if (c > ' ' && c < 0x7f && cur < 7) {
            // Whether a character is allowed depends on those before the cursor, so only that part
            // of the code goes to the check; at the first column it is empty.
            std::string before = cur == 0 ? std::string() : code.substr(0, static_cast<std::size_t>(cur));
            if (code_char_ok(before, static_cast<char>(c))) {
                // The old code is dropped only once the new first character has been accepted; a
                // refused key leaves it in place.
                if (cur == 0) code.clear();
                char u = static_cast<char>(std::toupper(c));
                if (static_cast<std::size_t>(cur) < code.size())
                    code[static_cast<std::size_t>(cur)] = u;
                else
                    code.push_back(u);
                ++cur;
            }
        }
        repaint({menu});
        // The menu was just repainted over this window, so all of it must be marked changed for
        // the next wrefresh to bring it back on top.
        touchwin(w);
    }
    delwin(w);
    repaint({menu});
}

}  // namespace zeladm
