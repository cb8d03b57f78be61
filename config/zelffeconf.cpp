// zelffeconf: the full-screen editor of the form fan-out lists
// ffeconfig/<name>. The administrator names a list (or picks or deletes
// one), sets its page length and purge flag, and edits its rows in a grid of
// printer, ffe file, form and pages, with each row's options in a pop-up.
// The lists are read and written by the library (zelffecfg: each file
// replaced whole); the checks of names and cells live in zelffeedit. A
// signal only sets a flag that the key wait sees; the pop-ups, which wait
// inside the curses kit, end the program at once.
#include "zelcurses.h"
#include "zelffecat.h"
#include "zelffecfg.h"
#include "zelffeedit.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zeltabterm.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

using zelffe::Grid;
using zelffe::Refusal;

// Runs a full-screen editor as two alternating loops over shared globals: name_loop chooses a list
// and fills g_list and g_grid, then grid_loop edits the rows until the list is saved or dropped.
// Both take input from edit_field, which edits one field and returns the key that ended it as an
// R; the loops turn that into moves, checks, pick boxes or pop-ups. The last row of g_grid is the
// entry row for a new line, so the grid is never empty and g_cur must stay below its size.
// Painting works from g_cur and g_first.
constexpr int kEsc = 27;
constexpr int kShown = 13;   // grid rows on the screen
constexpr int kGridTop = 6;  // screen row of the first
// Both arrays are indexed by g_col, so they must follow the column numbers used by zelffe.
// Painting and editing share these widths: the printer cell covers screen columns 10 to 23.
constexpr int kColX[4] = {10, 30, 51, 70};
constexpr int kColW[4] = {14, 14, 14, 5};
constexpr const char* kHelpCatalog = "ZELffehelp";
constexpr int kPickMax = 500;

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_at_once = 0;  // set while a kit routine waits for keys

void reset_terminal() {
    // This runs inside the signal handler, so it uses write, which is async-signal-safe, and not
    // stdio or curses. The size less one leaves out the closing NUL.
    static const char reset[] = "\033[0m\r\n";
    ssize_t n = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
    (void)n;
}

extern "C" void on_signal(int sig) {
    // While a kit routine waits for keys nobody looks at g_signal, so the handler ends the process
    // itself. _exit skips exit handlers and stdio flushing, which must not run from a handler.
    if (g_at_once) {
        reset_terminal();
        ::_exit(2);
    }
    g_signal = sig;
}

WINDOW* g_main = nullptr;
WINDOW* g_msg = nullptr;
WINDOW* g_cmd = nullptr;
bool g_curses = false;
chtype g_bold = A_BOLD;
chtype g_reverse = A_REVERSE;
std::string g_home;

// The editor's state: the list's name and header, the grid (the list's rows
// and the empty row after them), the cursor and the first row shown.
std::string g_name;
zel::FfeList g_list;
Grid g_grid;
std::size_t g_cur = 0;
int g_col = 0;
std::size_t g_first = 0;

[[noreturn]] void finish(int status) {
    // Until initscr has run there is no screen to restore, and g_main may still be null if a
    // signal comes before the windows exist.
    if (g_curses) {
        if (g_main) {
            werase(g_main);
            wrefresh(g_main);
        }
        endwin();
    }
    std::exit(status);
}

[[noreturn]] void window_failed() {
    // errno is saved first because endwin may change it. The message is printed after endwin so
    // that it lands on the normal screen.
    int err = errno;
    if (g_curses) endwin();
    g_curses = false;
    std::fprintf(stderr, "\nUnable to create window. Errno=%d", err);
    std::exit(255);
}

void check_signal() {
    if (g_signal != 0) finish(2);
}

// The key wait gets check_signal as a callback, so a flagged signal ends the program through
// finish, outside the handler and with the screen restored.
int read_key(WINDOW* win) { return zeltab::read_key(win, check_signal); }

