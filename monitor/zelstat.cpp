// zelstat: the operators' full-screen monitor of requests. This file owns the
// program frame (start-up, windows, the main loop, the automatic update, the
// message line and the end) and the key dispatch of the request list and the
// printer list. The screens' views are apart (zelstatlistv, zelstatdetv,
// zelstatprtv, zelstatactv, zelstatmarkv, zelstatmenu, zelstatdlgv and the
// remote glue zelstatrmv), all over the one App of zelstatapp.h; the rows and
// their texts come from zelstatmodel.
//
// The automatic update is a curses time-out: every key wait reads with a
// short wtimeout and ends with "no key" once the interval has passed, so no
// alarm has to interrupt a read that the C library would restart. A fatal
// signal only sets a flag; the key wait sees it within the time-out and the
// program ends through die() with a non-zero status.
#include "gettxt.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelprtconf.h"
#include "zelsecurity.h"
#include "zelspawn.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace zelstat::ui {

namespace {

volatile sig_atomic_t g_fatal = 0;

extern "C" void on_fatal(int sig) { g_fatal = sig; }

}  // namespace

App app;

static chtype attr_of(int which) { return which == 1 ? A_BOLD : which == 2 ? A_REVERSE : A_NORMAL; }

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
void put(WINDOW* w, int y, int x, const std::string& text, chtype attr) {
    int width = getmaxx(w) - x;
    if (width <= 0 || y >= getmaxy(w)) return;
    if (attr != A_NORMAL) wattron(w, attr);
    mvwaddnstr(w, y, x, text.c_str(), std::min<int>(width, static_cast<int>(text.size())));
    if (attr != A_NORMAL) wattroff(w, attr);
}

static void fatal_check() {
    if (g_fatal != 0) die(2);
}

// One key of `w` with the function keys as wgetchf gives them (F1 to F9, or
// Ctrl-F and a digit, as 1111 to 9999); ERR after the window's time-out. The
// keypad is switched on only when it is off: each keypad() call sends the
// terminal its keypad escape again, and the key wait below reads four times
// a second, so an idle monitor would write that escape for ever.
static int read_function_key(WINDOW* w) {
    if (!is_keypad(w)) keypad(w, TRUE);
    int c = zel::read_key(w);
    if (c >= KEY_F(1) && c <= KEY_F(9)) return (c - KEY_F(0)) * 1111;
    if (c != zel::kCtrlF) return c;
    int d = zel::read_key(w);
    if (d >= '1' && d <= '9') return (d - '0') * 1111;
    return d == ERR ? c : d;
}

