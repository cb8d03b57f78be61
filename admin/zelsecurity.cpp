// The security screens of zeladmin: the entry that takes the security lock
// (one administrator at a time), the one-line field reader and the
// local-user picker they share, and the remote user and web user screens.
// The tables are changed through zelsecadm, which checks every value and
// rewrites a table whole under its lock.
#include "zeladmin.h"

#include "zelcurses.h"
#include "zellog.h"
#include "zelsecadm.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zeladm {
namespace {

constexpr const char* kSecurityHelp = "ZELhelp1";

// A text of the system catalog, at most len characters.
std::string rec(SysMsg m, std::size_t len = 78) {
    std::string t = zel::catalog_text(m);
    return t.size() > len ? t.substr(0, len) : t;
}

void sec_help(int topic) { zel::get_help(topic, kSecurityHelp); }

// What read_string gives: a key code (0 for a text), and the text typed.
enum Code : int {
    kText = 0,
    kTabEmpty = 0x09,
    kDownCode = 0x0E,
    kUpCode = 0x10,
    kEscCode = 0x1B,
    kHelpCode = '?',
    kF1Code = 0xF1,  // F1 to F7: 0xF1 to 0xF7
};
struct Input {
    int code = kText;
    std::string text;
    // With a key code: what had been typed before the key (the caller
    // decides whether a moving or saving key keeps it).
    std::string typed;
};

// One field of at most n characters read at the window's cursor. With
// `names` only letters and digits are taken (other keys are ignored), so a
// name typed here can always become part of a path.
Input read_string(WINDOW* w, int n, bool names) {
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
        if (c == '\t') {
            if (in.text.empty()) return Input{kTabEmpty, {}, {}};
            return in;
        }
        if (c == '\r' || c == '\n' || c == KEY_ENTER) return in;
        if (c == KEY_LEFT || c == KEY_BACKSPACE || c == 8 || c == 127) {
            if (!in.text.empty()) {
                in.text.pop_back();
                mvwaddch(w, y, x + static_cast<int>(in.text.size()), ' ');
            }
            continue;
        }
        if (c <= ' ' || c >= 0x7f) continue;
        if (names && !std::isalnum(c)) continue;
        if (static_cast<int>(in.text.size()) >= n) return in;
        if (!blanked) {
            blank();
            blanked = true;
        }
        in.text += static_cast<char>(c);
        mvwaddch(w, y, x + static_cast<int>(in.text.size()) - 1, static_cast<chtype>(c));
    }
}

void wait_key(WINDOW* w) {
    wrefresh(w);
    read_key(w);
}

// A name asked in a small box; none on Esc. Root only when allowed.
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

// The local-user picker: "--NEW---" (a name asked), then the host's users
// with their whole names. It opens inside the frame of the dialog `over`, so
// the dialog's border stays whole; the name chosen is returned as it is, and
// the caller judges whether its field can hold it.
std::optional<std::string> pick_local_user(WINDOW* over, int help_topic, bool jump) {
    constexpr int kW = static_cast<int>(kLoginNameMax) + 1;
    constexpr int kCols = kW + 5;
    std::vector<std::string> users = host_users(true, true);
    users.insert(users.begin(), "--NEW---");
    std::vector<char> list(users.size() * kW, '\0');
    for (std::size_t i = 0; i < users.size(); ++i) std::memcpy(&list[i * kW], users[i].data(), users[i].size());
    int by, bx, dh, dw;
    getbegyx(over, by, bx);
    getmaxyx(over, dh, dw);
    const int lines = dh - 2;
    WINDOW* w = lines >= 8 && dw >= kCols + 2 ? zel::fit_newwin(lines, kCols, by + 1, bx + (dw - kCols) / 2) : nullptr;
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return std::nullopt;
    }
    keypad(w, TRUE);
    std::uint16_t sel = 0;
    std::optional<std::string> chosen;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, kCols - 2);
        mvwhline(w, lines - 3, 1, ACS_HLINE, kCols - 2);
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, 5, rec(SysMsg::local_users, 16).c_str());
        wattroff(w, zel::tvx_bold);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, lines - 2, 1, rec(SysMsg::cr_select_esc_exit, kCols - 2).c_str());
        wattroff(w, zel::tvx_reverse);
        int r = pick(w, 3, lines - 6, 2, list.data(), static_cast<int>(users.size()), kW, kCols, &sel,
                     zel::kPickSingle, jump ? 2 : 0, zel::kScrollSigns);
        if (r == zel::kPickHelp) {
            sec_help(help_topic);
            continue;
        }
        if (r == zel::kPickChosen) {
            if (sel == 0)
                chosen = ask_for_user(true);
            else
                chosen = users[sel];
        }
        break;
    }
    delwin(w);
    return chosen;
}

// ---------------------------------------------------------------------------
// The list screens of remote users and web users share their frame and their
// add and change dialogs: two typed fields and the local user.

struct TableKind {
    SysMsg title;
    int title_col;
    SysMsg head1, head2;
    int head_col;
    std::vector<std::pair<int, int>> underlines;  // columns
    int list_col, line_width;
    int help;
    // Dialog.
    int dlg_cols, dlg_col;
    SysMsg add_title, chg_title, labels[3], key_line;
    int field_col;
    int max0, max1;
    bool jump;
    bool secret;  // the second field is a password: shown as asterisks
};