// The highlights from TVXATTR: b both bold, r both reverse, R the two
// exchanged, n or N none, anything else bold and reverse.
void take_attrs() {
    const char* v = std::getenv("TVXATTR");
    if (v == nullptr) return;
    // The first character alone decides. With the variable unset or empty the initial values, bold
    // and reverse, stay.
    switch (v[0]) {
    case 'b': g_reverse = A_BOLD; break;
    case 'r': g_bold = A_REVERSE; break;
    case 'R': std::swap(g_bold, g_reverse); break;
    case 'n':
    case 'N': g_bold = g_reverse = A_NORMAL; break;
    default: break;
    }
}

template <class M>
std::string text(M m, int size = 79) {
    char buf[128];
    // The size passed is held to 127, below the 128 bytes of the buffer, however large a size the
    // caller asks for.
    zel::get_msg(m, buf, std::min(size, 127));
    return buf;
}

zel::FfeRow empty_row() { return zel::FfeRow{"", "", "", "", ""}; }

// A text in reverse on the message line until a key is pressed; the key.
int say(const std::string& t) {
    werase(g_msg);
    wattron(g_msg, g_reverse);
    mvwaddnstr(g_msg, 0, 1, t.c_str(), 77);
    wattroff(g_msg, g_reverse);
    wrefresh(g_msg);
    // The program waits here, so each message holds up the editor until it is answered. The delete
    // question uses the returned key as its answer.
    int key = read_key(g_msg);
    werase(g_msg);
    wrefresh(g_msg);
    return key;
}

void error(FfeErr e, const std::string& s = {}, long d = 0) { say(zel::fill_text(text(e), s, d)); }

void refused(Refusal r, const std::string& value) {
    switch (r) {
    case Refusal::no_printer: error(FfeErr::printer_no_configuration, value); break;
    case Refusal::no_ffe: error(FfeErr::ffe_file_missing, value); break;
    case Refusal::is_list: error(FfeErr::form_list_name_clash); break;
    case Refusal::bad_name: error(FfeErr::name_not_valid, value); break;
    case Refusal::none: break;
    }
}

// ---- the field editor of every field.
enum class R { accept, tab, at_end, back, up, down, help, next_page, prev_page, f3, f4, f5, f6, f7, f9, escape };

// The field is edited in a buffer of exactly w characters, padded with blanks, and pos stays
// between 0 and w - 1. Each insertion or removal must keep that length, since the whole buffer is
// painted at once. The key that ends the edit is returned, and the caller decides what it means.
R edit_field(int y, int x, std::string& value, int width, chtype attr) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::string buf = value.substr(0, w);
    buf.resize(w, ' ');
    std::size_t pos = 0;
    auto done = [&](R r) {
        // The value ends at the first blank, so a field cannot hold blanks. It is stored for each
        // ending key, Esc and the function keys included; a caller that wants to drop an edit must
        // pass a copy.
        value = buf.substr(0, buf.find(' '));
        return r;
    };
    for (;;) {
        wattron(g_main, attr);
        mvwaddstr(g_main, y, x, buf.c_str());
        wattroff(g_main, attr);
        wmove(g_main, y, x + static_cast<int>(pos));
        wrefresh(g_main);
        int c = read_key(g_main);
        switch (c) {
        case '\r':
        case '\n':
        case KEY_ENTER: return done(R::accept);
        case '\t': return done(R::tab);
        case KEY_BTAB:
        case 20: return done(R::back);
        case KEY_UP: return done(R::up);
        case KEY_DOWN: return done(R::down);
        case zel::kKeyF1:
        case KEY_NPAGE: return done(R::next_page);
        case zel::kKeyF2:
        case KEY_PPAGE: return done(R::prev_page);
        case zel::kKeyF3: return done(R::f3);
        case zel::kKeyF4: return done(R::f4);
        case zel::kKeyF5: return done(R::f5);
        case zel::kKeyF6: return done(R::f6);
        case zel::kKeyF7: return done(R::f7);
        case zel::kKeyF9: return done(R::f9);
        case kEsc: return done(R::escape);
        case KEY_RIGHT:
        case '>':
            // At the last position the right arrow leaves the field; before that it moves over
            // typed characters but not into the padding.
            if (pos == w - 1) return done(R::at_end);
            if (buf[pos] != ' ') ++pos;
            break;
        case KEY_LEFT:
        case '<':
            if (pos == 0) return done(R::back);
            --pos;
            break;
        case KEY_BACKSPACE:
        case 8:
        case 127:
            if (pos > 0) {
                // A blank is added at the end for each character removed, which keeps the buffer
                // at w characters.
                buf.erase(pos - 1, 1);
                buf.push_back(' ');
                --pos;
            }
            break;
        case KEY_DC:
        case zel::kKeyF8:
            buf.erase(pos, 1);
            buf.push_back(' ');
            break;
        default:
            if (c < 0x20 || c > 0x7e) break;
            // In the first position -, =, + and ? are commands; further on they are ordinary
            // characters. Another character typed there replaces the whole old value: typing x
            // over "form1" leaves "x".
            if (pos == 0) {
                if (c == '-') return done(R::up);
                if (c == '=' || c == '+') return done(R::down);
                if (c == '?') return done(R::help);
                buf.assign(w, ' ');
            }
            // A blank typed further on erases from the cursor to the end: in "abcdef" at position
            // 3 it leaves "abc".
            if (c == ' ' && pos > 0) {
                std::fill(buf.begin() + static_cast<std::ptrdiff_t>(pos), buf.end(), ' ');
                break;
            }
            buf[pos] = static_cast<char>(c);
            // Filling the last position accepts the field without Enter. In the one-character
            // purge field a single key is therefore enough.
            if (pos == w - 1) return done(R::accept);
            ++pos;
            break;
        }
    }
}

