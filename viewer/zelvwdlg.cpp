// The dialogs of zelview: the field editor they all use, go to page, the
// text search form with the next and previous match, and the print and
// extract dialog. Files the user names are opened with the real user's
// rights, never following a symlink; a reprint is judged (S_RANGE) as the
// status server judges one, and the reprint command gets an argument
// vector, never a shell.
#include "zelview.h"

#include "zelarchive.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelspawn.h"
#include "zelvwarcdir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelview {

namespace {

// Bytes of an archived copy's record read for its right check, as the
// archive lister and the status server read them.
constexpr std::size_t kArchivedRecordRead = 512;

// Moves the text to the right end and keeps the length of the field: "12     " becomes "     12".
// A blank field stays as it is.
void right_justify(std::string& buf) {
    std::size_t end = buf.find_last_not_of(' ');
    if (end == std::string::npos) return;
    std::string t = buf.substr(0, end + 1);
    buf = std::string(buf.size() - t.size(), ' ') + t;
}

// Takes blanks off both ends only; blanks inside stay, and a blank field gives an empty string.
std::string trim(std::string s) {
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// A field's number; -1 when it holds anything but blanks and digits, or nothing.
long number(const std::string& f) {
    long n = 0;
    bool any = false;
    for (char c : f) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return -1;
        // The cap is applied at each digit, so n * 10 cannot overflow however long the field is.
        // Blanks were skipped above, so "1 2" reads as 12.
        n = std::min<long>(n * 10 + (c - '0'), 99999999);
        any = true;
    }
    return any ? n : -1;
}

// Pads on the left: field_of(5, 3) gives "  5". A number with more digits than the width comes
// back uncut.
std::string field_of(long n, int width) {
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < width) s = std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
    return s;
}

// Ends a dialog: w is deleted and must not be used afterwards. Touching stdscr makes its next
// refresh draw again what lay beneath. Nothing reaches the terminal until a later doupdate() or
// wrefresh().
void done_window(WINDOW* w) {
    werase(w);
    wnoutrefresh(w);
    delwin(w);
    touchwin(stdscr);
}

void repaint() {
    if (V.split) paint_view(V.halves[1]);
    paint_view(V.halves[0]);
    normal_key_line();
}

}  // namespace

// Edits buf in place in a field of the given width and returns how the user left it: -1 for ESC, 0
// Enter, 1 up, 2 down, 3 back, 4 right past the last column, 5 and 6 for F5 and F6, 9 Tab, 100
// when typing filled the field, 3333 and 4444 for F3 and F4, or '?'. The callers map these numbers
// to their own moves. With rjust the text is right-justified on each way out but ESC, which leaves
// buf as edited so far.
int window_entry(WINDOW* win, int row, int width, int col, bool rjust, std::string& buf) {
    // From here on buf is exactly width long; each edit below keeps that length, so cur is a valid
    // index as long as it is below width.
    buf.resize(static_cast<std::size_t>(width), ' ');
    int cur = 0;
    auto show = [&] {
        mvwaddnstr(win, row, col, buf.c_str(), width);
        // cur equals width when the last column was just passed; the cursor is then held on the
        // last column.
        wmove(win, row, col + std::min(cur, width - 1));
        wrefresh(win);
    };
    auto finish = [&](int r) {
        if (rjust) right_justify(buf);
        show();
        return r;
    };
    for (;;) {
        show();
        int k = zel::wgetchf(win);
        // ERR means that no key came. A pending signal ends the program here; otherwise the read
        // is simply repeated.
        if (k == ERR) {
            if (g_signal) die(2);
            continue;
        }
        switch (k) {
        case 27: return -1;
        case 13: case KEY_ENTER: return finish(0);
        // Line feed counts as down and only carriage return or KEY_ENTER as Enter, so the terminal
        // mode must not turn carriage return into line feed, or Enter would move on instead of
        // confirming.
        case 10: case KEY_DOWN: return finish(2);
        case KEY_UP: return finish(1);
        case 9: return finish(9);
        case 20: case KEY_BTAB: return finish(3);
        case '?': return finish('?');
        case zel::kKeyF3: return finish(3333);
        case zel::kKeyF4: return finish(4444);
        case zel::kKeyF5: return finish(5);
        case zel::kKeyF6: return finish(6);
        // '<' works as the left key and '?' above as help, so neither character can be typed into
        // a field.
        case KEY_LEFT: case '<':
            if (cur == 0) return finish(3);
            --cur;
            continue;
        case KEY_RIGHT:
            if (++cur >= width) return finish(4);
            continue;
        case 8: case KEY_BACKSPACE: case 127:
            if (cur > 0) {
                // The rest moves left and a blank fills the end: "abc  " with the cursor at 2
                // becomes "ac   " with the cursor at 1.
                buf.erase(static_cast<std::size_t>(cur - 1), 1);
                buf.push_back(' ');
                --cur;
            }
            continue;
        case KEY_DC: case zel::kKeyF8:
            buf.erase(static_cast<std::size_t>(cur), 1);
            buf.push_back(' ');
            continue;
        default: break;
        }
        if (k >= 32 && k < 127) {
            // Typing in the first column replaces the old value as a whole: "     12" and a 5 give
            // "5      ". A blank typed there clears the field and leaves the cursor where it is.
            if (cur == 0) buf.assign(static_cast<std::size_t>(width), ' ');
            buf[static_cast<std::size_t>(cur)] = static_cast<char>(k);
            if (!(k == ' ' && cur == 0)) ++cur;
            if (cur >= width) return finish(100);
        }
    }
}

