// zelview: the full-screen viewer of spooled output. Start-up (arguments,
// rights, the set-user-id run's distrust of the environment, settings), the
// helpers every screen uses (windows, message line, key line) and the
// orderly exit that gives a request's purge back. The view and its key loop
// live in zelvwloop.cpp, loading and picking a request in zelvwreq.cpp,
// search, extract and print in zelvwdlg.cpp.
#include "zelview.h"

#include "zelcmd.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zelview {

Viewer V;
volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_search_on = 1;
volatile std::sig_atomic_t g_searching = 0;
volatile std::sig_atomic_t g_search_stop = 0;
chtype g_bold = A_BOLD, g_reverse = A_REVERSE;
namespace {
bool g_trace = false;
bool g_curses = false;
}  // namespace

void trace(const char* name) {
    if (!g_trace) return;
    std::string t = std::string("\n") + name;
    (void)!::write(2, t.data(), t.size());
}

std::string text(ViewText t) { return zel::catalog_text(t, ""); }
std::string err(ViewErr e) { return zel::catalog_text(e, ""); }
std::string fill(const std::string& t, std::initializer_list<std::string> args) { return zel::fill_args(t, args); }

namespace {

extern "C" void on_fatal(int sig) {
    if (sig == SIGINT && g_searching) {
        g_search_on = 0;
        g_search_stop = 1;
        return;
    }
    g_signal = sig;
}

void catch_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked key read returns and the loop sees the flag
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &sa, nullptr);
}

// The one-letter TVXATTR of the viewer's own windows.
void viewer_attrs() {
    const char* a = std::getenv("TVXATTR");
    char c = a && *a ? *a : ' ';
    switch (c) {
    case 'b': g_bold = g_reverse = A_BOLD; break;
    case 'r': g_bold = g_reverse = A_REVERSE; break;
    case 'R': g_bold = A_REVERSE, g_reverse = A_BOLD; break;
    case 'n':
    case 'N': g_bold = g_reverse = A_NORMAL; break;
    default: g_bold = A_BOLD, g_reverse = A_REVERSE;
    }
}

std::string first_word_file(const std::string& path, bool& exists) {
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    exists = static_cast<bool>(fd);
    if (!fd) return {};
    char buf[200];
    ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
    std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_first_of(" \t\n", b);
    return s.substr(b, std::min<std::size_t>(e - b, 99));
}

// Whether the user's directory is one (judged with the user's rights).
bool is_dir(const std::string& p) {
    AsRealUser as_user;
    struct stat st{};
    return as_user.ok() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void load_printers() {
    V.printers.clear();
    if (DIR* d = ::opendir((V.home + "/printers").c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (V.printers.size() >= 2000) break;
            V.printers.push_back(std::string(e->d_name).substr(0, 14));
        }
        ::closedir(d);
    }
    std::sort(V.printers.begin(), V.printers.end());
    if (V.printers.empty()) {
        V.printers.push_back("lp0");
        V.printer = "lp0";
    }
}

}  // namespace

void write_switch(const std::string& buf) {
    if (!buf.empty()) (void)!::write(1, buf.data(), buf.size());
}

zel::Env child_env() {
    if (V.setuid_run) return {"LPHOME=" + V.home, "PATH=/usr/bin:/bin"};
    zel::Env env = zel::current_env();
    zel::env_set(env, "TVXRUSER", V.user);
    return env;
}

WINDOW* make_window(int rows, int cols, int y, int x) {
    WINDOW* w = zel::fit_newwin(rows, cols, y, x);
    if (!w) {
        if (V.msgline) disp_err(err(ViewErr::no_window));
        die(1);
    }
    keypad(w, TRUE);
    scrollok(w, FALSE);
    return w;
}

void box_tees(WINDOW* w, int row) {
    int cols = getmaxx(w);
    mvwaddch(w, row, 0, ACS_LTEE);
    mvwhline(w, row, 1, ACS_HLINE, cols - 2);
    mvwaddch(w, row, cols - 1, ACS_RTEE);
}