struct Row {
    std::string a, b, luser;
};

std::string line_of(const TableKind& k, const Row& r) {
    auto pad = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    std::string b = k.secret ? std::string(r.b.size(), '*') : r.b;
    if (k.secret) return pad(r.a, 20) + pad(b, 9) + pad(r.luser, 8);
    return pad(r.a, 33) + pad(b, 9) + pad(r.luser, 8);
}

void say(WINDOW* w, int row, const std::string& first, const std::string& second) {
    wmove(w, row, 3);
    wclrtoeol(w);
    mvwaddnstr(w, row, 3, first.c_str(), getmaxx(w) - 5);
    wmove(w, row + 1, 3);
    wclrtoeol(w);
    mvwaddnstr(w, row + 1, 3, second.c_str(), getmaxx(w) - 5);
    box(w, 0, 0);
    wait_key(w);
    for (int r : {row, row + 1}) {
        wmove(w, r, 1);
        wclrtoeol(w);
    }
    box(w, 0, 0);
}

// The add (original empty) or change dialog; `save` writes the row and says
// why not. Ends when saved or on Esc.
void row_dialog(WINDOW* under, const TableKind& k, const Row* original,
                const std::function<std::string(const Row&)>& save) {
    WINDOW* w = zel::fit_newwin(15, k.dlg_cols, 6, k.dlg_col);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return;
    }
    keypad(w, TRUE);
    Row row = original ? *original : Row{};
    bool given[3] = {original != nullptr, original != nullptr, original != nullptr};
    const int widths[3] = {k.max0, k.max1, 8};
    auto draw = [&] {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, k.dlg_cols - 2);
        mvwhline(w, 12, 1, ACS_HLINE, k.dlg_cols - 2);
        mvwaddstr(w, 1, original ? 14 : 16, rec(original ? k.chg_title : k.add_title, 30).c_str());
        for (int i = 0; i < 3; ++i) mvwaddstr(w, 4 + 2 * i, 3, rec(k.labels[i], static_cast<std::size_t>(k.field_col - 4)).c_str());
        std::string shown_b = k.secret ? std::string(row.b.size(), '*') : row.b;
        mvwaddstr(w, 4, k.field_col, row.a.c_str());
        mvwaddstr(w, 6, k.field_col, shown_b.c_str());
        mvwaddstr(w, 8, k.field_col, row.luser.c_str());
        wattron(w, zel::tvx_reverse);
        mvwaddnstr(w, 13, 2, rec(k.key_line).c_str(), k.dlg_cols - 4);
        wattroff(w, zel::tvx_reverse);
    };
    auto back_to = [&] {
        touchwin(under);
        wnoutrefresh(under);
        touchwin(w);
    };
    // The field an entry that begins with a moving character goes to, or -1
    // when the entry is a value.
    auto moves_to = [&](int field, const std::string& t) {
        if (t.empty()) return -1;
        if (field == 1 && (t[0] == '+' || t[0] == '=')) return 2;
        if (field == 1 && (t[0] == '-' || t[0] == '_')) return 0;
        if (field == 0 && k.secret && (t[0] == '+' || t[0] == '=')) return 1;
        return -1;
    };
    int field = 0;
    for (;;) {
        draw();
        if (field == 2) {
            wrefresh(w);
            std::optional<std::string> u = pick_local_user(w, k.help, k.jump);
            back_to();
            draw();
            if (u && u->size() > zel::kUserNameMax) {
                say(w, 10, zel::fill_args(rec(SysMsg::local_user_name_too_long), {std::to_string(zel::kUserNameMax)}),
                    rec(SysMsg::press_any_key_go));
            } else if (u) {
                row.luser = *u;
                given[2] = true;
            }
            field = 0;
            continue;
        }
        wmove(w, 4 + 2 * field, k.field_col);
        Input in = read_string(w, widths[field], false);
        if (in.code == kEscCode) break;
        if (in.code == kHelpCode) {
            sec_help(k.help);
            back_to();
            continue;
        }
        // The keys that move or save keep the text typed before them, as
        // Enter would.
        if ((in.code == kUpCode || in.code == kDownCode || in.code == kF1Code + 2) && !in.typed.empty() &&
            moves_to(field, in.typed) < 0) {
            (field == 0 ? row.a : row.b) = in.typed;
            given[field] = true;
        }
        if (in.code == kF1Code + 2) {
            int missing = 0;
            while (missing < 3 && given[missing]) ++missing;
            if (missing < 3) {
                draw();
                say(w, 10, zel::fill_args(rec(SysMsg::field_not_given), {rec(k.labels[missing], 30)}),
                    rec(SysMsg::press_any_key_go));
                field = missing == 2 ? field : missing;
                continue;
            }
            std::string why = save(row);
            if (why.empty()) break;
            draw();
            say(w, 10, why, rec(SysMsg::press_any_key_go));
            continue;
        }
        if (in.code == kDownCode || (in.code == kTabEmpty && k.secret && field == 0)) {
            field = field + 1;
            continue;
        }
        if (in.code == kUpCode) {
            field = field == 0 ? 2 : field - 1;
            continue;
        }
        if (in.code != kText) continue;
        if (int to = moves_to(field, in.text); to >= 0) {
            field = to;
            continue;
        }
        (field == 0 ? row.a : row.b) = in.text;
        given[field] = true;
        ++field;
    }
    delwin(w);
}

