// The security screens of zeladmin: the entry that takes the security lock
// (one administrator at a time) and opens a screen, and what the screens
// share: the one-line field reader, the user name box and the name picker.
// The screens are zelsecusers (remote and web users), zelsecmodel
// (permission models) and zelsecgroup (groups); the tables are changed
// through zelsecadm, which checks every value and rewrites a table whole
// under its lock.
#include "zelsecscr.h"

#include "zelcurses.h"
#include "zellog.h"
#include "zelsecadm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace zeladm {
namespace {

constexpr const char* kSecurityHelp = "ZELhelp1";

bool letters_and_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Says under the field at `y`, `x` of `w` that `name` is not taken, until a
// key is pressed.
void refuse_name(WINDOW* w, int y, int x, const std::string& name) {
    box_and_wait(w, y + 1, x, {zel::fill_args(rec(SysMsg::name_letters_digits_only), {name}), rec(SysMsg::press_any_key_go)});
}

}  // namespace

std::string rec(SysMsg m, std::size_t len) {
    std::string t = zel::catalog_text(m);
    return t.size() > len ? t.substr(0, len) : t;
}

void sec_help(int topic) { zel::get_help(topic, kSecurityHelp); }

Input read_string(WINDOW* w, int n, bool names, bool secret) {
    int y, x;
    getyx(w, y, x);
    Input in;
    bool blanked = false;
    auto blank = [&] {
        mvwaddstr(w, y, x, std::string(static_cast<std::size_t>(n), ' ').c_str());
        wmove(w, y, x);
    };
    for (;;) {
        wmove(w, y, x + static_cast<int>(in.text.size()));
        wrefresh(w);
        int c = read_key(w);
        int code = -1;
        if (c >= zel::kKeyF1 && c <= 7777 && c % 1111 == 0) code = kF1Code + c / 1111 - 1;
        if (c >= KEY_F(1) && c <= KEY_F(7)) code = kF1Code + (c - KEY_F(1));
        if (c == kEsc) code = kEscCode;
        if (c == KEY_UP || c == 16) code = kUpCode;
        if (c == KEY_DOWN || c == 14) code = kDownCode;
        if (c == '?') code = kHelpCode;
        if (code >= 0) {
            if (!in.text.empty()) blank();
            return Input{code, {}, in.text};
        }
        if (c == '\t' && in.text.empty()) return Input{kTabEmpty, {}, {}};
        if (c == '\t' || c == '\r' || c == '\n' || c == KEY_ENTER) {
            if (!names || letters_and_digits(in.text)) return in;
            // A name with another character is refused whole, never kept
            // without that character: the field is asked again.
            refuse_name(w, y, x, in.text);
            blank();
            in = Input{};
            blanked = false;
            continue;
        }
        if (c == KEY_LEFT || c == KEY_BACKSPACE || c == 8 || c == 127) {
            if (!in.text.empty()) {
                in.text.pop_back();
                mvwaddch(w, y, x + static_cast<int>(in.text.size()), ' ');
            }
            continue;
        }
        if (c <= ' ' || c >= 0x7f) continue;
        // A full field takes no more: the key is refused with a beep and the
        // field stays open, so that the rest of a longer text never runs on
        // into the next field.
        if (static_cast<int>(in.text.size()) >= n) {
            beep();
            continue;
        }
        if (!blanked) {
            blank();
            blanked = true;
        }
        in.text += static_cast<char>(c);
        mvwaddch(w, y, x + static_cast<int>(in.text.size()) - 1, secret ? '*' : static_cast<chtype>(c));
    }
}

void wait_key(WINDOW* w) {
    wrefresh(w);
    read_key(w);
}

void box_and_wait(WINDOW* w, int y, int x, const std::vector<std::string>& texts, int min_cols) {
    int by, bx;
    getbegyx(w, by, bx);
    WINDOW* b = zel::text_box(texts, by + y, bx + x, min_cols);
    if (b == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return;
    }
    wait_key(b);
    delwin(b);
    touchwin(w);
}

std::optional<std::string> ask_for_user(bool root_ok) {
    WINDOW* w = zel::fit_newwin(7, 30, 13, 25);
    if (w == nullptr) return std::nullopt;
    keypad(w, TRUE);
    box(w, 0, 0);
    mvwhline(w, 2, 1, ACS_HLINE, 28);
    mvwaddstr(w, 1, 7, rec(SysMsg::local_user_name, 20).c_str());
    mvwaddstr(w, 4, 1, rec(SysMsg::name, 8).c_str());
    std::optional<std::string> name;
    for (;;) {
        wmove(w, 4, 10);
        Input in = read_string(w, 8, true);
        if (in.code == kEscCode) break;
        if (in.code != kText || in.text.empty() || (!root_ok && in.text == "root")) continue;
        name = in.text;
        break;
    }
    delwin(w);
    return name;
}

std::string pick_from(const std::vector<std::string>& names, int lines, int help_topic) {
    constexpr int kW = 15;
    WINDOW* w = zel::fit_newwin(lines, 67, 2, 7);
    if (w == nullptr) return {};
    keypad(w, TRUE);
    std::vector<char> list(std::max<std::size_t>(names.size(), 1) * kW, '\0');
    for (std::size_t i = 0; i < names.size(); ++i) std::memcpy(&list[i * kW], names[i].data(), std::min<std::size_t>(names[i].size(), kW - 1));
    std::uint16_t sel = 0;
    std::string chosen;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, lines - 3, 1, ACS_HLINE, 65);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, lines - 2, 2, rec(SysMsg::cr_select_esc_exit_463, 60).c_str());
        wattroff(w, zel::tvx_reverse);
        int r = pick(w, 1, lines - 4, 2, list.data(), static_cast<int>(names.size()), kW, 67, &sel,
                                  zel::kPickSingle, 1, 0);
        if (r == zel::kPickHelp) {
            sec_help(help_topic);
            continue;
        }
        if (r != zel::kPickEsc && !names.empty()) chosen = names[sel];
        break;
    }
    delwin(w);
    return chosen;
}

int security(char choice) {
    SecurityLock lock;
    int err = 0;
    switch (SecurityLock::take(home(), lock, err)) {
        case SecurityLock::Result::OpenFailed:
            zel::error_msg(SysMsg::cannot_open_security_lock, home() + "/security/lock", err, 'n', "", "");
            return -1;
        case SecurityLock::Result::Busy: {
            zel::error_msg(SysMsg::security_tables_being_changed_another, "", err, 'n', "", "");
            WINDOW* w = zel::fit_newwin(6, 21, 14, 30);
            if (w != nullptr) {
                keypad(w, TRUE);
                box(w, 0, 0);
                mvwaddstr(w, 2, 2, rec(SysMsg::security_tables, 18).c_str());
                mvwaddstr(w, 3, 2, rec(SysMsg::use_try_later, 18).c_str());
                wait_key(w);
                delwin(w);
            }
            return -1;
        }
        case SecurityLock::Result::Held:
            break;
    }
    switch (choice) {
        case '1': group_maint(); break;
        case '2': add_modify_model("", false); break;
        case '3': remote_user_maint(); break;
        case '4': internet_user_maint(); break;
        case '?': sec_help(1); break;
        default: break;
    }
    clear();
    refresh();
    return 0;
}

}  // namespace zeladm