WINDOW* dialog_window(int rows, int cols, int y, int x, const std::string& title, int rule_row,
                      const std::string& hint) {
    WINDOW* w = make_window(rows, cols, y, x);
    box(w, 0, 0);
    wattron(w, g_bold);
    mvwaddnstr(w, 1, 1, title.c_str(), cols - 2);
    wattroff(w, g_bold);
    box_tees(w, rule_row);
    wattron(w, g_reverse);
    mvwaddnstr(w, rule_row + 1, 1, hint.c_str(), cols - 2);
    wattroff(w, g_reverse);
    return w;
}

void normal_key_line() {
    werase(V.keyline);
    wattron(V.keyline, g_reverse);
    std::string t = text(ViewText::key_labels);
    t.resize(static_cast<std::size_t>(V.width), ' ');
    mvwaddnstr(V.keyline, 0, 0, t.c_str(), V.width);
    wattroff(V.keyline, g_reverse);
    wnoutrefresh(V.keyline);
}

int disp_err(const std::string& t) {
    if (!V.msgline) {
        std::fprintf(stderr, "%s\n", t.c_str());
        return 'N';
    }
    werase(V.msgline);
    wattron(V.msgline, g_reverse);
    mvwaddnstr(V.msgline, 0, 0, t.c_str(), 79);
    wattroff(V.msgline, g_reverse);
    wrefresh(V.msgline);
    int k;
    do {
        k = zel::wgetchf(V.msgline);
        if (g_signal) die(2);
    } while (k == ERR);
    touchwin(V.keyline);
    normal_key_line();
    doupdate();
    if (k == 'y') k = 'Y';
    if (k == 'n') k = 'N';
    return k;
}

bool ask_yes(const std::string& t) {
    for (;;) {
        int k = disp_err(t);
        if (k == 'Y') return true;
        if (k == 'N') return false;
    }
}

[[noreturn]] void die(int code) {
    trace("die");
    if (g_curses) {
        if (V.msgline) delwin(V.msgline);
        clear();
        refresh();
        endwin();
        write_switch(V.view80.empty() ? std::string(50, '\0') : V.view80);
        ::setenv("COLUMNS", "80", 1);
    }
    if (!V.active().arch_file.empty()) write_history(V.active());
    // Purge goes back to every spooled request shown.
    give_back_purge(V.halves[0]);
    if (V.split && V.halves[1].rid != V.halves[0].rid) give_back_purge(V.halves[1]);
    if (g_signal) code = code ? code : 2;
    std::exit(code);
}

namespace {

constexpr std::size_t kTermNameMax = 63;

// A set-user-id run believes nothing of the environment that could lead
// curses (or anything else run as root) to a file the user chose: the
// terminal descriptions come from the system's own directories only, and
// HOME (kept for the history file, which is opened as the user) is no place
// to look for them either.
void untrusted_environment() {
    for (const char* name : {"HOME", "TERMINFO", "TERMINFO_DIRS", "TERMCAP", "TERMPATH", "LINES"}) ::unsetenv(name);
}

}  // namespace

}  // namespace zelview

using namespace zelview;

