// zeladmin: the administrator's menus. Start-up and the right to run them,
// the menu bar with its four pull-down menus and two sub-menus, the programs
// started from them (by argument vector from the home tree's bin, never
// through a shell), the Services menu that shows and toggles the three
// daemons, and the dialogs the maintenance screens share.
#include "zeladmin.h"

#include "zeladmdata.h"
#include "zelcurses.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelsecurity.h"
#include "zelsys.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zeladm {
namespace {

std::string g_home;
WINDOW* winp = nullptr;
// A read that keeps failing without a stop signal means the terminal is
// gone (a hang-up that was not delivered): the program ends.
constexpr int kFailedReadsMax = 100;
volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

[[noreturn]] void quit(int status) {
    if (winp != nullptr) {
        wclear(winp);
        wrefresh(winp);
    }
    endwin();
    std::exit(status);
}


// The menu headers: Setup, Utilities, Services, Exit.
constexpr Text kHeaders[4] = {Text::menu_setup, Text::menu_utilities, Text::menu_services, Text::menu_exit};
constexpr int kHeaderCols[4] = {6, 20, 45, 65};

void display_menu(int current) {
    werase(winp);
    wattron(winp, zel::tvx_bold);
    mvwaddstr(winp, 0, 20, text(Text::title, 35).c_str());
    wattroff(winp, zel::tvx_bold);
    for (int i = 0; i < 4; ++i) {
        if (i == current) wattron(winp, zel::tvx_bold);
        mvwaddstr(winp, 2, kHeaderCols[i], text(kHeaders[i], 10).c_str());
        if (i == current) wattroff(winp, zel::tvx_bold);
    }
    wmove(winp, 2, kHeaderCols[current]);
    wrefresh(winp);
}

// Items of a pull-down menu in the picker's fixed-width slots.
std::vector<char> item_list(const std::vector<Text>& items, int chars, int width) {
    std::vector<char> list(items.size() * static_cast<std::size_t>(width), '\0');
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string t = text(items[i], chars);
        std::memcpy(&list[i * static_cast<std::size_t>(width)], t.data(), std::min<std::size_t>(t.size(), width - 1));
    }
    return list;
}

WINDOW* menu_window(int lines, int cols, int y, int x) {
    return boxed_window(lines, cols, y, x, Text::menu_window_failed);
}

// Ends curses mode for a full-screen program of the system and runs it.
void run_screen_program(const std::vector<std::string>& argv) {
    def_prog_mode();
    endwin();
    int rc = run_program(argv, g_home, false);
    int err = errno;
    reset_prog_mode();
    clear();
    refresh();
    if (rc < 0) message_text(argv[0] + ": " + zel::errno_text(err));
}

constexpr int kMenuWidth = 23;  // 22 characters and the NUL of each slot

// The Forms sub-menu: form maintenance and the fan-out editor, until Esc.
// `menu` is the pull-down it opened from, painted again beneath it after a
// screen or a program that used the whole screen.
void forms_menu(WINDOW* menu) {
    WINDOW* w = menu_window(4, 14, 9, 35);
    const std::vector<Text> items{Text::item_form_maintenance, Text::item_fan_out};
    std::vector<char> list = item_list(items, 8, 9);
    std::uint16_t sel = 0;
    for (;;) {
        int r = pick(w, 1, 2, 3, list.data(), 2, 9, 14, &sel, zel::kPickSingle, 1, 0);
        check_stop();
        if (r == zel::kPickEsc) break;
        if (r == zel::kPickHelp) {
            help(sel == 0 ? 25 : 26);
        } else if (r == zel::kPickChosen) {
            if (sel == 0)
                create_forms(w);
            else
                run_screen_program({g_home + "/bin/zelffeconf"});
        }
        repaint({menu, w});
    }
    delwin(w);
}

