// zelstat: the operators' full-screen monitor of requests. This file owns the
// program frame (start-up, windows, the main loop, the automatic update, the
// message line and the end) and the thin curses views of the request list and
// the request detail screen; the rows and their texts come from zelstatmodel.
//
// The automatic update is a curses time-out: every key wait reads with a
// short wtimeout and ends with "no key" once the interval has passed, so no
// alarm has to interrupt a read that the C library would restart. A fatal
// signal only sets a flag; the key wait sees it within the time-out and the
// program ends through die() with a non-zero status.
#include "gettxt.h"
#include "zelconst.h"
#include "zelcurses.h"
#include "zelprtconf.h"
#include "zelhome.h"
#include "zellog.h"
#include "zeldaemon.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelstatact.h"
#include "zelstatdet.h"
#include "zelstatdlg.h"
#include "zelstatmark.h"
#include "zelstatprt.h"
#include "zelstatlist.h"
#include "zelstatq.h"
#include "zelstatrm.h"
#include "zelstattrace.h"
#include "zelspawn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <cstdint>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using namespace zelstat;

volatile sig_atomic_t g_fatal = 0;

extern "C" void on_fatal(int sig) { g_fatal = sig; }

// A fault leaves no state that curses could safely use: put the terminal's
// normal attributes back with one write and end with a failure status.
extern "C" void on_fault(int) {
    static const char reset[] = "\033[0m\r\n";
    ssize_t n = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)n;
    ::_exit(2);
}

struct App {
    std::string local_host = "Unknown";
    std::string whoami;
    std::string release;
    Filter filter;
    Settings settings;
    Display disp;
    chtype bold = A_BOLD, reverse = A_REVERSE;
    WINDOW* msgw = nullptr;
    WINDOW* barw = nullptr;
    WINDOW* listw = nullptr;
    WINDOW* prtw = nullptr;
    WINDOW* detw = nullptr;
    WINDOW* pdetw = nullptr;
    Scan scan;
    Pager pager;
    Marks marks;
    int mode = 4;  // 4 request list, 5 printer list
    std::vector<PrinterRow> prts;
    Pager ppager;
    ClassTable ctab;
    StatusText bar = StatusText::next_prev_select_refresh_printers;
    bool archive = false;
    bool in_detail = false;  // the request detail screen is shown
    bool in_printer_detail = false;  // the printer detail screen is shown
    bool confirm = true;  // TVXCONFIRM does not begin with n or N
    bool curses_on = false;
    // The remote host shown (none: this host), the host table once built,
    // and what the local view kept while a remote host is shown.
    std::unique_ptr<RemoteHost> remote;
    std::vector<std::string> hosts;
    bool hosts_loaded = false;
    Filter local_filter;
    Marks local_marks;
    bool leave_view = false;  // the host shown changed: the screens go back to the main loop
};

App app;

chtype attr_of(int which) { return which == 1 ? A_BOLD : which == 2 ? A_REVERSE : A_NORMAL; }

// "stty" with the given words on the terminal of standard input, started
// by argument vector and waited for; its output is not wanted.
void run_stty(std::initializer_list<const char*> words) {
    trace("run_stty");
    std::vector<std::string> argv{::access("/bin/stty", X_OK) == 0 ? "/bin/stty" : "/usr/bin/stty"};
    for (const char* w : words) argv.emplace_back(w);
    zel::SpawnOptions o;
    o.stdin_fd = STDIN_FILENO;
    pid_t pid = zel::spawn(argv, zel::current_env(), o);
    if (pid > 0) zel::wait_child(pid);
}

[[noreturn]] void die(int status) {
    trace("die");
    if (app.curses_on) {
        clear();
        refresh();
        endwin();
        run_stty({"tab3"});
    }
    std::fflush(stdout);
    std::exit(status);
}

// Writes a text at a position of a window, cut at the window's right edge:
// a text never wraps into the next row.
void put(WINDOW* w, int y, int x, const std::string& text, chtype attr = A_NORMAL) {
    int width = getmaxx(w) - x;
    if (width <= 0 || y >= getmaxy(w)) return;
    if (attr != A_NORMAL) wattron(w, attr);
    mvwaddnstr(w, y, x, text.c_str(), std::min<int>(width, static_cast<int>(text.size())));
    if (attr != A_NORMAL) wattroff(w, attr);
}

void fatal_check() {
    if (g_fatal != 0) die(2);
}

// One key from `w`; ERR when the automatic update's interval has passed.
int wait_key(WINDOW* w) {
    trace("wait_key", 2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(app.disp.interval);
    wtimeout(w, 250);
    for (;;) {
        fatal_check();
        int k = zel::wgetchf(w);
        if (k != ERR && k != KEY_RESIZE) {
            wtimeout(w, -1);
            return k;
        }
        if (app.disp.auto_update && std::chrono::steady_clock::now() >= deadline) {
            wtimeout(w, -1);
            return ERR;
        }
    }
}

void draw_bar() {
    trace("draw_bar", 2);
    werase(app.barw);
    put(app.barw, 0, 0, stext(app.bar, 79), app.reverse);
    wnoutrefresh(app.barw);
}

void message(const std::string& text) {
    werase(app.msgw);
    put(app.msgw, 0, 0, text);
    wnoutrefresh(app.msgw);
}

// Shows a text on the message line until a key is pressed.
void display_error(const std::string& text) {
    trace("display_error");
    message(text);
    doupdate();
    wait_key(app.msgw);
    message("");
    doupdate();
}

// ---- remote hosts

void report_remote(const zel::BkResult& r);

// The request list's command bar: Esc leaves the monitor here and goes
// back to this host from a remote one.
StatusText list_bar() {
    if (app.remote)
        return app.archive ? StatusText::next_prev_select_refresh_printers_cmds_remote
                           : StatusText::next_prev_select_refresh_printers_remote;
    return app.archive ? StatusText::next_prev_select_refresh_printers_cmds
                       : StatusText::next_prev_select_refresh_printers;
}

// The printer list's command bar.
StatusText printer_bar() {
    return app.remote ? StatusText::next_prev_select_refresh_requests_remote
                      : StatusText::next_prev_select_refresh_requests;
}

// The names a chooser offers: the remote host's list `command` (with
// `item`) while a remote host is shown, else `local`. A failed fetch is
// shown and offers nothing.
std::vector<std::string> names_of(char command, const std::string& item, std::vector<std::string> (*local)()) {
    if (!app.remote) return local();
    std::vector<std::string> out;
    zel::BkResult r = app.remote->names(command, item, out);
    if (!r.ok()) report_remote(r);
    return out;
}

// A failure of a remote fetch or action, shown (and logged where the system
// logs it): a refused right, a queue the host cannot read, or the
// connection's own failure text.
void report_remote(const zel::BkResult& r) {
    trace("report_remote");
    const std::string host = app.remote ? app.remote->host() : std::string();
    if (r.error == zel::BkError::Refused) {
        display_error(stext(StatusText::you_not_allowed_do, 79));
        return;
    }
    if (r.error == zel::BkError::NoQueue) {
        display_error(fill_strings(stext(StatusText::remote_queue_unreadable), {host}).substr(0, 79));
        return;
    }
    std::string text = zel::bk_error_text(r, host);
    // Failures of the connect itself are shown only; the others also go to the log.
    if (r.error != zel::BkError::ConnectFailed && r.error != zel::BkError::ConnectTimedOut &&
        r.error != zel::BkError::AddressInUse)
        zel::log_lpd_error(text);
    display_error(text.substr(0, 79));
}

// Back to this host: its destinations, filter and marks as they were when
// the remote host was entered; the screens return to the main loop, which
// reads the local queue and re-applies the marks.
void back_to_local() {
    trace("reset_local_host");
    if (!app.remote) return;
    app.remote.reset();
    app.filter = app.local_filter;
    app.marks = app.local_marks;
    app.mode = 4;
    app.pager = Pager{};
    app.leave_view = true;
}

// A remote fetch failed: its message, then back to this host.
void remote_lost(const zel::BkResult& r) {
    report_remote(r);
    back_to_local();
}

std::string pick_name(const std::vector<std::string>& names, StatusText title);

// Shows a remote host: the given one, or one chosen from the host table
// (security/rmhosts and the hosts of this host's remote printers). With
// `printer` the view shows that remote printer alone. False when no host
// is shown (the local view is as it was).
bool enter_remote(const std::string& given, const std::string& printer = "") {
    trace("remote_window");
    if (!app.hosts_loaded) {
        const Filter& local = app.remote ? app.local_filter : app.filter;
        app.hosts = host_table(read_rmhosts(zel::home_path("security/rmhosts")), local.dest_names);
        app.hosts_loaded = true;
    }
    if (app.hosts.empty() && given.empty()) {
        display_error(stext(StatusText::no_remote_hosts, 79));
        return false;
    }
    std::string host = given.empty() ? pick_name(app.hosts, StatusText::remote_host) : given;
    if (host.empty()) return false;
    auto rh = std::make_unique<RemoteHost>(host, app.local_host, app.whoami, 300);
    zel::BkResult r = rh->load_printers();
    if (!r.ok()) {
        if (r.error == zel::BkError::NoQueue) {
            // The host shows this user no printer.
            display_error(zel::catalog_text(SysMsg::no_printers_show).substr(0, 79));
            return false;
        }
        std::swap(app.remote, rh);
        report_remote(r);
        std::swap(app.remote, rh);
        return false;
    }
    if (!app.remote) {
        app.local_filter = app.filter;
        app.local_marks = app.marks;
    }
    app.remote = std::move(rh);
    Filter f;
    f.dest_names = app.remote->printers();
    if (!printer.empty()) {
        f.single_printer = true;
        f.dlist = printer;
    }
    app.filter = f;
    app.marks = Marks{};
    app.pager = Pager{};
    app.ppager = Pager{};
    return true;
}

// The remote host behind a local printer of the product mode, all its
// printers, or with `single` the printer's remote printer alone (the user
// must hold S_REMOTE for the local printer).
bool x_y_to_remote(const std::string& printer, bool single) {
    trace("x_y_to_remote");
    std::string host, rp;
    bool readable = false;
    if (remote_device(printer, host, rp, readable) != 0) {
        if (readable) display_error(fill_strings(stext(StatusText::not_remote_printer), {printer}).substr(0, 79));
        return false;
    }
    if (single && zel::authority(zel::S_REMOTE, printer, app.whoami, host) != 1) {
        display_error(stext(StatusText::you_not_allowed_do, 79));
        return false;
    }
    return enter_remote(host, single ? rp : "");
}

// Re-reads rows from the remote host; false (and back to this host) when
// the host is lost.
bool remote_reread(std::vector<Row*> rows) {
    zel::BkResult r = app.remote->reread(std::move(rows), app.settings);
    if (r.ok()) return true;
    remote_lost(r);
    return false;
}

// ---- request list view

void paint_list() {
    trace("paint_list");
    WINDOW* w = app.listw;
    Pager& p = app.pager;
    HeaderState h;
    h.filter = &app.filter;
    h.release = app.release;
    h.sched_up = app.remote ? app.remote->sched_up() : zel::isitup() == 1;
    if (app.remote) h.remote_host = app.remote->host();
    h.auto_update = app.disp.auto_update;
    h.refresh = app.disp.refresh;
    h.current_page = p.current_entry / kPageRows + 1;
    h.of_pages = p.of_pages();
    auto head = header_lines(h);
    werase(w);
    put(w, 0, 0, head[0]);
    put(w, 0, 31, head[0].substr(31, 18), app.bold);
    put(w, 1, 0, head[1]);
    put(w, 2, 0, head[2]);
    static const int spans[][2] = {{1, 4}, {6, 13}, {15, 22}, {24, 31}, {33, 40}, {42, 42}, {44, 48},
                                   {50, 54}, {56, 66}, {68, 72}, {74, 79}};
    for (const auto& s : spans) mvwhline(w, 3, s[0], ACS_HLINE, s[1] - s[0] + 1);
    auto shown = p.paint();
    for (int i : shown) {
        Row& r = app.scan.rows[i];
        ListLine l = format_row(r, app.remote ? app.remote->host() : app.local_host, app.archive);
        int y = 4 + (i - p.top);
        bool cur = i == p.screen_entry;
        if (cur) put(w, y, 0, std::string(kListWidth, ' '), app.bold);
        put(w, y, 0, l.text, cur ? app.bold : A_NORMAL);
        if (l.marked) {
            put(w, y, 0, "*", app.reverse);
            put(w, y, 1, l.text.substr(1, 4), app.reverse);
        }
    }
    wmove(w, p.row, 1);
    wnoutrefresh(w);
    draw_bar();
    message(app.scan.rows.empty() ? stext(StatusText::no_requests_show, 79) : "");
    wmove(w, p.row, 1);
    wnoutrefresh(w);
    doupdate();
}

// Re-reads the rows of the page that starts at current_entry and paints it.
void update_page() {
    trace("update_page");
    int start = app.pager.current_entry;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            page.push_back(&app.scan.rows[i]);
        if (!remote_reread(page)) return;
    } else {
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            reread_row(app.scan.rows[i], app.settings);
    }
    paint_list();
}

