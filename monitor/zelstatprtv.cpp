// The printer screens' curses views: the printer list, the printer detail
// screen, a printer's own actions (attach, link command, translation table,
// form mount) and the printer Select menu. Their texts are zelstatprt's; the
// printer list's keys are dispatched in zelstat.cpp.
#include "gettxt.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelstat::ui {

// The page's rows read afresh (with their classes), or only the cursor row.
void reread_printers(bool only_cursor) {
    // For a remote host, one request carries the names of all the rows wanted and each answer
    // replaces a whole row. On this host each row is read on its own from the printer's files.
    // Only the page between top and bottom is read, so rows on other pages keep what they had,
    // which may be no more than the name load_printer_table gave them.
    trace("refresh_printer");
    Pager& p = app.ppager;
    if (app.remote) {
        // The page's configurations from the remote host, in the order asked.
        std::vector<std::string> names;
        std::vector<PrinterRow*> rows;
        for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.prts.size()); ++i) {
            if (only_cursor && i != p.screen_entry) continue;
            rows.push_back(&app.prts[static_cast<std::size_t>(i)]);
            names.push_back(rows.back()->name);
        }
        // With no row on the page there is nothing to ask, and the scheduler state is not fetched
        // either.
        if (names.empty()) return;
        std::vector<RemotePrinter> cfg;
        zel::BkResult r = app.remote->configs(names, cfg);
        // A refusal is only reported and the list stays usable; any other failure is handed to
        // remote_lost.
        if (r.error == zel::BkError::Refused) {
            report_remote(r);  // the rows stay as they were
            return;
        }
        if (!r.ok()) {
            remote_lost(r);
            return;
        }
        // Answers belong to rows by position: cfg[i] is taken for names[i]. If fewer answers come
        // than names were sent, the remaining rows keep their old contents.
        for (std::size_t i = 0; i < rows.size() && i < cfg.size(); ++i) {
            // Filling an empty row rather than the old one keeps a key that has gone from the
            // configuration from leaving its former value on the screen. The name has to be
            // carried over by hand.
            PrinterRow fresh;
            fresh.name = rows[i]->name;
            fill_printer_row(cfg[i].config, fresh);
            fresh.classes = cfg[i].classes;
            fresh.attention = cfg[i].attention;
            *rows[i] = std::move(fresh);
        }
        r = app.remote->load_sched_state();
        if (!r.ok()) remote_lost(r);
        return;
    }
    for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.prts.size()); ++i) {
        if (only_cursor && i != p.screen_entry) continue;
        PrinterRow& r = app.prts[static_cast<std::size_t>(i)];
        // Membership comes from the table load_printer_table put in app.ctab, so the class files
        // are not read again for each row.
        r.classes = classes_of(app.ctab, r.name);
        // The result is ignored here: a printer whose configuration has gone stays in the list
        // with its last known values. paint_printer_detail treats the same result as a reason to
        // close.
        read_printer_row(r);
    }
}