// ---- painting.
void draw_header() {
    // The changes are made in the window but not refreshed; they reach the screen with the next
    // wrefresh in edit_field or the doupdate in draw_all.
    mvwaddnstr(g_main, 4, 8, text(FfeText::header_labels).c_str(), 70);
    std::string name = g_name.substr(0, 14);
    name.resize(14, ' ');
    mvwaddstr(g_main, 4, 28, name.c_str());
    std::string pl = g_list.page_length.substr(0, 3);
    pl.resize(3, ' ');
    mvwaddstr(g_main, 4, 53, pl.c_str());
    mvwaddch(g_main, 4, 66, g_list.purge == 'Y' || g_list.purge == 'N' ? static_cast<chtype>(g_list.purge) : ' ');
}

void draw_cell(std::size_t idx, int col) {
    // The row must be one of those on the screen, at or after g_first, or the subtraction gives a
    // wrong line. Padding to the full width wipes what a longer value left behind.
    int y = kGridTop + static_cast<int>(idx - g_first);
    std::string v = zelffe::cell(g_grid[idx], col).substr(0, static_cast<std::size_t>(kColW[col]));
    v.resize(static_cast<std::size_t>(kColW[col]), ' ');
    mvwaddstr(g_main, y, kColX[col], v.c_str());
}

void draw_grid() {
    // The window of 13 rows is first moved so that the cursor row lies in it. With g_first 0 and
    // g_cur 13, g_first becomes 1 and rows 1 to 13 are shown. Callers can therefore change g_cur
    // freely and leave the scrolling to this function.
    if (g_cur < g_first) g_first = g_cur;
    if (g_cur >= g_first + kShown) g_first = g_cur - kShown + 1;
    for (int i = 0; i < kShown; ++i) {
        int y = kGridTop + i;
        // The line is wiped before the test below, so rows left from a longer grid disappear.
        // Columns 1 to 77 leave the frame intact.
        mvwhline(g_main, y, 1, ' ', 77);
        std::size_t idx = g_first + static_cast<std::size_t>(i);
        if (idx >= g_grid.size()) continue;
        mvwaddnstr(g_main, y, 2, zel::fill_text(text(FfeText::row_number, 6), "", static_cast<long>(idx + 1)).c_str(),
                   7);
        for (int c = 0; c < 4; ++c) draw_cell(idx, c);
    }
}