struct TableOps {
    std::function<std::string(std::vector<Row>&)> load;
    std::function<std::string(const Row&)> add;
    std::function<std::string(const Row&, const Row&)> change;
    std::function<std::string(const Row&)> remove;
};

void table_screen(const TableKind& k, const TableOps& ops) {
    WINDOW* w = zel::fit_newwin(23, 80, 0, 0);
    if (w == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    std::uint16_t sel = 0;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 20, 1, ACS_HLINE, 78);
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, k.title_col, rec(k.title, 40).c_str());
        wattroff(w, zel::tvx_bold);
        mvwaddstr(w, 3, k.head_col, rec(k.head1, 66).c_str());
        mvwaddstr(w, 4, k.head_col, rec(k.head2, 66).c_str());
        for (auto [from, to] : k.underlines) mvwhline(w, 5, from, '-', to - from + 1);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 21, 2, rec(SysMsg::f4_add_f5_delete_f6, 76).c_str());
        wattroff(w, zel::tvx_reverse);
        std::vector<Row> rows;
        std::string why = ops.load(rows);
        if (!why.empty()) {
            mvwaddnstr(w, 5, 10, why.c_str(), 68);
            mvwaddstr(w, 6, 9, rec(SysMsg::press_any_key_go).c_str());
            wait_key(w);
            break;
        }
        const std::size_t lw = static_cast<std::size_t>(k.line_width);
        std::vector<char> list(std::max<std::size_t>(rows.size(), 1) * lw, '\0');
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::string l = line_of(k, rows[i]);
            std::memcpy(&list[i * lw], l.data(), std::min(l.size(), lw - 1));
        }
        if (sel >= rows.size()) sel = 0;
        int r = pick(w, 6, 14, k.list_col, list.data(), static_cast<int>(rows.size()), k.line_width, 80,
                                  &sel, zel::kPickSingle, 0, zel::kScrollSigns);
        if (r == zel::kPickHelp) {
            sec_help(k.help);
            continue;
        }
        if (r == 4) {
            row_dialog(w, k, nullptr, ops.add);
            continue;
        }
        if (r == 5 && !rows.empty()) {
            std::string err = ops.remove(rows[sel]);
            if (!err.empty()) {
                WINDOW* b = zel::fit_newwin(7, k.dlg_cols, 6, k.dlg_col);
                if (b != nullptr) {
                    box(b, 0, 0);
                    mvwaddnstr(b, 3, 3, err.c_str(), k.dlg_cols - 5);
                    mvwaddstr(b, 5, 3, rec(SysMsg::press_any_key_go).c_str());
                    wait_key(b);
                    delwin(b);
                }
            }
            continue;
        }
        if (r == 6 && !rows.empty()) {
            Row original = rows[sel];
            row_dialog(w, k, &original, [&](const Row& changed) { return ops.change(original, changed); });
            continue;
        }
        if (r == 4 || r == 5 || r == 6) continue;
        break;
    }
    delwin(w);
}

void remote_user_maint() {
    TableKind k{SysMsg::remote_users, 26, SysMsg::remote_host_remote_local, SysMsg::user_user, 14,
                {{14, 45}, {47, 54}, {56, 63}}, 14, 51, 12, 50, 15, SysMsg::add_remote_user,
                SysMsg::change_remote_user, {SysMsg::remote_host, SysMsg::remote_user, SysMsg::local_user},
                SysMsg::f3_save_up_down_move_help, 16, 32, 8, false, false};
    TableOps ops;
    ops.load = [](std::vector<Row>& rows) {
        std::vector<zel::RemoteEntry> all;
        std::string why = load_remote(home(), all);
        for (auto& e : all) rows.push_back({e.host, e.ruser, e.luser});
        return why.empty() ? why : zel::fill_args(rec(SysMsg::cannot_read_remote_user_table_265), {why});
    };
    ops.add = [](const Row& r) { return add_remote(home(), {r.a, r.b, r.luser}); };
    ops.change = [](const Row& o, const Row& r) { return change_remote(home(), o.a, o.b, {r.a, r.b, r.luser}); };
    ops.remove = [](const Row& r) { return delete_remote(home(), r.a, r.b); };
    table_screen(k, ops);
}

void internet_user_maint() {
    TableKind k{SysMsg::web_users, 21, SysMsg::login_password_local, SysMsg::user, 16,
                {{16, 34}, {36, 43}, {45, 52}}, 16, 38, 14, 61, 9, SysMsg::add_web_user,
                SysMsg::change_web_user, {SysMsg::login, SysMsg::password, SysMsg::local_user_585},
                SysMsg::f3_save_up_down_move, 22, 8, 8, true, true};
    TableOps ops;
    ops.load = [](std::vector<Row>& rows) {
        std::vector<zel::InternetEntry> all;
        std::string why = load_web(home(), all);
        for (auto& e : all) rows.push_back({e.login, e.password, e.luser});
        return why.empty() ? why : zel::fill_args(rec(SysMsg::cannot_open_internet_user_table), {why});
    };
    ops.add = [](const Row& r) { return add_web(home(), {r.a, r.b, r.luser}); };
    ops.change = [](const Row& o, const Row& r) { return change_web(home(), o.a, {r.a, r.b, r.luser}); };
    ops.remove = [](const Row& r) { return delete_web(home(), r.a); };
    table_screen(k, ops);
}

