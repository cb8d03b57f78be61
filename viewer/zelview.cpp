// zelview: the full-screen viewer of spooled output. Start-up (arguments,
// rights, settings), loading a request's report, painting the view and its
// command line, the key loop with its moves, heading lines, locked columns,
// ruler, split screen and 80/132 columns, and the orderly exit that gives a
// request's purge back. Search, extract and print live in zelvwdlg.cpp.
#include "zelview.h"

#include "zelarchive.h"
#include "zelcmd.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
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

// Runs zellp -i on a request to take its purge away or give it back.
void zellp_purge(const std::string& rid, bool purge) {
    std::vector<std::string> argv{V.home + "/bin/zellp", "-i" + rid, purge ? "-opurge" : "-onopurge", "-s"};
    pid_t pid = zel::spawn(argv, child_env());
    if (pid > 0) zel::wait_child(pid);
}

void write_switch(const std::string& buf) {
    if (!buf.empty()) (void)!::write(1, buf.data(), buf.size());
}

// The file to read for an archived report: the report itself, or for a
// compressed one its copy in the archive's temporary directory, unpacked
// once (written aside and renamed when whole); empty when it cannot be had.
std::string unpacked_copy(const std::string& rpath, const std::string& name) {
    return zel::unpacked_report(rpath, V.arch_tmp, name);
}

}  // namespace

zel::Env child_env() {
    if (V.setuid_run) return {"LPHOME=" + V.home, "PATH=/usr/bin:/bin"};
    zel::Env env = zel::current_env();
    zel::env_set(env, "TVXRUSER", V.user);
    return env;
}

void give_back_purge(Half& h) {
    if (!h.purge_taken || !h.arch_file.empty()) return;
    zellp_purge(h.rid, true);
    h.purge_taken = false;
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

// ---------------------------------------------------------------------------
// Painting.

void paint_cmd(Half& h) {
    WINDOW* w = h.cmd;
    werase(w);
    wattron(w, g_reverse);
    mvwhline(w, 0, 0, ' ', V.width);
    mvwaddnstr(w, 0, 0, fill(text(ViewText::cmd_request), {h.rid}).c_str(), 16);
    bool ansi = std::getenv("TERM") && std::string(std::getenv("TERM")) == "ansi";
    mvwaddch(w, 0, 17, ansi ? ' ' : ACS_VLINE);
    mvwaddnstr(w, 0, 18, fill(text(ViewText::cmd_title), {h.title}).c_str(), 27);
    mvwaddch(w, 0, 46, ansi ? ' ' : ACS_VLINE);
    int off = h.postscript ? 1 : 0;
    std::string pages = fill(text(ViewText::cmd_pages), {std::to_string(h.rep.page() - off),
                                                           std::to_string(h.rep.page_count() - off)});
    mvwaddnstr(w, 0, 48, pages.c_str(), 22);
    if (pages.size() < 23 && pages.size() < 22) mvwaddch(w, 0, 70, ansi ? ' ' : ACS_VLINE);
    int line = h.row + h.prow + (h.header_on ? 0 : 1);
    mvwaddnstr(w, 0, 72, fill(text(ViewText::cmd_line), {std::to_string(line)}).c_str(), 8);
    wattroff(w, g_reverse);
    wnoutrefresh(w);
}

namespace {

void paint_line(Half& h, int screen_row, int page_line) {
    WINDOW* w = h.view;
    const auto& lines = h.rep.table().lines;
    wmove(w, screen_row, 0);
    wclrtoeol(w);
    if (page_line < 0 || page_line >= static_cast<int>(lines.size())) return;
    const std::string& l = lines[static_cast<std::size_t>(page_line)];
    chtype attr = page_line % 2 ? g_bold : A_NORMAL;
    auto put = [&](int scol, int pcol) {
        char c = pcol < static_cast<int>(l.size()) ? l[static_cast<std::size_t>(pcol)] : ' ';
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u >= 127) c = ' ';
        mvwaddch(w, screen_row, scol, static_cast<chtype>(static_cast<unsigned char>(c)) | attr);
    };
    int sc = 0;
    if (h.vcol_on) {
        for (int c = 0; c < h.vcol && c < V.width; ++c) put(c, c);
        if (h.vcol < V.width) mvwaddch(w, screen_row, h.vcol, ACS_VLINE);
        sc = h.vcol + 1;
    }
    for (int c = sc; c < V.width; ++c) put(c, h.pcolumn + (c - sc));
}

void paint_ruler(Half& h) {
    if (!h.ruler || !h.rulerw) return;
    WINDOW* w = h.rulerw;
    werase(w);
    auto mark = [](int col) -> chtype {
        int in = col % 10;
        if (col >= 250) return in == 4 ? ACS_PLUS : ACS_BTEE;
        if (in == 9) return static_cast<chtype>('0' + (col / 10 + 1) % 10);
        return in == 4 ? ACS_PLUS : ACS_BTEE;
    };
    int sc = 0;
    if (h.vcol_on) {
        for (int c = 0; c < h.vcol && c < V.width; ++c) mvwaddch(w, 0, c, mark(c) | g_reverse);
        if (h.vcol < V.width) mvwaddch(w, 0, h.vcol, ACS_VLINE | g_reverse);
        sc = h.vcol + 1;
    }
    for (int c = sc; c < V.width; ++c) {
        int pc = h.pcolumn + (c - sc);
        mvwaddch(w, 0, c, (pc < 256 ? mark(pc) : ' ') | g_reverse);
    }
    wnoutrefresh(w);
}

}  // namespace