void draw_all() {
    werase(g_main);
    box(g_main, 0, 0);
    mvwaddch(g_main, 2, 0, ACS_LTEE);
    mvwhline(g_main, 2, 1, ACS_HLINE, 77);
    mvwaddch(g_main, 2, 78, ACS_RTEE);
    wattron(g_main, g_bold);
    mvwaddnstr(g_main, 1, 1, text(FfeText::title).c_str(), 77);
    wattroff(g_main, g_bold);
    mvwaddnstr(g_main, 5, 1, text(FfeText::column_heads).c_str(), 77);
    draw_header();
    draw_grid();
    // Both windows are only staged with wnoutrefresh, and doupdate sends them to the terminal in
    // one go, which avoids flicker.
    wnoutrefresh(g_main);
    werase(g_cmd);
    box(g_cmd, 0, 0);
    wattron(g_cmd, g_reverse);
    mvwaddnstr(g_cmd, 1, 1, text(FfeText::key_line).c_str(), 77);
    wattroff(g_cmd, g_reverse);
    wnoutrefresh(g_cmd);
    doupdate();
}

void repaint() {
    // Pop-ups have drawn over these windows without curses counting them as changed. touchwin
    // marks them whole, so that the refresh repaints the covered parts too.
    touchwin(g_main);
    touchwin(g_cmd);
    draw_all();
}

// ---- the list in memory.
void reset_list() {
    g_list = zel::FfeList{};
    // The single empty row is the entry row; other code takes g_grid[g_cur] without testing for an
    // empty grid. g_name is left alone, so the name field still shows the last name.
    g_grid.assign(1, empty_row());
    g_cur = 0;
    g_col = 0;
    g_first = 0;
}

void take_list(const zel::FfeList& l) {
    g_list = l;
    g_grid = l.rows;
    // The loaded rows do not include the entry row, so it is added here. An empty list thus still
    // gives one row to type in.
    g_grid.push_back(empty_row());
    g_cur = 0;
    g_col = 0;
    g_first = 0;
}

// Names from a directory (or the given entries), offered in the "Choices"
// box; false on Esc or when there is nothing to choose.
bool pick(const char* dir, int type, const char* first, std::vector<std::string> fixed, std::string& chosen) {
    // Names of a directory longer than a field are not offered; the fixed
    // entries of the pages column are wider.
    const std::size_t w = fixed.empty() ? zel::kFfeFieldMax + 1 : 16;
    // The names lie in one flat block of kPickMax slots of w bytes each, so entry i starts at i *
    // w. The block starts out zeroed, and copying at most w - 1 bytes leaves each fixed entry with
    // its closing NUL.
    std::vector<char> list(static_cast<std::size_t>(kPickMax) * w, '\0');
    int count = kPickMax;
    if (!fixed.empty()) {
        count = static_cast<int>(fixed.size());
        for (std::size_t i = 0; i < fixed.size(); ++i) std::strncpy(&list[i * w], fixed[i].c_str(), w - 1);
    }
    char out[17] = {};
    // From here until the flag is cleared, a signal ends the program in the handler, since this
    // wait does not call check_signal.
    g_at_once = 1;
    int rc = zel::get_avail_entries(dir, out, first, static_cast<int>(w), list.data(), &count, 1, dir ? 1 : 0, type);
    g_at_once = 0;
    // A signal that came just before the flag was set has only been noted in g_signal; it is acted
    // on here.
    check_signal();
    repaint();
    // On a negative result chosen is not touched, so the caller's cell can keep its value.
    if (rc < 0) return false;
    chosen = out;
    return true;
}

void help(int topic) {
    g_at_once = 1;
    zel::get_help(topic, kHelpCatalog);
    g_at_once = 0;
    check_signal();
    repaint();
}