void refresh_page(bool only_cursor = false) {
    trace("refresh_page");
    Pager& p = app.pager;
    int start = p.top;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            if (!only_cursor || i == p.screen_entry) page.push_back(&app.scan.rows[i]);
        if (!remote_reread(page)) return;
        if (!only_cursor) {
            // A refresh of the page also asks whether the host's scheduler runs.
            zel::BkResult r = app.remote->load_sched_state();
            if (!r.ok()) return remote_lost(r);
        }
    } else {
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            if (!only_cursor || i == p.screen_entry) reread_row(app.scan.rows[i], app.settings);
    }
    p.current_entry = start;
    paint_list();
}

int scan_queue() {
    trace("scan_queue");
    if (app.remote) {
        zel::BkResult rr = app.remote->fetch_queue(app.filter, app.settings, app.scan.rows);
        if (rr.ok()) {
            app.pager.num_entries = static_cast<int>(app.scan.rows.size());
            return app.scan.rows.empty() ? -1 : 0;
        }
        remote_lost(rr);
    }
    int r = read_dir(app.filter, app.settings, app.scan);
    if (r == -2) {
        int err = errno;
        std::string dir = zel::home_path("queues");
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, err, 'n', "", "");
        display_error(zel::fill_text(zel::catalog_text(SysMsg::queue_directory_cannot_read), dir, err).substr(0, 79));
        die(1);
    }
    app.pager.num_entries = static_cast<int>(app.scan.rows.size());
    return r;
}

// The update tick with a full re-scan, keeping the page and the cursor.
void auto_rescan() {
    trace("auto_rescan");
    Pager& p = app.pager;
    int start = p.top, cursor = p.screen_entry;
    scan_queue();
    if (app.marks.count() > 0) app.marks.reset(app.scan.rows);
    int n = p.num_entries;
    if (n == 0) {
        p = Pager{};
    } else if (start >= n) {
        start = (n - 1) / kPageRows * kPageRows;
        cursor = n - 1;
    } else if (cursor >= n) {
        cursor = n - 1;
    }
    p.current_entry = start;
    p.screen_entry = cursor;
    p.row = 4 + cursor - start;
    paint_list();
}

// ---- request detail view

// Paints the request of row `index`; false when it cannot be shown.
bool paint_detail(int index) {
    trace("paint_detail");
    Row& r = app.scan.rows[index];
    PrinterLine pl;
    if (app.remote) {
        if (!remote_reread({&r}) || r.status == stext(StatusText::gone, 4)) return false;
        std::vector<RemotePrinter> cfg;
        zel::BkResult cr = app.remote->configs({r.dest}, cfg);
        if (!cr.ok() && cr.error != zel::BkError::Refused) {
            remote_lost(cr);
            return false;
        }
        // A refused printer leaves the printer line empty; the request is still shown.
        if (cr.ok() && !cfg.empty()) pl = printer_line_of(r.dest, cfg[0].config, cfg[0].attention == '1');
    } else {
        if (!fill_row_from_file(r, app.filter, app.settings)) return false;
        pl = load_printer(r.dest);
    }
    DetailContext ctx{app.remote ? app.remote->host() : app.local_host, app.disp.auto_update};
    WINDOW* w = app.detw;
    werase(w);
    box(w, 0, 0);
    mvwhline(w, 18, 2, ACS_HLINE, 13);
    mvwhline(w, 18, 17, ACS_HLINE, 5);
    mvwhline(w, 18, 24, ACS_HLINE, 26);
    mvwhline(w, 18, 52, ACS_HLINE, 3);
    mvwhline(w, 18, 57, ACS_HLINE, 3);
    mvwhline(w, 18, 62, ACS_HLINE, 10);
    for (const Cell& c : detail_cells(r, pl, ctx)) put(w, c.row, c.col, c.text.substr(0, getmaxx(w) - 1 - c.col));
    wmove(w, 2, 37);
    wnoutrefresh(w);
    draw_bar();
    message("");
    wmove(w, 2, 37);
    wnoutrefresh(w);
    doupdate();
    return true;
}

// Re-reads the rows of the list's page without painting it (the detail
// screen moved the list to another page).
void reread_page_unshown() {
    trace("reread_page_unshown");
    const Pager& p = app.pager;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.scan.rows.size()); ++i)
            page.push_back(&app.scan.rows[i]);
        remote_reread(page);
        return;
    }
    for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.scan.rows.size()); ++i)
        reread_row(app.scan.rows[i], app.settings);
}

bool request_key(int k, Row& row, bool detail);
Answer commands_menu(int bar_item);
Answer refresh_menu(int bar_item, bool printers);
void follow(Answer a, bool printers);
std::string pick_name(const std::vector<std::string>& names, StatusText title);
void archive_for_row(Row& row, bool detail);
Answer help_menu(int bar_item, int variant);

