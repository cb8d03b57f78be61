// The remote user and web user screens of the security menu: one list
// screen and one add or change dialog, described by a table for each, and
// the local-user picker of their third field.
#include "zelsecscr.h"

#include "zelcurses.h"
#include "zellog.h"
#include "zelsecadm.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace zeladm {
namespace {

// What the local-user picker ended with: a name chosen, or none (Esc and
// the other keys); `save` when it was left with F3, the dialog's save key.
struct Picked {
    std::optional<std::string> name;
    bool save = false;
};

// The local-user picker: "--NEW---" (a name asked), then root and the
// people of the host with their whole names (daemons' accounts are not
// offered). It opens inside the frame of the dialog `over`, so the dialog's
// border stays whole; the name chosen is returned as it is, and the caller
// judges whether its field can hold it.
Picked pick_local_user(WINDOW* over, int help_topic, bool jump) {
    constexpr int kW = static_cast<int>(kLoginNameMax) + 1;
    constexpr int kCols = kW + 5;
    std::vector<std::string> users = host_people(login_defs_range());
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
        return {};
    }
    keypad(w, TRUE);
    std::uint16_t sel = 0;
    Picked chosen;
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
                chosen.name = ask_for_user(true);
            else
                chosen.name = users[sel];
        }
        chosen.save = r == 3;  // F3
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
    bool secret;  // the second field is a password: typed as asterisks, shown as a fixed mask
};

struct Row {
    std::string a, b, luser;
};

std::string line_of(const TableKind& k, const Row& r) {
    auto pad = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    std::string b = k.secret ? std::string(r.b.empty() ? "" : kPasswordMask) : r.b;
    if (k.secret) return pad(r.a, 20) + pad(b, 9) + pad(r.luser, 8);
    return pad(r.a, 33) + pad(b, 9) + pad(r.luser, 8);
}

// A message over the dialog `w` from its row `row` on, in a box as wide as
// the dialog or, for a longer message, as wide as the message (wrapped
// within the screen); waits for a key.
void say(WINDOW* w, int row, const std::string& first, const std::string& second) {
    box_and_wait(w, row - 1, 0, {first, second}, getmaxx(w));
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
        std::string shown_b = k.secret ? std::string(row.b.empty() ? "" : kPasswordMask) : row.b;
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
    // F3: saves once all three fields are given, else says which is not
    // (the cursor goes to it, or stays for the local user); true when saved.
    auto try_save = [&] {
        int missing = 0;
        while (missing < 3 && given[missing]) ++missing;
        if (missing < 3) {
            draw();
            say(w, 10, zel::fill_args(rec(SysMsg::field_not_given), {rec(k.labels[missing], 30)}),
                rec(SysMsg::press_any_key_go));
            field = missing == 2 ? field : missing;
            return false;
        }
        std::string why = save(row);
        if (why.empty()) return true;
        draw();
        say(w, 10, why, rec(SysMsg::press_any_key_go));
        return false;
    };
    for (;;) {
        draw();
        if (field == 2) {
            wrefresh(w);
            // The picker's Esc (and any key it does not take) leaves the
            // dialog as it was, login and password kept; its F3 is the
            // dialog's save.
            Picked u = pick_local_user(w, k.help, k.jump);
            back_to();
            draw();
            field = 0;
            if (u.name && u.name->size() > zel::kUserNameMax) {
                say(w, 10,
                    zel::fill_args(rec(SysMsg::local_user_name_too_long), {std::to_string(zel::kUserNameMax)}),
                    rec(SysMsg::press_any_key_go));
                continue;
            }
            if (u.name) {
                row.luser = *u.name;
                given[2] = true;
            }
            if (u.save && try_save()) break;
            continue;
        }
        wmove(w, 4 + 2 * field, k.field_col);
        Input in = read_string(w, widths[field], false, k.secret && field == 1);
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
            if (try_save()) break;
            continue;
        }
        // Tab on an empty field moves on from the login, and in the change
        // dialog from the password too (a record's password may stay).
        if (in.code == kDownCode ||
            (in.code == kTabEmpty && k.secret && (field == 0 || (field == 1 && original != nullptr)))) {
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
                WINDOW* b = zel::text_box({"", err, "", rec(SysMsg::press_any_key_go)}, 6, k.dlg_col, k.dlg_cols);
                if (b != nullptr) {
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


}  // namespace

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
                SysMsg::f3_save_up_down_move, 22, static_cast<int>(zel::kWebLoginMax),
                static_cast<int>(zel::kWebPasswordMax), true, true};
    TableOps ops;
    ops.load = [](std::vector<Row>& rows) {
        std::vector<zel::InternetEntry> all;
        std::string why = load_web(home(), all);
        for (auto& e : all) rows.push_back({e.login, e.password, e.luser});
        return why.empty() ? why : zel::fill_args(rec(SysMsg::cannot_open_internet_user_table), {why});
    };
    ops.add = [](const Row& r) { return add_web(home(), {r.a, r.b, r.luser}); };
    // A record is named by its login and its password: one login may have
    // several passwords, each its own record.
    ops.change = [](const Row& o, const Row& r) { return change_web(home(), o.a, o.b, {r.a, r.b, r.luser}); };
    ops.remove = [](const Row& r) { return delete_web(home(), r.a, r.b); };
    table_screen(k, ops);
}

}  // namespace zeladm