// ---- the options pop-up.
void options_popup(zel::FfeRow& row) {
    if (row.options.empty()) row.options = "none";
    WINDOW* w = zel::fit_newwin(5, 66, 8, 6);
    if (!w) window_failed();
    keypad(w, TRUE);
    box(w, 0, 0);
    mvwaddnstr(w, 1, 5, text(FfeText::options_title).c_str(), 22);
    mvwaddch(w, 2, 0, ACS_LTEE);
    mvwhline(w, 2, 1, ACS_HLINE, 64);
    mvwaddch(w, 2, 65, ACS_RTEE);
    auto prompt = [&](bool insert) {
        mvwhline(w, 3, 1, ' ', 64);
        wattron(w, g_reverse);
        mvwaddnstr(w, 3, 1, text(insert ? FfeText::options_prompt_insert : FfeText::options_prompt_overwrite).c_str(),
                   64);
        wattroff(w, g_reverse);
    };
    prompt(false);
    char buf[zel::kFfeOptionsMax + 1] = {};
    // The buffer is zeroed and one byte longer than the limit, so the copy stays terminated even
    // at full length.
    std::strncpy(buf, row.options.c_str(), zel::kFfeOptionsMax);
    int insert = 0, cont = 0;
    g_at_once = 1;
    for (;;) {
        int rc = zel::padedit(w, buf, sizeof buf, static_cast<int>(zel::kFfeOptionsMax), 1, 28, &insert, &cont);
        // Result 1 means that the prompt must show the other typing mode; the edit then goes on
        // with the same buffer and the same insert and cont variables.
        if (rc == 1) {
            prompt(insert != 0);
            continue;
        }
        // The options change on result 0 alone, with trailing blanks removed; a text of nothing
        // but blanks becomes "none". Another result leaves the row as it was.
        if (rc == 0) {
            std::string t = buf;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            row.options = t.empty() ? "none" : t;
        }
        break;
    }
    g_at_once = 0;
    check_signal();
    delwin(w);
    repaint();
}

void after_ffe(zel::FfeRow& row) {
    // A row without an ffe file has no options to ask for, so they are set to "none" and the
    // pop-up is skipped.
    if (row.ffe.starts_with("none")) row.options = "none";
    else options_popup(row);
}

// ---- the grid.
bool on_empty_row() { return g_cur + 1 == g_grid.size(); }

bool check() {
    // The check gets the whole grid with the position, not just the cell. On a refusal the message
    // is shown and false returned, and the callers then leave the cursor on the cell.
    Refusal r = zelffe::check_cell(g_grid, g_cur, g_col);
    if (r != Refusal::none) {
        refused(r, zelffe::cell(g_grid[g_cur], g_col));
        return false;
    }
    draw_grid();
    return true;
}

// To the next row's printer; leaving the empty row makes it a row of the list.
void next_row() {
    if (on_empty_row()) {
        // The size counts the entry row too, so a full list has one element more than the limit.
        // The cursor then stays where it is.
        if (g_grid.size() > zel::kFfeRowsMax) return;  // 99 rows: the list is full
        zelffe::fill_defaults(g_grid, g_cur);
        // A new entry row must follow before g_cur moves on, or the cursor would point past the
        // end of the grid.
        g_grid.push_back(empty_row());
    }
    ++g_cur;
    g_col = zelffe::kPrinter;
}

void advance() {
    // Callers check the current cell first. The path through a row is printer, ffe file, options
    // pop-up, form and, if pages_asked says so, pages; then comes the next row.
    switch (g_col) {
    case zelffe::kPrinter: g_col = zelffe::kFfe; break;
    case zelffe::kFfe:
        after_ffe(g_grid[g_cur]);
        g_col = zelffe::kForm;
        break;
    case zelffe::kForm:
        if (zelffe::pages_asked(g_grid, g_cur)) g_col = zelffe::kPages;
        else next_row();
        break;
    default: next_row(); break;
    }
}

