// zeldefprt: the printer definition editor. Start-up, the state of the run,
// the message line and the main loop over the screens. The form and its
// field engine are zeldpform's, the boxes and picks zeldpbox's, the checks
// that ask and the save zeldpsave's, the stty detail screen zeldpstty's.
// The printer and its files are the store's (zeldpstore); what a field
// accepts is the checks' (zeldpcheck); the transfer is zeldpxfer's.
//
// Screen flow: `where_next` names the screen shown next (0 first, 1 options,
// 2 stty detail, 3 accessories); each screen answers a result that the main
// loop adds to it (0 ends the program, 10 saves and shows the first screen).
#include "zeldpui.h"

#include "zelcurses.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelsecurity.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace zeldefprt;

namespace zeldefprt {

volatile sig_atomic_t g_signalled = 0;

Store* st = nullptr;
WINDOW* mainw = nullptr;
WINDOW* msgw = nullptr;
WINDOW* popup_w = nullptr;    // the serial pop-up while it runs
WINDOW* extra_pad = nullptr;  // holds the extra-options line
bool start_up = true;
bool pop_up = false;
int where_next = 0;
std::string remembered;
std::string refused_name;
std::string login_name;
Text device_prompt = Text::device_prompt;
std::vector<std::uint16_t> host_flags(1000, 0);
// A message for the message line when the next screen starts (after a save
// and its enable offer), in place of the first field's prompt.
std::string notice;

std::string text(Text t, int len) {
    char buf[101];
    zel::get_msg(t, buf, std::min(len, 100));
    return buf;
}

[[noreturn]] void finish(int code) {
    if (mainw != nullptr) {
        clear();
        refresh();
        endwin();
    }
    std::exit(code);
}

[[noreturn]] void window_failed(Text t) {
    endwin();
    std::printf("%s\n", text(t).c_str());
    zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
    std::exit(1);
}

void message(const std::string& t, chtype attr) {
    werase(msgw);
    wattron(msgw, attr);
    mvwaddnstr(msgw, 0, 0, t.c_str(), 74);
    wattroff(msgw, attr);
    wrefresh(msgw);
}

bool reason_shown = false;
int save_screen = 0;

void reason(const std::string& t) {
    constexpr int kLine = 74;
    WINDOW* w = nullptr;
    if (static_cast<int>(t.size()) > kLine) {
        // Wrapped in a box that ends just above the message line (row 20).
        const int rows = static_cast<int>(zel::wrap_text(t, std::max(COLS - 4, 1)).size()) + 2;
        if (rows <= 20) w = zel::text_box({t}, 20 - rows, 0);
    }
    message(w != nullptr ? std::string("Press any key to continue") : t, zel::tvx_bold);
    if (w != nullptr) keypad(w, TRUE);
    (void)zel::wgetchf(w != nullptr ? w : msgw);
    if (g_signalled) finish(2);
    if (w != nullptr) {
        delwin(w);
        restore_screen();
    }
    reason_shown = true;
}

// Repaints the screen under a box that is gone: the main window, and the
// serial pop-up over it while it runs.
void restore_screen() {
    touchwin(mainw);
    wnoutrefresh(mainw);
    if (popup_w != nullptr) {
        touchwin(popup_w);
        wnoutrefresh(popup_w);
    }
    doupdate();
}

}  // namespace zeldefprt