// ---------------------------------------------------------------------------
// Permission models.

// The labels of slots 0 to 41 (not_used where a slot has none).
constexpr SysMsg kSlotLabels[42] = {
    SysMsg::enable_disable, SysMsg::accept_reject, SysMsg::mount_forms, SysMsg::view_requests, SysMsg::cancel,
    SysMsg::suspend, SysMsg::switch_label, SysMsg::page_range, SysMsg::data_type, SysMsg::not_used,
    SysMsg::destination, SysMsg::title, SysMsg::copies, SysMsg::hold_resume, SysMsg::priority, SysMsg::form,
    SysMsg::printer_control, SysMsg::character_set, SysMsg::timed_start, SysMsg::fan_out_list,
    SysMsg::change_destination, SysMsg::attach, SysMsg::translation_table, SysMsg::remote, SysMsg::not_used,
    SysMsg::not_used, SysMsg::not_used, SysMsg::not_used, SysMsg::purge, SysMsg::banner, SysMsg::file_break,
    SysMsg::copy_break, SysMsg::restart, SysMsg::lf_cr_lf, SysMsg::archive_options, SysMsg::archive_system,
    SysMsg::archive_delete, SysMsg::not_used, SysMsg::not_used, SysMsg::not_used, SysMsg::printer_status,
    SysMsg::request_status};

int slot_row(int slot) { return 6 + slot % 14; }
int slot_col(int slot) { return 3 + 26 * (slot / 14); }

// A box of texts that waits for one key and returns it.
int text_box(int lines, int cols, const std::vector<std::pair<int, std::string>>& rows_texts, int col) {
    WINDOW* b = zel::fit_newwin(lines, cols, 10, 25);
    if (b == nullptr) return kEsc;
    keypad(b, TRUE);
    box(b, 0, 0);
    for (const auto& [row, t] : rows_texts) mvwaddnstr(b, row, col, t.c_str(), cols - col - 1);
    wrefresh(b);
    int c = read_key(b);
    delwin(b);
    return c;
}

// A pick list of names in a boxed window; the name chosen or empty.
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