// The Security sub-menu: the security screens built so far, until Esc.
// The screens clear the whole screen when they end: the pull-down `menu` it
// opened from and the sub-menu itself are painted again.
void security_menu(WINDOW* menu) {
    const std::vector<Text> items{Text::item_groups, Text::item_permission_models, Text::item_remote_users,
                                 Text::item_web_users};
    const char choices[] = {'1', '2', '3', '4'};
    WINDOW* w = menu_window(static_cast<int>(items.size()) + 2, 30, 9, 25);
    std::vector<char> list = item_list(items, 25, 26);
    std::uint16_t sel = 0;
    for (;;) {
        box(w, 0, 0);
        int r = pick(w, 1, static_cast<int>(items.size()), 3, list.data(), static_cast<int>(items.size()),
                                  26, 30, &sel, zel::kPickSingle, 1, 0);
        check_stop();
        if (r == zel::kPickEsc) break;
        if (r == zel::kPickHelp) security('?');
        if (r == zel::kPickChosen) security(choices[sel]);
        repaint({menu, w});
    }
    delwin(w);
}

// The Setup menu (printer editor, defaults, classes, security) and the
// Utilities menu: the picker's value when it leaves the menu.
int setup_or_utilities(bool setup) {
    const std::vector<Text> items =
        setup ? std::vector<Text>{Text::item_printer_definitions, Text::item_system_defaults, Text::item_classes,
                                  Text::item_security}
              : std::vector<Text>{Text::item_forms,           Text::item_printer_controls,
                                  Text::item_translation_tables, Text::item_error_code_lookup,
                                  Text::item_system_information, Text::item_installation_check,
                                  Text::item_accounting_report};
    const std::vector<int> topics = setup ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{5, 6, 7, 8, 10, 52, 56};
    const int n = static_cast<int>(items.size());
    WINDOW* w = setup ? menu_window(n + 2, 27, 3, 1) : menu_window(n + 2, 27, 3, 15);
    std::vector<char> list = item_list(items, 22, kMenuWidth);
    std::uint16_t sel = 0;
    for (;;) {
        int r = pick(w, 1, n, 3, list.data(), n, kMenuWidth, 27, &sel, zel::kPickSingle, 0,
                                  zel::kLeaveTab | zel::kLeaveLeftRight);
        check_stop();
        if (r == zel::kPickHelp) {
            help(topics[sel]);
        } else if (r == zel::kPickChosen) {
            switch (items[sel]) {
                case Text::item_printer_definitions: run_screen_program({g_home + "/bin/zeldefprt", ""}); break;
                case Text::item_system_defaults: run_screen_program({g_home + "/bin/zeldefaults"}); break;
                case Text::item_classes: create_classes(w); break;
                case Text::item_security: security_menu(w); break;
                case Text::item_forms: forms_menu(w); break;
                case Text::item_printer_controls: create_print_cntl(); break;
                case Text::item_translation_tables: create_tran(); break;
                case Text::item_error_code_lookup: display_error(w); break;
                case Text::item_system_information: system_info(); break;
                case Text::item_installation_check: run_screen_program({g_home + "/bin/zelhealth", "-c"}); break;
                case Text::item_accounting_report:
                    run_screen_program({g_home + "/bin/zelacctrep", "-c", "date=0", "pb", "time=8", "rid=4", "user=8",
                                        "dest=14", "title=12", "pages=8", "+", "bytes=10", "+"});
                    break;
                default: break;
            }
        } else if ((r >= zel::kKeyF3 / 1111 && r <= 9) || r == zel::kPickBackTab || r == zel::kPickNoKey) {
            // Stays open.
        } else {
            delwin(w);
            return r;
        }
        repaint({winp});
        box(w, 0, 0);
        wrefresh(w);
    }
}

// Reports a start or a stop of a daemon. A start shows the "starting" topic
// for at most 3 seconds, then whether the daemon runs now. `show_states`
// probes the daemons and paints their lines afresh, so the list beneath a
// report never shows a state older than the report; it returns whether `d`
// runs.
void diditwork(Daemon d, bool started, const std::function<bool()>& show_states) {
    const int i = static_cast<int>(d);
    show_states();
    if (!started) {
        help(36 + i);
        return;
    }
    halfdelay(30);
    zel::get_help(30 + i, kHelpCatalog);
    cbreak();
    check_stop();
    help(show_states() ? 27 + i : 33 + i);
}