// ---------------------------------------------------------------------------
// Go to page: 0 when the page was read, -1 when left with ESC.
int go_to_page() {
    trace("jump_to_page");
    Half& h = V.active();
    // In a PostScript report the number the user sees is one below the number the report model
    // uses, so page 0 exists there. off is subtracted for display and limits and added again for
    // go(): with page_count() 10 the last page is shown as 9 and read with go(10).
    int off = h.postscript ? 1 : 0;
    for (;;) {
        WINDOW* w = dialog_window(7, 27, 7, 22, text(ViewText::goto_title), 4,
                                  "   " + text(ViewText::esc_cancel).substr(0, 19) + "    ");
        mvwaddnstr(w, 3, 3, text(ViewText::goto_prompt).c_str(), 21);
        std::string f(7, ' ');
        int r;
        // Only Enter and ESC leave the field; the other returns of window_entry() open it again
        // with the text typed so far.
        while ((r = window_entry(w, 3, 7, 16, true, f)) != 0 && r != -1) {
        }
        // The dialog is gone before the value is checked, so an error appears over the plain view
        // and the next round builds a new, empty dialog.
        done_window(w);
        if (r == -1) return -1;
        std::string t = trim(f);
        long p;
        // The field comes back right-justified, hence the test on the trimmed text. Only the two
        // spellings count: "End" goes on to number() and is refused.
        if (t.starts_with("end") || t.starts_with("END")) {
            p = h.rep.page_count() - off;
        } else {
            p = number(f);
            if (p < 0) {
                disp_err(err(ViewErr::page_not_valid));
                continue;
            }
            if (p == 0 && !h.postscript) {
                disp_err(err(ViewErr::page_not_valid));
                continue;
            }
            if (p > h.rep.page_count() - off) {
                disp_err(err(ViewErr::out_of_range));
                paint_cmd(h);
                continue;
            }
        }
        // A page that cannot be read gives -1, the same value as ESC.
        if (h.rep.go(static_cast<int>(p) + off)) return 0;
        return -1;
    }
}

// ---------------------------------------------------------------------------
// Search.