// The detail screen of the row under the cursor; returns when left. Its
// paging moves the list's page and cursor along, so that the list shows the
// request shown last, on its page, when the screen is left.
void detail_screen() {
    trace("detail_screen");
    Pager& p = app.pager;
    app.bar = app.archive ? StatusText::next_prev_refresh_cmds_archive : StatusText::next_prev_refresh_cmds_auto;
    app.in_detail = true;
    bool ok = paint_detail(p.screen_entry);
    while (ok) {
        int k = wait_key(app.detw);
        trace("detail_keys", 2);
        if (k == 27) break;
        bool page_changed = false;
        if (k == '1' || k == zel::kKeyF1 || k == KEY_NPAGE) {
            p.detail_next(&page_changed);
        } else if (k == '2' || k == zel::kKeyF2 || k == KEY_PPAGE) {
            p.detail_prev(&page_changed);
        } else if (k == '.') {
            app.disp.auto_update = false;
        } else if (k == '<' || k == '>') {
            app.disp.auto_update = true;
            app.disp.refresh = k == '<' ? 'n' : 'y';
        } else if (k == '6' || k == '\r' || k == KEY_ENTER || k == zel::kKeyF6) {
            follow(commands_menu(3), false);
        } else if (k == '4' || k == zel::kKeyF4) {
            follow(refresh_menu(2, false), false);
        } else if (k == '?') {
            follow(help_menu(5, 2), false);
        } else if ((k == 'X' || k == 'x' || k == 'Y' || k == 'y') && !app.remote && p.num_entries > 0) {
            // The remote host behind the request's destination: the main
            // loop shows its queue.
            if (x_y_to_remote(app.scan.rows[static_cast<std::size_t>(p.screen_entry)].dest, k == 'Y' || k == 'y')) {
                app.leave_view = true;
                break;
            }
        } else if ((k == '8' || k == zel::kKeyF8) && app.archive && p.num_entries > 0) {
            archive_for_row(app.scan.rows[static_cast<std::size_t>(p.screen_entry)], true);
        } else if (k != ERR && p.num_entries > 0) {
            request_key(k, app.scan.rows[static_cast<std::size_t>(p.screen_entry)], true);
        }
        if (page_changed && !app.leave_view) reread_page_unshown();
        ok = !app.leave_view && paint_detail(p.screen_entry);
    }
    app.in_detail = false;
    if (app.leave_view) return;
    app.bar = list_bar();
    p.current_entry = p.top;
    touchwin(app.listw);
    update_page();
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

// ---- pop-up windows and dialogs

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
    return w;
}

// Closes a pop-up and has the screen below it drawn again.
void close_popup(WINDOW* w) {
    delwin(w);
    for (WINDOW* under : {app.listw, app.in_detail ? app.detw : nullptr, app.msgw, app.barw}) {
        if (under == nullptr) continue;
        touchwin(under);
        wnoutrefresh(under);
    }
    doupdate();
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
    WINDOW* w = popup(5, 59, 8, 11);
    if (w == nullptr) return -1;
    Confirm c;
    c.cancel = word == "cancel";
    std::string q = fill_strings(stext(c.cancel ? StatusText::do_you_want_y_n_k : StatusText::do_you_want_y_n), {word, item}).substr(0, 47);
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

struct Current {
    Row* row = nullptr;
    Target target;
};

// The request the keys act on: its id, destination, owner and host.
Current current_of(Row& r) {
    Current c;
    c.row = &r;
    c.target.rid = r.rid;
    c.target.dest = r.dest;
    c.target.owner = r.owner;
    std::string::size_type bang = r.host.find('!');
    c.target.host = bang == std::string::npos ? app.local_host : r.host.substr(0, bang);
    return c;
}

bool may(int slot, const Target& t) {
    return zel::authority(slot, t.dest, t.owner, t.host) == 1;
}

// Runs an action on the current request with its right; a refusal shows
// you_not_allowed_do and runs nothing.
void act(Act a, Current& c, const std::string& value = "", const std::string& value2 = "") {
    trace("act");
    if (app.leave_view) return;  // the remote request's host is gone: nothing runs here
    c.target.value = value;
    c.target.value2 = value2;
    if (app.remote) {
        // The remote server tests the right; a lost host shows its message
        // and the screen goes back to this host at its next re-read.
        zel::BkResult r = app.remote->act(a, c.target);
        if (!r.ok()) report_remote(r);
        return;
    }
    if (!perform(a, c.target, zel::home_dir(), may, run_command)) display_error(stext(StatusText::you_not_allowed_do, 79));
}

bool allowed(Act a, const Current& c) {
    if (app.remote) return true;  // the remote server decides
    int slot = right_of(a);
    if (slot < 0 || may(slot, c.target)) return true;
    display_error(stext(StatusText::you_not_allowed_do, 79));
    return false;
}

// The action after its confirmation window (when confirmations are on).
void confirmed(Act a, Current& c) {
    if (!allowed(a, c)) return;
    c.target.cancel_k = false;
    if (app.confirm && !confirm_word(a).empty()) {
        int r = confirm_window(confirm_word(a), c.target.rid);
        if (r < 0) return;
        c.target.cancel_k = r == 1;
    }
    act(a, c);
}

// The request may be changed; else request_being_printed_change_refused,
// logged and shown.
bool active_check(const Current& c) {
    if (may_change(*c.row)) return true;
    zel::error_msg(SysMsg::request_being_printed_change_refused, c.target.rid, 0, 'n', "", "");
    display_error(zel::fill_text(zel::catalog_text(SysMsg::request_being_printed_change_refused), c.target.rid, 0).substr(0, 79));
    return false;
}

// One-value dialogs: 0 done or nothing to do, -1 invalid (asked again by
// the caller), -2 no window.
int copies_dialog(Current& c) {
    std::string v = zero_suppress(c.row->copies_requested.empty() ? "1" : c.row->copies_requested);
    if (!one_field(5, 36, 8, 21, fill_strings(stext(StatusText::copies_of_request, 25), {c.target.rid}), 29, 3, v))
        return -2;
    Verdict d = check_copies(v);
    if (d.message) {
        display_error(stext(*d.message, 79));
        return -1;
    }
    if (d.run) act(Act::copies, c, d.value);
    return 0;
}

int restart_dialog(Current& c) {
    long printed = std::strtol(c.row->pages_printed.c_str(), nullptr, 10);
    long total = std::strtol(c.row->pages_spooled.c_str(), nullptr, 10);
    std::string v = std::to_string(first_unprinted_page(printed, total));
    if (!one_field(5, 53, 8, 11, fill_strings(stext(StatusText::restart_page, 47), {c.target.rid}), 43, 7, v)) return -2;
    if (v.empty()) return 0;
    Verdict d = check_restart(v, total);
    if (d.message) {
        display_error(stext(*d.message, 79));
        return -1;
    }
    act(Act::restart, c, d.value);
    return 0;
}

int priority_dialog(Current& c) {
    std::string v = c.row->priority;
    if (!one_field(5, 38, 8, 19, fill_strings(stext(StatusText::priority_of_request, 47), {c.target.rid}), 31, 2, v))
        return -1;
    Verdict d = check_priority(v);
    if (d.message) display_error(stext(*d.message, 79));
    else if (d.run) act(Act::priority, c, d.value);
    return 0;
}

int title_dialog(Current& c) {
    std::string prompt = fill_strings(stext(StatusText::title_of_request, 42), {c.target.rid});
    std::string v;
    if (!one_field(5, 52, 8, 15, prompt, 3 + static_cast<int>(prompt.size()), 20, v)) return -1;
    Verdict d = check_title(v);
    if (d.run) act(Act::title, c, d.value);
    return 0;
}

// The print time dialog: Tab and back-tab choose a number, '+', '=' and '-'
// change it, Enter sets the time when it was changed, '3' or F3 removes
// the timed start, Esc leaves.
int print_time_dialog(Current& c) {
    trace("print_time_dialog");
    WINDOW* w = popup(5, 49, 8, 14);
    if (w == nullptr) return -1;
    PrintTime t = PrintTime::from(c.row->timed_start, std::time(nullptr));
    put(w, 1, 3, stext(StatusText::print_time_tab, 27), app.bold);
    separator(w, 2);
    footer(w, 3, StatusText::enter_set_no_print_time);
    static const int cols[] = {32, 35, 38, 41, 44};
    int done = 0;  // 1 set, 2 off
    for (;;) {
        put(w, 1, 31, t.text());
        wmove(w, 1, cols[t.field]);
        wrefresh(w);
        int k = wait_key(w);
        if (k == 27) break;
        if (k == '\t') t.next();
        else if (k == KEY_BTAB) t.prev();
        else if (k == '+' || k == '=') t.raise();
        else if (k == '-') t.lower();
        else if (k == '3' || k == zel::kKeyF3) {
            done = 2;
            break;
        } else if (enter_key(k)) {
            done = t.changed ? 1 : 0;
            break;
        }
    }
    close_popup(w);
    if (done == 1) act(Act::print_time, c, t.when());
    else if (done == 2) act(Act::print_time_off, c);
    return 0;
}

// The regular files of a directory of the home tree whose names do not end
// in ".ext", sorted, at most 500.
std::vector<std::string> ffe_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(zel::home_path("ffe"), ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.' || n.size() > 14 || !e.is_regular_file(ec)) continue;
        if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".ext") == 0) continue;
        if (out.size() < 500) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A chooser with a first entry of its own before the sorted names: the