// Writes the list; true when written.
bool save() {
    // A size below 2 means that there is just the entry row, which does not count as a row of the
    // list until it is left.
    if (g_grid.size() < 2 || g_grid[0].printer.empty() || g_grid[0].ffe.empty()) {
        error(FfeErr::first_row_incomplete, g_name);
        return false;
    }
    zel::FfeList l;
    l.page_length = g_list.page_length;
    // A flag that was never set, or left blank, is written as N.
    l.purge = g_list.purge == 'Y' ? 'Y' : 'N';
    // rows_to_save fills the list and returns 0, or returns the number of the offending row for
    // the message. Nothing has been written at that point.
    if (std::size_t bad = zelffe::rows_to_save(g_grid, l); bad != 0) {
        error(FfeErr::row_without_printer, "", static_cast<long>(bad));
        return false;
    }
    if (zel::save_ffe_list(g_name, l) != 0) {
        // errno is saved before other calls can change it. A full disk, an I/O error, the file
        // size limit and the quota are reported as write errors; other causes are reported with
        // the path as a failure to create the file.
        int err = errno;
        if (err == ENOSPC || err == EIO || err == EFBIG || err == EDQUOT)
            error(FfeErr::list_cannot_write, "", err);
        else
            error(FfeErr::list_cannot_create, g_home + "/ffeconfig/" + g_name, err);
        return false;
    }
    say(zel::fill_text(text(FfeText::list_saved), g_name, 0));
    return true;
}

void pick_cell() {
    std::string chosen;
    zel::FfeRow& row = g_grid[g_cur];
    bool got = false;
    switch (g_col) {
    case zelffe::kPrinter: got = pick((g_home + "/printers").c_str(), zel::kDirectories, "", {}, chosen); break;
    case zelffe::kFfe: got = pick((g_home + "/ffe").c_str(), zel::kRegularNotExt, "none", {}, chosen); break;
    case zelffe::kForm: got = pick((g_home + "/forms").c_str(), zel::kDirectories, "", {}, chosen); break;
    default: got = pick(nullptr, zel::kAnyEntry, nullptr, {"all", "split", "Number of Pages"}, chosen); break;
    }
    if (g_col == zelffe::kFfe) {
        if (got) row.ffe = chosen;
        // The options step follows even when the pick was cancelled, and then uses the ffe file
        // already in the row.
        after_ffe(row);
    } else if (got && g_col == zelffe::kPages) {
        zelffe::pick_pages(g_grid, g_cur, chosen);
    } else if (got) {
        zelffe::cell(row, g_col) = chosen;
    }
    if (!got) return;
    draw_grid();
    // After a pick the cursor goes one column on. Unlike advance, this goes from the form to the
    // pages without asking pages_asked.
    if (g_col < zelffe::kPages) ++g_col;
    else next_row();
}