namespace {

void on_signal(int) { g_signalled = 1; }
void on_segv(int) { _exit(2); }

// Why a printer named on the command line cannot be one, or none. A printer
// of the list is taken as it is; the empty name of the administration menus
// starts with no printer.
std::optional<Text> bad_start_name(const Store& s, const std::string& name) {
    if (name.empty() || s.in_list(s.printers, name)) return std::nullopt;
    // The characters first, whatever the length: each stretch of the width
    // must pass (a dot is refused only at the start of the name).
    for (std::size_t at = 0; at < name.size(); at += kNameWidth) {
        std::string part = name.substr(at, kNameWidth);
        if (at > 0 && part[0] == '.') part[0] = '_';
        if (!zel::valid_printer_name(part)) return Text::name_not_allowed;
    }
    if (name.size() > kNameWidth) return Text::name_too_long;
    if (zel::is_reserved_printer_dir(name)) return Text::name_reserved;
    return std::nullopt;
}

// A name as it may be shown on a terminal: control characters as "?", at
// most 40 characters.
std::string shown_name(const std::string& name) {
    std::string out;
    for (char c : name.substr(0, 40)) out += static_cast<unsigned char>(c) < ' ' || c == 127 ? '?' : c;
    return name.size() > 40 ? out + "..." : out;
}

bool open_dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return false;
    ::closedir(d);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zel::settle_setuid_home();
    constexpr const char* kUsage =
        "usage: zeldefprt [printer]\nThe printer definition editor (administrators only); a terminal of 24 x 80.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // One printer name at most, and no option: refused before anything starts.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zeldefprt", argv[1], kUsage);
    if (argc > 2) return zel::usage_error("zeldefprt", std::string("unexpected argument ") + argv[2], kUsage);
    const std::string home = zel::home_dir();
    zel::set_attr("TVXATTR");
    if (!open_dir(home)) {
        std::printf("%s\n", text(Text::home_missing).c_str());
        return 1;
    }
    if (!open_dir(home + "/printers")) {
        std::printf("%s\n", text(Text::printers_dir_missing).c_str());
        return 1;
    }
    struct utsname u {};
    ::uname(&u);
    std::string host(u.nodename, ::strnlen(u.nodename, 32));
    if (zel::secure(host) != 0) {
        zel::error_msg(SysMsg::user_cannot_established_request_not, "", 0, 'n', "", "");
        std::printf("%s\n", zel::catalog_text(SysMsg::user_cannot_established_request_not).c_str());
        return 1;
    }
    if (!zel::admin_or_say("zeldefprt")) return 1;
    const bool in_person = zel::root_in_person();
    if (const struct passwd* pw = ::getpwuid(::getuid())) login_name = pw->pw_name;
    // The user who started the editor defines the printers, whatever the
    // real user becomes below.
    const uid_t definer = ::getuid();
    if (::setreuid(::geteuid(), -1) != 0) return 1;

    Store store(home);
    if (in_person) store.filter_judge = zel::FilterJudge::RootInPerson;
    if (in_person) {
        store.definer = zel::root_in_person_definer();
    } else {
        store.definer.in_person = false;
        store.definer.uid = definer;
        store.definer.name = login_name;
    }
    st = &store;
    store.start_values();
    (void)store.load_lists();
    const std::string start_name = argc == 2 ? std::string(argv[1]) : store.default_printer();
    if (std::optional<Text> why = bad_start_name(store, start_name)) {
        std::fprintf(stderr, "%s\n", zel::fill_text(text(*why, 100), shown_name(start_name), 0).c_str());
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_segv;
    ::sigaction(SIGSEGV, &sa, nullptr);
    // A file that may not grow is a failed write, reported like any other.
    ::signal(SIGXFSZ, SIG_IGN);

    zel::require_terminal("zeldefprt");
    initscr();
    zel::require_screen_size("zeldefprt");
    mainw = zel::fit_newwin(24, 80, 0, 0);
    if (mainw == nullptr) window_failed(Text::main_window_failed);
    msgw = derwin(mainw, 1, 74, 20, 3);
    if (msgw == nullptr) window_failed(Text::message_line_failed);
    extra_pad = newpad(1, static_cast<int>(kExtraWordsWidth));
    if (extra_pad == nullptr) window_failed(Text::extra_line_failed);
    keypad(mainw, TRUE);
    keypad(msgw, TRUE);
    scrollok(mainw, FALSE);
    typeahead(-1);
    cbreak();
    noecho();
    nonl();
    // The printer files are 0644 and folders 0755 whatever the caller's mask;
    // nothing the editor or the commands it starts make is for others to write.
    ::umask(022);
    box(mainw, 0, 0);
    mvwhline(mainw, 2, 1, ACS_HLINE, 78);
    mvwhline(mainw, 21, 1, ACS_HLINE, 78);
    wattron(mainw, zel::tvx_bold);
    mvwaddstr(mainw, 1, 22, text(Text::title, 35).c_str());
    wattroff(mainw, zel::tvx_bold);

    build_table();
    store.p.name = start_name;
    (void)name_check(store.p.name, false);
    start_up = false;

    for (;;) {
        int r;
        switch (where_next) {
        case 0: r = screen_1(); break;
        case 1: r = screen_3(); break;
        case 2: r = screen_4(); break;
        default: r = screen_6(); break;
        }
        if (r == kResultSave && !do_save()) {
            where_next = save_screen;
            continue;
        }
        if (r == 0) break;
        where_next += r;
        if (where_next < 0) where_next = 0;
        if (where_next > 3) where_next = 3;
    }
    finish(0);
}
