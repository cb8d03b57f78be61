// zelhealth: the installation check. Examines the home tree and, with -f,
// repairs what it can; findings go to standard error, or with -c to a
// full-screen progress grid; -d writes the printer configuration report.
// The checks themselves live in zelhlthchk.
#include "zelcurses.h"
#include "zelhlthchk.h"
#include "zelhome.h"
#include "zelspawn.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The usage, the same for --help and after a bad command line (which
// usage_error heads with what was not taken).
constexpr const char* kUsage[] = {
    "usage: zelhealth [-c] [-f] [-dfilename]\n",
    "      -c        interactive curses mode\n",
    "      -f        try to fix correctable errors\n",
    "      -d        printer configuration report in filename\n",
    "   ex:zelhealth -c -f -d/tmp/rptname\n",
    "   ex:zelhealth -f\n",
    "   ex:zelhealth\n",
};

// The exit status of a run that leaves findings (1 is a bad command line,
// 2 a stop by signal).
constexpr int kFindingsLeft = 3;

volatile sig_atomic_t g_signal = 0;
extern "C" void on_signal(int sig) { g_signal = sig; }

// A bad command line: what was not taken, then the usage on standard
// error, exit 1.
[[noreturn]] void usage(const std::string& why) {
    // The screen is cleared first, as the administration menus leave it;
    // only a terminal is cleared, the one the usage goes to.
    if (::isatty(STDERR_FILENO)) {
        zel::SpawnOptions o;
        o.stdout_fd = STDERR_FILENO;
        pid_t pid = zel::spawn({"/usr/bin/clear"}, zel::current_env(), o);
        if (pid > 0) zel::wait_child(pid);
    }
    std::string text;
    for (const char* l : kUsage) text += l;
    std::exit(zel::usage_error("zelhealth", why, text));
}

struct Options {
    bool screen = false;
    bool repair = false;
    bool report = false;
    std::string report_name;
};

Options parse(int argc, char** argv) {
    Options o;
    // Help asked for is no bad option: the synopsis and the options, exit 0.
    if (zel::help_asked(argc, argv)) {
        for (const char* l : kUsage) std::fputs(l, stdout);
        std::exit(0);
    }
    if (argc - 1 > 4) usage("too many arguments");
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        std::string_view head = a.substr(0, 2);
        if (head == "-c") {
            o.screen = true;
        } else if (head == "-f") {
            o.repair = true;
        } else if (head == "-d") {
            o.report = true;
            if (a.size() > 2) {
                o.report_name = std::string(a.substr(2));
            } else if (i + 1 < argc) {
                o.report_name = argv[++i];
            }
        } else {
            usage(std::string(zel::is_option_word(a) ? "unknown option " : "unexpected argument ") + std::string(a));
        }
    }
    return o;
}

// The free space of the file system holding `dir`, in bytes; 0 when it
// cannot be told.
unsigned long long free_bytes(const std::string& dir) {
    struct statvfs s {};
    if (::statvfs(dir.c_str(), &s) != 0) return 0;
    return static_cast<unsigned long long>(s.f_bavail) * static_cast<unsigned long long>(s.f_frsize);
}

// The report file, truncated, mode 0644 when new. A link is not followed
// and only a regular file is written: the file is often named under /tmp,
// where another user could have put a link to a file of the system.
std::FILE* open_report(const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) ::close(fd);
    return f;
}

// ---- Plain output: each finding a line on standard error.

class PlainOutput : public health::Output {
public:
    void finding(const std::string&, const std::string& plain) override {
        std::fprintf(stderr, "%s\n", plain.c_str());
    }
};

// ---- Screen output: the progress grid and the message area.

class ScreenOutput : public health::Output {
public:
    WINDOW* big = nullptr;
    WINDOW* check = nullptr;
    bool on = false;
    int row = 7;

    bool start() {
        zel::require_terminal("zelhealth");
        initscr();
        zel::require_screen_size("zelhealth");
        on = true;
        if ((big = zel::fit_newwin(24, 80, 0, 0)) == nullptr ||
            (check = zel::fit_newwin(22, 80, 2, 0)) == nullptr) {
            stop();
            return false;
        }
        cbreak();
        noecho();
        nonl();
        zel::set_attr("TVXATTR");
        werase(big);
        werase(check);
        box(check, 0, 0);
        scrollok(check, TRUE);
        mvwaddstr(big, 1, 7, "T O V R I X   H E A L T H   C H E C K  -");
        state("I N   P R O G R E S S");
        mvwhline(check, 6, 0, ACS_HLINE, 80);
        mvwhline(check, 18, 0, ACS_HLINE, 80);
        for (int col : {9, 26, 35, 52, 61}) mvwvline(check, 0, col, ACS_VLINE, 7);
        for (int c = 1; c <= health::kCheckCount; ++c) {
            int r = 1 + (c - 1) % 5;
            int col = (c - 1) / 5 == 0 ? 11 : (c - 1) / 5 == 1 ? 37 : 63;
            mvwaddstr(check, r, col, health::check_name(c));
        }
        wrefresh(big);
        wrefresh(check);
        return true;
    }