void paint_printers() {
    trace("disp_stat_printer");
    WINDOW* w = app.prtw;
    Pager& p = app.ppager;
    // The page is laid out from current_entry, so it goes back to top first; otherwise a repaint
    // would not show the same page.
    p.current_entry = p.top;
    auto shown = p.paint();
    int of_pages = p.of_pages();
    // Rounds up to a page number counted from 1: a current_entry of 1 to kPageRows gives page 1,
    // and kPageRows + 1 gives page 2. Zero would come out as page 0, so an empty list is called
    // page 1.
    int current_page = p.current_entry == 0 ? 1 : (p.current_entry + kPageRows - 1) / kPageRows;
    auto head = printer_header(app.filter.single_printer ? app.filter.dlist : "all", app.release,
                               app.remote ? app.remote->sched_up() : zel::isitup() == 1, app.disp.auto_update,
                               current_page, of_pages);
    // The host takes 30 characters from column 2 of the second header line, and is cut to 30 so
    // that a long name cannot push the rest of the line to the right.
    if (app.remote)
        head[1].replace(2, 30, fill_strings(stext(StatusText::host_value, 10), {app.remote->host()}).substr(0, 30));
    werase(w);
    put(w, 0, 0, head[0]);
    // Draws 18 characters of the first header line a second time, in bold, over the same columns.
    // The line must have at least 31 characters, as substr throws when its start lies past the
    // end.
    put(w, 0, 31, head[0].substr(31, 18), app.bold);
    put(w, 1, 0, head[1]);
    put(w, 2, 0, head[2]);
    // First and last column of each rule under the headings, both included, hence the + 1 in the
    // length: {1, 16} draws 16 cells. One column stays blank between neighbours, such as 17 and
    // 24.
    static const int spans[][2] = {{1, 16}, {18, 23}, {25, 50}, {52, 54}, {56, 58}, {60, 62}, {64, 73}};
    for (const auto& s : spans) mvwhline(w, 3, s[0], ACS_HLINE, s[1] - s[0] + 1);
    for (int i : shown) {
        int y = 4 + (i - p.top);
        bool cur = i == p.screen_entry;
        // The blanks give the whole width of the cursor row its attribute, also where the text
        // drawn over them is shorter.
        if (cur) put(w, y, 0, std::string(kListWidth, ' '), app.bold);
        put(w, y, 0, printer_line(app.prts[static_cast<std::size_t>(i)]), cur ? app.bold : A_NORMAL);
    }
    show_screen(w, p.row, 1, app.prts.empty() ? zel::catalog_text(SysMsg::no_printers_show).substr(0, 79) : "");
}

// The printer list's table: the destinations the user may see, or the one
// printer shown.
void load_printer_table() {
    // Rows get only their names here; reread_printers fills in the rest for the page in view, so
    // it has to run before a newly loaded page is painted.
    trace("load_dest_names");
    app.prts.clear();
    if (app.filter.single_printer) {
        PrinterRow r;
        r.name = app.filter.dlist;
        app.prts.push_back(r);
    } else {
        for (const auto& n : app.filter.dest_names) {
            PrinterRow r;
            r.name = n;
            app.prts.push_back(r);
        }
    }
    // The page is kept only when the number of rows is unchanged, and this must be read before the
    // pager is replaced. A list that was on its first page, or whose length differs, starts again
    // with a new pager.
    int keep = app.ppager.num_entries == static_cast<int>(app.prts.size()) ? app.ppager.top : -1;
    int cursor = app.ppager.screen_entry;
    app.ppager = Pager{static_cast<int>(app.prts.size())};
    if (keep > 0) {
        app.ppager.current_entry = keep;
        app.ppager.paint();
        app.ppager.screen_entry = cursor;
        app.ppager.row = 4 + cursor - keep;
    } else {
        app.ppager.paint();
    }
    // Remote rows bring their classes with their configuration, so the local class files are read
    // only for this host.
    if (!app.remote) app.ctab = load_class_table();
}

// A printer action with its right for this user and its confirmation.
static void printer_action(Act a, const PrinterRow& r) {
    // On this host the right is checked first, then the confirmation asked, then the action
    // performed. For a remote host no right is judged here: the action is sent after the
    // confirmation and a failed answer is reported.
    trace("printer_action");
    Target t;
    t.dest = r.name;
    t.owner = app.whoami;
    t.host = app.local_host;
    if (app.remote) {
        // An action without a confirmation word runs without a question even when confirmations
        // are on.
        if (app.confirm && !confirm_word(a).empty() && confirm_window(confirm_word(a), r.name) < 0) return;
        zel::BkResult br = app.remote->act(a, t);
        if (!br.ok()) report_remote(br);
        return;
    }
    // Only a result of exactly 1 grants the right. The same check is handed on to perform, which
    // is given the slot and target to judge through it.
    auto may_printer = [](int slot, const Target& x) {
        return zel::authority(slot, x.dest, app.whoami, app.local_host) == 1;
    };
    if (!may_printer(right_of(a), t)) {
        display_error(stext(StatusText::you_not_allowed_do, 79));
        return;
    }
    if (app.confirm && !confirm_word(a).empty() && confirm_window(confirm_word(a), r.name) < 0) return;
    perform(a, t, zel::home_dir(), may_printer, run_command);
}