// The grid until F3 (saved), F6 or Esc.
void grid_loop() {
    for (;;) {
        draw_grid();
        int y = kGridTop + static_cast<int>(g_cur - g_first);
        mvwhline(g_main, y, kColX[g_col], ' ', kColW[g_col]);
        // This reference points into g_grid, and adding or erasing rows below can invalidate it.
        // It is taken anew in each round and must not be used after edit_field returns.
        std::string& v = zelffe::cell(g_grid[g_cur], g_col);
        R r = edit_field(y, kColX[g_col], v, kColW[g_col], A_NORMAL);
        const bool last = on_empty_row();
        switch (r) {
        case R::at_end:
            if (last && zelffe::cell(g_grid[g_cur], g_col).empty() && g_col != zelffe::kPages) break;
            [[fallthrough]];
        case R::accept:
        case R::tab:
            // The empty row after the list is left alone until a printer
            // is given: there is no printer to check yet.
            if (last && g_col == zelffe::kPrinter && g_grid[g_cur].printer.empty()) break;
            if (check()) advance();
            break;
        case R::next_page:
            // The check comes first, so a refused cell is reported even on the entry row, where
            // paging down does nothing else.
            if (!check() || last) break;
            // If the next page would start past the last row, the cursor goes to the entry row
            // instead. With a grid size of 10 and g_first 0, 9 < 13 puts it on index 9; with size
            // 20, 19 is not below 13 and the page starts at index 13.
            if (g_grid.size() - 1 < g_first + kShown) {
                g_cur = g_grid.size() - 1;
                g_col = zelffe::kPrinter;
            } else {
                g_first += kShown;
                g_cur = g_first;
            }
            break;
        case R::prev_page:
            if (g_first == 0 || (!last && !check())) break;
            // The test keeps the unsigned index from wrapping below zero: from 5 the page goes
            // back to 0, from 20 to 7.
            g_first = g_first >= kShown ? g_first - kShown : 0;
            g_cur = g_first;
            break;
        case R::f3:
            // The cell being edited is checked first, so no value the
            // checks refuse is written; a failed save keeps the list.
            if (!last && !check()) break;
            if (!save()) break;
            reset_list();
            return;
        case R::f6:
            reset_list();
            return;
        case R::f4: pick_cell(); break;
        case R::f5:
            if (last) break;
            // The entry row is excluded above, so a row follows the erased one and g_cur still
            // points to a valid row.
            g_grid.erase(g_grid.begin() + static_cast<std::ptrdiff_t>(g_cur));
            g_col = zelffe::kPrinter;
            break;
        case R::up:
            if (g_cur == 0) break;
            // The printer column can be left upward without a check; the other columns must pass
            // it.
            if (g_col != zelffe::kPrinter && !check()) break;
            // Going up from the entry row turns it into a row of the list if it has a printer but
            // no form and the list has room. The form becomes "<default>", fill_defaults completes
            // the row, and a new entry row follows it.
            if (last && !g_grid[g_cur].printer.empty() && g_grid[g_cur].form.empty() &&
                g_grid.size() <= zel::kFfeRowsMax) {
                g_grid[g_cur].form = "<default>";
                zelffe::fill_defaults(g_grid, g_cur);
                g_grid.push_back(empty_row());
            }
            --g_cur;
            break;
        case R::down:
            if (!check() || last) break;
            ++g_cur;
            if (on_empty_row()) g_col = zelffe::kPrinter;
            break;
        case R::back:
            if (g_cur == 0 && g_col == 0) break;
            if (!last && !check()) break;
            // Within a row this steps one column left; from the printer it goes to the pages of
            // the row above. The first test has ruled out the first cell, so g_cur is above zero
            // here.
            if (g_col > 0) {
                --g_col;
            } else {
                --g_cur;
                g_col = zelffe::kPages;
            }
            break;
        case R::help: help(g_col + 3); break;
        case R::escape: finish(0);
        default: check(); break;
        }
    }
}

// ---- the name field and the header.
// The page length and purge flag; false when back to the name field.
bool edit_header() {
    for (;;) {
        // The edit works on a copy, so a key that is ignored below, Esc included, drops what was
        // typed and shows the stored length again.
        std::string pl = g_list.page_length;
        R r = edit_field(4, 53, pl, 3, g_bold);
        if (r == R::help) {
            help(2);
            continue;
        }
        if (r == R::accept || r == R::at_end || r == R::tab || r == R::back) {
            g_list.page_length = zelffe::page_length(pl);
            draw_header();
            if (r == R::back) return false;
        } else {
            continue;
        }
        for (;;) {
            std::string p(1, g_list.purge == 'Y' || g_list.purge == 'N' ? g_list.purge : ' ');
            R q = edit_field(4, 66, p, 1, g_bold);
            if (q == R::help) {
                help(3);
                continue;
            }
            // This leaves the inner loop alone, so the page length is asked again.
            if (q == R::back) break;
            if (q != R::accept && q != R::at_end && q != R::tab) continue;
            if (p == "y") p = "Y";
            if (p == "n") p = "N";
            // Another answer sets the flag to N, shows it and asks again. Pressing Enter on a
            // blank flag thus shows N, and a second Enter accepts it.
            if (p != "Y" && p != "N") {
                g_list.purge = 'N';
                draw_header();
                continue;
            }
            g_list.purge = p[0];
            draw_header();
            return true;
        }
    }
}

