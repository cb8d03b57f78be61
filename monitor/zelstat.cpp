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
#include "zelcurses.h"
#include "zelprtconf.h"
#include "zelhome.h"
#include "zellog.h"
#include "zeldaemon.h"
#include "zelsecurity.h"
#include "zelstatdet.h"
#include "zelstatlist.h"
#include "zelstatq.h"
#include "zelstattrace.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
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
    int bar = 26;
    bool archive = false;
    bool curses_on = false;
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

// ---- request list view

void paint_list() {
    trace("paint_list");
    WINDOW* w = app.listw;
    Pager& p = app.pager;
    HeaderState h;
    h.filter = &app.filter;
    h.release = app.release;
    h.sched_up = zel::isitup() == 1;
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
        ListLine l = format_row(r, app.local_host, app.archive);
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
    message(app.scan.rows.empty() ? stext(29, 79) : "");
    wmove(w, p.row, 1);
    wnoutrefresh(w);
    doupdate();
}

// Re-reads the rows of the page that starts at current_entry and paints it.
void update_page() {
    trace("update_page");
    int start = app.pager.current_entry;
    for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
        reread_row(app.scan.rows[i], app.settings);
    paint_list();
}

void refresh_page(bool only_cursor = false) {
    trace("refresh_page");
    Pager& p = app.pager;
    int start = p.top;
    for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
        if (!only_cursor || i == p.screen_entry) reread_row(app.scan.rows[i], app.settings);
    p.current_entry = start;
    paint_list();
}

int scan_queue() {
    trace("scan_queue");
    int r = read_dir(app.filter, app.settings, app.scan);
    if (r == -2) {
        int err = errno;
        std::string dir = zel::home_path("queues");
        zel::error_msg(95, dir, err, 'n', "", "");
        display_error(zel::fill_text(zel::catalog_text("ZELmsgfile2", 95), dir, err).substr(0, 79));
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
    if (!fill_row_from_file(r, app.filter, app.settings)) return false;
    DetailContext ctx{app.local_host, app.disp.auto_update};
    PrinterLine pl = load_printer(r.dest);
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
    for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.scan.rows.size()); ++i)
        reread_row(app.scan.rows[i], app.settings);
}

// The detail screen of the row under the cursor; returns when left. Its
// paging moves the list's page and cursor along, so that the list shows the
// request shown last, on its page, when the screen is left.
void detail_screen() {
    trace("detail_screen");
    Pager& p = app.pager;
    app.bar = app.archive ? 315 : 35;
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
        }
        if (page_changed) reread_page_unshown();
        ok = paint_detail(p.screen_entry);
    }
    app.bar = app.archive ? 305 : 26;
    p.current_entry = p.top;
    touchwin(app.listw);
    update_page();
}

// ---- request list keys: 1 stay in the list, 0 back to the main loop.

int list_keys() {
    Pager& p = app.pager;
    wmove(app.listw, p.row, 1);
    int k = wait_key(app.listw);
    trace("list_keys", 2);
    bool empty = app.scan.rows.empty();
    switch (k) {
    case ERR:
        if (app.disp.refresh == 'y') refresh_page();
        else auto_rescan();
        return 1;
    case 27:
        die(0);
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
    default:
        return 1;
    }
}

[[noreturn]] void main_loop() {
    trace("main_loop");
    for (;;) {
        app.bar = app.archive ? 305 : 26;
        scan_queue();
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
// be made shows record 38: without a message line on the screen's last row
// (exit 0 after a key), without the command bar on the message line (exit
// 0), without a list window followed by the end of the monitor, without a
// detail window with the end status 255.
void make_windows() {
    trace("make_windows");
    const std::string text = stext(38, 79);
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

void usage_exit() {
    std::printf("usage: zelstat [-d printer] [-u user] [-g] [-h]\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) usage_exit();
    std::string dopt, uopt;
    int c;
    while ((c = ::getopt(argc, argv, "d:ghu:")) != -1) {
        if (c == 'd') dopt = std::string(optarg).substr(0, std::string(optarg).find(','));
        else if (c == 'u') uopt = std::string(optarg).substr(0, std::string(optarg).find(',')).substr(0, 14);
        else if (c == 'g') trace_level = std::max(trace_level, 1);
        else if (c == 'h') trace_level = 2;
        else if (c == '?') usage_exit();
    }
    trace("main");
    if (!zel::check_home_tree("zelstat")) return 1;
    run_stty({"tab3", "ofill"});

    struct utsname u {};
    if (::uname(&u) == 0) app.local_host = std::string(u.nodename).substr(0, 31);
    if (zel::secure(app.local_host) == -1) {
        zel::error_msg(520, "", 0, 'n', "", "");
        std::printf("%s\n", zel::catalog_text("ZELmsgfile2", 520).c_str());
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
    app.archive = zel::authority(zel::S_ARCHIVE_SYS, "archive", app.whoami, app.local_host) == 1;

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
        std::string text = stext(38, 79);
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