// The printer's link command: a command line its administrator wrote for
// the printer (accessories CMD1), run by the shell on the terminal.
static void printer_link(const PrinterRow& r) {
    trace("printer_link");
    // Only the start is compared, so a value such as "none" followed by other text also means no
    // command.
    if (r.cmd1.empty() || r.cmd1.rfind("none", 0) == 0) {
        display_error(stext(StatusText::printer_no_link_command, 79));
        return;
    }
    // The screen is cleared and curses ended so that the command has the terminal in its ordinary
    // mode; the refresh after the command brings curses back.
    clear();
    refresh();
    endwin();
    Command c;
    // The whole line is one argument of sh -c, so the shell itself splits the words and handles
    // pipes and variables.
    c.argv = {"/bin/sh", "-c", r.cmd1};
    c.terminal = true;
    run_command(c);
    refresh();
}

// The attach menu of a printer: a host, a terminal or a user gets its
// attention messages. 0 when an attach command ran, -1 otherwise.
static int attach_menu(const PrinterRow& r) {
    trace("window_5");
    WINDOW* w = popup(8, 22, 8, 30);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::attach_menu_title, 20), app.bold);
    separator(w, 5);
    footer(w, 6, StatusText::esc_cancel_enter_ok);
    static const std::vector<StatusText> recs = {StatusText::a_host, StatusText::a_terminal, StatusText::a_user};
    int cur = 0;
    // The result is an index that follows both recs and the letters "HTU": 0 host, 1 terminal, 2
    // user. A new entry must be added to both at the same place, and the branches below adapted.
    int c = hand_menu(w, 2, recs, 16, "HTU", cur);
    close_popup(w);
    if (c < 0) return -1;
    Target t;
    t.dest = r.name;
    std::string value;
    // A host and a terminal share this action; a host's name is first turned into the value to
    // attach by attach_host. Only the user choice changes the action.
    Act a = Act::attach_terminal;
    if (c == 0) {
        if (!one_field(5, 51, 16, 16, stext(StatusText::attach_host, 12), 15, 32, value) || value.empty()) return -1;
        value = attach_host(value);
    } else if (c == 1) {
        if (!one_field(5, 74, 16, 3, stext(StatusText::attach_device, 16), 19, 51, value) || value.empty()) return -1;
    } else {
        value = pick_name(names_of('U', "", local_users), StatusText::a_user);
        if (value.empty()) return -1;
        a = Act::attach_user;
    }
    t.value = value;
    if (app.remote) {
        zel::BkResult br = app.remote->act(a, t);
        if (!br.ok()) report_remote(br);
        return br.ok() ? 0 : -1;
    }
    // No right is checked in this function: printer_key has judged S_ATTACH before it opens the
    // menu, and another caller on this host would have to do the same.
    run_command(command_for(a, t, zel::home_dir()));
    return 0;
}

// The translation table of a printer, chosen from tran/.
void translation_table(const PrinterRow& r) {
    trace("attach_tran");
    std::vector<std::string> names = names_of('l', "", [] { return directory_names("tran", false); });
    // The chooser offers the first 500 names at most.
    if (names.size() > 500) names.resize(500);
    std::string table = pick_name(names, StatusText::translation_table);
    if (table.empty()) return;
    Target t;
    t.dest = r.name;
    t.value = table;
    if (app.remote) {
        zel::BkResult br = app.remote->act(Act::attach_table, t);
        if (!br.ok()) report_remote(br);
        return;
    }
    run_command(command_for(Act::attach_table, t, zel::home_dir()));
}

// A form mounted on a remote host's printer: the form from its list, the
// printer disabled first (after the confirmation), then the mount.
static void remote_mount(const std::string& printer) {
    // The form is chosen before anything happens to the printer, so leaving the chooser changes
    // nothing.
    std::string form = choose_form(printer);
    if (form.empty()) return;
    // Three outcomes: if the user declines, the disable is skipped and the form still mounted; if
    // the user agrees, or confirmations are off, the printer is disabled first; if that disable
    // fails, nothing is mounted.
    if ((!app.confirm || confirm_window(confirm_word(Act::disable), printer) >= 0) && !remote_disable(printer)) return;
    mount_form(printer, form);
}