namespace {

// The one progress window of a running search, null when none is open. searching_popup() creates
// it at its first call and uses it again for later pages; close_popup() must be called before the
// view is painted again.
WINDOW* g_pop = nullptr;

void searching_popup(int page) {
    Half& h = V.active();
    if (!g_pop) g_pop = make_window(9, 36, 7, 22);
    WINDOW* w = g_pop;
    werase(w);
    box(w, 0, 0);
    wattron(w, g_bold);
    mvwaddnstr(w, 1, 1, text(ViewText::searching_title).c_str(), 34);
    wattroff(w, g_bold);
    mvwaddch(w, 3, 2, '[');
    wattron(w, g_reverse);
    mvwaddnstr(w, 3, 3, V.search.text.c_str(), 30);
    wattroff(w, g_reverse);
    mvwaddch(w, 3, 33, ']');
    mvwaddnstr(w, 5, 13, fill(text(ViewText::searching_page), {std::to_string(page - (h.postscript ? 1 : 0))}).c_str(), 20);
    box_tees(w, 6);
    wattron(w, g_reverse);
    mvwaddnstr(w, 7, 1, text(ViewText::searching_hint).c_str(), 34);
    wattroff(w, g_reverse);
    // Refreshed to the terminal at once, because the search goes on without returning to the key
    // loop.
    wrefresh(w);
}

void close_popup() {
    if (g_pop) {
        delwin(g_pop);
        g_pop = nullptr;
        touchwin(stdscr);
    }
}

// Shows a match: the view moved so that it is on screen, the text in reverse video.
void show_match(Half& h, const Match& m) {
    // Columns here count from 0, c - 1 being the match column. pcolumn is the first page column in
    // the scrolling part; with vcol_on, the columns below vcol stay fixed at the left and one more
    // screen column separates them from that part.
    int n = static_cast<int>(V.search.text.size());
    int c = m.col + 1;
    int left = h.vcol_on ? h.vcol : 0;
    int scol;
    if (c - 1 < h.pcolumn) {
        if (!h.vcol_on) {
            h.pcolumn = c - 1;
            scol = 0;
        } else if (c - 1 < h.vcol) {
            // The match lies in the fixed columns, which are on screen already, so nothing is
            // scrolled.
            scol = c - 1;
        } else {
            h.pcolumn = c - 1;
            scol = h.vcol + 1;
        }
    } else {
        int visible = V.width - (h.vcol_on ? h.vcol + 1 : 0);
        if (c - 1 + n <= h.pcolumn + visible) {
            scol = c - 1 - h.pcolumn + (h.vcol_on ? h.vcol + 1 : 0);
        } else {
            // The match does not fit to the right, so the view scrolls, but not beyond the last
            // full screen. With 80 visible columns, 132 page columns and a match of five at column
            // 78, pcolumn goes from 0 to 52 and the match appears at screen column 26. A page
            // narrower than the screen gives 0.
            h.pcolumn = std::min(c - 1, std::max(h.rep.cols() - visible, 0));
            scol = c - 1 - h.pcolumn + (h.vcol_on ? h.vcol + 1 : 0);
        }
    }
    (void)left;
    int srow;
    if (h.header_on && m.line <= h.header_row) {
        h.prow = 0;
        h.row = h.header_row + 2;
        srow = m.line;
    } else if (h.header_on) {
        h.prow = m.line - h.header_row - 1;
        h.row = h.header_row + 2;
        srow = h.row;
    } else {
        h.prow = m.line;
        h.row = 0;
        srow = 0;
    }
    // The order matters: the pop-up must be gone before the repaint, and the repaint would wipe
    // out the reverse video if it came after it.
    close_popup();
    repaint();
    wattron(h.view, A_REVERSE);
    const std::string& l = h.rep.table().lines[static_cast<std::size_t>(m.line)];
    // A match reaching past the right edge is cut there. The cast to unsigned char keeps bytes
    // above 127 from being sign-extended into the attribute bits of a chtype.
    for (int i = 0; i < n && scol + i < V.width; ++i)
        mvwaddch(h.view, srow, scol + i, static_cast<chtype>(static_cast<unsigned char>(l[static_cast<std::size_t>(m.col + i)])));
    wattroff(h.view, A_REVERSE);
    wnoutrefresh(h.view);
}

// Runs a search from (line, col) of the page shown and shows its outcome.
int run_search(int direction, int line, int col) {
    Half& h = V.active();
    Search& s = V.search;
    // Both flags must be set before the search starts: g_search_on is handed to it by address as
    // the sign to go on, and clearing it interrupts the search. It is set again afterwards for the
    // next run.
    g_search_on = 1;
    g_searching = 1;
    auto on_page = [](int p) { searching_popup(p); };
    std::optional<Match> m = direction == 1
        ? search_forward(h.rep, s.text, line, col, s.rect, s.exact, &g_search_on, on_page)
        : search_backward(h.rep, s.text, line, col, s.rect, s.exact, &g_search_on, on_page);
    g_searching = 0;
    bool interrupted = !g_search_on;
    g_search_on = 1;
    // An interrupted search without a match ends here too, with the same message as a finished
    // one. Clearing found and page makes next_search() go on from the cursor instead of from an
    // old match.
    if (!m) {
        s.found = false;
        s.page = 0;
        close_popup();
        repaint();
        doupdate();
        disp_err(err(ViewErr::text_not_found));
        paint_cmd(h);
        (void)interrupted;
        return -1;
    }
    s.found = true;
    // The place of the match is kept as the starting point of the next next_search().
    s.page = m->page, s.line = m->line, s.col = m->col;
    show_match(h, *m);
    return 0;
}

}  // namespace