    // The run's state after the title, from column 50 to the screen's edge:
    // each state blanks what the one before left.
    void state(const std::string& text) {
        std::string shown = text;
        shown.resize(30, ' ');
        mvwaddstr(big, 1, 50, shown.c_str());
    }

    void stop() {
        if (!on) return;
        if (big) {
            werase(big);
            wrefresh(big);
        }
        endwin();
        on = false;
    }

    // Waits for a key; a fatal signal ends the program with 2, and a lost
    // terminal ends it too (read_key) rather than polling a dead line.
    int key() {
        wtimeout(check, 250);
        for (;;) {
            if (g_signal != 0) leave_on_signal();
            int k = zel::read_key(check);
            if (k != ERR) return k;
        }
    }

    [[noreturn]] void leave_on_signal() {
        for (int sig : {SIGINT, SIGQUIT, SIGTERM}) std::signal(sig, SIG_IGN);
        stop();
        std::exit(2);
    }

    void at(int r, int c, const std::string& text) {
        mvwaddstr(check, r, c, text.c_str());
        wrefresh(check);
    }

    void blank_row(int r) { mvwaddstr(check, r, 1, std::string(78, ' ').c_str()); }

    void finding(const std::string& line, const std::string&) override {
        if (g_signal != 0) leave_on_signal();
        // A finding longer than the area is cut at its edge (78 columns).
        std::string shown = line.size() > 77 ? line.substr(0, 77) : line;
        blank_row(row);
        at(row, 2, shown);
        if (row == 16) {
            at(17, 2, "Press any key to continue ");
            key();
            for (int r = 7; r <= 17; ++r) blank_row(r);
            wrefresh(check);
            row = 7;
        } else {
            ++row;
        }
    }

    int status_col(int c) const { return (c - 1) / 5 == 0 ? 1 : (c - 1) / 5 == 1 ? 27 : 53; }

    void check_started(int c) override {
        if (g_signal != 0) leave_on_signal();
        at(1 + (c - 1) % 5, status_col(c), "checking");
    }

    void check_ended(int c, bool fixed, bool error) override {
        int r = 1 + (c - 1) % 5;
        if (!fixed && !error) {
            at(r, status_col(c), "      ok");
            return;
        }
        wattron(check, zel::tvx_reverse);
        if (fixed) mvwaddstr(check, r, status_col(c), "fixed ok");
        if (error) mvwaddstr(check, r, status_col(c), " *ERROR*");
        wattroff(check, zel::tvx_reverse);
        wrefresh(check);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::umask(0);
    Options opt = parse(argc, argv);
    std::FILE* report = nullptr;
    if (opt.report) report = open_report(opt.report_name);

    PlainOutput plain;
    ScreenOutput screen;
    health::Output* out = &plain;
    if (opt.screen) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
        if (!screen.start()) {
            std::fputs("\n\nUnable to create curses window\n", stderr);
            return 1;
        }
        out = &screen;
        if (!opt.repair) {
            screen.at(19, 2, "Do you want to fix items where possible? ");
            int k = screen.key();
            if (k == 'y' || k == 'Y') opt.repair = true;
            screen.blank_row(19);
            wrefresh(screen.check);
        }
    }

    const char* env_home = std::getenv("LPHOME");
    bool assumed = env_home == nullptr || *env_home == '\0';
    std::string home = zel::home_dir();
    if (opt.screen && opt.repair) {
        screen.state("F I X   I N   P R O G R E S S");
        wrefresh(screen.big);
        touchwin(screen.check);
        wrefresh(screen.check);
    }
    health::Checker checker(home, opt.repair, *out, report);
    if (assumed) out->finding("LPHOME not set!  /usr/tovrix will be assumed.",
                              "LPHOME not set!  /usr/tovrix will be assumed.");

    for (int c = 1; c <= health::kCheckCount; ++c) checker.run(c);

    if (opt.screen) {
        screen.blank_row(19);
        screen.at(19, 2, std::to_string(free_bytes(home)) + " bytes of free space.");
    }
    if (opt.repair) checker.repair_purge_script();

    if (opt.screen) {
        screen.state("C O M P L E T E");
        std::FILE* rel = std::fopen((home + "/system/release").c_str(), "r");
        if (rel != nullptr) {
            char buf[11] = {};
            std::size_t n = std::fread(buf, 1, 10, rel);
            std::fclose(rel);
            for (std::size_t i = 0; i < n; ++i)
                if (static_cast<unsigned char>(buf[i]) < ' ') buf[i] = ' ';
            buf[n] = '\0';
            mvwaddstr(screen.big, 1, 68, buf);
        }
        wrefresh(screen.big);
        touchwin(screen.check);
        screen.blank_row(20);
        screen.at(20, 2, std::to_string(checker.printer_count()) + " printers in this configuration.  " +
                             std::to_string(checker.repairs()) + " fixes performed.");
        screen.at(17, 2, "Tovrix health check complete.  Press any key to continue ");
        screen.key();
        screen.stop();
    }
    // A script learns from the status whether anything needs a person: 0
    // when the check found nothing (or repaired all it found), 3 when a
    // finding is left.
    return checker.errors() > 0 ? kFindingsLeft : 0;
}