// The name field until the grid is to be edited.
void name_loop() {
    for (;;) {
        draw_all();
        std::string name = g_name;
        R r = edit_field(4, 28, name, 14, g_bold);
        g_name = name;
        switch (r) {
        case R::accept:
        case R::at_end:
        case R::tab: {
            if (g_name.empty()) break;
            if (Refusal rf = zelffe::check_list_name(g_name); rf != Refusal::none) {
                refused(rf, g_name);
                break;
            }
            zel::FfeList l;
            // A negative result is treated as a new list: the grid starts empty and the header is
            // asked. Going back from the header and accepting the name again loads or resets the
            // list once more, so header changes made before are lost.
            if (zel::load_ffe_list(g_name, l) >= 0) {
                take_list(l);
                draw_header();
                // For an existing list Enter goes straight to the grid, while Tab passes through
                // the page length and the purge flag first.
                if (r != R::tab) return;
            } else {
                reset_list();
                draw_header();
            }
            if (edit_header()) return;
            break;
        }
        case R::f4: {
            std::string chosen;
            if (!pick((g_home + "/ffeconfig").c_str(), zel::kRegularFiles, "", {}, chosen)) break;
            zel::FfeList l;
            if (zel::load_ffe_list(chosen, l) < 0) {
                error(FfeErr::list_cannot_load, chosen);
                return;
            }
            // The name is taken over after the list has loaded, so g_name and the grid belong
            // together.
            g_name = chosen;
            take_list(l);
            draw_header();
            return;
        }
        case R::f5: {
            int key = say(zel::fill_text(text(FfeText::delete_question), g_name, 0));
            if ((key != 'y' && key != 'Y') || g_name.empty()) break;
            // The typed name has not been checked yet on this path, so it must pass valid_name
            // before it becomes part of the path given to unlink.
            if (!zel::valid_name(g_name, zel::kFfeFieldMax)) {
                error(FfeErr::name_not_valid, g_name);
                break;
            }
            std::string path = g_home + "/ffeconfig/" + g_name;
            if (::unlink(path.c_str()) != 0) error(FfeErr::list_cannot_delete, g_name, errno);
            // The list in memory is cleared whether or not the file could be removed, and the flag
            // is set to a blank so that the header shows none.
            reset_list();
            g_list.purge = ' ';
            break;
        }
        case R::help: help(1); break;
        case R::escape: finish(0);
        default: break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (int rc = zel::no_arguments(argc, argv, "zelffeconf",
                                   "usage: zelffeconf\nEdits the form fan-out lists in $LPHOME/ffeconfig (administrators only).\n");
        rc >= 0)
        return rc;
    const char* home = std::getenv("LPHOME");
    if (home == nullptr || *home == '\0') {
        std::fputs("zelffeconf: LPHOME is not set: set it to the home tree of the spooler\n", stderr);
        return 255;
    }
    g_home = home;
    struct utsname un {};
    // strnlen bounds the node name by the size of its field, in case no NUL closes it.
    std::string node = ::uname(&un) == 0 ? std::string(un.nodename, ::strnlen(un.nodename, sizeof un.nodename))
                                         : std::string("Unknown");
    (void)zel::secure(node);
    // The administrator check comes before curses starts, so a refusal appears as plain text and
    // leaves the terminal untouched.
    if (!zel::admin_or_say("zelffeconf")) return 1;

    zeltab::install_signals(on_signal);

    zel::require_terminal("zelffeconf");
    initscr();
    // The flag is set right after initscr, so that finish and window_failed call endwin from here
    // on.
    g_curses = true;
    zel::require_screen_size("zelffeconf");
    // The three windows fill 24 lines: 0 to 19 for the grid, 20 for messages and 21 to 23 for the
    // keys. The last two start below the one before, so a change of height must move them too.
    if ((g_main = zel::fit_newwin(20, 79, 0, 0)) == nullptr || (g_msg = zel::fit_newwin(1, 79, 20, 0)) == nullptr ||
        (g_cmd = zel::fit_newwin(3, 79, 21, 0)) == nullptr)
        window_failed();
    keypad(g_main, TRUE);
    keypad(g_msg, TRUE);
    cbreak();
    noecho();
    // With nonl, Enter arrives as a carriage return; edit_field takes both that and a newline.
    nonl();
    take_attrs();

    reset_list();
    // The loop has no exit of its own: Esc and signals end the program through finish. When
    // grid_loop returns, the list has been reset and the name field comes up again.
    for (;;) {
        name_loop();
        grid_loop();
    }
}