void search_form() {
    trace("search_rtn");
    Half& h = V.active();
    const int lines = h.rep.rows();
    WINDOW* w = dialog_window(13, 47, 3, 17, text(ViewText::search_title), 10,
                              "           " + text(ViewText::search_hints) + "           ");
    mvwaddnstr(w, 3, 6, text(ViewText::search_text_label).c_str(), 40);
    mvwaddnstr(w, 5, 6, fill(text(ViewText::search_lines_label), {"1", std::to_string(lines)}).c_str(), 40);
    mvwaddnstr(w, 7, 6, fill(text(ViewText::search_columns_label), {"1", std::to_string(h.rep.cols())}).c_str(), 40);
    mvwaddnstr(w, 9, 6, text(ViewText::search_case_label).c_str(), 40);
    struct F {
        int row, col, width;
        bool rjust;
        std::string v;
    };
    // The order of the fields is used by index further down: text, first and last line, first and
    // last column, then the case flag. The tables below, the limits and the help topics depend on
    // it.
    F f[6] = {{3, 12, 30, false, std::string(30, ' ')},
              {5, 19, 3, true, field_of(1, 3)},
              {5, 31, 3, true, field_of(lines, 3)},
              {7, 19, 3, true, field_of(1, 3)},
              {7, 31, 3, true, field_of(h.rep.cols(), 3)},
              {9, 22, 1, false, V.search.exact ? "Y" : "N"}};
    for (auto& x : f) mvwaddnstr(w, x.row, x.col, x.v.c_str(), x.width);
    // The next field for each way of leaving one. Fields 1 and 2 share a row, as do 3 and 4, so up
    // from 4 goes to 1 and down from 2 goes to 3, while back and fwd step through the fields one
    // by one.
    static const int back[6] = {5, 0, 1, 2, 3, 4}, up[6] = {5, 0, 0, 1, 1, 3}, down[6] = {1, 3, 3, 5, 5, 0},
                     fwd[6] = {1, 2, 3, 4, 5, 0};
    int cur = 0;
    for (;;) {
        int r = window_entry(w, f[cur].row, f[cur].width, f[cur].col, f[cur].rjust, f[cur].v);
        if (r == -1) {
            done_window(w);
            repaint();
            return;
        }
        // Every field checked in order; the first bad one is set back.
        const long limits[4] = {lines, lines, kMaxColumns, kMaxColumns};
        // The value put back into a field that is blank, not a number or outside its limits.
        const long starts[4] = {1, lines, 1, kMaxColumns};
        bool bad = false;
        for (int i = 1; i <= 4 && !bad; ++i) {
            long n = number(f[i].v);
            if (n < 1 || n > limits[i - 1]) {
                disp_err(err(ViewErr::out_of_range));
                f[i].v = field_of(starts[i - 1], 3);
                mvwaddnstr(w, f[i].row, f[i].col, f[i].v.c_str(), 3);
                cur = i;
                bad = true;
            }
        }
        char cf = f[5].v[0];
        // Only N or n turns exact matching off; anything else becomes Y.
        if (cf != 'Y' && cf != 'N') f[5].v = cf == 'n' ? "N" : "Y";
        mvwaddnstr(w, 9, 22, f[5].v.c_str(), 1);
        // Checked ahead of help and movement, so neither can happen while a number field is bad.
        // The cursor is already on that field.
        if (bad) continue;
        if (r == '?') {
            static const int topics[6] = {5, 8, 9, 10, 11, 2};
            zel::get_help(topics[cur], "ZELvwhelp");
            touchwin(w);
            continue;
        }
        if (r == 3) cur = back[cur];
        else if (r == 1) cur = up[cur];
        else if (r == 2) cur = down[cur];
        else if (r == 4 || r == 9 || r == 100) cur = fwd[cur];
        else if (r == 0) {
            if (trim(f[0].v).empty()) {
                disp_err(err(ViewErr::value_needed));
                cur = 0;
                continue;
            }
            long fl = number(f[1].v), tl = number(f[2].v), fc = number(f[3].v), tc = number(f[4].v);
            // The order of first and last is checked only at Enter. Checked at each move, it would
            // stop a user who changes the range one field at a time, such as from 1-10 to 20-30.
            if (fl < 1 || tl < 1 || tl < fl) {
                disp_err(err(ViewErr::out_of_range));
                cur = 1;
                continue;
            }
            if (fc < 1 || tc < 1 || tc < fc) {
                disp_err(err(ViewErr::out_of_range));
                cur = 3;
                continue;
            }
            Search& s = V.search;
            std::string t = f[0].v;
            // Only trailing blanks are padding of the field. Leading blanks remain part of the
            // text searched for.
            t.erase(t.find_last_not_of(' ') + 1);
            s.text = t;
            s.rect = SearchRect{static_cast<int>(fl - 1), static_cast<int>(tl - 1), static_cast<int>(fc - 1),
                                static_cast<int>(tc - 1)};
            s.exact = f[5].v[0] == 'Y';
            done_window(w);
            // The search begins at the cursor line and the first column shown, not at the top of
            // the page. The form was removed first because the progress window opens in its place.
            run_search(1, h.row + h.prow, h.pcolumn);
            return;
        }
    }
}