// The keys that act on a printer, shared by the list and the detail screen.
bool printer_key(int k, const PrinterRow& r) {
    // The result says whether the key belongs to a printer action, not whether the action
    // succeeded: a refused or cancelled one also returns true.
    switch (k) {
    case 'E': case 'e': printer_action(Act::enable, r); return true;
    case 'D': case 'd': printer_action(Act::disable, r); return true;
    case 'C': case 'c': printer_action(Act::accept, r); return true;
    case 'J': case 'j': printer_action(Act::reject, r); return true;
    case 'P': case 'p':
        if (app.remote) display_error(zel::catalog_text(SysMsg::not_offered_remote_host).substr(0, 79));
        else printer_link(r);
        return true;
    case 'L': case 'l': message_log(); return true;
    case 'M': case 'm': {
        if (app.remote) {
            remote_mount(r.name);
            return true;
        }
        // Judged before the form chooser opens, so a user without the right is not led through a
        // choice that cannot be carried out.
        if (zel::authority(zel::S_MOUNT, r.name, app.whoami, app.local_host) != 1) {
            display_error(stext(StatusText::you_not_allowed_do, 79));
            return true;
        }
        std::string form = choose_form(r.name);
        if (form.empty()) return true;
        // Declining skips only the disable; the form is mounted either way.
        if (!app.confirm || confirm_window(confirm_word(Act::disable), r.name) >= 0) {
            Target t;
            t.dest = r.name;
            run_command(command_for(Act::disable, t, zel::home_dir()));
        }
        mount_form(r.name, form);
        return true;
    }
    case 'A': case 'a':
    case 'T': case 't': {
        // Both keys take the same path, and this flag picks the right to check as well as the
        // dialog to open. For a remote host the local right is not consulted.
        bool tran = k == 'T' || k == 't';
        if (!app.remote && zel::authority(tran ? zel::S_TRAN : zel::S_ATTACH, r.name, app.whoami, app.local_host) != 1) {
            display_error(stext(StatusText::you_not_allowed_do, 79));
            return true;
        }
        if (tran) translation_table(r);
        else attach_menu(r);
        return true;
    }
    default: return false;
    }
}

// Reads the cursor's printer afresh and draws it. False means the detail screen must close: the
// cursor is past the table, the configuration is gone, or the remote host was lost.
static bool paint_printer_detail() {
    trace("paint_detail_grid");
    Pager& p = app.ppager;
    if (p.screen_entry >= static_cast<int>(app.prts.size())) return false;
    PrinterRow& r = app.prts[static_cast<std::size_t>(p.screen_entry)];
    AttachFields attach;
    if (app.remote) {
        reread_printers(true);
        // Rereading may have ended in a lost connection, so this is looked at before the row is
        // used again.
        if (app.leave_view) return false;
        zel::BkResult ar = app.remote->attach(r.name, attach);
        // A refused attach record is said; the printer is shown without it.
        if (ar.error == zel::BkError::Refused) {
            report_remote(ar);
        } else if (!ar.ok()) {
            remote_lost(ar);
            return false;
        }
    } else {
        r.classes = classes_of(app.ctab, r.name);
        if (!read_printer_row(r)) return false;
        attach = load_attach(r.name);
    }
    WINDOW* w = app.pdetw;
    werase(w);
    box(w, 0, 0);
    // Each text is cut before the right border: in a window 74 wide, a cell at column 60 gets 13
    // characters, columns 60 to 72. The max keeps a column beyond the window from becoming a huge
    // length when converted to size_t.
    for (const Cell& c : printer_detail_cells(r, attach, app.disp.auto_update))
        put(w, c.row, c.col, c.text.substr(0, static_cast<std::size_t>(std::max(0, getmaxx(w) - 1 - c.col))));
    show_screen(w, 2, 25, "");
    return true;
}