// chosen name, or empty when left.
std::string choose(const std::string& first, std::vector<std::string> names, StatusText title) {
    names.insert(names.begin(), first);
    return pick_name(names, title);
}

// The form chooser of a request: 0 done, -1 left, -2 a typed name was empty
// (the caller offers the chooser again).
int form_chooser(Current& c) {
    trace("get_forms");
    std::string f = choose("Form Name", names_of('F', " ", [] { return directory_names("forms", true); }), StatusText::command_change_form);
    if (f.empty()) return -1;
    if (f == "Form Name") {
        WINDOW* w = popup(6, 53, 8, 15);
        if (w == nullptr) return -1;
        put(w, 1, 1, stext(StatusText::type_name_form, 51), app.bold);
        put(w, 2, 1, fill_strings(stext(StatusText::for_subject, 34), {c.target.rid}));
        separator(w, 3);
        footer(w, 4, StatusText::esc_cancel_enter_ok);
        std::string typed;
        int r = getstring(w, 2, 36, 14, typed);
        close_popup(w);
        if (r == 0) return -1;
        if (typed.empty()) return -2;
        f = typed;
    }
    act(Act::change_form, c, f);
    return 0;
}

// The message log in the pager, on the terminal.
void message_log() {
    trace("display_msg_log");
    const char* pager = nullptr;
    for (const char* p : {"/usr/bin/less", "/bin/less"})
        if (::access(p, X_OK) == 0) pager = p;
    if (pager == nullptr) return;
    if (app.remote) {
        // The remote host's log in a temporary file of the home tree, paged
        // and removed.
        std::string text;
        zel::BkResult r = app.remote->log(text);
        if (!r.ok()) {
            report_remote(r);
            return;
        }
        std::string path = zel::home_path("tmp/XXXXXX");
        int fd = ::mkstemp(path.data());
        if (fd < 0) {
            // The monitor runs with its user's own ids, and an ordinary user
            // may not write in the home tree's tmp: the file (mode 0600, the
            // user's own, read by the pager the user runs) goes to /tmp.
            path = "/tmp/zelstatXXXXXX";
            fd = ::mkstemp(path.data());
        }
        if (fd < 0) return;
        bool written = true;
        for (std::size_t at = 0; at < text.size() && written;) {
            ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) at += static_cast<std::size_t>(n);
        }
        written = ::close(fd) == 0 && written;
        if (written) {
            clear();
            refresh();
            endwin();
            Command c;
            c.argv = {pager, "+G", path};
            c.terminal = true;
            run_command(c);
            refresh();
        }
        ::unlink(path.c_str());
        return;
    }
    clear();
    refresh();
    endwin();
    Command c;
    c.argv = {pager, "+G", zel::home_path("messages/messages")};
    c.terminal = true;
    run_command(c);
    refresh();
}

// The reprint range dialog: from-page, to-page ("END" the last) and the
// destination (chosen, not typed); Tab moves on, Enter checks and runs,
// Esc leaves. 0 done or left, -2 no window.
int range_dialog(Current& c) {
    trace("window_7a");
    WINDOW* w = popup(12, 41, 6, 14);
    if (w == nullptr) return -2;
    long printed = std::strtol(c.row->pages_printed.c_str(), nullptr, 10);
    long total = std::strtol(c.row->pages_spooled.c_str(), nullptr, 10);
    std::string from = std::to_string(first_unprinted_page(printed, total)), to = "END", dest = c.target.dest;
    int field = 0;
    for (;;) {
        touchwin(w);
        put(w, 1, 2, fill_strings(stext(StatusText::reprint_pages, 47), {c.target.rid}).substr(0, 37), app.bold);
        put(w, 3, 2, stext(StatusText::first_page, 18));
        put(w, 5, 2, stext(StatusText::last_page_end, 18));
        put(w, 7, 2, stext(StatusText::reprint_destination, 18));
        std::string d = dest;
        d.resize(14, ' ');
        put(w, 7, 21, d);
        separator(w, 9);
        footer(w, 10, StatusText::tab_next_field_enter_print);
        if (field == 2) {
            wrefresh(w);
            std::string chosen = pick_name(app.filter.dest_names, StatusText::reprint_destination);
            if (!chosen.empty()) dest = chosen;
            field = 0;
            continue;
        }
        std::string shown = field == 0 ? to : from;
        shown.resize(7, ' ');
        put(w, field == 0 ? 5 : 3, 21, shown);
        std::string& v = field == 0 ? from : to;
        int r = getstring(w, field == 0 ? 3 : 5, 21, 7, v);
        if (r == 0) break;
        if (r == 2) {
            ++field;
            continue;
        }
        Range range = check_range(from, to, total);
        if (range.message) {
            display_error(stext(*range.message, 79));
            field = 0;
            continue;
        }
        act(Act::range, c, std::to_string(range.from) + "-" + std::to_string(range.to), dest);
        break;
    }
    close_popup(w);
    return 0;
}

// The option editor: the request's option text edited and sent to zellp as
// a comma list that replaces the request's options (zellp tests each
// option's right itself). The editor's answer, or -1.
int option_editor(Current& c) {
    trace("modify_options");
    WINDOW* w = popup(5, 71, 7, 5);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::option_editor_title, 69), app.bold);
    separator(w, 2);
    char text[61] = {};
    std::snprintf(text, sizeof text, "%s", c.row->options.c_str());
    int insert = 0, cont = 0, r;
    footer(w, 3, StatusText::enter_send_esc_cancel_ins);
    while ((r = zel::padedit(w, text, sizeof text, 50, 1, 18, &insert, &cont)) == 1)
        footer(w, 3, insert ? StatusText::enter_send_esc_cancel_inserting : StatusText::enter_send_esc_cancel_ins);
    close_popup(w);
    if (r != 0) return r;
    std::string list;
    if (!option_list(text, list)) return -1;
    act(Act::edit_options, c, list);
    return 0;
}