// Repeats the last search of the form, with its text, rectangle and case setting. The starting
// column depends on whether the user has moved away from the last match since.
void next_search(int direction) {
    trace("next_srch");
    Half& h = V.active();
    Search& s = V.search;
    if (s.text.empty()) {
        disp_err(err(ViewErr::no_search_yet));
        return;
    }
    int line = h.row + h.prow;  // the cursor's page line, from 0
    int page = h.rep.page();
    int col;
    if (direction == 1) {
        if (page < s.page) col = s.rect.from_col;
        else if (line < s.line) col = h.pcolumn;
        else if (!s.found) ++line, col = s.rect.from_col;  // after nothing found: the next line
        else col = s.col + 1;
    } else {
        // A match that begins before the column may end after it.
        if (page > s.page) col = s.rect.from_col - 1;
        else if (line > s.line || !s.found) col = h.pcolumn - 1 + static_cast<int>(s.text.size()) - 1;
        else col = s.col - 1 + static_cast<int>(s.text.size()) - 1;
    }
    run_search(direction, line, col);
}

// ---------------------------------------------------------------------------
// Print and extract.

namespace {

// Changes V.extract_dir for the rest of the session. The edit works on a copy, so ESC leaves the
// old directory, and so does a blank field. The input ends at its first blank, so a path with
// blanks cannot be given here. Whether the directory exists shows only when the output is opened.
int extract_directory() {
    WINDOW* w = dialog_window(6, 80, 1, 0, text(ViewText::extract_dir_title), 3,
                              std::string(30, ' ') + text(ViewText::esc_cancel).substr(0, 19) + std::string(30, ' '));
    mvwaddch(w, 2, 1, '[');
    mvwaddch(w, 2, 78, ']');
    std::string f = V.extract_dir;
    int r;
    while ((r = window_entry(w, 2, 76, 2, false, f)) != 0 && r != -1) {
    }
    done_window(w);
    if (r == -1) return -1;
    std::string d = trim(f);
    d = d.substr(0, d.find(' '));
    if (!d.empty()) V.extract_dir = d.substr(0, 78);
    return 0;
}

// Opens the output of an extract as the real user: created or truncated,
// never through a symlink, mode 0600 (the pages are the user's alone; an
// older file of the user's own is narrowed to that mode too).
int open_as_user(const std::string& path) {
    // Has to be alive across the open() below, which is to run with the real user's rights. The
    // caller owns the descriptor returned.
    AsRealUser as_user;
    if (!as_user.ok()) return -1;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Kept because fstat() and fchmod() may change errno, and extract_pages() reports the error of
    // open().
    int e = errno;
    struct stat st {};
    // The mode given to open() counts only for a new file, so an existing one is set here.
    // Devices, pipes and files of other users keep their mode.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) (void)::fchmod(fd, 0600);
    errno = e;
    return fd;
}

// Copies the pages first to last, numbered as the user sees them, to the file out. The caller must
// have checked the range, since a negative index would turn into a huge one in the cast below.
int extract_pages(Half& h, const std::string& out, long first, long last) {
    trace("extract_pages");
    // The pages come from the report the half holds open, the one judged
    // when it was loaded, never from its path again (a request that ended
    // may have left its number to another user's).
    zel::Fd in(h.rep.fd() >= 0 ? ::fcntl(h.rep.fd(), F_DUPFD_CLOEXEC, 0) : -1);
    if (!in) {
        disp_err(fill(err(ViewErr::cannot_open), {h.report_path, std::to_string(errno)}));
        return -1;
    }
    // Opened only after the input is there, because opening truncates: without an open report an
    // existing file keeps its content.
    zel::Fd o(open_as_user(out));
    if (!o) {
        disp_err(fill(err(ViewErr::cannot_create), {out, std::to_string(errno)}));
        return -1;
    }
    // Turns page numbers into indexes from 0: pages 3 to 5 become 2 to 4, but stay 3 to 5 in
    // PostScript, where numbering starts at 0.
    long off = h.postscript ? 0 : 1;
    std::size_t a = static_cast<std::size_t>(first - off), b = static_cast<std::size_t>(last - off);
    int r = copy_records(in.get(), h.rep.offsets(), a, b, o.get());
    if (r == 1) disp_err(fill(err(ViewErr::cannot_seek), {h.report_path, std::to_string(errno)}));
    if (r == 2) disp_err(fill(err(ViewErr::cannot_read), {h.report_path, std::to_string(errno)}));
    if (r == 3) disp_err(fill(err(ViewErr::cannot_write), {out, std::to_string(errno)}));
    return 0;
}

// Whether `fd` is the queue entry judged when the half was loaded.
bool entry_of_half(int fd, const Half& h) {
    // Device and inode identify the file itself, so another file that has taken over the name does
    // not pass.
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == h.queue_id.st_dev && st.st_ino == h.queue_id.st_ino;
}

// The right to reprint the request shown, judged on its queue entry as it
// is now (the very entry judged when it was loaded), as the status server
// judges it: a spooled request by its queue file, an archived copy by its
// record in the archive folder, reached through folders no user can write.
// The report zelrange is to read in `what`. False after a refusal or an
// error shown.
bool may_reprint(const Half& h, std::string& what) {
    if (h.arch_file.empty()) {
        // zelrange finds a spooled request by its number: only while that
        // number still names the request shown.
        const std::string qpath = V.home + "/queues/" + h.rid;
        // O_NONBLOCK keeps the open from waiting if the name should be a pipe. A failed open
        // leaves got at -1 and ends in the refusal below.
        zel::Fd fd(::open(qpath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        long got = -1;
        QueueEntry e;
        if (fd) e = read_queue_entry(fd.get(), got);
        if (got <= 0 || request_key(e) != h.queue_key || !same_request(h)) {
            disp_err(fill(err(ViewErr::cannot_open), {qpath, std::to_string(ENOENT)}));
            return false;
        }
        what = h.rid;
        return reprint_allowed(e.dest, e.user, owner_host(e));
    }
    auto f = open_archive_folder(zel::archive_settings(), h.arch_dir);
    zel::Fd fd = f ? open_copy_file(*f, kQueues, h.arch_file) : zel::Fd();
    const std::string qpath = (f ? f->path : h.arch_dir) + "/queues/" + h.arch_file;
    if (!fd) {
        disp_err(fill(err(ViewErr::cannot_open), {qpath, std::to_string(errno)}));
        return false;
    }
    std::string text;
    zel::ArchivedRecord rec;
    // The identity is checked before anything is read from the entry. A record that does not parse
    // may leave errno at 0, hence EINVAL in the message.
    if (!entry_of_half(fd.get(), h) || zel::read_fd(fd.get(), text, kArchivedRecordRead) != 0 ||
        !zel::parse_archived_record(text, rec)) {
        disp_err(fill(err(ViewErr::cannot_read), {qpath, std::to_string(errno ? errno : EINVAL)}));
        return false;
    }
    what = f->path + "/reports/" + h.arch_file;
    // The owner's host is the part before the first '!'; without one the whole field is used.
    return reprint_allowed(rec.dt, rec.us, rec.ho.substr(0, rec.ho.find('!')));
}

// Runs zelrange for the pages and waits for it, so the viewer stands still until the command ends.
// Pages 3 to 5 are passed as "r=3-5".
void reprint(Half& h, long first, long last, const std::string& printer) {
    std::string what;
    if (!may_reprint(h, what)) return;
    zel::Env env = child_env();
    // Tells the command whether purge_taken was set for a spooled request; for an archived copy
    // the value is empty.
    zel::env_set(env, "ZELVIEWPURGE", h.arch_file.empty() ? (h.purge_taken ? "y" : "n") : "");
    pid_t pid = zel::spawn({V.home + "/bin/zelrange", what, "r=" + std::to_string(first) + "-" + std::to_string(last),
                            "d=" + printer},
                           env);
    if (pid > 0) zel::wait_child(pid);
}

}  // namespace

// A refusal is reported twice, as a system message naming the destination, host and user, and as
// an error to the user.
bool reprint_allowed(const std::string& dest, const std::string& owner, const std::string& owner_host) {
    if (zel::authority(zel::S_RANGE, dest, owner, owner_host)) return true;
    zel::error_msg(SysMsg::permission_denied, zel::cmd_tab(zel::S_RANGE), 0, 'n', dest, V.host + ":" + V.user);
    disp_err(err(ViewErr::permission_denied));
    return false;
}

// Returns an index into V.printers, or -1 when nothing was chosen. The names are copied into rows
// of 15 bytes, longer ones cut. The caller has to repaint what the window covered.
int pick_printer() {
    std::string list;
    for (auto p : V.printers) {
        p.resize(15, '\0');
        list += p;
    }
    WINDOW* pw = make_window(20, 22, 2, 56);
    box(pw, 0, 0);
    std::uint16_t sel = 0;
    // The scroll signs take the place of the right border.
    int res = zel::table_window(pw, 1, 18, 2, list.data(), static_cast<int>(V.printers.size()), 15, getmaxx(pw),
                                &sel, zel::kPickSingle, 1, zel::kScrollSigns);
    delwin(pw);
    touchwin(stdscr);
    return res == zel::kPickChosen && sel < V.printers.size() ? static_cast<int>(sel) : -1;
}

// One form for both jobs: field 0 is the printer or the file name, fields 1 and 2 the first and
// last page, set to the page shown. A job started closes the form; wrong input keeps it open on
// the field concerned.
void print_extract(bool print) {
    trace("prt_extract_screen");
    Half& h = V.active();
    int off = h.postscript ? 1 : 0;
    WINDOW* w = dialog_window(12, 38, 7, 18, text(print ? ViewText::print_title : ViewText::extract_title), 9,
                              text(print ? ViewText::print_hints : ViewText::extract_hints));
    mvwaddnstr(w, 3, 6, text(print ? ViewText::print_printer_label : ViewText::extract_file_label).c_str(), 10);
    mvwaddnstr(w, 5, 6, text(ViewText::first_page_label).c_str(), 10);
    mvwaddnstr(w, 7, 6, text(ViewText::last_page_label).c_str(), 10);
    std::string f[3] = {print ? V.printer : std::string(14, ' '), field_of(h.rep.page() - off, 7),
                        field_of(h.rep.page() - off, 7)};
    f[0].resize(14, ' ');
    const int rows[3] = {3, 5, 7}, widths[3] = {14, 7, 7};
    for (int i = 0; i < 3; ++i) mvwaddnstr(w, rows[i], 17, f[i].c_str(), widths[i]);
    int cur = 0;
    for (;;) {
        int r = window_entry(w, rows[cur], widths[cur], 17, cur > 0, f[cur]);
        if (r == -1) break;
        if (r == 3 || r == 1) {
            cur = (cur + 2) % 3;
            continue;
        }
        if (r == 4 || r == 9 || r == 2) {
            cur = (cur + 1) % 3;
            continue;
        }
        if (r == '?') {
            static const int topics[2][3] = {{18, 19, 20}, {14, 15, 16}};
            // Row 0 holds the topics for extract, row 1 those for print, chosen by the bool
            // itself.
            zel::get_help(topics[print][cur], "ZELvwhelp");
            touchwin(w);
            continue;
        }
        if (r == 4444) {
            if (print) {
                int chosen = pick_printer();
                // The view is painted first and the form touched after it, so that the next
                // refresh of the form puts it back on top.
                repaint();
                touchwin(w);
                if (chosen >= 0) {
                    f[0] = V.printers[static_cast<std::size_t>(chosen)];
                    f[0].resize(14, ' ');
                    mvwaddnstr(w, 3, 17, f[0].c_str(), 14);
                }
            } else {
                extract_directory();
                repaint();
                touchwin(w);
            }
            continue;
        }
        if (r != 0) continue;
        long first = number(f[1]);
        std::string lt = trim(f[2]);
        long last = lt.starts_with("end") || lt.starts_with("END") ? h.rep.page_count() - off : number(f[2]);
        // A range past the last page is cut at the last page.
        if (last > h.rep.page_count() - off) last = h.rep.page_count() - off;
        // number() gives -1 for a bad field, which fails here as well. With ten pages, 8 to 99 was
        // cut to 8 to 10 above, while 12 to 99 became 12 to 10 and is refused. Page 0 passes only
        // in PostScript.
        bool bad = last < first || (!h.postscript && (first < 1 || last < 1)) || first < 0;
        if (bad) {
            disp_err(err(ViewErr::out_of_range));
            cur = 1;
            continue;
        }
        if (print) {
            std::string p = trim(f[0]);
            // Only a printer of the printer list is handed to the reprint command.
            if (std::find(V.printers.begin(), V.printers.end(), p) == V.printers.end()) {
                disp_err(err(ViewErr::out_of_range));
                cur = 0;
                continue;
            }
            // Remembered, so that the next print dialog offers the same printer.
            V.printer = p;
            reprint(h, first, last, p);
        } else {
            if (f[0][0] == ' ') {
                disp_err(err(ViewErr::value_needed));
                cur = 0;
                continue;
            }
            std::string name = f[0].substr(0, f[0].find(' '));
            // The name is joined to V.extract_dir below, so a slash or a dot name is refused to
            // keep the output directly in that directory.
            if (name.find('/') != std::string::npos || name == "." || name == "..") {
                disp_err(err(ViewErr::out_of_range));
                cur = 0;
                continue;
            }
            extract_pages(h, V.extract_dir + "/" + name, first, last);
        }
        break;
    }
    done_window(w);
    repaint();
}

}  // namespace zelview