// One key from `w`; ERR when the automatic update's interval has passed.
int wait_key(WINDOW* w) {
    trace("wait_key", 2);
    // A key read anywhere else than a screen's key loop ends the life of the
    // key that cleared a message: it never answers a later question.
    app.carried_key = ERR;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(app.disp.interval);
    wtimeout(w, 250);
    for (;;) {
        fatal_check();
        int k = read_function_key(w);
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

// Shows a screen's window painted afresh, with the command bar and `text` on
// the message line below it, the cursor at `y`, `x` of the window.
void show_screen(WINDOW* w, int y, int x, const std::string& text) {
    wmove(w, y, x);
    wnoutrefresh(w);
    draw_bar();
    message(text);
    wmove(w, y, x);
    wnoutrefresh(w);
    doupdate();
}

int screen_key(WINDOW* w) {
    if (app.carried_key != ERR) {
        const int k = app.carried_key;
        app.carried_key = ERR;
        return k;
    }
    return wait_key(w);
}

// Shows a text on the message line until a key is pressed.
void display_error(const std::string& text) {
    trace("display_error");
    // A text longer than the message line is shown whole, wrapped in a box
    // standing just above that line, rather than cut at the screen's edge;
    // the screen beneath is drawn again once the key is read. Only a text
    // the screen cannot hold in a box is shown cut on the line.
    WINDOW* box = nullptr;
    if (static_cast<int>(text.size()) > std::min(COLS, 80) - 1) {
        const int rows = static_cast<int>(zel::wrap_text(text, std::max(COLS - 4, 1)).size()) + 2;
        if (rows <= 22) box = zel::text_box({text}, 22 - rows, 0);
    }
    message(box != nullptr ? std::string() : text);
    doupdate();
    const int k = wait_key(app.msgw);
    if (box != nullptr) {
        delwin(box);
        redraw_screen();
    }
    message("");
    doupdate();
    const bool clears_only = k == ERR || k == 27 || k == '\n' || k == '\r' || k == KEY_ENTER || k == ' ';
    if (!clears_only) app.carried_key = k;
}

// The printer list's keys: 1 stay, 0 back to the main loop.
static int printer_keys_of(int k);

static int printer_keys() {
    wmove(app.prtw, app.ppager.row, 1);
    int k = screen_key(app.prtw);
    int r = printer_keys_of(k);
    return app.leave_view ? 0 : r;
}

static int printer_keys_of(int k) {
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

static void printer_screen() {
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

static int list_keys_of(int k);

// One key of the request list: 1 stay, 0 back to the main loop (also when a
// remote host was lost on the way).
static int list_keys() {
    wmove(app.listw, app.pager.row, 1);
    int k = screen_key(app.listw);
    int r = list_keys_of(k);
    return app.leave_view ? 0 : r;
}

static int list_keys_of(int k) {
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
        while ((page = goto_page_dialog(p.top / kPageRows + 1)) < 0) {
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

[[noreturn]] static void main_loop() {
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
        // The list comes back on the page shown last (after painting,
        // current_entry is past that page: its first row is top), with the
        // cursor on that page's first row; a page the new scan no longer
        // reaches gives the first page.
        int first = p.top / kPageRows * kPageRows;
        if (first >= p.num_entries) p = Pager{p.num_entries}, first = 0;
        p.current_entry = first;
        p.screen_entry = first;
        p.row = 4;
        paint_list();
        while (list_keys() == 1) {
        }
    }
}

static std::string read_release() {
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
static bool is_destination(const std::string& name) {
    if (!zel::valid_printer_name(name)) return false;
    std::vector<std::string> printers;
    if (zel::list_printers(zel::home_dir(), printers) == 0 &&
        std::find(printers.begin(), printers.end(), name) != printers.end())
        return true;
    return ::access(zel::home_path("classes/" + name).c_str(), F_OK) == 0;
}

static WINDOW* new_screen_window(int lines, int cols, int y, int x) {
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
static void make_windows() {
    trace("make_windows");
    const std::string text = stext(StatusText::terminal_too_small_lines_columns, 79);
    app.msgw = new_screen_window(1, 80, 22, 0);
    if (app.msgw == nullptr) {
        mvaddnstr(LINES - 1, 0, text.c_str(), std::min(COLS, static_cast<int>(text.size())));
        refresh();
        (void)zel::read_key(stdscr);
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
    app.pdetw = app.detw != nullptr ? new_screen_window(kDetailLines, 74, 0, 3) : nullptr;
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

}  // namespace zelstat::ui

using namespace zelstat;
using namespace zelstat::ui;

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
    // It takes no operands: one is refused before the screen, not ignored.
    if (::optind < argc) return zel::bad_argument("zelstat", argv[::optind], kUsage);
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
    if (const struct passwd* pw = ::getpwuid(::getuid())) app.whoami = pw->pw_name;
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
    sa.sa_handler = zel::on_curses_fault;
    for (int sig : {SIGFPE, SIGABRT, SIGSEGV}) ::sigaction(sig, &sa, nullptr);

    ::setenv("TVXSECURED", "1", 1);
    ::setenv("TVXOREPL", "n", 1);
    ::setenv("ESCDELAY", "100", 0);

    zel::require_terminal("zelstat");
    initscr();
    app.curses_on = true;
    cbreak();
    nonl();
    noecho();
    keypad(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    if (!zel::terminal_fits()) {
        // The full-screen programs' one answer, after the terminal is put right.
        std::string text = zel::screen_too_small_text("zelstat") + "\n";
        endwin();
        app.curses_on = false;
        run_stty({"tab3"});
        std::fflush(stdout);
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    zel::follow_terminal_size("zelstat");
    run_stty({"tab1", "ofill"});
    clear();
    refresh();
    make_windows();
    main_loop();
}