// The printer detail screen of the list's cursor row; returns when left.
void printer_detail() {
    // Each pass takes one key, acts on it and paints the printer again from fresh data. The loop
    // ends on Esc, when the view is to be left, or when the painting reports that the printer
    // cannot be shown.
    trace("printer_detail");
    Pager& p = app.ppager;
    app.bar = StatusText::next_prev_refresh_cmds_auto_help;
    app.in_printer_detail = true;
    bool ok = paint_printer_detail();
    while (ok) {
        int k = screen_key(app.pdetw);
        trace("get_stdin_dp", 2);
        if (k == 27) break;
        bool page_changed = false;
        if (k == '1' || k == zel::kKeyF1 || k == KEY_NPAGE) p.detail_next(&page_changed);
        else if (k == '2' || k == zel::kKeyF2 || k == KEY_PPAGE) p.detail_prev(&page_changed);
        else if (k == '.') app.disp.auto_update = false;
        else if (k == '<' || k == '>') {
            app.disp.auto_update = true;
            app.disp.refresh = k == '<' ? 'n' : 'y';
        } else if (k == '6' || k == '\r' || k == KEY_ENTER || k == zel::kKeyF6) {
            follow(printer_commands_menu(3), true);
        } else if (k == '?') {
            follow(help_menu(5, 2), true);
        } else if (k == '4' || k == zel::kKeyF4) {
            follow(refresh_menu(2, true), true);
        } else if (k == 'X' || k == 'x' || k == 'Y' || k == 'y') {
            // On this host: the printer's remote host, all its printers or
            // that printer alone; the main loop shows its printer list.
            if (!app.remote &&
                x_y_to_remote(app.prts[static_cast<std::size_t>(p.screen_entry)].name, k == 'Y' || k == 'y')) {
                app.leave_view = true;
                break;
            }
        } else if (k != ERR) {
            printer_key(k, app.prts[static_cast<std::size_t>(p.screen_entry)]);
        }
        // Next and previous can carry the cursor onto another page of the list, whose rows may
        // hold only names so far; the whole page is read then.
        if (page_changed && !app.leave_view) reread_printers(false);
        // This is also reached when no key came (ERR), so a wait that runs out refreshes the
        // screen.
        ok = !app.leave_view && paint_printer_detail();
    }
    app.in_printer_detail = false;
    // When the view is being left, the bar and the list are not restored here; the flag above is
    // cleared on both ways out.
    if (app.leave_view) return;
    app.bar = printer_bar();
    // The detail window covered the list, so curses must be told to write all of its lines again.
    // The rows are reread because actions taken in the detail screen may have changed them.
    touchwin(app.prtw);
    reread_printers(false);
    paint_printers();
}

// The chooser of a printer by its description (COMMENTS): F7 looks for a
// text from the line after the cursor on. The chosen name, or empty.
static std::string description_chooser() {
    trace("descript_lookup");
    std::vector<PrinterRow> rows;
    std::vector<std::string> lines;
    // A remote host's descriptions come with its printers' configurations.
    std::vector<RemotePrinter> cfg;
    if (app.remote) {
        // One request fetches the configurations of all the destinations, rather than one for each
        // printer.
        zel::BkResult br = app.remote->configs(app.filter.dest_names, cfg);
        if (!br.ok()) {
            report_remote(br);
            return {};
        }
    }
    for (const auto& n : app.filter.dest_names) {
        PrinterRow r;
        r.name = n;
        std::string acc;
        if (app.remote) {
            // An answer is matched on the first 14 characters of the listed name. A printer
            // without a match still gets a line, with no comment text from a configuration.
            for (const auto& c : cfg)
                if (c.name == n.substr(0, 14)) fill_printer_row(c.config, r);
        } else if (zel::read_shared(zel::home_path("printers/" + n + "/accessories"), acc, 1000) == 0) {
            fill_printer_row(acc, r);
        }
        // Lines and rows grow together, so an index chosen or found in one is valid in the other.
        lines.push_back(description_line(r));
        rows.push_back(r);
    }
    if (lines.empty()) return {};
    WINDOW* w = popup(23, 78, 1, 1);
    if (w == nullptr) return {};
    const int width = 74;
    // The table is one block of fixed records, 74 bytes each: up to 73 characters of text and at
    // least one NUL left from the zero fill. Record 2 starts at byte 148. A longer description
    // line would run into the next record.
    std::vector<char> list(lines.size() * width, '\0');
    for (std::size_t i = 0; i < lines.size(); ++i) std::memcpy(&list[i * width], lines[i].c_str(), lines[i].size());
    std::uint16_t sel = 0;
    std::string chosen;
    for (;;) {
        put(w, 1, 2, stext(StatusText::choose_printer_description, 74), app.bold);
        separator(w, 20);
        footer(w, 21, StatusText::enter_choose_f7_search_esc);
        int r = zel::table_window(w, 2, 17, 2, list.data(), static_cast<int>(lines.size()), width, 74, &sel,
                                  zel::kPickSingle, 0, 0);
        if (r == zel::kPickChosen) {
            if (sel < rows.size()) chosen = rows[sel].name;
            break;
        }
        if (r == 7) {
            std::string text = search_text_dialog("");
            touchwin(w);
            if (text.empty()) continue;
            // The search starts below the cursor and does not wrap: from row 4 it looks at row 5
            // onwards, and after a hit in row 9 the same search goes on from row 10.
            int at = descript_search(lines, sel + 1, text);
            if (at >= 0) {
                sel = static_cast<std::uint16_t>(at);
            } else {
                std::string m = fill_strings(stext(StatusText::no_description_holds_press_key, 74), {text});
                // Padded to 74 so that it covers the whole footer line, which the next pass of the
                // loop draws again.
                m.resize(74, ' ');
                put(w, 21, 1, m, A_REVERSE);
                wrefresh(w);
                // ERR means that no key has come yet, so the message stays until one does.
                while (wait_key(w) == ERR) {
                }
            }
            continue;
        }
        if (r == zel::kPickEsc) break;
    }
    close_popup(w);
    return chosen;
}