// The model editor: models one after another (stand-alone), or the one named
// and back (from the group screen).
void add_modify_model(std::string start_name, bool from_group) {
    WINDOW* w = zel::fit_newwin(23, 80, 0, 0);
    if (w == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    std::string previous;
    auto paint = [&](SysMsg key_line) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 20, 1, ACS_HLINE, 78);
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, 24, rec(SysMsg::permission_models, 40).c_str());
        wattroff(w, zel::tvx_bold);
        mvwaddstr(w, 3, 2, rec(SysMsg::model_name, 12).c_str());
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 5, 3, rec(SysMsg::levels_never_own_requests_own, 74).c_str());
        mvwaddstr(w, 21, 2, rec(key_line, 76).c_str());
        wattroff(w, zel::tvx_reverse);
        for (int slot = 0; slot < 42; ++slot) {
            mvwaddstr(w, slot_row(slot), slot_col(slot) - 1, rec(SysMsg::text, 3).c_str());
            mvwaddnstr(w, slot_row(slot), slot_col(slot) + 3, rec(kSlotLabels[slot], 20).c_str(), 20);
        }
    };
    for (;;) {
        paint(SysMsg::f4_choices_help_esc_exit);
        std::string name;
        if (!start_name.empty()) {
            name = start_name;
            start_name.clear();
        } else {
            for (;;) {
                wmove(w, 3, 14);
                Input in = read_string(w, 12, true);
                if (in.code == kEscCode) {
                    delwin(w);
                    return;
                }
                if (in.code == kHelpCode) {
                    sec_help(4);
                    touchwin(w);
                    continue;
                }
                if (in.code == kF1Code + 3) {
                    std::string chosen = pick_from(list_models(home()), 17, 7);
                    touchwin(w);
                    if (chosen.empty()) continue;
                    mvwaddstr(w, 3, 14, std::string(14, ' ').c_str());
                    mvwaddstr(w, 3, 14, chosen.c_str());
                    name = chosen;
                    break;
                }
                if (in.code != kText) continue;
                if (in.text.empty()) {
                    if (previous.empty()) continue;
                    name = previous;
                    break;
                }
                if (in.text.size() < 2) continue;
                name = in.text;
                break;
            }
        }
        previous = name;
        paint(SysMsg::level_arrows_move_f3_save);
        mvwaddstr(w, 3, 14, name.c_str());
        Levels levels;
        bool existed = false;
        if (!load_model(home(), name, levels, existed).empty()) break;
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 3, 35, rec(existed ? SysMsg::existing_model : SysMsg::new_model, 30).c_str());
        for (int slot = 0; slot < 42; ++slot) mvwaddch(w, slot_row(slot), slot_col(slot), static_cast<chtype>(levels[static_cast<std::size_t>(slot)]));
        wattroff(w, zel::tvx_bold);
        bool changed = false;
        bool deleted = false;
        int slot = 0;
        for (bool editing = true; editing;) {
            wattron(w, zel::tvx_bold);
            mvwaddch(w, slot_row(slot), slot_col(slot) - 1, '[');
            mvwaddch(w, slot_row(slot), slot_col(slot) + 1, ']');
            wattroff(w, zel::tvx_bold);
            wmove(w, slot_row(slot), slot_col(slot));
            wrefresh(w);
            int c = read_key(w);
            mvwaddch(w, slot_row(slot), slot_col(slot) - 1, '[');
            mvwaddch(w, slot_row(slot), slot_col(slot) + 1, ']');
            switch (c) {
                case '0': case '1': case '2': case '3':
                    levels[static_cast<std::size_t>(slot)] = level_for(slot, static_cast<char>(c));
                    wattron(w, zel::tvx_bold);
                    mvwaddch(w, slot_row(slot), slot_col(slot), static_cast<chtype>(levels[static_cast<std::size_t>(slot)]));
                    wattroff(w, zel::tvx_bold);
                    changed = true;
                    break;
                case KEY_DOWN: case ' ': case '+': case '=': slot = (slot + 1) % 42; break;
                case KEY_UP: case '-': case '_': slot = (slot + 41) % 42; break;
                case KEY_RIGHT: case '\t': slot = (slot + 14) % 42; break;
                case KEY_LEFT: case 20: case KEY_BTAB: slot = (slot + 28) % 42; break;
                case '?':
                    sec_help(4);
                    touchwin(w);
                    break;
                case zel::kKeyF3: {
                    if (existed && changed && models_using(home(), name) > 0) {
                        int k = text_box(6, 35,
                                         {{1, rec(SysMsg::groups_name_model)},
                                          {2, rec(SysMsg::rights_their_members)},
                                          {3, rec(SysMsg::change)},
                                          {4, rec(SysMsg::enter_save_other_back)}},
                                         1);
                        touchwin(w);
                        if (k != '\r' && k != KEY_ENTER) break;
                    }
                    std::string why = save_model(home(), name, levels);
                    if (!why.empty()) {
                        text_box(6, 30, {{2, zel::fill_args(rec(SysMsg::not_saved), {why})}}, 2);
                        touchwin(w);
                    }
                    editing = false;
                    break;
                }
                case zel::kKeyF5: {
                    int users = models_using(home(), name);
                    if (users > 0) {
                        text_box(6, 35,
                                 {{1, rec(SysMsg::groups_name_model)},
                                  {2, rec(SysMsg::cannot_deleted)},
                                  {3, rec(SysMsg::while_group_names)},
                                  {4, rec(SysMsg::press_any_key_go)}},
                                 2);
                        touchwin(w);
                        break;
                    }
                    int k = text_box(6, 35, {{2, rec(SysMsg::delete_model)}, {3, rec(SysMsg::enter_delete_other_back)}}, 2);
                    touchwin(w);
                    if (k != '\r' && k != KEY_ENTER) break;
                    std::string why = delete_model(home(), name);
                    if (!why.empty()) {
                        text_box(6, 35, {{2, why}, {3, rec(SysMsg::press_any_key_go)}}, 2);
                        touchwin(w);
                        break;
                    }
                    previous.clear();
                    deleted = true;
                    editing = false;
                    break;
                }
                case kEsc:
                    if (changed) {
                        int k = text_box(6, 32,
                                         {{2, rec(SysMsg::changes_not_saved)}, {3, rec(SysMsg::esc_leaves_them_other_back)}},
                                         2);
                        touchwin(w);
                        if (k != kEsc) break;
                    }
                    editing = false;
                    break;
                default:
                    break;
            }
        }
        if (from_group && !deleted) break;
    }
    delwin(w);
}

// ---------------------------------------------------------------------------
// Groups and their members.

std::vector<char> slots_of(const std::vector<std::string>& names, int w) {
    std::vector<char> list(std::max<std::size_t>(names.size(), 1) * static_cast<std::size_t>(w), '\0');
    for (std::size_t i = 0; i < names.size(); ++i)
        std::memcpy(&list[i * static_cast<std::size_t>(w)], names[i].data(), std::min<std::size_t>(names[i].size(), w - 1));
    return list;
}

std::vector<std::string> tagged(const std::vector<std::string>& names, const std::vector<std::uint16_t>& tags) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (tags[i] & zel::kTagged) out.push_back(names[i]);
    return out;
}

// The message box of the group screen: two texts, one key.
int group_box(const std::string& first, const std::string& second, int col = 5) {
    WINDOW* b = zel::fit_newwin(6, 50, 10, 15);
    if (b == nullptr) return kEsc;
    keypad(b, TRUE);
    box(b, 0, 0);
    mvwaddnstr(b, 2, col, first.c_str(), 48 - col);
    mvwaddnstr(b, 3, col, second.c_str(), 48 - col);
    wrefresh(b);
    int c = read_key(b);
    delwin(b);
    return c;
}