void paint_view(Half& h) {
    trace("paint_view_scrn");
    if (h.header_on) {
        if (h.row <= h.header_row) h.row = h.header_row + 2;
        for (int i = 0; i <= h.header_row; ++i) paint_line(h, i, i);
        mvwhline(h.view, h.header_row + 1, 0, ACS_HLINE, V.width);
        for (int i = h.header_row + 2; i < h.screen_rows; ++i)
            paint_line(h, i, h.prow + h.header_row + 1 + (i - h.header_row - 2));
    } else {
        for (int i = 0; i < h.screen_rows; ++i) paint_line(h, i, h.prow + i);
    }
    wnoutrefresh(h.view);
    paint_cmd(h);
    paint_ruler(h);
}

namespace {

// The windows of a half from its top row, ruler and size.
void build_windows(Half& h, bool bottom) {
    int cmd_row = bottom ? 11 : 0;
    int first = cmd_row + 1;
    int rows = V.split ? (bottom ? 11 : 10) : 22;
    if (h.cmd) delwin(h.cmd);
    if (h.view) delwin(h.view);
    if (h.rulerw) delwin(h.rulerw), h.rulerw = nullptr;
    h.cmd = make_window(1, V.width, cmd_row, 0);
    if (h.ruler) {
        h.rulerw = make_window(1, V.width, first, 0);
        ++first;
        --rows;
    }
    h.top_row = first;
    h.screen_rows = rows;
    h.row = std::clamp(h.row, 0, rows - 1);
    h.view = make_window(rows, V.width, first, 0);
}

int pad_rows(Half& h) { return h.rep.rows(); }

int right_limit(Half& h) {
    int lim = h.rep.cols() - V.width;
    if (h.vcol_on) lim += h.vcol + 1;
    return std::max(lim, 0);
}

int left_edge(Half& h) { return h.vcol_on ? h.vcol : 0; }

int span(Half& h) { return h.header_on ? h.screen_rows - 1 : h.screen_rows; }

void line_down(Half& h) {
    int last_line = h.header_on ? pad_rows(h) - h.prow : pad_rows(h) - h.prow - 1;
    if (h.row < h.screen_rows - 1) {
        if (h.row == last_line) {
            if (h.rep.next()) h.prow = h.row = 0;
        } else {
            ++h.row;
        }
    } else if (h.prow < pad_rows(h) - span(h)) {
        ++h.prow;
    } else if (h.rep.next()) {
        h.prow = h.row = 0;
    }
}

void show_end(Half& h) {
    h.row = h.screen_rows - 1;
    h.prow = std::max(pad_rows(h) - span(h), 0);
}

void line_up(Half& h) {
    int top = h.header_on ? h.header_row + 2 : 0;
    if (h.row > top) --h.row;
    else if (h.prow > 0) --h.prow;
    else if (h.rep.prev()) show_end(h);
}

int step(Half& h) { return h.header_on ? h.screen_rows - h.header_row - 2 : h.screen_rows; }

void screen_forward(Half& h) {
    if (h.prow < pad_rows(h) - span(h)) h.prow += step(h);
    else if (h.rep.next()) h.prow = 0;
    h.row = 0;
}

void screen_back(Half& h) {
    if (h.prow == 0) {
        if (h.rep.prev()) show_end(h);
    } else {
        h.prow = std::max(h.prow - step(h), 0);
        h.row = 0;
    }
}

void toggle_header(Half& h) {
    if (!h.header_on) {
        if (h.row < h.screen_rows - 2) {
            h.header_on = true;
            h.header_row = h.row;
        }
    } else {
        h.header_on = false;
        h.header_row = 0;
        h.row = std::max(h.row - 1, 0);
    }
}

void toggle_lock(Half& h) {
    if (!h.vcol_on) {
        h.vcol_on = true;
        h.vcol = h.pcolumn;
    } else {
        h.vcol_on = false;
        h.vcol = 0;
        h.pcolumn = std::clamp(h.pcolumn, 0, std::max(h.rep.cols() - V.width - 1, 0));
    }
}

void repaint_all() {
    clearok(curscr, TRUE);
    if (V.split) {
        paint_view(V.halves[1]);
    }
    paint_view(V.halves[0]);
    normal_key_line();
}

void toggle_ruler(Half& h, bool bottom) {
    h.ruler = !h.ruler;
    build_windows(h, bottom);
    paint_view(h);
}

void split_screen() {
    if (V.split) return;
    Half& top = V.halves[0];
    Half& bot = V.halves[1];
    V.split = 1;
    build_windows(top, false);
    paint_view(top);
    // The bottom half shows the same report from its first line.
    bot.rep = top.rep;
    bot.rid = top.rid, bot.title = top.title, bot.dest = top.dest, bot.postscript = top.postscript;
    bot.purge_taken = top.purge_taken;
    bot.arch_dir = top.arch_dir, bot.arch_file = top.arch_file, bot.report_path = top.report_path;
    bot.pcolumn = top.pcolumn;
    bot.row = bot.prow = 0;
    bot.header_on = bot.vcol_on = bot.ruler = false;
    bot.header_row = bot.vcol = 0;
    bot.loaded = true;
    build_windows(bot, true);
    V.split = 2;
    paint_view(bot);
}

void close_half() {
    Half& top = V.halves[0];
    Half& bot = V.halves[1];
    Half& going = V.split == 1 ? top : bot;
    Half& staying = V.split == 1 ? bot : top;
    if (going.rid != staying.rid || going.arch_file != staying.arch_file) give_back_purge(going);
    else if (going.purge_taken) staying.purge_taken = true;
    if (V.split == 1) {
        WINDOW *c = top.cmd, *v = top.view, *r = top.rulerw;
        top.rep = bot.rep;
        top.rid = bot.rid, top.title = bot.title, top.dest = bot.dest, top.postscript = bot.postscript;
        top.purge_taken = bot.purge_taken, top.arch_dir = bot.arch_dir, top.arch_file = bot.arch_file;
        top.report_path = bot.report_path;
        top.pcolumn = bot.pcolumn, top.prow = bot.prow, top.row = bot.row, top.ruler = bot.ruler;
        top.header_on = bot.header_on, top.header_row = bot.header_row, top.vcol_on = bot.vcol_on,
        top.vcol = bot.vcol;
        top.cmd = c, top.view = v, top.rulerw = r;
    }
    if (bot.cmd) delwin(bot.cmd);
    if (bot.view) delwin(bot.view);
    if (bot.rulerw) delwin(bot.rulerw);
    WINDOW *c = nullptr;
    bot = Half{};
    bot.cmd = c;
    V.split = 0;
    build_windows(top, false);
    clear();
    wnoutrefresh(stdscr);
    repaint_all();
}

void set_screen_columns(int width) {
    for (Half& h : V.halves) {
        h.vcol_on = false;
        h.vcol = 0;
    }
    endwin();
    V.width = width;
    if (width == 132) {
        write_switch(V.view132);
        ::setenv("COLUMNS", "132", 1);
    } else {
        write_switch(V.view80);
        ::setenv("COLUMNS", "80", 1);
    }
    refresh();
    resizeterm(24, width);
    for (Half& h : V.halves) h.pcolumn = 0;
    if (V.keyline) delwin(V.keyline);
    V.keyline = make_window(1, V.width, 23, 0);
    int save = V.split;
    if (V.split) V.split = 1;
    build_windows(V.halves[0], false);
    if (save) {
        build_windows(V.halves[1], true);
    }
    V.split = save;
    clear();
    wnoutrefresh(stdscr);
    repaint_all();
}

// Another request through the picker; false (nothing changed) when none was chosen.
bool pick_request(std::string& rid, int& lines) {
    trace("read_dir");
    std::string qdir = V.home + "/queues";
    DIR* d = ::opendir(qdir.c_str());
    if (!d) {
        disp_err(fill(err(ViewErr::cannot_open), {qdir, std::to_string(errno)}));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, "RID", 3) == 0 && names.size() < 9999) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<std::string> rows, ids;
    std::vector<int> lps;
    for (const auto& n : names) {
        zel::Fd fd(::open((qdir + "/" + n).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        char buf[300];
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got <= 0) continue;
        QueueEntry q = parse_queue_entry(std::string_view(buf, static_cast<std::size_t>(got)));
        if (!zel::authority(zel::S_VIEW, q.dest, q.user, q.host)) continue;
        rows.push_back(picker_row(n, q));
        ids.push_back(n.substr(0, 7));
        lps.push_back(lines_per_page(q.lines));
    }
    if (rows.empty()) {
        disp_err(err(ViewErr::no_viewable_request));
        return false;
    }
    WINDOW* w = make_window(22, 70, 1, 4);
    box(w, 0, 0);
    wattron(w, g_bold);
    mvwaddnstr(w, 1, 1, text(ViewText::picker_title).c_str(), 68);
    wattroff(w, g_bold);
    box_tees(w, 3);
    box_tees(w, 19);
    mvwaddnstr(w, 2, 5, text(ViewText::picker_headings).c_str(), 66);
    std::string hint = std::string(25, ' ') + text(ViewText::esc_cancel).substr(0, 19) + std::string(25, ' ');
    wattron(w, g_reverse);
    mvwaddnstr(w, 20, 1, hint.c_str(), 68);
    wattroff(w, g_reverse);
    std::string list;
    for (auto& r : rows) {
        r.resize(62, '\0');
        list += r;
    }
    std::uint16_t sel = 0;
    // The scroll signs take the place of the right border, clear of the rows.
    int res = zel::table_window(w, 4, 15, 5, list.data(), static_cast<int>(rows.size()), 62, getmaxx(w), &sel,
                                zel::kPickSingle, 0, zel::kScrollSigns);
    delwin(w);
    touchwin(stdscr);
    if (res == zel::kPickEsc || sel >= rows.size()) return false;
    rid = ids[sel];
    lines = lps[sel];
    return true;
}

void another_request() {
    Half& h = V.active();
    std::string rid;
    int lines = kDefaultLines;
    if (pick_request(rid, lines)) {
        Half saved = h;
        bool shown_other = V.split && V.other().rid == h.rid && V.other().arch_file == h.arch_file;
        Half fresh;
        fresh.cmd = h.cmd, fresh.view = h.view, fresh.rulerw = h.rulerw;
        if (load_report(fresh, rid, "", "", lines)) {
            if (!shown_other) give_back_purge(h);
            if (h.rulerw) delwin(h.rulerw);
            fresh.rulerw = nullptr;
            h = std::move(fresh);
            build_windows(h, V.split == 2);
        } else {
            h = saved;
        }
    }
    clear();
    wnoutrefresh(stdscr);
    repaint_all();
}

// Runs one key's command on the active half.
void command(int key) {
    Half& h = V.active();
    bool bottom = V.split == 2;
    switch (key) {
    case 27: die(0);
    case '1': case zel::kKeyF1: case KEY_NPAGE:
        if (h.rep.next()) h.prow = h.row = 0;
        break;
    case '2': case zel::kKeyF2: case KEY_PPAGE:
        if (h.rep.prev()) h.prow = h.row = 0;
        break;
    case '3': case zel::kKeyF3: screen_forward(h); break;
    case '4': case zel::kKeyF4: screen_back(h); break;
    case '6': case zel::kKeyF6: {
        int lim = right_limit(h);
        h.pcolumn = h.pcolumn == lim ? left_edge(h) : lim;
        break;
    }
    case '9': case zel::kKeyF9:
        if (!V.view132.empty()) set_screen_columns(V.width == 80 ? 132 : 80);
        return;
    case 10: case '+': case '=': case KEY_DOWN: line_down(h); break;
    case '-': case KEY_UP: line_up(h); break;
    case 9: h.pcolumn = std::min(h.pcolumn + 15, std::max(right_limit(h), h.pcolumn)); break;
    case 20: case KEY_BTAB: h.pcolumn = std::max(h.pcolumn - 15, std::min(left_edge(h), h.pcolumn)); break;
    case '>': case KEY_RIGHT:
        if (h.pcolumn < right_limit(h)) ++h.pcolumn;
        break;
    case '<': case KEY_LEFT: case KEY_BACKSPACE:
        if (h.pcolumn > left_edge(h)) --h.pcolumn;
        break;
    case '?':
        V.next_key = help_from_bar();
        repaint_all();
        return;
    case '5': case zel::kKeyF5:
        V.next_key = cmd_window();
        repaint_all();
        return;
    case 9991: case 9992: case 9993: case 9994: case 9996: case 9989: case 9988:
        V.next_key = popup(key);
        repaint_all();
        return;
    case 'G': case 'g':
        if (go_to_page() == 0) h.prow = h.row = 0;
        repaint_all();
        return;
    case 'H': case 'h': toggle_header(h); break;
    case 'V': case 'v': toggle_lock(h); break;
    case 'R': case 'r': toggle_ruler(h, bottom); break;
    case 'O': case 'o':
        split_screen();
        return;
    case 'W': case 'w':
        if (V.split) V.split = V.split == 1 ? 2 : 1;
        break;
    case 'C': case 'c':
        if (V.split) close_half();
        else another_request();
        return;
    case 'F': case 'f': another_request(); return;
    case 'A': case 'a':
        archive_key();
        if (V.active().view) build_windows(V.active(), V.split == 2);
        clear();
        wnoutrefresh(stdscr);
        repaint_all();
        return;
    case 'D': case 'd': case 'K': case 'k': case 'U': case 'u':
        V.next_key = archive_shown_command(std::toupper(key));
        if (V.next_key == 'a' && V.active().arch_file.size()) V.active().arch_file.clear();
        repaint_all();
        return;
    case 'S': case 's': search_form(); return;
    case 'N': case 'n': next_search(1); return;
    case 'L': case 'l': next_search(2); return;
    case 'P': case 'p': print_extract(true); return;
    case 'X': case 'x': print_extract(false); return;
    default: return;
    }
    paint_view(h);
}

[[noreturn]] void key_loop() {
    int errors = 0;
    for (;;) {
        trace("get_stdin_view loop");
        if (g_signal) die(2);
        if (V.split) {
            Half& b = V.halves[1];
            touchwin(b.cmd), wnoutrefresh(b.cmd);
            if (b.rulerw) touchwin(b.rulerw), wnoutrefresh(b.rulerw);
            touchwin(b.view), wnoutrefresh(b.view);
        }
        touchwin(V.keyline), wnoutrefresh(V.keyline);
        Half& t = V.halves[0];
        if (t.rulerw) touchwin(t.rulerw), wnoutrefresh(t.rulerw);
        touchwin(t.view), wnoutrefresh(t.view);
        touchwin(t.cmd), wnoutrefresh(t.cmd);
        Half& a = V.active();
        wmove(a.view, a.row, 0);
        wnoutrefresh(a.view);
        doupdate();
        int key = V.next_key;
        V.next_key = -1;
        if (key < 0) key = zel::wgetchf(a.view);
        if (key == ERR) {
            if (g_signal) die(2);
            // Reads that keep failing without a key mean the terminal is gone.
            if (++errors > 100) die(1);
            continue;
        }
        errors = 0;
        command(key);
    }
}

}  // namespace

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