int main(int argc, char** argv) {
    // A set-user-id run takes the tree it is installed in, never LPHOME.
    zel::settle_setuid_home();
    V.setuid_run = ::getuid() != ::geteuid() || ::getgid() != ::getegid();
    if (const char* h = std::getenv("HOME")) V.user_home = h;
    if (V.setuid_run) untrusted_environment();
    g_trace = argc == 3 && argv[2][0] == 'd';
    trace("main");
    constexpr const char* kUsage =
        "usage: zelview [RIDnnnn [d]]\n"
        "Views the output of a request; without one, searches the archive. d traces the viewer's\n"
        "routines on standard error.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // An option is refused with the exit of every bad request argument.
    if (argc >= 2 && zel::is_option_word(argv[1])) {
        (void)zel::unknown_option("zelview", argv[1], kUsage);
        return 255;
    }
    V.home = zel::home_dir();
    if (V.home.size() > 99) V.home.resize(99);
    std::string rid;
    if (argc >= 2) {
        rid = argv[1];
        if (!rid.starts_with("RID")) {
            std::fputs("View file not specified\n", stderr);
            return 255;
        }
        // Only "RID" and four digits names a queue file.
        bool well_formed = rid.size() == 7 && std::all_of(rid.begin() + 3, rid.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        struct stat st{};
        if (!well_formed || ::stat((V.home + "/queues/" + rid).c_str(), &st) != 0) {
            std::fputs("View file missing\n", stderr);
            return 255;
        }
    }
    struct utsname u{};
    V.host = ::uname(&u) == 0 ? std::string(u.nodename).substr(0, 31) : "Unknown";
    if (zel::secure(V.host) != 0) {
        // secure refuses a real user without a name: the viewer says why.
        if (::getuid() != 0 && zel::running_user().empty())
            std::fprintf(stderr, "%s\n", fill(err(ViewErr::no_user_name), {std::to_string(::getuid())}).c_str());
        else
            std::fputs("View file not specified\n", stderr);
        return 255;
    }
    V.user = zel::acting_user();
    if (!V.setuid_run) ::setenv("TVXRUSER", V.user.c_str(), 1);
    V.archive_usable = zel::authority(zel::S_ARCHIVE_SYS, "archive", V.user, V.host) != 0;
    if (argc < 2 && !V.archive_usable) {
        std::fputs("View file not specified\n", stderr);
        return 255;
    }
    // Read whether or not the archive is usable: it is also where extracts
    // go when the extract directory is unusable.
    {
        bool exists = false;
        V.arch_tmp = first_word_file(V.home + "/constants/archive_tdir", exists);
        if (V.arch_tmp.empty()) V.arch_tmp = V.home + (exists ? "/archive" : "/archive/tmp");
    }
    catch_signals();
    viewer_attrs();
    const char* vd = std::getenv("ZELVIEWDIR");
    if (vd && vd[0] == '/') V.extract_dir = vd;
    else {
        char cwd[4096];
        V.extract_dir = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    }
    if (V.extract_dir.size() > 78) V.extract_dir.resize(78);
    if (V.extract_dir == "/" || !is_dir(V.extract_dir)) V.extract_dir = V.arch_tmp;
    if (const char* s = std::getenv("VIEW80")) V.view80 = decode_switch(s);
    if (const char* s = std::getenv("VIEW132")) V.view132 = decode_switch(s);
    load_printers();

    ::setenv("COLUMNS", "80", 1);
    // The terminal type names a terminfo entry of the system's own
    // directories: a plain name, never a path.
    const char* term = std::getenv("TERM");
    if (term == nullptr || !zel::valid_name(term, kTermNameMax)) {
        std::fprintf(stderr, "%s\n", fill(err(ViewErr::bad_terminal), {term ? zel::shown(term) : ""}).c_str());
        return 1;
    }
    if (!newterm(term, stdout, stdin)) {
        std::fprintf(stderr, "%s\n", fill(err(ViewErr::bad_terminal), {zel::shown(term)}).c_str());
        return 1;
    }
    // A terminal type that cannot be had is said first; newterm itself
    // writes nothing, so the screen is still untouched here.
    zel::require_terminal("zelview");
    g_curses = true;
    cbreak();
    noecho();
    nonl();
    clear();
    zel::require_screen_size("zelview");
    V.msgline = make_window(1, 80, 23, 0);
    const char* vc = std::getenv("VIEWCOL");
    if (vc && std::string_view(vc).starts_with("132") && !V.view132.empty()) {
        write_switch(V.view132);
        V.width = 132;
        resizeterm(24, 132);
    }
    V.keyline = make_window(1, V.width, 23, 0);
    normal_key_line();
    Half& h = V.halves[0];
    build_windows(h, false);

    if (argc < 2) {
        // The archive: the remembered report, else the search form until one loads.
        bool remembered = check_history();
        for (;;) {
            if (!remembered) {
                clear();
                refresh();
                int r = archive_search();
                if (r == -1) die(1);
                if (r == -3) continue;
                if (g_choice.file.empty()) {
                    disp_err(err(ViewErr::no_archive_choice));
                    die(0);
                }
            }
            remembered = false;
            if (load_report(h, g_choice.rid, g_choice.dir, g_choice.file) == Load::loaded) {
                h.rid = g_choice.rid;
                break;
            }
            g_choice = ArchiveChoice{};
        }
        clear();
        wnoutrefresh(stdscr);
        normal_key_line();
    } else {
        // The request named, if the user may view it.
        switch (load_report(h, rid, "", "")) {
        case Load::loaded: break;
        case Load::refused: die(1);
        case Load::failed: die(255);
        }
    }
    paint_view(h);
    key_loop();
}