// Asks a model for each destination in turn: typed, the one shown, or one
// from the list; the row is written when the model exists.
void models_for(const std::string& group, const std::vector<std::string>& dests,
                const std::vector<std::string>& current, SysMsg key_line) {
    WINDOW* w = zel::fit_newwin(12, 60, 6, 10);
    if (w == nullptr) return;
    keypad(w, TRUE);
    std::string shown = current.empty() ? "default" : "";
    for (std::size_t i = 0; i < dests.size();) {
        if (!current.empty()) shown = current[i];
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 9, 1, ACS_HLINE, 58);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 10, 2, rec(key_line, 56).c_str());
        wattroff(w, zel::tvx_reverse);
        mvwaddstr(w, 2, 19, zel::fill_args(rec(SysMsg::destinations_left), {std::to_string(dests.size() - i)}).c_str());
        mvwaddstr(w, 4, 10, rec(SysMsg::destination_198, 13).c_str());
        mvwaddstr(w, 4, 24, dests[i].c_str());
        mvwaddstr(w, 6, 10, rec(SysMsg::model, 13).c_str());
        mvwaddstr(w, 6, 24, shown.c_str());
        wmove(w, 6, 24);
        Input in = read_string(w, 12, true);
        if (in.code == kEscCode) break;
        if (in.code == kHelpCode) {
            sec_help(8);
            continue;
        }
        if (in.code == kF1Code + 3) {
            std::string chosen = pick_from(list_models(home()), 17, 7);
            if (!chosen.empty()) shown = chosen;
            continue;
        }
        if (in.code != kText) continue;
        std::string model = in.text.empty() ? shown : in.text;
        if (model.empty()) continue;
        std::string why = set_dest_model(home(), group, dests[i], model);
        if (!why.empty()) {
            mvwaddnstr(w, 7, 8, why.c_str(), 50);
            mvwaddstr(w, 8, 8, rec(SysMsg::press_any_key_go_173, 40).c_str());
            wrefresh(w);
            read_key(w);
            if (current.empty()) shown.clear();
            continue;
        }
        shown = model;
        ++i;
    }
    delwin(w);
}

// F4 of the destination pane: destinations chosen, then their models.
void add_destinations(const std::string& group) {
    std::vector<std::string> names = destination_choices(home());
    WINDOW* w = zel::fit_newwin(18, 80, 2, 0);
    if (w == nullptr) return;
    keypad(w, TRUE);
    std::vector<char> list = slots_of(names, 15);
    std::vector<std::uint16_t> tags(names.size() + 1, 0);
    std::vector<std::string> chosen;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 15, 1, ACS_HLINE, 78);
        mvwaddstr(w, 1, 22, rec(SysMsg::destinations, 30).c_str());
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 16, 2, rec(SysMsg::space_mark_enter_go_help, 70).c_str());
        wattroff(w, zel::tvx_reverse);
        int r = pick(w, 3, 12, 7, list.data(), static_cast<int>(names.size()), 15, 79, tags.data(),
                                  zel::kPickMulti, 3, 0);
        if (r == zel::kPickHelp) {
            sec_help(6);
            continue;
        }
        if (r == zel::kPickEsc) break;
        if (r == zel::kPickChosen) {
            chosen = tagged(names, tags);
            break;
        }
        std::fill(tags.begin(), tags.end(), 0);
    }
    delwin(w);
    if (!chosen.empty()) models_for(group, chosen, {}, SysMsg::enter_model_esc_stop_f4_models);
}

// The members pane: passive (painted) or active (run until a key the group
// screen acts on, which is returned).
int members_pane(const std::string& group, bool active, const std::function<void()>& repaint_all) {
    static WINDOW* pane = nullptr;
    if (pane == nullptr) pane = zel::fit_newwin(18, 40, 2, 40);
    if (pane == nullptr) return zel::kPickEsc;
    keypad(pane, TRUE);
    for (;;) {
        std::vector<std::string> members = group_members(home(), group);
        std::vector<char> list = slots_of(members, 9);
        std::vector<std::uint16_t> tags(members.size() + 1, 0);
        werase(pane);
        box(pane, 0, 0);
        mvwhline(pane, 2, 1, ACS_HLINE, 38);
        if (active) wattron(pane, zel::tvx_reverse);
        mvwaddstr(pane, 1, 9, rec(SysMsg::members, 20).c_str());
        if (active) wattroff(pane, zel::tvx_reverse);
        if (!active) {
            pick(pane, 3, 14, 9, list.data(), static_cast<int>(members.size()), 9, 38, tags.data(),
                              zel::kPickMulti, 0, zel::kPaintOnly);
            return 0;
        }
        int r = pick(pane, 3, 14, 9, list.data(), static_cast<int>(members.size()), 9, 38, tags.data(),
                                  zel::kPickMulti, 0, zel::kLeaveTab);
        if (r == zel::kPickHelp) {
            sec_help(11);
            repaint_all();
            continue;
        }
        if (r == 4) {
            // Users of the host without a group, "--NEW---" first.
            std::vector<std::string> used = users_with_group(home());
            std::vector<std::string> avail{"--NEW---"};
            for (const std::string& u : host_users(false))
                if (!std::binary_search(used.begin(), used.end(), u)) avail.push_back(u);
            WINDOW* w = zel::fit_newwin(22, 24, 1, 1);
            if (w == nullptr) continue;
            keypad(w, TRUE);
            std::vector<char> alist = slots_of(avail, 9);
            std::vector<std::uint16_t> atags(avail.size() + 1, 0);
            std::vector<std::string> add;
            for (;;) {
                werase(w);
                box(w, 0, 0);
                mvwhline(w, 2, 1, ACS_HLINE, 22);
                mvwaddstr(w, 1, 3, rec(SysMsg::users, 18).c_str());
                int a = pick(w, 3, 18, 3, alist.data(), static_cast<int>(avail.size()), 9, 24, atags.data(),
                                          zel::kPickMulti, 2, 0);
                if (a == zel::kPickHelp) {
                    sec_help(10);
                    continue;
                }
                if (a == zel::kPickEsc) break;
                if (a != zel::kPickChosen && a != 3 && a != 4) continue;
                add = tagged(avail, atags);
                if (add.empty())
                    for (std::size_t i = 0; i < avail.size(); ++i)
                        if (atags[i] & zel::kWasCurrent) add.push_back(avail[i]);
                break;
            }
            delwin(w);
            repaint_all();
            for (const std::string& u : add) {
                std::string name = u;
                if (u == "--NEW---") {
                    auto typed = ask_for_user(false);
                    if (!typed) continue;
                    name = *typed;
                }
                std::string why = add_members(home(), group, {name});
                if (!why.empty()) group_box(why, rec(SysMsg::use_try_later), 2);
            }
            repaint_all();
            continue;
        }
        if (r == 5) {
            std::vector<std::string> gone = tagged(members, tags);
            if (!gone.empty()) {
                std::string why = remove_members(home(), gone);
                if (!why.empty()) group_box(why, rec(SysMsg::press_any_key_go_173), 2);
            }
            continue;
        }
        if (r == zel::kPickEsc || r == 3 || r == 7 || r == zel::kPickTab || r == zel::kPickBackTab ||
            r == zel::kPickChosen) {
            wattroff(pane, zel::tvx_reverse);
            mvwaddstr(pane, 1, 9, rec(SysMsg::members, 20).c_str());
            wrefresh(pane);
            return r;
        }
    }
}