// Asks before a daemon is stopped: true only when the administrator types y.
// Enter does not answer yes, so a key pressed twice never stops a daemon.
bool stop_confirmed(Daemon d) {
    constexpr Text kAsk[kDaemons] = {Text::stop_scheduler_ask, Text::stop_lpd_server_ask,
                                     Text::stop_status_server_ask};
    WINDOW* w = dialog_window(6, 40, 9, 34);
    if (w == nullptr) return false;
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 2, 3, text(kAsk[static_cast<int>(d)], 34).c_str());
    wattroff(w, zel::tvx_bold);
    wattron(w, zel::tvx_reverse);
    mvwaddstr(w, 4, 3, text(Text::stop_keys, 34).c_str());
    wattroff(w, zel::tvx_reverse);
    wmove(w, 2, 3 + static_cast<int>(text(kAsk[static_cast<int>(d)], 34).size()) + 1);
    wrefresh(w);
    // A key typed before the question showed never answers it.
    flushinp();
    int c = read_key(w);
    delwin(w);
    check_stop();
    return c == 'y' || c == 'Y';
}

// The Services menu's line of each daemon: running, stopped.
constexpr Text kDaemonLines[kDaemons][2] = {{Text::scheduler_running, Text::scheduler_stopped},
                                            {Text::lpd_server_running, Text::lpd_server_stopped},
                                            {Text::status_server_running, Text::status_server_stopped}};

// The Services menu: each daemon running or stopped, probed afresh when the
// menu is shown, every 5 seconds, and after each start or stop; Enter (or F3
// to F9) starts a stopped daemon and, once confirmed, stops a running one.
// The menu stays open on the daemon it acted on.
int service_menu() {
    WINDOW* w = menu_window(5, 27, 3, 41);
    std::uint16_t sel = 0;
    int fast_returns = 0;
    bool up[kDaemons];
    std::vector<char> list;
    auto probe = [&] {
        std::vector<Text> items;
        for (int i = 0; i < kDaemons; ++i) {
            up[i] = daemon_running(static_cast<Daemon>(i));
            items.push_back(kDaemonLines[i][up[i] ? 0 : 1]);
        }
        list = item_list(items, 22, kMenuWidth);
    };
    for (;;) {
        probe();
        wtimeout(w, 5000);
        std::time_t asked = std::time(nullptr);
        int r = zel::table_window(w, 1, kDaemons, 3, list.data(), kDaemons, kMenuWidth, 27, &sel, zel::kPickSingle, 0,
                                  zel::kLeaveTab | zel::kLeaveLeftRight);
        wtimeout(w, -1);
        check_stop();
        if (r == zel::kPickNoKey) {
            // The 5-second wait ended at once: no terminal to read from.
            if (std::time(nullptr) - asked < 1 && ++fast_returns > kFailedReadsMax) quit(1);
            continue;
        }
        fast_returns = 0;
        if (r == zel::kPickHelp) {
            help(11 + sel);
            repaint({winp, w});
            continue;
        }
        if (r < 0 || r > 9) {
            delwin(w);
            return r;
        }
        const Daemon d = static_cast<Daemon>(sel);
        // The key acts on the state the line shows; a daemon that started or
        // stopped since the probe gets its line redrawn instead.
        if (daemon_running(d) != up[sel]) continue;
        const bool start = !up[sel];
        if (!start && !stop_confirmed(d)) {
            repaint({winp, w});
            continue;
        }
        const std::vector<std::string> argv = daemon_argv(g_home, d, start);
        int rc = run_program(argv, g_home, true);
        int err = errno;
        ::sleep(1);
        if (rc < 0) {
            message_text(argv[0] + ": " + zel::errno_text(err));
        } else {
            diditwork(d, start, [&] {
                probe();
                std::uint16_t shown = sel;
                zel::table_window(w, 1, kDaemons, 3, list.data(), kDaemons, kMenuWidth, 27, &shown,
                                  zel::kPickSingle, 0, zel::kPaintOnly);
                return up[sel];
            });
        }
        repaint({winp, w});
    }
}

// The Exit menu: Enter and Esc quit (27).
int exit_menu() {
    WINDOW* w = menu_window(3, 17, 3, 61);
    std::vector<char> list = item_list({Text::item_quit}, 12, 13);
    std::uint16_t sel = 0;
    for (;;) {
        int r = pick(w, 1, 1, 3, list.data(), 1, 13, 17, &sel, zel::kPickSingle, 0,
                                  zel::kLeaveTab | zel::kLeaveLeftRight);
        check_stop();
        if (r == zel::kPickNoKey) continue;
        if (r == zel::kPickHelp) {
            help(14);
            repaint({winp});
            box(w, 0, 0);
            continue;
        }
        delwin(w);
        if (r == zel::kPickChosen || r == zel::kPickEsc) return 27;
        return r;
    }
}

