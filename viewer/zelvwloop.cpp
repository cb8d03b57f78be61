// zelview's view and its key loop: painting the view with its command line
// and ruler, the moves, heading lines, locked columns, split screen and
// 80/132 columns, and the dispatch of each key. One concern: what a key does
// to the halves on the screen; the dialogs it opens live in their own files.
#include "zelview.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zelview {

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
    // A postscript half shows its page number and count one lower than the report's own: page 3 of
    // 10 reads as 2 of 9.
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

// A page_line outside the table leaves the row blank, so a view taller than the page needs no
// check in the caller.
void paint_line(Half& h, int screen_row, int page_line) {
    WINDOW* w = h.view;
    const auto& lines = h.rep.table().lines;
    wmove(w, screen_row, 0);
    wclrtoeol(w);
    if (page_line < 0 || page_line >= static_cast<int>(lines.size())) return;
    const std::string& l = lines[static_cast<std::size_t>(page_line)];
    // Every second page line is bold. The choice follows the page line and not the screen row, so
    // a line keeps its look while it scrolls.
    chtype attr = page_line % 2 ? g_bold : A_NORMAL;
    auto put = [&](int scol, int pcol) {
        char c = pcol < static_cast<int>(l.size()) ? l[static_cast<std::size_t>(pcol)] : ' ';
        unsigned char u = static_cast<unsigned char>(c);
        // curses would expand a control character to more than one cell and push the columns
        // apart, so anything outside printable ASCII is drawn as one blank.
        if (u < 32 || u >= 127) c = ' ';
        mvwaddch(w, screen_row, scol, static_cast<chtype>(static_cast<unsigned char>(c)) | attr);
    };
    int sc = 0;
    // The locked strip takes page columns 0 to vcol-1 and a rule stands at vcol. With vcol 10 and
    // pcolumn 30, screen column 11 shows page column 30.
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
        // Columns count from 0, so the digit stands on each tenth one: column 9 gives 1, column 79
        // gives 8 and column 99 gives 0.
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

// Only curses' virtual screen is updated here; the terminal changes at the doupdate in key_loop.
void paint_view(Half& h) {
    trace("paint_view_scrn");
    if (h.header_on) {
        // The cursor may not stand among the heading lines, so it drops past them and the rule to
        // the first body row.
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

// The windows of a half from its top row, ruler and size.
void build_windows(Half& h, bool bottom) {
    // The screen has 24 rows. Unsplit, the command line is row 0 and the view rows 1 to 22; split,
    // the top view ends at row 10, and the bottom half has its command line at 11 and its view at
    // 12 to 22. Row 23 is the key line.
    int cmd_row = bottom ? 11 : 0;
    int first = cmd_row + 1;
    // V.split is read here, so callers must set it before they build the windows.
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
    // The new view may be shorter than the old one, and a cursor row beyond it would lie outside
    // the window.
    h.row = std::clamp(h.row, 0, rows - 1);
    h.view = make_window(rows, V.width, first, 0);
}

namespace {

int pad_rows(Half& h) { return h.rep.rows(); }

// The largest pcolumn that still fills the view. 132 columns on an 80 wide screen give 52; locking
// 10 columns adds 11 for the strip and its rule, and at 63 the last screen column shows page
// column 131.
int right_limit(Half& h) {
    int lim = h.rep.cols() - V.width;
    if (h.vcol_on) lim += h.vcol + 1;
    return std::max(lim, 0);
}

// Scrolling left stops at the lock, or the locked columns would appear a second time beside
// themselves.
int left_edge(Half& h) { return h.vcol_on ? h.vcol : 0; }

// The number of page lines in view at once; the rule under the heading costs one row.
int span(Half& h) { return h.header_on ? h.screen_rows - 1 : h.screen_rows; }

void line_down(Half& h) {
    // This is the screen row that holds the last page line. It is one further down with a heading,
    // again because of the rule.
    int last_line = h.header_on ? pad_rows(h) - h.prow : pad_rows(h) - h.prow - 1;
    // The cursor moves first, then the page scrolls under it, and only at the end of the page does
    // the next one come. When next() returns false the position stays as it was.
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

// Puts the last page line on the bottom row: 66 lines in a 22 row view give prow 44 and row 21.
// Moves back to an earlier page use it so that reading upward goes on without a gap.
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

// Only body rows count, since the heading lines stay in place: 22 rows with header_row 2 move by
// 18.
int step(Half& h) { return h.header_on ? h.screen_rows - h.header_row - 2 : h.screen_rows; }

void screen_forward(Half& h) {
    // prow is not held to the page end, so screens do not overlap: 60 lines in 22 rows are shown
    // from 0, 22 and 44, the last one partly blank.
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
        // The heading needs its rule and at least one body row below it, so the two lowest rows
        // are refused.
        if (h.row < h.screen_rows - 2) {
            h.header_on = true;
            h.header_row = h.row;
        }
    } else {
        h.header_on = false;
        h.header_row = 0;
        // Without the rule each body line moves up one row, so the cursor goes with it and stays
        // on its line.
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
        // A lock allows pcolumn to run further right than the plain view does, so it is brought
        // back into range.
        h.pcolumn = std::clamp(h.pcolumn, 0, std::max(h.rep.cols() - V.width - 1, 0));
    }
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
    // The value must be set before build_windows, which sizes the half by it: 0 is one view, 1 a
    // split with the top half active and 2 with the bottom one active.
    V.split = 1;
    build_windows(top, false);
    paint_view(top);
    // The bottom half shows the same report from its first line.
    bot.rep = top.rep;
    // The copied report shares the open file but keeps its own page, so the halves can be paged
    // apart. The windows are left out, as each half owns its own.
    bot.rid = top.rid, bot.title = top.title, bot.dest = top.dest, bot.postscript = top.postscript;
    bot.purge_taken = top.purge_taken;
    bot.arch_dir = top.arch_dir, bot.arch_file = top.arch_file, bot.report_path = top.report_path;
    bot.queue_path = top.queue_path, bot.queue_id = top.queue_id, bot.queue_key = top.queue_key;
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
    // A purge held by the closing half is given back only if the other half shows something else.
    // If both show the same request, the flag passes to the half that stays, and this must come
    // before the copy below.
    if (going.rid != staying.rid || going.arch_file != staying.arch_file) give_back_purge(going);
    else if (going.purge_taken) staying.purge_taken = true;
    // When the top half closes, the bottom one's state moves up. It is copied field by field
    // because the bottom windows are deleted below, and their pointers must not end up in the top
    // half.
    if (V.split == 1) {
        WINDOW *c = top.cmd, *v = top.view, *r = top.rulerw;
        top.rep = bot.rep;
        top.rid = bot.rid, top.title = bot.title, top.dest = bot.dest, top.postscript = bot.postscript;
        top.purge_taken = bot.purge_taken, top.arch_dir = bot.arch_dir, top.arch_file = bot.arch_file;
        top.report_path = bot.report_path;
        top.queue_path = bot.queue_path, top.queue_id = bot.queue_id, top.queue_key = bot.queue_key;
        top.pcolumn = bot.pcolumn, top.prow = bot.prow, top.row = bot.row, top.ruler = bot.ruler;
        top.header_on = bot.header_on, top.header_row = bot.header_row, top.vcol_on = bot.vcol_on,
        top.vcol = bot.vcol;
        top.cmd = c, top.view = v, top.rulerw = r;
    }
    if (bot.cmd) delwin(bot.cmd);
    if (bot.view) delwin(bot.view);
    if (bot.rulerw) delwin(bot.rulerw);
    WINDOW *c = nullptr;
    // The reset comes after the delwin calls because it drops the pointers they need.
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
    // The switch string goes out while curses is suspended; refresh then resumes it, and
    // resizeterm tells it the new width before any window is made. COLUMNS is set so that programs
    // started later inherit the width.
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
    // The scroll limits depend on the width, so an old pcolumn could lie beyond the new one.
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

// Runs one key's command on the active half.
void command(int key) {
    Half& h = V.active();
    bool bottom = V.split == 2;
    // A case that breaks ends in one repaint of this half; a case that returns skips it.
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
        // The key jumps to the right limit, or back to the left edge if the view is already there.
        h.pcolumn = h.pcolumn == lim ? left_edge(h) : lim;
        break;
    }
    case '9': case zel::kKeyF9:
        if (!V.view132.empty()) set_screen_columns(V.width == 80 ? 132 : 80);
        return;
    case 10: case '+': case '=': case KEY_DOWN: line_down(h); break;
    case '-': case KEY_UP: line_up(h); break;
    // The inner max keeps a view that already lies beyond the limit from jumping back left. With
    // limit 52, column 45 goes to 52, while 60 stays at 60.
    case 9: h.pcolumn = std::min(h.pcolumn + 15, std::max(right_limit(h), h.pcolumn)); break;
    case 20: case KEY_BTAB: h.pcolumn = std::max(h.pcolumn - 15, std::min(left_edge(h), h.pcolumn)); break;
    case '>': case KEY_RIGHT:
        if (h.pcolumn < right_limit(h)) ++h.pcolumn;
        break;
    case '<': case KEY_LEFT: case KEY_BACKSPACE:
        if (h.pcolumn > left_edge(h)) --h.pcolumn;
        break;
    case '?':
        // The key that the bar returns is left in next_key, and key_loop runs it before it reads
        // the keyboard again.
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
        // The 'a' stays in next_key, so archive_key runs on the next pass, with the file name
        // already cleared.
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

}  // namespace

void repaint_all() {
    // Makes the next doupdate redraw the whole terminal instead of only what curses believes has
    // changed.
    clearok(curscr, TRUE);
    if (V.split) {
        paint_view(V.halves[1]);
    }
    paint_view(V.halves[0]);
    normal_key_line();
}

[[noreturn]] void key_loop() {
    int errors = 0;
    for (;;) {
        trace("get_stdin_view loop");
        if (g_signal) die(2);
        if (V.split) {
            Half& b = V.halves[1];
            // touchwin marks every line as changed, so whatever a dialog has drawn over the halves
            // is covered again.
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
        // The terminal cursor follows the window refreshed last, so the active view comes after
        // all the others.
        wmove(a.view, a.row, 0);
        wnoutrefresh(a.view);
        doupdate();
        // A message left by a load is shown over the view it concerns.
        if (!V.note.empty()) {
            // The note is taken out before it is shown, so the next pass does not show it again.
            // The continue repaints the view before a key is read.
            std::string note = std::move(V.note);
            V.note.clear();
            disp_err(note);
            continue;
        }
        int key = V.next_key;
        V.next_key = -1;
        if (key < 0) key = zel::wgetchf(a.view);
        // A signal can end the read without a key, so the flag is tested here as well as at the
        // top of the loop.
        if (key == ERR) {
            if (g_signal) die(2);
            // Reads that keep failing without a key mean the terminal is gone.
            if (++errors > 100) die(1);
            continue;
        }
        // Only failures in a row count; the 101st ends the program.
        errors = 0;
        command(key);
    }
}

}  // namespace zelview