// The viewer on the request's data, on the terminal.
void view_request(Current& c) {
    trace("view_it");
    if (c.row->data_type.rfind("graphics", 0) == 0) {
        display_error(stext(StatusText::graphics_data_cannot_viewed_here, 79));
        return;
    }
    clear();
    refresh();
    endwin();
    run_stty({"tab3"});
    act(Act::view, c);
    run_stty({"tab1", "ofill"});
    refresh();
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

// A form chosen from forms/, or typed when the first entry is taken; empty
// when left.
std::string choose_form(const std::string& subject) {
    for (;;) {
        std::string f = choose("Form Name", names_of('F', " ", [] { return directory_names("forms", true); }), StatusText::command_change_form);
        if (f != "Form Name") return f;
        WINDOW* w = popup(6, 53, 8, 15);
        if (w == nullptr) return {};
        put(w, 1, 1, stext(StatusText::type_name_form, 51), app.bold);
        put(w, 2, 1, fill_strings(stext(StatusText::for_subject, 34), {subject}));
        separator(w, 3);
        footer(w, 4, StatusText::esc_cancel_enter_ok);
        std::string typed;
        int r = getstring(w, 2, 36, 14, typed);
        close_popup(w);
        if (r == 0) return {};
        if (!typed.empty()) return typed;
    }
}

// Mounts a form on a printer: a form already waiting for the printer is
// said first (n keeps it and mounts nothing). 0 done, -1 not done.
int mount_form(const std::string& printer, const std::string& form) {
    trace("mount_form");
    if (app.remote) {
        // The remote host says which form is pending; its server mounts.
        std::string pending;
        zel::BkResult br = app.remote->pending_form(printer, form, pending);
        if (br.ok() && !pending.empty()) {
            message(fill_strings(stext(StatusText::form_waiting_mounted_go_y, 79), {pending}));
            doupdate();
            int k = wait_key(app.msgw);
            message("");
            doupdate();
            if (k == 'n' || k == 'N') {
                app.remote->close();
                return -1;
            }
        }
        Target t;
        t.dest = printer;
        t.value = form;
        if (br.ok()) br = app.remote->act(Act::mount, t);
        if (!br.ok()) report_remote(br);
        return br.ok() ? 0 : br.error == zel::BkError::Refused ? -2 : -1;
    }
    PrinterRow r;
    r.name = printer;
    read_printer_row(r);
    std::string pending = r.pendform.rfind("xxxx", 0) == 0 ? std::string() : r.pendform;
    if (!pending.empty()) {
        message(fill_strings(stext(StatusText::form_waiting_mounted_go_y, 79), {pending}));
        doupdate();
        int k = wait_key(app.msgw);
        message("");
        doupdate();
        if (k == 'n' || k == 'N') return -1;
    }
    Target t;
    t.dest = printer;
    t.value = form;
    t.value2 = pending.empty() ? "" : "-u";
    run_command(command_for(Act::mount, t, zel::home_dir()));
    return 0;
}

// The form mount window of a request: its form on its destination, which
// must be a printer; the printer may be disabled first.
void request_mount(Current& c) {
    trace("window_18");
    const std::string& dest = c.row->dest;
    if (app.remote) {
        // The remote server checks the rights; its printer is disabled first when asked.
        if (!ask_yes(fill_strings(stext(StatusText::mount_form_y_n, 55), {c.row->form, dest}))) return;
        if (ask_yes(fill_strings(stext(StatusText::disable_first_y_n, 55), {dest}))) {
            Target t;
            t.dest = dest;
            zel::BkResult br = app.remote->act(Act::disable, t);
            if (!br.ok()) {
                report_remote(br);
                return;
            }
        }
        mount_form(dest, c.row->form);
        return;
    }
    if (!zel::valid_printer_name(dest) || ::access(zel::home_path("classes/" + dest).c_str(), F_OK) == 0) {
        zel::error_msg(SysMsg::destination_class_mount_form_one, dest, 0, 'n', "", "");
        display_error(zel::fill_text(zel::catalog_text(SysMsg::destination_class_mount_form_one), dest, 0).substr(0, 79));
        return;
    }
    if (!ask_yes(fill_strings(stext(StatusText::mount_form_y_n, 55), {c.row->form, dest}))) return;
    if (zel::authority(zel::S_ENAB_DISAB, dest, app.whoami, app.local_host) == 1 &&
        ask_yes(fill_strings(stext(StatusText::disable_first_y_n, 55), {dest}))) {
        Target t;
        t.dest = dest;
        run_command(command_for(Act::disable, t, zel::home_dir()));
    }
    mount_form(dest, c.row->form);
}

// Re-reads the row the keys act on; false when the remote host was lost.
bool reread_one(Row& row) {
    if (!app.remote) {
        reread_row(row, app.settings);
        return true;
    }
    return remote_reread({&row});
}

// The keys that act on one request, shared by the list and the detail
// screen: true when the key was one of them (the caller re-reads and
// repaints afterwards).

bool request_key(int k, Row& row, bool detail) {
    trace("request_key", 2);
    Current c = current_of(row);
    switch (k) {
    case 'A': case 'a': if (allowed(Act::no_banner, c)) act(Act::no_banner, c); return true;
    case 'B': case 'b': if (allowed(Act::banner, c)) act(Act::banner, c); return true;
    case 'H': case 'h': if (allowed(Act::hold, c)) act(Act::hold, c); return true;
    case 'R': case 'r': if (allowed(Act::resume, c)) act(Act::resume, c); return true;
    case 'K': case 'k': if (allowed(Act::no_purge, c)) act(Act::no_purge, c); return true;
    case 'C': case 'c':
        if (!allowed(Act::cancel, c)) return true;
        if (!reread_one(row)) return true;
        if (row.status != stext(StatusText::cancelled, 5)) confirmed(Act::cancel, c);
        return true;
    case 'S': case 's':
        if (!allowed(Act::suspend, c)) return true;
        if (!reread_one(row)) return true;
        if (row.status != stext(StatusText::susp, 5)) confirmed(Act::suspend, c);
        return true;
    case 'P': case 'p': {
        if (!allowed(Act::purge, c)) return true;
        if (!reread_one(row)) return true;
        std::string yes = stext(StatusText::yes);
        if (row.purge == 0 || yes.empty() || row.purge != yes[0]) confirmed(Act::purge, c);
        return true;
    }
    case 'E': case 'e':
        if (allowed(Act::priority, c)) priority_dialog(c);
        return true;
    case 'Q': case 'q':
        if (allowed(Act::title, c)) title_dialog(c);
        return true;
    case 'N': case 'n':
        if (!allowed(Act::copies, c)) return true;
        if (!reread_one(row)) return true;
        if (detail && !active_check(c)) return true;
        while (copies_dialog(c) == -1) {
        }
        return true;
    case 'O': case 'o':
        if (!allowed(Act::restart, c)) return true;
        if (!reread_one(row)) return true;
        if (!active_check(c)) return true;
        while (restart_dialog(c) == -1) {
        }
        return true;
    case 'D': case 'd': {
        if (!allowed(Act::change_dest, c)) return true;
        if (!reread_one(row)) return true;
        if (!active_check(c)) return true;
        std::string d = pick_name(app.filter.dest_names, StatusText::command_change_destination);
        if (!d.empty()) act(Act::change_dest, c, d);
        return true;
    }
    case 'F': case 'f':
        if (allowed(Act::change_form, c))
            while (form_chooser(c) == -2) {
            }
        return true;
    case 'J': case 'j': {
        if (!allowed(Act::change_prt_cntl, c)) return true;
        std::string pc = choose("default", names_of('J', c.target.dest, [] { return directory_names("prtcntl", true); }),
                                StatusText::command_printer_control);
        if (!pc.empty()) act(Act::change_prt_cntl, c, pc);
        return true;
    }
    case 'Z': case 'z': {
        if (!allowed(Act::change_ffe, c)) return true;
        std::string ffe = choose("none", names_of('X', c.target.dest, ffe_names), StatusText::change_ffe);
        if (!ffe.empty()) act(Act::change_ffe, c, ffe);
        return true;
    }
    case 'L': case 'l':
        message_log();
        return true;
    case 'U': case 'u':
        option_editor(c);
        return true;
    case 'M': case 'm':
        if (allowed(Act::mount, c)) request_mount(c);
        return true;
    case 'V': case 'v':
        if (app.remote) display_error(zel::catalog_text(SysMsg::not_offered_remote_host).substr(0, 79));
        else if (allowed(Act::view, c)) view_request(c);
        return true;
    case 'W': case 'w':
        if (!allowed(Act::range, c)) return true;
        if (!reread_one(row)) return true;
        if (active_check(c)) range_dialog(c);
        return true;
    case 'T': case 't':
        if (!allowed(Act::print_time, c)) return true;
        if (!reread_one(row)) return true;
        if (active_check(c)) print_time_dialog(c);
        return true;
    default:
        return false;
    }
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

// The marked-requests menu. Bulk operations run the single-request actions
// without asking each time; the menu answers nothing (-1) or a neighbour.
Answer marked_menu() {
    trace("window_25");
    highlight_cmd_line(6);
    WINDOW* w = popup(14, 25, 4, 27);
    if (w == nullptr) return Answer::nothing();
    static const StatusText recs[] = {
        StatusText::mark_all,           StatusText::unmark_all,   StatusText::cancel,
        StatusText::change_destination, StatusText::change_form,  StatusText::hold,
        StatusText::keep_no_purge,      StatusText::marked_purge, StatusText::resume,
    };
    static const char letters[] = {'M', 'U', 'C', 0, 0, 'H', 'K', 'P', 'R'};
    int cur = 0;
    Answer result = Answer::nothing();
    auto draw = [&] {
        put(w, 1, 2, stext(StatusText::marked_requests, 23), app.bold);
        for (int i = 0; i < 9; ++i) {
            std::string t = stext(recs[i], 18);
            t.resize(18, ' ');
            put(w, 2 + i, 3, t, i == cur ? app.reverse : A_NORMAL);
        }
        separator(w, 11);
        footer(w, 12, StatusText::esc_cancel_enter_ok);
        wmove(w, 2 + cur, 3);
        wrefresh(w);
    };
    auto& rows = app.scan.rows;
    for (;;) {
        draw();
        int k = wait_key(w);
        if (k == ERR) continue;
        flushinp();
        if (k == 27) break;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) {
            cur = std::min(cur + 1, 8);
            continue;
        }
        if (k == '-' || k == KEY_UP) {
            cur = std::max(cur - 1, 0);
            continue;
        }
        if (k == '\t' || k == KEY_RIGHT) {
            result = app.archive ? Answer::of_key('8') : Answer::to(kExitMenu);
            break;
        }
        if (k == 20 || k == KEY_LEFT || erase_key(k) || k == KEY_BTAB) {
            result = Answer::of_key('6');
            break;
        }
        bool perform_now = enter_key(k);
        for (int i = 0; i < 9 && !perform_now && k > 0 && k < 256; ++i)
            if (letters[i] != 0 && std::toupper(k) == letters[i]) cur = i;
        if (!perform_now) continue;
        if (cur == 0) {
            app.marks.mark_all(rows);
            close_popup(w);
            refresh_page();
            w = popup(14, 25, 4, 27);
            if (w == nullptr) return Answer::nothing();
            continue;
        }
        if (cur == 1) {
            app.marks.unmark_all(rows);
            break;
        }
        if (app.marks.count() == 0) {
            display_error(stext(StatusText::no_request_marked_press_key, 79));
            break;
        }
        static const Act acts[] = {Act::cancel, Act::change_dest, Act::change_form, Act::hold, Act::no_purge,
                                   Act::purge, Act::resume};
        Act a = acts[cur - 2];
        bool cancel_k = false;
        std::string value;
        if ((a == Act::cancel || a == Act::purge) && app.confirm) {
            int r = confirm_window(confirm_word(a), "all marked requests");
            if (r < 0) continue;
            cancel_k = r == 1;
        }
        if (a == Act::change_dest) {
            value = pick_name(app.filter.dest_names, StatusText::change_destination);
            if (value.empty()) continue;
        }
        if (a == Act::change_form) {
            std::vector<std::string> forms = names_of('F', " ", [] { return directory_names("forms", true); });
            value = pick_name(forms, StatusText::change_form);
            if (value.empty()) continue;
        }
        auto progress = [&](int count, bool last) {
            std::string t = fill_numbers(stext(StatusText::done, 19), {count});
            t.resize(19, ' ');
            put(w, 12, 3, t, A_REVERSE);
            wrefresh(w);
            if (last) napms(1000);
        };
        BulkResult r;
        if (app.remote) {
            // Every command on the one connection; a lost host ends the walk.
            // A command the server refuses shows its refusal at once and the
            // walk goes on with the next request (on a new connection).
            bool lost = false;
            r = bulk_with(a, cancel_k, rows, app.marks, value, app.local_host,
                          [&](Act what, const Target& t) {
                              if (lost) return true;
                              zel::BkResult br = app.remote->act(what, t);
                              if (br.error == zel::BkError::Refused) {
                                  report_remote(br);
                                  return true;
                              }
                              if (!br.ok()) {
                                  lost = true;
                                  report_remote(br);
                              }
                              return true;
                          },
                          progress);
        } else {
            r = bulk(a, cancel_k, rows, app.marks, value, app.local_host, zel::home_dir(), may, run_command,
                     progress);
        }
        if (r.refused) display_error(stext(StatusText::some_requests_were_not_changed, 79));
        break;
    }
    if (w != nullptr) close_popup(w);
    draw_bar();
    return result;
}

// ---- command-bar menus

struct MenuEntry {
    StatusText text;
    int code;  // the key the screen handles
};

// A menu with the library's picker: an entry answers its key; Esc nothing;
// a move right or left the neighbour given.
Answer picker_menu(int lines, int cols, int y, int x, int bar_item, StatusText title, int title_w,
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
Answer neighbour_menu(int code, bool printers) {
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

// The status filter chooser: 0 set or cleared, -1 Esc.
int status_chooser() {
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
    const int n = static_cast<int>(recs.size());
    WINDOW* w = popup(n + 5, 24, 11, 13);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::select_menu_title, 22), app.bold);
    separator(w, n + 2);
    footer(w, n + 3, StatusText::esc_cancel_enter_ok);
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
            while ((page = goto_page_dialog(app.pager.current_entry / kPageRows + 1)) < 0) {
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
Answer archive_menu(Current* c, bool detail) {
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
int help_letter_line(int k, int l, int variant) {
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

// ---- printer list and printer detail views

// The page's rows read afresh (with their classes), or only the cursor row.
void reread_printers(bool only_cursor) {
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
        if (names.empty()) return;
        std::vector<RemotePrinter> cfg;
        zel::BkResult r = app.remote->configs(names, cfg);
        if (r.error == zel::BkError::Refused) {
            report_remote(r);  // the rows stay as they were
            return;
        }
        if (!r.ok()) {
            remote_lost(r);
            return;
        }
        for (std::size_t i = 0; i < rows.size() && i < cfg.size(); ++i) {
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
        r.classes = classes_of(app.ctab, r.name);
        read_printer_row(r);
    }
}

void paint_printers() {
    trace("disp_stat_printer");
    WINDOW* w = app.prtw;
    Pager& p = app.ppager;
    p.current_entry = p.top;
    auto shown = p.paint();
    int of_pages = p.of_pages();
    int current_page = p.current_entry == 0 ? 1 : (p.current_entry + kPageRows - 1) / kPageRows;
    auto head = printer_header(app.filter.single_printer ? app.filter.dlist : "all", app.release,
                               app.remote ? app.remote->sched_up() : zel::isitup() == 1, app.disp.auto_update,
                               current_page, of_pages);
    if (app.remote)
        head[1].replace(2, 30, fill_strings(stext(StatusText::host_value, 10), {app.remote->host()}).substr(0, 30));
    werase(w);
    put(w, 0, 0, head[0]);
    put(w, 0, 31, head[0].substr(31, 18), app.bold);
    put(w, 1, 0, head[1]);
    put(w, 2, 0, head[2]);
    static const int spans[][2] = {{1, 16}, {18, 23}, {25, 50}, {52, 54}, {56, 58}, {60, 62}, {64, 73}};
    for (const auto& s : spans) mvwhline(w, 3, s[0], ACS_HLINE, s[1] - s[0] + 1);
    for (int i : shown) {
        int y = 4 + (i - p.top);
        bool cur = i == p.screen_entry;
        if (cur) put(w, y, 0, std::string(kListWidth, ' '), app.bold);
        put(w, y, 0, printer_line(app.prts[static_cast<std::size_t>(i)]), cur ? app.bold : A_NORMAL);
    }
    wnoutrefresh(w);
    draw_bar();
    message(app.prts.empty() ? zel::catalog_text(SysMsg::no_printers_show).substr(0, 79) : "");
    wmove(w, p.row, 1);
    wnoutrefresh(w);
    doupdate();
}

// The printer list's table: the destinations the user may see, or the one
// printer shown.
void load_printer_table() {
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
    if (!app.remote) app.ctab = load_class_table();
}

// A printer action with its right for this user and its confirmation.
void printer_action(Act a, const PrinterRow& r) {
    trace("printer_action");
    Target t;
    t.dest = r.name;
    t.owner = app.whoami;
    t.host = app.local_host;
    if (app.remote) {
        if (app.confirm && !confirm_word(a).empty() && confirm_window(confirm_word(a), r.name) < 0) return;
        zel::BkResult br = app.remote->act(a, t);
        if (!br.ok()) report_remote(br);
        return;
    }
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
void printer_link(const PrinterRow& r) {
    trace("printer_link");
    if (r.cmd1.empty() || r.cmd1.rfind("none", 0) == 0) {
        display_error(stext(StatusText::printer_no_link_command, 79));
        return;
    }
    clear();
    refresh();
    endwin();
    Command c;
    c.argv = {"/bin/sh", "-c", r.cmd1};
    c.terminal = true;
    run_command(c);
    refresh();
}

// The attach menu of a printer: a host, a terminal or a user gets its
// attention messages. 0 when an attach command ran, -1 otherwise.
int attach_menu(const PrinterRow& r) {
    trace("window_5");
    WINDOW* w = popup(8, 22, 8, 30);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::attach_menu_title, 20), app.bold);
    separator(w, 5);
    footer(w, 6, StatusText::esc_cancel_enter_ok);
    static const std::vector<StatusText> recs = {StatusText::a_host, StatusText::a_terminal, StatusText::a_user};
    int cur = 0;
    int c = hand_menu(w, 2, recs, 16, "HTU", cur);
    close_popup(w);
    if (c < 0) return -1;
    Target t;
    t.dest = r.name;
    std::string value;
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
    run_command(command_for(a, t, zel::home_dir()));
    return 0;
}

// The translation table of a printer, chosen from tran/.
void translation_table(const PrinterRow& r) {
    trace("attach_tran");
    std::vector<std::string> names = names_of('l', "", [] { return directory_names("tran", false); });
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
void remote_mount(const std::string& printer) {
    std::string form = choose_form(printer);
    if (form.empty()) return;
    if (!app.confirm || confirm_window(confirm_word(Act::disable), printer) >= 0) {
        Target t;
        t.dest = printer;
        zel::BkResult br = app.remote->act(Act::disable, t);
        if (!br.ok()) {
            report_remote(br);
            return;
        }
    }
    mount_form(printer, form);
}

// The keys that act on a printer, shared by the list and the detail screen.
bool printer_key(int k, const PrinterRow& r) {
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
        if (zel::authority(zel::S_MOUNT, r.name, app.whoami, app.local_host) != 1) {
            display_error(stext(StatusText::you_not_allowed_do, 79));
            return true;
        }
        std::string form = choose_form(r.name);
        if (form.empty()) return true;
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

bool paint_printer_detail() {
    trace("paint_detail_grid");
    Pager& p = app.ppager;
    if (p.screen_entry >= static_cast<int>(app.prts.size())) return false;
    PrinterRow& r = app.prts[static_cast<std::size_t>(p.screen_entry)];
    AttachFields attach;
    if (app.remote) {
        reread_printers(true);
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
    for (const Cell& c : printer_detail_cells(r, attach, app.disp.auto_update))
        put(w, c.row, c.col, c.text.substr(0, static_cast<std::size_t>(std::max(0, getmaxx(w) - 1 - c.col))));
    wnoutrefresh(w);
    draw_bar();
    message("");
    wmove(w, 2, 25);
    wnoutrefresh(w);
    doupdate();
    return true;
}

// The printer detail screen of the list's cursor row; returns when left.
void printer_detail() {
    trace("printer_detail");
    Pager& p = app.ppager;
    app.bar = StatusText::next_prev_refresh_cmds_auto_help;
    app.in_printer_detail = true;
    bool ok = paint_printer_detail();
    while (ok) {
        int k = wait_key(app.pdetw);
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
        if (page_changed && !app.leave_view) reread_printers(false);
        ok = !app.leave_view && paint_printer_detail();
    }
    app.in_printer_detail = false;
    if (app.leave_view) return;
    app.bar = printer_bar();
    touchwin(app.prtw);
    reread_printers(false);
    paint_printers();
}

// The chooser of a printer by its description (COMMENTS): F7 looks for a
// text from the line after the cursor on. The chosen name, or empty.
std::string description_chooser() {
    trace("descript_lookup");
    std::vector<PrinterRow> rows;
    std::vector<std::string> lines;
    // A remote host's descriptions come with its printers' configurations.
    std::vector<RemotePrinter> cfg;
    if (app.remote) {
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
            for (const auto& c : cfg)
                if (c.name == n.substr(0, 14)) fill_printer_row(c.config, r);
        } else if (zel::read_shared(zel::home_path("printers/" + n + "/accessories"), acc, 1000) == 0) {
            fill_printer_row(acc, r);
        }
        lines.push_back(description_line(r));
        rows.push_back(r);
    }
    if (lines.empty()) return {};
    WINDOW* w = popup(23, 78, 1, 1);
    if (w == nullptr) return {};
    const int width = 74;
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
            int at = descript_search(lines, sel + 1, text);
            if (at >= 0) {
                sel = static_cast<std::uint16_t>(at);
            } else {
                std::string m = fill_strings(stext(StatusText::no_description_holds_press_key, 74), {text});
                m.resize(74, ' ');
                put(w, 21, 1, m, A_REVERSE);
                wrefresh(w);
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
    if (!app.remote) recs.push_back(StatusText::remote_host);
    const int n = static_cast<int>(recs.size());
    WINDOW* w = popup(n + 5, 22, 14, 13);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::select_menu_title, 20), app.bold);
    separator(w, n + 2);
    footer(w, n + 3, StatusText::esc_cancel_enter_ok);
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
            app.filter.single_printer = d != "all";
            app.filter.dlist = d;
            app.ppager = Pager{};
            result = 0;
            break;
        }
        int page;
        while ((page = goto_page_dialog(app.ppager.top / kPageRows + 1)) < 0) {
        }
        if (page > 0) {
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

// The printer list's keys: 1 stay, 0 back to the main loop.
int printer_keys_of(int k);

int printer_keys() {
    wmove(app.prtw, app.ppager.row, 1);
    int k = wait_key(app.prtw);
    int r = printer_keys_of(k);
    return app.leave_view ? 0 : r;
}

int printer_keys_of(int k) {
    Pager& p = app.ppager;
    trace("get_stdin_printer", 2);
    bool empty = app.prts.empty();
    switch (k) {
    case ERR:
    case '[':
        reread_printers(false);
        paint_printers();
        return 1;
    case ']':
        clearok(app.prtw, TRUE);
        reread_printers(false);
        paint_printers();
        return 1;
    case '\n': case '+': case '=': case KEY_DOWN:
        if (empty) return 1;
        p.down();
        reread_printers(true);
        paint_printers();
        return 1;
    case '-': case KEY_UP:
        if (empty) return 1;
        p.up();
        reread_printers(true);
        paint_printers();
        return 1;
    case '1': case zel::kKeyF1: case KEY_NPAGE:
        if (p.forward()) {
            p.current_entry = p.screen_entry;
            p.paint();
            reread_printers(false);
            paint_printers();
        }
        return 1;
    case '2': case zel::kKeyF2: case KEY_PPAGE:
        if (p.backward()) {
            p.paint();
            p.screen_entry = p.top;
            p.row = 4;
            reread_printers(false);
            paint_printers();
        }
        return 1;
    case 27:
        // Esc on a remote host's printers goes back to this host's printers.
        if (app.remote) {
            back_to_local();
            app.mode = 5;
            return 0;
        }
        app.mode = 4;
        return 0;
    case 'X': case 'x': case 'Y': case 'y':
        if (app.remote || empty) return 1;
        if (x_y_to_remote(app.prts[static_cast<std::size_t>(p.screen_entry)].name, k == 'Y' || k == 'y')) return 0;
        paint_printers();
        return 1;
    case '5': case zel::kKeyF5:
        app.mode = 4;
        return 0;
    case '.':
        app.disp.auto_update = false;
        paint_printers();
        return 1;
    case '<': case '>':
        app.disp.auto_update = true;
        app.disp.refresh = k == '<' ? 'n' : 'y';
        paint_printers();
        return 1;
    case 'I': case 'i':
        if (!empty) printer_detail();
        return 1;
    case '\r': case KEY_ENTER: case '6': case zel::kKeyF6:
        follow(printer_commands_menu(5), true);
        paint_printers();
        return 1;
    case '4': case zel::kKeyF4:
        follow(refresh_menu(3, true), true);
        paint_printers();
        return 1;
    case '7':
        follow(Answer::to(kExitMenu), true);
        paint_printers();
        return 1;
    case '?':
        follow(help_menu(6, 1), true);
        paint_printers();
        return 1;
    case '3': case zel::kKeyF3: {
        Answer a;
        if (printer_select_menu(a) == 0) {
            app.bar = printer_bar();  // a remote host may have been entered
            load_printer_table();
            reread_printers(false);
        }
        follow(a, true);
        paint_printers();
        return 1;
    }
    case 'G': case 'g': {
        int page;
        while ((page = goto_page_dialog(p.top / kPageRows + 1)) < 0) {
        }
        if (page > 0) printer_goto(page);
        else paint_printers();
        return 1;
    }
    default:
        if (!empty && printer_key(k, app.prts[static_cast<std::size_t>(p.screen_entry)])) {
            reread_printers(false);
            paint_printers();
        }
        return 1;
    }
}

void printer_screen() {
    trace("printer_screen");
    app.bar = printer_bar();
    app.leave_view = false;
    load_printer_table();
    reread_printers(false);
    if (app.leave_view) return;
    touchwin(app.prtw);
    paint_printers();
    while (printer_keys() == 1) {
    }
}

// ---- request list keys: 1 stay in the list, 0 back to the main loop.

int list_keys_of(int k);

// One key of the request list: 1 stay, 0 back to the main loop (also when a
// remote host was lost on the way).
int list_keys() {
    wmove(app.listw, app.pager.row, 1);
    int k = wait_key(app.listw);
    int r = list_keys_of(k);
    return app.leave_view ? 0 : r;
}

int list_keys_of(int k) {
    Pager& p = app.pager;
    trace("list_keys", 2);
    bool empty = app.scan.rows.empty();
    switch (k) {
    case ERR:
        if (app.disp.refresh == 'y') refresh_page();
        else auto_rescan();
        return 1;
    case 27:
        if (!app.remote) die(0);
        back_to_local();
        return 0;
    case 'X':
    case 'x':
    case 'Y':
    case 'y':
        // The remote host behind the request's destination: all its
        // printers, or with Y that printer alone.
        if (app.remote || empty) return 1;
        if (x_y_to_remote(app.scan.rows[static_cast<std::size_t>(p.screen_entry)].dest, k == 'Y' || k == 'y'))
            return 0;
        refresh_page();
        return 1;
    case '\n':
    case '+':
    case '=':
    case KEY_DOWN:
        if (empty) return 1;
        p.down();
        refresh_page(true);
        return 1;
    case '-':
    case KEY_UP:
        if (empty) return 1;
        p.up();
        refresh_page(true);
        return 1;
    case KEY_HOME:
        p.home();
        p.current_entry = p.top;
        paint_list();
        return 1;
    case '1':
    case zel::kKeyF1:
    case KEY_NPAGE:
        if (p.forward()) update_page();
        return 1;
    case '2':
    case zel::kKeyF2:
    case KEY_PPAGE:
        if (p.backward()) update_page();
        return 1;
    case '.':
        app.disp.auto_update = false;
        refresh_page();
        return 1;
    case '<':
    case '>':
        app.disp.auto_update = true;
        app.disp.refresh = k == '<' ? 'n' : 'y';
        refresh_page();
        return 1;
    case '[':
        refresh_page();
        return 1;
    case 'I':
    case 'i':
        if (!empty) detail_screen();
        return 1;
    case ' ':
        if (empty) return 1;
        app.marks.toggle(app.scan.rows, static_cast<std::size_t>(p.screen_entry));
        refresh_page();
        return 1;
    case '5':
    case zel::kKeyF5:
        app.mode = 5;
        return 0;
    case '?':
        follow(help_menu(8, 1), false);
        refresh_page();
        return 1;
    case '8':
    case zel::kKeyF8:
        if (app.archive && !empty) {
            archive_for_row(app.scan.rows[static_cast<std::size_t>(p.screen_entry)], false);
            refresh_page();
        }
        return 1;
    case '\r':
    case KEY_ENTER:
    case '6':
    case zel::kKeyF6:
        follow(commands_menu(5), false);
        refresh_page();
        return 1;
    case '4':
    case zel::kKeyF4:
        follow(refresh_menu(3, false), false);
        refresh_page();
        return 1;
    case '3':
    case zel::kKeyF3: {
        Answer a;
        if (select_menu(a) == 0) return 0;
        follow(a, false);
        refresh_page();
        return 1;
    }
    case 'G':
    case 'g': {
        int page;
        while ((page = goto_page_dialog(p.current_entry / kPageRows + 1)) < 0) {
        }
        if (page > 0) {
            int start = (std::min(page, p.of_pages()) - 1) * kPageRows;
            p.current_entry = start;
            p.screen_entry = start;
            p.row = 4;
            update_page();
        } else {
            refresh_page();
        }
        return 1;
    }
    case ']':
        if (app.remote) {
            // The remote queue fetched again, shown from its first page
            // with the cursor on its first row.
            app.pager = Pager{};
            clearok(app.listw, TRUE);
            return 0;
        }
        clearok(app.listw, TRUE);
        refresh_page();
        return 1;
    case '7':
    case zel::kKeyF7: {
        Answer a = marked_menu();
        refresh_page();
        follow(a, false);
        return 1;
    }
    default:
        if (!empty && request_key(k, app.scan.rows[static_cast<std::size_t>(p.screen_entry)], false)) {
            refresh_page();
        }
        return 1;
    }
}

[[noreturn]] void main_loop() {
    trace("main_loop");
    for (;;) {
        if (app.mode == 5) {
            printer_screen();
            continue;
        }
        app.bar = list_bar();
        app.leave_view = false;
        scan_queue();
        app.leave_view = false;
        app.bar = list_bar();
        if (app.marks.count() > 0) app.marks.reset(app.scan.rows);
        Pager& p = app.pager;
        if (p.current_entry >= p.num_entries) p = Pager{p.num_entries};
        p.current_entry = p.current_entry / kPageRows * kPageRows;
        paint_list();
        while (list_keys() == 1) {
        }
    }
}

std::string read_release() {
    std::string line;
    FILE* f = std::fopen(zel::home_path("system/release").c_str(), "re");
    if (f == nullptr) return {};
    char b[9] = {};
    std::size_t n = std::fread(b, 1, 8, f);
    std::fclose(f);
    line.assign(b, n);
    if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    return line;
}

// A printer or a class of this host that the user may see.
bool is_destination(const std::string& name) {
    if (!zel::valid_printer_name(name)) return false;
    std::vector<std::string> printers;
    if (zel::list_printers(zel::home_dir(), printers) == 0 &&
        std::find(printers.begin(), printers.end(), name) != printers.end())
        return true;
    return ::access(zel::home_path("classes/" + name).c_str(), F_OK) == 0;
}

WINDOW* new_screen_window(int lines, int cols, int y, int x) {
    WINDOW* w = zel::fit_newwin(lines, cols, y, x);
    if (w != nullptr) {
        keypad(w, TRUE);
        scrollok(w, FALSE);
    }
    return w;
}

// The six fixed windows, in the order message line, command bar, request
// list, printer list, request detail, printer detail. A window that cannot
// be made shows terminal_too_small_lines_columns: without a message line on
// the screen's last row (exit 0 after a key), without the command bar on the
// message line (exit 0), without a list window followed by the end of the
// monitor, without a detail window with the end status 255.
void make_windows() {
    trace("make_windows");
    const std::string text = stext(StatusText::terminal_too_small_lines_columns, 79);
    app.msgw = new_screen_window(1, 80, 22, 0);
    if (app.msgw == nullptr) {
        mvaddnstr(LINES - 1, 0, text.c_str(), std::min(COLS, static_cast<int>(text.size())));
        refresh();
        getch();
        die(0);
    }
    app.barw = new_screen_window(1, 80, 23, 0);
    if (app.barw == nullptr) {
        display_error(text);
        die(0);
    }
    app.listw = new_screen_window(23, 80, 0, 0);
    app.prtw = app.listw != nullptr ? new_screen_window(23, 80, 0, 0) : nullptr;
    if (app.prtw == nullptr) {
        display_error(text);
        die(0);
    }
    app.detw = new_screen_window(21, 74, 1, 3);
    app.pdetw = app.detw != nullptr ? new_screen_window(22, 74, 1, 3) : nullptr;
    if (app.pdetw == nullptr) {
        display_error(text);
        die(255);
    }
}

constexpr const char* kUsage =
    "usage: zelstat [-d printer] [-u user] [-g] [-h]\n"
    "The full-screen monitor of requests and printers (a terminal of 24 x 80): -d starts\n"
    "with one printer, -u with one user's requests; -g traces the routines entered on\n"
    "standard error, -h those run for every row and key as well. --help shows this.\n";

}  // namespace

int main(int argc, char** argv) {
    // -h is the routine trace here, so only --help shows the usage.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string dopt, uopt;
    int c;
    ::opterr = 0;
    while ((c = ::getopt(argc, argv, ":d:ghu:")) != -1) {
        if (c == 'd') dopt = std::string(optarg).substr(0, std::string(optarg).find(','));
        else if (c == 'u') uopt = std::string(optarg).substr(0, std::string(optarg).find(',')).substr(0, 14);
        else if (c == 'g') trace_level = std::max(trace_level, 1);
        else if (c == 'h') trace_level = 2;
        else {
            // Refused before the terminal is touched or anything is read.
            std::string opt = {'-', static_cast<char>(::optopt)};
            for (int i = 1; ::optopt == '-' && i < argc; ++i)
                if (std::strncmp(argv[i], "--", 2) == 0) opt = argv[i];
            (void)zel::usage_error("zelstat", c == ':' ? opt + " needs a value" : "unknown option " + opt, kUsage);
            return 1;
        }
    }
    trace("main");
    if (!zel::check_home_tree("zelstat")) return 1;
    run_stty({"tab3", "ofill"});

    struct utsname u {};
    if (::uname(&u) == 0) app.local_host = std::string(u.nodename).substr(0, 31);
    if (zel::secure(app.local_host) == -1) {
        zel::error_msg(SysMsg::user_cannot_established_request_not, "", 0, 'n', "", "");
        std::printf("%s\n", zel::catalog_text(SysMsg::user_cannot_established_request_not).c_str());
        return 1;
    }
    if (const struct passwd* pw = ::getpwuid(::getuid())) app.whoami = std::string(pw->pw_name).substr(0, 8);
    app.settings.local_host = app.local_host;
    app.settings.may_see = [](const std::string& dest, const std::string& owner) {
        return zel::authority(zel::S_STATUS, dest, owner, app.local_host) == 1;
    };


    app.disp = display_from(std::getenv("TVXATTR"), std::getenv("TVXAUTOMODE"), std::getenv("TVXAUTO"));
    app.bold = attr_of(app.disp.bold);
    app.reverse = attr_of(app.disp.reverse);
    if (FILE* f = std::fopen(zel::home_path("constants/pcount").c_str(), "re")) {
        int ch = std::fgetc(f);
        app.settings.page_counts = !(ch == 'n' || ch == 'N');
        std::fclose(f);
    }
    app.release = read_release();
    if (const char* c = std::getenv("TVXCONFIRM")) app.confirm = !(*c == 'n' || *c == 'N');
    app.archive = zel::authority(zel::S_ARCHIVE_SYS, "archive", app.whoami, app.local_host) == 1;

    // The destinations the user may see: the printers of this host with
    // the printer status right, sorted, at most 2000.
    {
        std::vector<std::string> names;
        if (zel::list_printers(zel::home_dir(), names) == 0) {
            std::sort(names.begin(), names.end());
            for (const auto& n : names)
                if (app.filter.dest_names.size() < 2000 &&
                    zel::authority(zel::S_P_STATUS, n, app.whoami, app.local_host) == 1)
                    app.filter.dest_names.push_back(n.substr(0, 14));
        }
    }

    if (!uopt.empty()) {
        app.filter.header_type = 1;
        app.filter.ulist = uopt;
    } else if (!dopt.empty() && is_destination(dopt) &&
               zel::authority(zel::S_P_STATUS, dopt, app.whoami, app.local_host) == 1) {
        app.filter.single_printer = true;
        app.filter.dlist = dopt.substr(0, 14);
    }

    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_fault;
    for (int sig : {SIGFPE, SIGABRT, SIGSEGV}) ::sigaction(sig, &sa, nullptr);

    ::setenv("TVXSECURED", "1", 1);
    ::setenv("TVXOREPL", "n", 1);
    ::setenv("ESCDELAY", "100", 0);

    initscr();
    app.curses_on = true;
    cbreak();
    nonl();
    noecho();
    keypad(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    if (!zel::screen_fits()) {
        std::string text = stext(StatusText::terminal_too_small_lines_columns, 79);
        endwin();
        app.curses_on = false;
        run_stty({"tab3"});
        std::printf("%s\n", text.c_str());
        return 0;
    }
    run_stty({"tab1", "ofill"});
    clear();
    refresh();
    make_windows();
    main_loop();
}