void group_maint() {
    WINDOW* w = zel::fit_newwin(23, 80, 0, 0);
    WINDOW* dest_pane = zel::fit_newwin(18, 40, 2, 0);
    if (w == nullptr || dest_pane == nullptr) window_failure(Text::screen_window_failed);
    keypad(w, TRUE);
    keypad(dest_pane, TRUE);
    std::string current;
    // The key lines of rows 20 and 21; row 20 stays blank without one.
    auto frame = [&](std::optional<SysMsg> key20, SysMsg key21) {
        werase(w);
        box(w, 0, 0);
        mvwhline(w, 2, 1, ACS_HLINE, 78);
        mvwhline(w, 19, 1, ACS_HLINE, 78);
        mvwaddstr(w, 1, 3, rec(SysMsg::group, 6).c_str());
        mvwaddstr(w, 1, 24, rec(SysMsg::user_156, 5).c_str());
        mvwaddstr(w, 1, 44, rec(SysMsg::admin_flag, 15).c_str());
        mvwaddstr(w, 1, 60, rec(SysMsg::state, 7).c_str());
        wattron(w, zel::tvx_reverse);
        if (key20) mvwaddnstr(w, 20, 2, rec(*key20).c_str(), 76);
        mvwaddnstr(w, 21, 2, rec(key21).c_str(), 76);
        wattroff(w, zel::tvx_reverse);
    };
    for (;;) {
        frame(std::nullopt, SysMsg::group_name_tab_user_name);
        // The group: typed, chosen, the current one again, or a user's.
        std::string group;
        bool via_user = false;
        for (bool asking = true; asking;) {
            wmove(w, 1, 10);
            Input in = read_string(w, 12, true);
            if (in.code == kEscCode) {
                delwin(dest_pane);
                delwin(w);
                return;
            }
            if (in.code == kHelpCode) {
                sec_help(2);
                touchwin(w);
            } else if (in.code == kF1Code + 3) {
                std::string chosen = pick_from(list_groups(home()), 19, 9);
                touchwin(w);
                if (!chosen.empty()) {
                    group = chosen;
                    asking = false;
                }
            } else if (in.code == kTabEmpty) {
                via_user = true;
                asking = false;
            } else if (in.code == kText) {
                if (!in.text.empty()) {
                    group = in.text;
                    asking = false;
                } else if (!current.empty()) {
                    group = current;
                    asking = false;
                }
            }
        }
        if (via_user) {
            bool back = false;
            while (group.empty() && !back) {
                wmove(w, 1, 30);
                Input in = read_string(w, 8, true);
                if (in.code == kEscCode) {
                    delwin(dest_pane);
                    delwin(w);
                    return;
                }
                if (in.code == kTabEmpty) back = true;
                if (in.code == kHelpCode) sec_help(2);
                if (in.code == kF1Code + 3) {
                    std::string chosen = pick_from(users_with_group(home()), 19, 13);
                    if (!chosen.empty()) in = Input{kText, chosen, {}};
                }
                if (in.code != kText || in.text.empty()) {
                    touchwin(w);
                    continue;
                }
                mvwaddstr(w, 1, 30, in.text.c_str());
                if (auto g = group_of_user(home(), in.text)) {
                    group = *g;
                } else {
                    group_box(rec(SysMsg::user_belongs_no_group), rec(SysMsg::press_any_key_go_173), 11);
                    touchwin(w);
                }
            }
            if (back) continue;
        }
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, 10, group.c_str());
        bool exists = group_exists(home(), group);
        mvwaddstr(w, 1, 68, rec(exists ? SysMsg::existing : SysMsg::new_label, 10).c_str());
        wattroff(w, zel::tvx_bold);
        wrefresh(w);
        if (!valid_group_name(group)) {
            group_box(zel::fill_args(text(Text::bad_name), {group}), rec(SysMsg::press_any_key_go_173));
            continue;
        }
        if (exists) {
            int k = group_box(zel::fill_args(rec(SysMsg::group_exists), {group}), rec(SysMsg::f5_delete_esc_back_other));
            if (k == kEsc) {
                current.clear();
                continue;
            }
            if (k == zel::kKeyF5 && group != "guest") {
                int c = group_box(rec(SysMsg::delete_group_records), rec(SysMsg::members_esc_keep), 10);
                if (c != kEsc) {
                    std::string why = delete_group(home(), group);
                    group_box(why.empty() ? zel::fill_args(rec(SysMsg::group_deleted), {group}) : why, rec(SysMsg::press_any_key_go_173), 10);
                }
                current.clear();
                continue;
            }
        } else {
            int k = group_box(zel::fill_args(rec(SysMsg::group_does_not_exist_yet), {group}), rec(SysMsg::enter_create_other_back));
            if (k != '\r' && k != KEY_ENTER) continue;
            std::string why = create_group(home(), group);
            if (!why.empty()) {
                group_box(why, rec(SysMsg::press_any_key_go_173), 2);
                continue;
            }
        }
        current = group;
        // The panes, until Esc or F3.
        bool in_members = false;
        for (bool open = true; open;) {
            zel::GroupFile file;
            std::string why = load_group(home(), group, file);
            if (!why.empty()) {
                group_box(why, rec(SysMsg::press_any_key_go_173), 2);
                break;
            }
            frame(in_members ? SysMsg::space_mark_tab_destinations_f4 : SysMsg::space_mark_tab_members_enter,
                  in_members ? SysMsg::f7_administrators_f3_esc_done_help : SysMsg::f7_administrators_f3_esc_done);
            wattron(w, zel::tvx_bold);
            mvwaddstr(w, 1, 10, group.c_str());
            mvwaddstr(w, 1, 68, rec(SysMsg::existing, 10).c_str());
            wattroff(w, zel::tvx_bold);
            mvwaddch(w, 1, 57, static_cast<chtype>(file.admin_flag == 'y' ? 'y' : 'n'));
            wnoutrefresh(w);
            std::vector<std::string> lines;
            for (const auto& r : file.rows) lines.push_back(r.dest + " - " + r.model);
            std::sort(lines.begin(), lines.end());
            std::vector<char> list = slots_of(lines, 32);
            std::vector<std::uint16_t> tags(lines.size() + 1, 0);
            werase(dest_pane);
            box(dest_pane, 0, 0);
            mvwhline(dest_pane, 2, 1, ACS_HLINE, 38);
            if (!in_members) wattron(dest_pane, zel::tvx_reverse);
            mvwaddstr(dest_pane, 1, 6, rec(SysMsg::destination_model, 30).c_str());
            wattroff(dest_pane, zel::tvx_reverse);
            auto repaint_all = [&] {
                touchwin(w);
                wnoutrefresh(w);
                touchwin(dest_pane);
                wnoutrefresh(dest_pane);
                doupdate();
            };
            int r;
            if (in_members) {
                pick(dest_pane, 3, 14, 5, list.data(), static_cast<int>(lines.size()), 32, 40, tags.data(),
                                  zel::kPickMulti, 0, zel::kPaintOnly);
                r = members_pane(group, true, repaint_all);
            } else {
                members_pane(group, false, repaint_all);
                r = pick(dest_pane, 3, 14, 5, list.data(), static_cast<int>(lines.size()), 32, 40,
                                      tags.data(), zel::kPickMulti, 1, zel::kLeaveTab);
            }
            std::vector<std::string> marked = tagged(lines, tags);
            auto dest_of = [](const std::string& line) { return line.substr(0, line.find(' ')); };
            switch (r) {
                case zel::kPickTab:
                case zel::kPickBackTab:
                    in_members = !in_members;
                    break;
                case zel::kPickChosen:
                    if (!in_members && !lines.empty()) {
                        for (std::size_t i = 0; i < lines.size(); ++i)
                            if (tags[i] & zel::kWasCurrent) add_modify_model(lines[i].substr(lines[i].rfind(' ') + 1), true);
                    } else if (lines.empty() && !in_members) {
                        open = false;
                    }
                    break;
                case zel::kPickHelp: sec_help(5); break;
                case zel::kPickEsc:
                case 3: open = false; break;
                case 4: add_destinations(group); break;
                case 5: {
                    std::vector<std::string> dests;
                    for (const std::string& l : marked) dests.push_back(dest_of(l));
                    if (!dests.empty()) {
                        std::string e = remove_dests(home(), group, dests);
                        if (!e.empty()) group_box(e, rec(SysMsg::press_any_key_go_173), 2);
                    }
                    break;
                }
                case 6: {
                    std::vector<std::string> dests, models;
                    for (const std::string& l : marked) {
                        dests.push_back(dest_of(l));
                        models.push_back(l.substr(l.rfind(' ') + 1));
                    }
                    if (!dests.empty()) models_for(group, dests, models, SysMsg::enter_model_esc_stop_f4);
                    break;
                }
                case 7: {
                    std::string e = set_admin_flag(home(), group, file.admin_flag == 'y' ? 'n' : 'y');
                    if (!e.empty()) {
                        group_box(zel::fill_args(rec(SysMsg::cannot_write_group_file), {e}), rec(SysMsg::press_any_key_go_173), 2);
                        open = false;
                    }
                    break;
                }
                default: break;
            }
        }
    }
}

}  // namespace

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
