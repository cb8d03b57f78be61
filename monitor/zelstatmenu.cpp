// The command-bar menus of the request and printer screens: Commands,
// Refresh, the page, Print and Exit menus and the way an answer leads on to
// a neighbour menu; the Select menu with its filter choosers, the archive
// menu and the Help menu.
#include "gettxt.h"
#include "zelhome.h"
#include "zelsecurity.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <pwd.h>
#include <string>
#include <utility>
#include <vector>

namespace zelstat::ui {

struct MenuEntry {
    StatusText text;
    int code;  // the key the screen handles
};

// A menu with the library's picker: an entry answers its key; Esc nothing;
// a move right or left the neighbour given.
static Answer picker_menu(int lines, int cols, int y, int x, int bar_item, StatusText title, int title_w,
                   const std::vector<MenuEntry>& entries, int entry_w, int visible, Answer right, Answer left) {
    trace("picker_menu");
    if (bar_item >= 0) highlight_cmd_line(bar_item);
    doupdate();
    WINDOW* w = popup(lines, cols, y, x);
    if (w == nullptr) return Answer::nothing();
    put(w, 1, 2, stext(title, static_cast<std::size_t>(title_w)), app.bold);
    separator(w, lines - 3);
    footer(w, lines - 2, StatusText::esc_cancel_enter_ok);
    const int width = entry_w + 1;
    std::vector<char> list(entries.size() * static_cast<std::size_t>(width), '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string t = stext(entries[i].text, static_cast<std::size_t>(entry_w));
        std::memcpy(&list[i * static_cast<std::size_t>(width)], t.c_str(), t.size());
    }
    std::uint16_t sel = 0;
    int r = zel::table_window(w, 2, visible, 2, list.data(), static_cast<int>(entries.size()), width, cols - 4, &sel,
                              zel::kPickSingle, 0, zel::kLeaveTab | zel::kLeaveLeftRight);
    close_popup(w);
    draw_bar();
    doupdate();
    if (r == zel::kPickChosen && sel < entries.size()) return Answer::of_key(entries[sel].code);
    if (r == zel::kPickTab || r == zel::kPickRight) return right;
    if (r == zel::kPickBackTab || r == zel::kPickLeft) return left;
    return Answer::nothing();
}

// The request screens' Commands menu.
Answer commands_menu(int bar_item) {
    trace("window_27");
    static const std::vector<MenuEntry> entries = {
        {StatusText::detail_request, 'i'},
        {StatusText::no_banner, 'a'},
        {StatusText::command_banner, 'b'},
        {StatusText::command_cancel, 'c'},
        {StatusText::command_reprint_pages, 'w'},
        {StatusText::command_printer_control, 'j'},
        {StatusText::command_change_destination, 'd'},
        {StatusText::change_ffe, 'z'},
        {StatusText::command_change_form, 'f'},
        {StatusText::command_go_page, 'g'},
        {StatusText::command_hold, 'h'},
        {StatusText::command_keep_no_purge, 'k'},
        {StatusText::message_log, 'l'},
        {StatusText::mark_unmark, ' '},
        {StatusText::mount_form, 'm'},
        {StatusText::command_copies, 'n'},
        {StatusText::command_priority, 'e'},
        {StatusText::command_purge, 'p'},
        {StatusText::command_resume, 'r'},
        {StatusText::command_restart_page, 'o'},
        {StatusText::suspend, 's'},
        {StatusText::remote_host_destination, 'x'},
        {StatusText::remote_printer_destination, 'y'},
        {StatusText::print_time, 't'},
        {StatusText::command_title, 'q'},
        {StatusText::command_options, 'u'},
        {StatusText::view_data, 'v'},
    };
    Answer right = bar_item == 3 && app.archive ? Answer::of_key('8')
                   : bar_item == 5              ? Answer::of_key('7')
                                                : Answer::to(kExitMenu);
    Answer left = bar_item == 5 ? Answer::to(kPrintMenu) : Answer::of_key('4');
    return picker_menu(21, 42, 1, 19, bar_item, StatusText::commands_menu_title, 40, entries, 38, 16, right, left);
}

// The printer screens' Commands menu.
Answer printer_commands_menu(int bar_item) {
    trace("window_28");
    static const std::vector<MenuEntry> entries = {
        {StatusText::detail_printer, 'i'},  {StatusText::accept_requests, 'c'},  {StatusText::command_attach, 'a'},
        {StatusText::disable, 'd'},         {StatusText::enable, 'e'},           {StatusText::command_go_page, 'g'},
        {StatusText::message_log, 'l'},     {StatusText::mount_form, 'm'},       {StatusText::link_command, 'p'},
        {StatusText::reject_requests, 'j'}, {StatusText::remote_host_destination, 'x'},
        {StatusText::remote_printer_destination, 'y'}, {StatusText::translation_table, 't'}};
    Answer left = bar_item == 5 ? Answer::to(kPrintMenu) : Answer::of_key('4');
    return picker_menu(18, 42, 2, 19, bar_item, StatusText::commands_menu_title, 40, entries, 38, 13,
                       Answer::to(kExitMenu), left);
}

// The Refresh menu: a key for the screen (']', '[', '<', '>', '.').
Answer refresh_menu(int bar_item, bool printers) {
    trace("window_8");
    static const std::vector<MenuEntry> entries = {{StatusText::update_clear_repaint, ']'},
                                                   {StatusText::refresh_page, '['},
                                                   {StatusText::automatic_re_read_all, '<'},
                                                   {StatusText::automatic_shown_rows, '>'},
                                                   {StatusText::automatic_update_off, '.'}};
    Answer right = printers ? Answer::to(kPrintMenu) : Answer::of_key('6');
    Answer left = printers ? Answer::of_key('3') : Answer::to(kPageMenuPrev);
    return picker_menu(10, 36, 13, 22, bar_item, StatusText::refresh, 30, entries, 30, 5, right, left);
}

// The page menus, the Print menu and the Exit menu of the command bar.
static Answer neighbour_menu(int code, bool printers) {
    trace("neighbour_menu");
    switch (code) {
    case kPageMenuNext:
        return picker_menu(6, 26, 17, 0, 0, StatusText::next_page_menu_title, 24, {{StatusText::next_page, '1'}}, 20, 1,
                           Answer::to(kPageMenuPrev), Answer::of_key('?'));
    case kPageMenuPrev:
        return picker_menu(6, 24, 17, 6, 1, StatusText::previous_page_menu_title, 22,
                           {{StatusText::previous_page, '2'}}, 18, 1, Answer::of_key(printers ? '4' : '3'),
                           Answer::to(kPageMenuNext));
    case kPrintMenu:
        // The local printer list answers the print neighbour with its
        // Commands menu; a remote host's printer list with the Print menu.
        if (printers && !app.remote) return printer_commands_menu(5);
        return picker_menu(6, 37, 17, 30, 4, printers ? StatusText::printers_menu_title : StatusText::print, 35,
                           {{printers ? StatusText::printers_menu_list : StatusText::printer_list, '5'}}, 31, 1,
                           Answer::of_key('6'), Answer::of_key('4'));
    default:
        // Its one entry answers Esc, so it names what Esc does on the screen
        // shown: on a remote host's lists that is the way back to this host.
        return picker_menu(6, 31, 8, 24, 7, StatusText::exit, 29,
                           {{app.in_detail        ? StatusText::back_list
                             : app.in_printer_detail ? StatusText::back_printers
                             : app.remote            ? StatusText::back_this_host
                             : printers              ? StatusText::back_printers
                                                     : StatusText::quit_monitor,
                             27}},
                           25, 1, Answer::of_key('?'), Answer::of_key(app.archive ? '8' : '6'));
    }
}

// Follows a menu's answer through its neighbours until it is a key for the
// screen (pushed back as the next key read) or nothing.
void follow(Answer a, bool printers) {
    for (int hops = 0; a.kind == Answer::neighbour && hops < 20; ++hops) a = neighbour_menu(a.value, printers);
    if (a.kind == Answer::key) ungetch(a.value);
}

// The status filter chooser: 0 set or cleared, -1 Esc.
static int status_chooser() {
    trace("get_target_status");
    static const std::pair<StatusText, const char*> statuses[] = {
        {StatusText::activ, "4"},       {StatusText::cancelled, "5"}, {StatusText::fpend, "6"},
        {StatusText::held_state, "99"}, {StatusText::intrd, "2"},     {StatusText::prntd, "1"},
        {StatusText::proc, "3"},        {StatusText::ready, "0"},     {StatusText::spool, "9"},
        {StatusText::susp, "7"},        {StatusText::timed, "10"},    {StatusText::xfer, "8"},
    };
    std::vector<std::string> names{"all"};
    for (const auto& [st, v] : statuses) names.push_back(stext(st, st == StatusText::held_state ? 6 : 5));
    std::string chosen = pick_name(names, StatusText::select_status);
    if (chosen.empty()) return -1;
    app.filter.status.clear();
    app.filter.status_name.clear();
    for (const auto& [st, v] : statuses)
        if (chosen == stext(st, st == StatusText::held_state ? 6 : 5)) {
            app.filter.status = v;
            app.filter.status_name = stext(st, 5);
        }
    return 0;
}

// The users of the local password database, at most 5000.
std::vector<std::string> local_users() {
    std::vector<std::string> out;
    ::setpwent();
    while (const struct passwd* pw = ::getpwent()) {
        if (out.size() >= 5000) break;
        out.emplace_back(std::string(pw->pw_name).substr(0, 14));
    }
    ::endpwent();
    std::sort(out.begin(), out.end());
    return out;
}

// The search text dialog: the text without its trailing blanks, or empty.
std::string search_text_dialog(const std::string& given) {
    std::string v = given;
    if (!one_field(5, 45, 18, 15, stext(StatusText::text_look, 39), 21, 20, v)) return {};
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
}

// The goto-page dialog: the page (1 or more), 0 for nothing, -1 invalid.
int goto_page_dialog(int current) {
    std::string v = std::to_string(current);
    if (!one_field(5, 30, 18, 24, stext(StatusText::go_page, 25), 15, 5, v)) return 0;
    int page = goto_page_value(v);
    if (page < 0) display_error(stext(StatusText::not_valid_number_press_key, 37));
    return page;
}

// The Select menu of the request list: 0 when the filter changed (the list
// is scanned again), -1 nothing, or a key or neighbour in `answer`.
int select_menu(Answer& answer) {
    trace("window_4");
    highlight_cmd_line(2);
    // The remote host entry only while this host is shown.
    std::vector<StatusText> recs = {
        StatusText::select_destination, StatusText::select_user,    StatusText::select_status, StatusText::form,
        StatusText::select_title,       StatusText::select_go_page,
    };
    if (!app.remote) recs.push_back(StatusText::remote_host);
    WINDOW* w = select_window(static_cast<int>(recs.size()), 24, 11);
    if (w == nullptr) return -1;
    int cur = 0;
    int result = -1;
    for (;;) {
        int c = hand_menu(w, 2, recs, 18, app.remote ? "DUSFTG" : "DUSFTGR", cur);
        if (c == -1) break;
        if (c == -2) {
            answer = Answer::of_key('4');
            break;
        }
        if (c == -3) {
            answer = Answer::to(kPageMenuPrev);
            break;
        }
        Filter& f = app.filter;
        if (c == 6) {
            if (!enter_remote("")) continue;
            result = 0;
            break;
        }
        if (c == 0) {
            std::vector<std::string> names{"all"};
            names.insert(names.end(), f.dest_names.begin(), f.dest_names.end());
            std::string d = pick_name(names, StatusText::select_destination);
            if (d.empty()) continue;
            f.single_printer = d != "all";
            f.dlist = d;
            f.header_type = 0;
        } else if (c == 1) {
            std::vector<std::string> names{"all"};
            auto users = names_of('U', "", local_users);
            names.insert(names.end(), users.begin(), users.end());
            std::string u = pick_name(names, StatusText::select_user);
            if (u.empty()) continue;
            f.header_type = u == "all" ? 0 : 1;
            f.ulist = u == "all" ? "" : u;
            f.single_printer = false;
            f.dlist = "all";
        } else if (c == 2) {
            f.form.clear();
            f.title.clear();
            if (status_chooser() < 0) continue;
        } else if (c == 3) {
            std::vector<std::string> names{"all"};
            auto forms = names_of('F', " ", [] { return directory_names("forms", true); });
            names.insert(names.end(), forms.begin(), forms.end());
            std::string fm = pick_name(names, StatusText::form);
            if (fm.empty()) continue;
            f.form = fm == "all" ? "" : fm;
        } else if (c == 4) {
            std::string t = search_text_dialog(f.title);
            if (t.empty()) continue;
            f.title = t.substr(0, 20);
        } else {
            int page;
            while ((page = goto_page_dialog(app.pager.top / kPageRows + 1)) < 0) {
            }
            if (page > 0) {
                Pager& p = app.pager;
                int start = (std::min(page, p.of_pages()) - 1) * kPageRows;
                p.current_entry = start;
                p.screen_entry = start;
                p.row = 4;
                close_popup(w);
                update_page();
                draw_bar();
                return -1;
            }
            continue;
        }
        app.marks.unmark_all(app.scan.rows);
        app.pager = Pager{};
        result = 0;
        break;
    }
    close_popup(w);
    draw_bar();
    return result;
}

// The archive menu (only with the archive right): view the archive, or set
// the request's archive option. Answers nothing, or a key or neighbour.
static Answer archive_menu(Current* c, bool detail) {
    trace("archive_window");
    highlight_cmd_line(detail ? 4 : 7);
    WINDOW* w = popup(11, 37, 8, 22);
    if (w == nullptr) return Answer::nothing();
    put(w, 1, 2, stext(StatusText::archive, 31), app.bold);
    separator(w, 8);
    footer(w, 9, StatusText::esc_cancel_enter_ok);
    static const std::vector<StatusText> recs = {
        StatusText::view_archive,     StatusText::archive_when_printed_keep, StatusText::archive_remove_when_printed,
        StatusText::archive_now_keep, StatusText::archive_now_then_remove,   StatusText::no_archive,
    };
    int cur = 0;
    Answer result = Answer::nothing();
    for (;;) {
        for (int i = 0; i < 6; ++i) {
            std::string t = stext(recs[static_cast<std::size_t>(i)], 31);
            t.resize(31, ' ');
            put(w, 2 + i, 3, t, i == cur ? app.reverse : A_NORMAL);
        }
        wmove(w, 2 + cur, 3);
        wrefresh(w);
        int k = wait_key(w);
        if (k == ERR) continue;
        flushinp();
        if (k == 27) break;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) cur = std::min(cur + 1, 5);
        else if (k == '-' || k == KEY_UP) cur = std::max(cur - 1, 0);
        else if (k == 'V' || k == 'v') cur = 0;
        else if (k == 'A' || k == 'a') cur = cur >= 1 && cur < 4 ? cur + 1 : 1;
        else if (k == 'D' || k == 'd') cur = 5;
        else if (k == '\t' || k == KEY_RIGHT) {
            result = Answer::to(kExitMenu);
            break;
        } else if (k == 20 || k == KEY_LEFT || erase_key(k) || k == KEY_BTAB) {
            result = Answer::of_key(detail ? '6' : '7');
            break;
        } else if (enter_key(k)) {
            close_popup(w);
            w = nullptr;
            if (cur == 0 && app.remote) {
                display_error(zel::catalog_text(SysMsg::not_offered_remote_host).substr(0, 79));
            } else if (cur == 0) {
                clear();
                refresh();
                endwin();
                run_stty({"tab3"});
                run_command(command_for(Act::view_archive, Target{}, zel::home_dir()));
                run_stty({"tab1", "ofill"});
                refresh();
            } else if (zel::authority(zel::S_ARCHIVE_OPT, "archive", app.whoami, app.local_host) != 1) {
                display_error(stext(StatusText::you_not_allowed_do, 79));
            } else if (c != nullptr) {
                static const Act acts[] = {Act::archive_u, Act::archive_uk, Act::archive, Act::archive_k,
                                           Act::no_archive};
                c->target.value.clear();
                // A remote host's request is changed by its own server, never
                // by this host's zellp (the id names another request here).
                if (app.remote) {
                    zel::BkResult br = app.remote->act(acts[cur - 1], c->target);
                    if (!br.ok()) report_remote(br);
                } else {
                    run_command(command_for(acts[cur - 1], c->target, zel::home_dir()));
                }
            }
            break;
        }
    }
    if (w != nullptr) close_popup(w);
    draw_bar();
    return result;
}