std::string owner_host(const QueueEntry& q) { return q.host.substr(0, q.host.find('!')); }

// The refusal of a request the acting user may not view, saying why; it is
// logged as every refused right is.
std::string refusal(const std::string& rid, const QueueEntry& q) {
    zel::error_msg(SysMsg::permission_denied, "S_VIEW", 0, 'n', q.dest, V.host + ":" + V.user);
    switch (zel::contents(zel::S_VIEW, q.dest, V.user, V.host)) {
    case 1: return fill(err(ViewErr::view_not_yours), {rid, q.user});
    case 2: return fill(err(ViewErr::view_not_your_group), {rid, q.user});
    default: return fill(err(ViewErr::view_not_allowed), {q.dest});
    }
}

}  // namespace

// Loads a report into a half; false after its error was shown.
bool load_report(Half& h, const std::string& rid, const std::string& arch_dir, const std::string& arch_file,
                 int lines) {
    trace("set_up_new_report");
    std::string qpath, ipath, rpath;
    if (arch_file.empty()) {
        qpath = V.home + "/queues/" + rid;
        ipath = V.home + "/indices/" + rid;
        rpath = V.home + "/reports/" + rid;
    } else {
        qpath = arch_dir + "/queues/" + arch_file;
        ipath = arch_dir + "/indices/" + arch_file;
        rpath = arch_dir + "/reports/" + arch_file;
    }
    zel::Fd q(::open(qpath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!q) {
        disp_err(fill(err(ViewErr::cannot_open), {qpath, std::to_string(errno)}));
        return false;
    }
    char buf[400];
    ssize_t got = ::read(q.get(), buf, sizeof buf);
    if (got < 0) {
        disp_err(fill(err(ViewErr::cannot_read), {qpath, std::to_string(errno)}));
        return false;
    }
    QueueEntry e = parse_queue_entry(std::string_view(buf, static_cast<std::size_t>(got)));
    bool purge = arch_file.empty() && purge_asked(e.options);
    // A request spooled without a page index (or with an empty one) is
    // viewed all the same: its pages are counted as the report is read.
    struct stat st{};
    bool indexed = true;
    if (::stat(ipath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            disp_err(fill(err(ViewErr::no_page_index), {ipath, std::to_string(errno)}));
            return false;
        }
        indexed = false;
    } else if (st.st_size == 0) {
        indexed = false;
    }
    if (!arch_file.empty()) {
        std::string copy = unpacked_copy(rpath, arch_file);
        if (copy.empty()) {
            disp_err(fill(err(ViewErr::cannot_read), {rpath, std::to_string(errno)}));
            return false;
        }
        rpath = copy;
    }
    if (purge) zellp_purge(rid, false);
    Report r;
    std::string failed = indexed ? r.open(rpath, ipath, lines, kMaxColumns)
                                 : r.open_counted(rpath, e.type, lines, lines, kMaxColumns);
    if (!failed.empty()) {
        int e2 = errno;
        if (purge) zellp_purge(rid, true);
        disp_err(fill(failed == ipath ? err(ViewErr::no_page_index) : err(ViewErr::cannot_open),
                      {failed, std::to_string(e2)}));
        return false;
    }
    h.rep = std::move(r);
    h.rid = arch_file.empty() ? rid : (e.fl.empty() ? rid : e.fl);
    h.title = e.title;
    h.dest = e.dest;
    h.postscript = postscript_type(e.type);
    h.purge_taken = purge;
    h.arch_dir = arch_dir;
    h.arch_file = arch_file;
    h.report_path = rpath;
    h.row = h.prow = h.pcolumn = 0;
    h.header_on = h.vcol_on = false;
    h.header_row = h.vcol = 0;
    h.ruler = false;
    h.loaded = true;
    if (!V.split && h.rep.table().longest <= 132) h.rep.set_cols(132);
    if (!e.dest.empty()) V.printer = e.dest.substr(0, 14);
    return true;
}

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
    if (zel::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
        std::fputs("View file not specified\n", stderr);
        return 255;
    }
    V.user = zel::acting_user();
    // A real user without a name would be taken for the effective one,
    // root, and see everything: a set-user-id run refuses it.
    if (V.setuid_run && ::getuid() != 0 && V.user == "root") {
        std::fprintf(stderr, "%s\n", fill(err(ViewErr::no_user_name), {std::to_string(::getuid())}).c_str());
        return 255;
    }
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
    g_curses = true;
    cbreak();
    noecho();
    nonl();
    clear();
    if (!zel::screen_fits()) {
        endwin();
        g_curses = false;
        std::fprintf(stderr, "%s\n", err(ViewErr::no_window).c_str());
        return 1;
    }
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
            if (load_report(h, g_choice.rid, g_choice.dir, g_choice.file, g_choice.lines)) {
                h.rid = g_choice.rid;
                break;
            }
            g_choice = ArchiveChoice{};
        }
        clear();
        wnoutrefresh(stdscr);
        normal_key_line();
    } else {
        // The request named: the user's right to see it first.
        zel::Fd fd(::open((V.home + "/queues/" + rid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        char buf[300];
        ssize_t got = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        QueueEntry q = got > 0 ? parse_queue_entry(std::string_view(buf, static_cast<std::size_t>(got))) : QueueEntry{};
        if (got <= 0) {
            disp_err(err(ViewErr::permission_denied));
            die(1);
        }
        if (!zel::authority(zel::S_VIEW, q.dest, q.user, owner_host(q))) {
            disp_err(refusal(rid, q));
            die(1);
        }
        if (!load_report(h, rid, "", "", lines_per_page(q.lines))) die(255);
    }
    paint_view(h);
    key_loop();
}