// Moves the printer list to a page (at most the last) with the cursor on
// its first row.
void printer_goto(int page) {
    Pager& p = app.ppager;
    // Pages count from 1: page 3 starts at row 2 * kPageRows, and a number past the end is lowered
    // to the last page. The page must be at least 1, as 0 would give a negative start.
    int start = (std::min(page, p.of_pages()) - 1) * kPageRows;
    p.current_entry = start;
    p.paint();
    p.screen_entry = start;
    p.row = 4;
    reread_printers(false);
    paint_printers();
}

// The printer Select menu: 0 when the list shows another choice of
// printers (from its first line), -1 otherwise; a neighbour in `answer`.
int printer_select_menu(Answer& answer) {
    trace("window_21");
    highlight_cmd_line(2);
    std::vector<StatusText> recs = {
        StatusText::select_destination,
        StatusText::select_go_page,
        StatusText::description,
    };
    // The entries, the letters given to hand_menu and the indices tested below must keep the same
    // order: 0 destination, 1 page, 2 description, 3 remote host. The last is offered only while
    // this host is shown.
    if (!app.remote) recs.push_back(StatusText::remote_host);
    WINDOW* w = select_window(static_cast<int>(recs.size()), 22, 14);
    if (w == nullptr) return -1;
    int cur = 0;
    int result = -1;
    for (;;) {
        int c = hand_menu(w, 2, recs, 16, app.remote ? "DGC" : "DGCR", cur);
        if (c == 3) {
            if (!enter_remote("")) continue;
            result = 0;
            break;
        }
        if (c == -1) break;
        // These two results leave for a neighbouring menu: -2 answers with the key '4', -3 with
        // the previous page menu. The result stays -1, as the choice of printers is unchanged.
        if (c == -2 || c == -3) {
            answer = c == -2 ? Answer::of_key('4') : Answer::to(kPageMenuPrev);
            break;
        }
        if (c == 0 || c == 2) {
            std::string d;
            if (c == 2) {
                d = description_chooser();
            } else {
                std::vector<std::string> names{"all"};
                names.insert(names.end(), app.filter.dest_names.begin(), app.filter.dest_names.end());
                d = pick_name(names, StatusText::select_destination);
            }
            if (d.empty()) continue;
            // The word "all" at the head of the list stands for no single printer. The new pager
            // drops the old page, so load_printer_table does not return to a position in the
            // former list.
            app.filter.single_printer = d != "all";
            app.filter.dlist = d;
            app.ppager = Pager{};
            result = 0;
            break;
        }
        int page;
        // The dialog starts from the current page and is repeated while its result is negative; 0
        // goes back to the menu.
        while ((page = goto_page_dialog(app.ppager.top / kPageRows + 1)) < 0) {
        }
        if (page > 0) {
            // The popup is closed before the list is painted at its new page. The result is -1
            // because only the position changed, not the printers shown.
            close_popup(w);
            printer_goto(page);
            draw_bar();
            return -1;
        }
    }
    close_popup(w);
    draw_bar();
    return result;
}

}  // namespace zelstat::ui