int open_menu(int current) {
    switch (current) {
        case 0: return setup_or_utilities(true);
        case 1: return setup_or_utilities(false);
        case 2: return service_menu();
        default: return exit_menu();
    }
}

void menu_loop() {
    int current = 0;
    for (;;) {
        display_menu(current);
        int v = open_menu(current);
        flushinp();
        check_stop();
        switch (v) {
            case 27: quit(0);
            case zel::kPickTab:
            case zel::kPickRight: current = (current + 1) % 4; break;
            case zel::kPickBackTab:
            case zel::kPickLeft: current = (current + 3) % 4; break;
            case zel::kPickEsc: current = 3; break;
            case zel::kPickHelp: repaint({winp}); break;
            default: break;
        }
    }
}

}  // namespace

const std::string& home() { return g_home; }

void check_stop() {
    if (g_stop) quit(0);
}

int read_key(WINDOW* w) {
    for (int failed = 0;;) {
        int c = zel::wgetchf(w);
        if (c != ERR) return c;
        check_stop();
        if (++failed > kFailedReadsMax) quit(1);
    }
}

int pick(WINDOW* win, int top_row, int rows, int left_col, const char* list, int count, int w, int win_width,
         std::uint16_t* selection, int mode, int first_search, int leave) {
    for (int failed = 0;;) {
        int r = zel::table_window(win, top_row, rows, left_col, list, count, w, win_width, selection, mode,
                                  first_search, leave);
        if (r != zel::kPickNoKey) return r;
        check_stop();
        if (++failed > kFailedReadsMax) quit(1);
    }
}

std::string text(Text t, int len) {
    std::string buf(static_cast<std::size_t>(len) + 1, '\0');
    zel::get_msg(t, buf.data(), len);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

void help(int topic) {
    zel::get_help(topic, kHelpCatalog);
    check_stop();
}

void window_failure(Text why) {
    endwin();
    std::printf("%s\n", text(why, 70).c_str());
    zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
    std::exit(1);
}

void repaint(const std::vector<WINDOW*>& windows) {
    touchwin(stdscr);
    wnoutrefresh(stdscr);
    if (winp != nullptr) {
        touchwin(winp);
        wnoutrefresh(winp);
    }
    for (WINDOW* w : windows) {
        touchwin(w);
        wnoutrefresh(w);
    }
    doupdate();
}

WINDOW* boxed_window(int lines, int cols, int begin_y, int begin_x, Text why) {
    WINDOW* w = zel::fit_newwin(lines, cols, begin_y, begin_x);
    if (w == nullptr) window_failure(why);
    keypad(w, TRUE);
    box(w, 0, 0);
    return w;
}

WINDOW* dialog_window(int lines, int cols, int begin_y, int begin_x) {
    WINDOW* w = zel::fit_newwin(lines, cols, begin_y, begin_x);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return nullptr;
    }
    keypad(w, TRUE);
    box(w, 0, 0);
    return w;
}

void titled_frame(WINDOW* w, int title_col, const std::string& title, int keys_row, int keys_col,
                  const std::string& keys) {
    const int inside = getmaxx(w) - 2;
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 1, title_col, title.c_str());
    wattroff(w, zel::tvx_bold);
    mvwhline(w, 2, 1, ACS_HLINE, inside);
    mvwhline(w, keys_row - 1, 1, ACS_HLINE, inside);
    wattron(w, zel::tvx_reverse);
    mvwaddstr(w, keys_row, keys_col, keys.c_str());
    wattroff(w, zel::tvx_reverse);
}

// Keys typed before the box showed are dropped; the key that closes it is
// the last it takes, and what is typed after it goes to the screen beneath.
int message_text(const std::string& line) {
    // The box grows with its message (wrapped within the screen), so a
    // reason is never cut at the box's edge.
    WINDOW* w = zel::text_box({"", line, "", text(Text::press_any_key_to_go_on, 40)}, 7, 15, 55);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return -1;
    }
    flushinp();
    read_key(w);
    delwin(w);
    return 0;
}

int message_box(Text t) { return message_text(text(t)); }