// The line a letter moves the Help menu's cursor to, from line `l` (2 to 16).
static int help_letter_line(int k, int l, int variant) {
    switch (std::toupper(k)) {
    case 'C': return l >= 6 && l <= 15 ? 16 : 6;
    case 'E': return 15;
    case 'I': return l >= 3 && l <= 6 ? 7 : 3;
    case 'L': return l >= 4 && l <= 13 ? 14 : 4;
    case 'N': return 8;
    case 'O': return 5;
    case 'P': return l <= 8 ? 9 : l <= 11 ? 12 : l == 12 ? 13 : variant == 1 ? 9 : 2;
    case 'R': return l <= 9 ? 10 : l == 10 ? 11 : l == 11 ? 12 : variant == 1 ? 2 : 10;
    default: return l;
    }
}

// The Help menu: Enter shows the topic of the line (the menu stays open).
Answer help_menu(int bar_item, int variant) {
    trace("window_13");
    highlight_cmd_line(bar_item);
    WINDOW* w = popup(20, 39, 2, 20);
    if (w == nullptr) return Answer::nothing();
    const std::vector<StatusText> recs = {
        StatusText::request_list,
        StatusText::select,
        StatusText::refresh_update,
        StatusText::printers,
        StatusText::commands,
        StatusText::help_marked_requests,
        StatusText::hold_purge_banner,
        StatusText::cancel_suspend,
        StatusText::priority_copies_time,
        StatusText::destination_form,
        StatusText::mount_log,
        StatusText::viewer_archive,
        StatusText::printer_actions,
        StatusText::leaving,
        variant == 1 ? StatusText::attributes_list : StatusText::attributes_detail,
    };
    Answer result = Answer::nothing();
    int line = 2;
    for (;;) {
        touchwin(w);
        box(w, 0, 0);
        put(w, 1, 2, stext(StatusText::help, 13), app.bold);
        for (std::size_t i = 0; i < recs.size(); ++i) {
            std::string t = stext(recs[i], 33);
            t.resize(33, ' ');
            put(w, 2 + static_cast<int>(i), 3, t, 2 + static_cast<int>(i) == line ? app.reverse : A_NORMAL);
        }
        footer(w, 18, StatusText::esc_cancel_enter_ok);
        wmove(w, line, 3);
        wrefresh(w);
        int k = wait_key(w);
        if (k == ERR) continue;
        flushinp();
        if (k == 27) break;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) line = line >= 16 ? 2 : line + 1;
        else if (k == '-' || k == KEY_UP) line = line <= 2 ? 16 : line - 1;
        else if (k == '\t' || k == KEY_RIGHT) {
            result = Answer::to(kPageMenuNext);
            break;
        } else if (k == 20 || k == KEY_LEFT || erase_key(k) || k == KEY_BTAB) {
            result = Answer::to(kExitMenu);
            break;
        } else if (enter_key(k)) {
            int topic = line == 2 ? (variant == 1 ? 1 : 2) : line <= 11 ? line : line == 12 ? 13 : line == 13 ? 14
                                                                                 : line + 2;
            zel::get_help(topic, "ZELstathelp");
            // The topic's window went without drawing back what it covered.
            redraw_screen();
        } else if (k < 256) {
            line = help_letter_line(k, line, variant);
        }
    }
    close_popup(w);
    draw_bar();
    return result;
}

void archive_for_row(Row& row, bool detail) {
    Current c = current_of(row);
    follow(archive_menu(&c, detail), false);
}

}  // namespace zelstat::ui