int choices_yn(char& answer) {
    WINDOW* w = dialog_window(8, 12, 7, 50);
    if (w == nullptr) return -1;
    titled_frame(w, 3, text(Text::choose_title, 6), 6, 1, text(Text::choose_keys, 10));
    int cur = 0;
    for (;;) {
        for (int i = 0; i < 2; ++i) {
            if (i == cur) wattron(w, zel::tvx_bold);
            mvwaddstr(w, 3 + i, 4, text(i == 0 ? Text::yes : Text::no, 3).c_str());
            if (i == cur) wattroff(w, zel::tvx_bold);
        }
        wmove(w, 3 + cur, 4);
        wrefresh(w);
        int c = read_key(w);
        switch (c) {
            case '\n': case '+': case '=': case KEY_DOWN:
            case '-': case KEY_UP:
                cur = 1 - cur;
                break;
            case '\r': case KEY_ENTER:
                answer = cur == 0 ? 'y' : 'n';
                delwin(w);
                return 0;
            case kCtrlX: case kEsc:
                delwin(w);
                return 1;
            default:
                break;
        }
    }
}

int choices_none() {
    WINDOW* w = dialog_window(3, 28, 9, 40);
    if (w == nullptr) return -1;
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 1, 1, "Sorry No Choices Available");
    wattroff(w, zel::tvx_bold);
    wrefresh(w);
    read_key(w);
    delwin(w);
    return 1;
}

std::string choose_name(std::vector<std::string> names) {
    constexpr int kWidth = 15;
    int count = static_cast<int>(names.size());
    std::vector<char> list(static_cast<std::size_t>(std::max(count, 1)) * kWidth, '\0');
    for (int i = 0; i < count; ++i)
        std::memcpy(&list[static_cast<std::size_t>(i) * kWidth], names[static_cast<std::size_t>(i)].data(),
                    std::min<std::size_t>(names[static_cast<std::size_t>(i)].size(), kWidth - 1));
    char chosen[kWidth + 1] = {};
    int r = zel::get_avail_entries("", chosen, "", kWidth, list.data(), &count, 1, 1, zel::kAnyEntry);
    check_stop();
    if (r < 0) return {};
    return chosen;
}

}  // namespace zeladm

using namespace zeladm;

int main(int argc, char** argv) {
    // It takes no arguments: any other than help is refused before anything starts.
    if (int rc = zel::no_arguments(argc, argv, "zeladmin",
                                   "usage: zeladmin\n"
                                   "The administration menus of the spooler (a terminal of 24 x 80 or larger):\n"
                                   "daemons, classes, forms, printer controls and translation tables.\n");
        rc >= 0)
        return rc;
    g_home = zel::home_dir();
    zel::set_attr("TVXATTR");
    DIR* d = ::opendir(g_home.c_str());
    if (d == nullptr) {
        // The catalog lies in the tree that is missing: say where we looked.
        std::string said = text(Text::home_missing, 78);
        if (!said.empty()) std::printf("%s\n", said.c_str());
        (void)zel::check_home_tree("zeladmin");
        return 1;
    }
    ::closedir(d);
    struct utsname un {};
    ::uname(&un);
    std::string node(un.nodename, ::strnlen(un.nodename, 32));
    (void)zel::secure(node);
    // Refused as the other administrators' programs refuse: named, on
    // standard error ("zeladmin: User ann is not an administrator").
    if (!zel::admin_or_say("zeladmin")) return 1;
    // The programs started from the menus run with this program's identity.
    if (::setreuid(::geteuid(), static_cast<uid_t>(-1)) != 0) {
        std::printf("%s\n", zel::errno_text(errno).c_str());
        return 1;
    }
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) zel::sigset_interrupt(sig, on_stop);
    std::signal(SIGCHLD, SIG_DFL);

    zel::require_terminal("zeladmin");
    if (initscr() == nullptr) {
        std::printf("%s\n", text(Text::menu_window_failed, 70).c_str());
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return 1;
    }
    zel::require_screen_size("zeladmin");
    winp = zel::fit_newwin(24, 80, 0, 0);
    if (winp == nullptr) window_failure(Text::menu_window_failed);
    keypad(winp, TRUE);
    keypad(stdscr, TRUE);
    cbreak();
    noecho();
    nonl();
    // Every file and directory the screens make gets exactly the mode asked for.
    ::umask(0);
    menu_loop();
}
