// The interactive mode of zelacctrep: the customize screen (the sixteen
// fields with their widths and the present record split into them) and the
// view screen (the report a screen page at a time, as it would be written),
// with their number dialog, message and progress boxes, help pages, the
// command line of the set-up and the information pages. The report itself
// is the engine's (zelacctrpt).
//
// The view pages forward only: the reading position, the running totals and
// whether a group's sub-totals or the grand totals are still to be shown
// travel from one screen page to the next; a snapshot of them at the start
// of the page lets the page be drawn again (slid sideways, after a box).
#include "zelacctscr.h"

#include "zelcurses.h"
#include "zelspawn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acctrep {
namespace {

// Set by the handler and polled in key(), so the terminal is restored in ordinary code by leave().
// A handler may not call curses or stdio, but it may store into a volatile sig_atomic_t.
volatile sig_atomic_t g_signalled = 0;
void on_signal(int) { g_signalled = 1; }

// Ends curses before printing, so that the text lands on the restored terminal and not on the
// curses screen. std::exit does not unwind the stack: destructors of local objects do not run, and
// open windows and descriptors go with the process.
[[noreturn]] void leave(int code, const char* text = nullptr) {
    endwin();
    if (text) std::fputs(text, stdout);
    std::fflush(stdout);
    std::exit(code);
}

// One key, F1 to F9 as 1111 to 9999; a signal ends the program (exit 2) at
// the next time-out of the wait, and the end of the input ends it (exit 1).
// Ctrl-F and a digit typed slower than the time-out still give the function
// key. The keypad is switched on only when it is off, since every keypad()
// call sends the terminal its escape again and this wait reads four times a
// second.
int key(WINDOW* w) {
    if (!is_keypad(w)) keypad(w, TRUE);
    wtimeout(w, 250);
    for (;;) {
        if (g_signalled) leave(2);
        int c = zel::read_key(w);
        if (c == ERR) continue;
        // F3 becomes 3 * 1111 = 3333. These values lie above the curses key codes, so a function
        // key cannot be confused with an arrow key or a typed character.
        if (c >= KEY_F(1) && c <= KEY_F(9)) return (c - KEY_F(0)) * 1111;
        if (c != zel::kCtrlF) return c;
        // After Ctrl-F a time-out only waits again, so the digit has no deadline. This loop does
        // not pass the outer test for a signal and needs its own. A key other than 1 to 9 is
        // returned as itself and the Ctrl-F is dropped.
        for (;;) {
            if (g_signalled) leave(2);
            int d = zel::read_key(w);
            if (d == ERR) continue;
            return d >= '1' && d <= '9' ? (d - '0') * 1111 : d;
        }
    }
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text is clipped to the width - 2 columns inside the border and the spare columns are halved.
// "Reading file." has 13 characters, so in a box 60 wide it starts at column 1 + (58 - 13) / 2 =
// 23.
void centred(WINDOW* w, int row, int width, const std::string& text, chtype attr = A_NORMAL) {
    int n = std::min<int>(static_cast<int>(text.size()), width - 2);
    wattron(w, attr);
    mvwaddnstr(w, row, 1 + (width - 2 - n) / 2, text.c_str(), n);
    wattroff(w, attr);
}

// Writes its tees over the border columns, so it has to be called after the box or the vertical
// lines are drawn; the other way round they would wipe out the joints.
void rule(WINDOW* w, int row, int width) {
    mvwaddch(w, row, 0, ACS_LTEE);
    mvwhline(w, row, 1, ACS_HLINE, width - 2);
    mvwaddch(w, row, width - 1, ACS_RTEE);
}

// Throws the report text away, so that print_report() can be run over the whole log just for the
// longest value of each field.
class NullSink : public Sink {
public:
    void put(std::string_view) override {}
};

// Both screens work on one Settings, one Reader and one window, and view_ says whose turn it is.
// Because the reader is shared, a method that shows records seeks to its own position first and
// does not count on where the last one stopped.
class Screens {
public:
    // Members are initialised in the order of their declaration: s_ comes before cur_ and start_,
    // whose totals are built from it. Moving p.settings out leaves p.view_first untouched.
    Screens(ParsedArgs p, std::string home)
        : s_(std::move(p.settings)), home_(std::move(home)), view_(p.view_first), cur_(s_), start_(s_) {}
    int run();

private:
    struct Pass {
        explicit Pass(const Settings& s) : t(s) {}
        // Where the next page starts reading. lineno is the number of the record before that
        // place, so the record found at pos has the number lineno + 1.
        off_t pos = 0;
        long lineno = 0;
        Totals t;
        // any: a record has been added in this pass. pending: a group has ended and its sub-totals
        // are not shown yet. last_sub and grand: the closing sub-totals and the grand totals have
        // been shown, or are on the page being drawn. grand therefore also marks the last page.
        bool any = false, pending = false, eof = false, last_sub = false, grand = false;
    };

    // work_ is derived from frame_ and shares its cells, so refreshing the frame shows both. The
    // touch is needed after a box has covered the screen: curses would otherwise take the frame's
    // lines as unchanged and leave the box standing.
    void repaint() {
        touchwin(frame_);
        wrefresh(frame_);
    }
    void msg_box(const std::string& text, const std::string& second = {}, int err = 0);
    void message(const Message& m) { msg_box(m.text, m.second, m.err); }
    int get_num(const char* prompt, int lo, int hi);
    void draw_frame();
    void open_source();
    void present_at(off_t pos, long number);
    void split_present() { split_record(present_, present_no_, s_, pbuf_); }
    void draw_customize();
    void customize_key(int c);
    void top_of_file();
    void draw_view();
    void view_key(int c);
    void write_report(bool raw);
    void help();
    void cmd_line_format();
    // The screen shows 78 columns of a line, so a page width of 132 can be slid by 54 and one of
    // 78 or less not at all.
    int max_offset() const { return std::max(0, s_.page_width - 78); }
    // Only a warning: the settings stay as they are. The screen is drawn first so that the
    // blinking page width can be seen when the box comes up.
    void exceeds_check() {
        if (s_.line_width() > s_.page_width) {
            draw_customize();
            msg_box("Total used width exceeds page width.", "Use F5 to change page width.");
        }
    }
    // Whether width `w` for field `f` keeps the columns within one report line.
    bool fits(int f, int w) const {
        // Takes out what the field uses now and puts in what it would use, each with one column
        // more than its width; a width of 0 costs nothing. With 250 columns used, widening a field
        // from 10 to 15 gives 250 - 11 + 16 = 255.
        return s_.line_width() - (s_.width[f] > 0 ? s_.width[f] + 1 : 0) + (w > 0 ? w + 1 : 0) <= kLineLimit;
    }

    Settings s_;
    std::string home_;
    bool view_;
    WINDOW* frame_ = nullptr;
    WINDOW* work_ = nullptr;
    int fd_ = -1;
    std::optional<Reader> reader_;
    // Longest value found for each field by the preview pass in run(); the customize screen shows
    // it under Max.
    std::array<int, kFields> observed_{};
    int cursor_ = 0;
    // Columns by which the report lines are slid to the left, common to both screens. It has to
    // stay within 0 and max_offset(), so a change of the page width must clamp it again.
    int offset_ = 0;
    // Position, number and text of the present record belong together; present_at() sets them only
    // after a successful read, and pbuf_ is split from them again whenever a width changes.
    off_t present_pos_ = 0;
    long present_no_ = 0;
    std::string present_;
    Buffers pbuf_;
    Pass cur_;
    Pass start_;
};

// The kit's message box; a box that cannot be made ends the program.
void Screens::msg_box(const std::string& text, const std::string& second, int err) {
    int rc;
    // A second line takes precedence: when there is one, err is not used.
    if (!second.empty()) {
        rc = zel::msg_box(frame_, text.c_str(), 1, second.c_str());
    } else if (err != 0) {
        // The error was taken as an argument when the caller made the call; it is put back into
        // errno here because the work done since may have changed it.
        errno = err;
        rc = zel::msg_box(frame_, text.c_str(), -1, nullptr);
    } else {
        rc = zel::msg_box(frame_, text.c_str(), 0, nullptr);
    }
    if (rc != 0) leave(1, "\n\nUnable to create curses msgwin window\n");
    repaint();
}

// The kit's number dialog: the number, or -1 when none was given.
int Screens::get_num(const char* prompt, int lo, int hi) {
    int n = zel::get_num(frame_, lo, hi, prompt);
    // A dialog that could not be made is told apart from one that was left without a number. The
    // latter goes back as -1, and the callers, which test for a value above 0, then keep the old
    // setting.
    if (n == zel::kDialogFailed) leave(1, "\n\nUnable to create curses numwin window\n");
    repaint();
    return n;
}

// Row 0 holds the title, rows 1 to 23 the box, with the rule in row 21 and the key line in row 22;
// work_ lies in rows 2 to 20. Erasing the frame also erases work_, which shares its cells, so
// draw_view() or draw_customize() has to follow.
void Screens::draw_frame() {
    werase(frame_);
    mvwaddch(frame_, 1, 0, ACS_ULCORNER);
    mvwhline(frame_, 1, 1, ACS_HLINE, 78);
    mvwaddch(frame_, 1, 79, ACS_URCORNER);
    mvwvline(frame_, 2, 0, ACS_VLINE, 21);
    mvwvline(frame_, 2, 79, ACS_VLINE, 21);
    rule(frame_, 21, 80);
    mvwaddch(frame_, 23, 0, ACS_LLCORNER);
    mvwhline(frame_, 23, 1, ACS_HLINE, 78);
    mvwaddch(frame_, 23, 79, ACS_LRCORNER);
    wattron(frame_, A_BOLD);
    mvwaddstr(frame_, 0, 5, "T o v r i x   A C C O U N T   L O G   R E P O R T   G E N E R A T O R");
    wattroff(frame_, A_BOLD);
    std::string keys = view_ ? " F1=PgDn F2=TOF F3=Customize F4=Prt F5=Raw F6=Cmd Esc=exit ?=Help"
                             : " F1=PgDn F2=TOF F3=View F4=Use F5=PgSize Space=Sel/des >=Brk +=Tot Esc=exit";
    // Brings the text to exactly 78 columns, so that the reverse bar fills the row between the
    // borders.
    keys.resize(78, ' ');
    wattron(frame_, A_REVERSE);
    mvwaddnstr(frame_, 22, 1, keys.c_str(), 78);
    wattroff(frame_, A_REVERSE);
}

void Screens::open_source() {
    fd_ = ::open(s_.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        // Kept at once, since building the message texts may change errno before it is shown.
        int e = errno;
        if (s_.source_given)
            msg_box(base_name(s_.source) + " not found.", {}, e);
        else if (e == ENOENT)
            msg_box("acctlog file not found.", "Check defaults in zeladmin to be sure logging is enabled.");
        else
            msg_box("Error opening file.", {}, e);
        leave(1);
    }
    // The reader exists only from here on. The other methods use it without a test, so run() has
    // to open the source before it draws or reads anything.
    reader_.emplace(fd_);
}

// Reads the record that starts at `pos` and is numbered `number` as the
// present record; a log that cannot be positioned ends the program.
void Screens::present_at(off_t pos, long number) {
    // The second argument counts the records before pos, hence number - 1: record 1 is reached
    // with seek(0, 0).
    if (reader_->seek(pos, number - 1) < 0) {
        msg_box("Error seeking file.", {}, errno);
        leave(1);
    }
    std::string rec;
    int r = reader_->next(rec);
    // On an error or at the end of the file the old present record stays whole, since nothing has
    // been assigned yet.
    if (r < 0) {
        msg_box("Error reading file.", {}, errno);
        return;
    }
    if (r == 0) return;
    present_pos_ = pos;
    present_no_ = number;
    present_ = rec;
    split_present();
}

void Screens::top_of_file() {
    // The slide is clamped to the page width but not set back to 0, so going to the top keeps the
    // columns that are in view.
    offset_ = std::min(offset_, max_offset());
    present_at(0, 1);
}

void Screens::draw_customize() {
    werase(work_);
    std::string head = "Field  Poss Max Use Complete Field For Present Line in file: " + base_name(s_.source);
    wattron(work_, A_UNDERLINE);
    mvwaddnstr(work_, 0, 1, head.c_str(), 77);
    wattroff(work_, A_UNDERLINE);
    char num[16];
    for (int i = 0; i < kFields; ++i) {
        // Rows follow s_.order, while widths, totals and buffers are indexed by field.
        // customize_key() maps the cursor row through the same table, so the row under the cursor
        // and the field it changes agree.
        int f = s_.order[i];
        int row = i + 1;
        chtype mark = s_.page_break == f ? '>' : (s_.totals[f] && kFieldDefs[f].totals_allowed ? '+' : ' ');
        mvwaddch(work_, row, 0, mark);
        chtype attr = s_.chosen[f] ? A_REVERSE : A_NORMAL;
        wattron(work_, attr);
        mvwaddstr(work_, row, 1, kFieldDefs[f].stored);
        std::snprintf(num, sizeof num, "%2d", kFieldDefs[f].possible_width);
        mvwaddstr(work_, row, 10, num);
        std::snprintf(num, sizeof num, "%2d", observed_[f]);
        mvwaddstr(work_, row, 14, num);
        std::snprintf(num, sizeof num, "%2d", s_.width[f]);
        mvwaddstr(work_, row, 18, num);
        wattroff(work_, attr);
        mvwaddnstr(work_, row, 21, pbuf_[f].c_str(), kBufWidth);
        if (f == kLine) {
            std::string bytes = " (" + std::to_string(present_.size()) + " bytes in input line)";
            mvwaddnstr(work_, row, 21 + kBufWidth, bytes.c_str(), 78 - 21 - kBufWidth);
        }
    }
    std::string pw = "page width  = " + std::to_string(s_.page_width);
    bool too_wide = s_.line_width() > s_.page_width;
    if (too_wide) wattron(work_, A_REVERSE | A_BLINK);
    mvwaddstr(work_, 15, 60, pw.c_str());
    if (too_wide) wattroff(work_, A_REVERSE | A_BLINK);
    mvwaddstr(work_, 16, 60, ("page length = " + std::to_string(s_.page_length)).c_str());
    mvwhline(work_, 17, 0, ACS_HLINE, 78);
    mvwaddstr(work_, 17, 29, "Format Example Below");
    if (!s_.any_printed()) {
        mvwaddstr(work_, 18, 0, "No fields selected");
    } else {
        std::string line = format_line(s_, pbuf_);
        // offset_ is limited by the page width and not by the length of this line, so it can lie
        // beyond the end of a short line; the test keeps the pointer inside the string.
        if (offset_ < static_cast<int>(line.size())) mvwaddnstr(work_, 18, 0, line.c_str() + offset_, 78);
    }
    // Done after all output, since each write leaves the cursor behind its own text. The + 1 skips
    // the heading row.
    wmove(work_, cursor_ + 1, 1);
    repaint();
}

// A key changes the state and falls out of the switch to the redraw at the end. Only F3 returns
// early, because the view has taken over the window by then.
void Screens::customize_key(int c) {
    int f = s_.order[cursor_];
    switch (c) {
    // The present record is read again only to learn where the next one starts. A second read then
    // tests whether there is a next one, so that at the end of the file the present record stays
    // and "EOF" is shown.
    case zel::kKeyF1: {
        off_t pos = present_pos_;
        long no = present_no_;
        if (reader_->seek(pos, no - 1) < 0) {
            msg_box("Error seeking file.", {}, errno);
            leave(1);
        }
        std::string rec;
        int r = reader_->next(rec);
        // Has to be taken between the two reads: after the second one the reader already stands
        // behind the record that is to be shown.
        off_t next = reader_->pos();
        r = r == 1 ? reader_->next(rec) : r;
        if (r < 0)
            msg_box("Error reading file.", {}, errno);
        else if (r == 0)
            msg_box("EOF");
        else
            present_at(next, no + 1);
        break;
    }
    case zel::kKeyF2:
        top_of_file();
        break;
    case zel::kKeyF3:
        view_ = true;
        // The settings may have changed since the last view, so running totals and position start
        // afresh, at the top of the file.
        cur_ = Pass(s_);
        draw_frame();
        draw_view();
        return;
    case zel::kKeyF4:
        if (s_.chosen[f]) {
            int w = get_num("Enter number of columns to use", 1, kBufWidth);
            // There are two limits: a width that breaks the report line's limit is refused and the
            // old one kept, while one that only exceeds the page width is taken and
            // exceeds_check() warns of it.
            if (w > 0 && !fits(f, w)) {
                msg_box("Total used width exceeds the report line.", "A report line holds 255 columns.");
            } else if (w > 0) {
                s_.width[f] = w;
                split_present();
                draw_customize();
                exceeds_check();
            }
        }
        break;
    case zel::kKeyF5: {
        int w = get_num("Enter page width", kPageWidthMin, kPageWidthMax);
        if (w > 0) s_.page_width = w;
        int l = get_num("Enter page length", kPageLengthMin, kPageLengthMax);
        if (l > 0) s_.page_length = l;
        // A narrower page allows less sliding: going from 132 to 100 columns lowers the limit from
        // 54 to 22, and a slide of 40 is brought back to 22 before the redraw.
        offset_ = std::min(offset_, max_offset());
        draw_customize();
        exceeds_check();
        break;
    }
    case ' ':
        // Space drops a chosen field, and chooses another at its default width if that fits the
        // report line. Only choosing moves the cursor on, so that pressing it repeatedly selects
        // field after field; f still names the field the key was meant for.
        if (s_.chosen[f]) {
            s_.drop(f);
        } else if (!fits(f, s_.default_width[f])) {
            msg_box("Total used width exceeds the report line.", "A report line holds 255 columns.");
        } else {
            s_.choose(f, s_.default_width[f]);
            cursor_ = (cursor_ + 1) % kFields;
            split_present();
            draw_customize();
            exceeds_check();
        }
        // Needed for the dropped field, whose branch has not split the record again; the buffers
        // have to match the widths before the redraw.
        split_present();
        break;
    case '\r':
    case '\n':
    case KEY_ENTER:
    case KEY_DOWN:
        cursor_ = (cursor_ + 1) % kFields;
        break;
    case KEY_UP:
        // Adding kFields - 1 steps back without going negative: with sixteen fields, row 0 gives
        // 15 % 16 = 15, the last row.
        cursor_ = (cursor_ + kFields - 1) % kFields;
        break;
    case '>':
        // A field is either the page break or totalled, so '>' clears its total and '+' clears its
        // break. There is one break field at a time, held as its index, with -1 for none.
        if (s_.page_break == f) {
            s_.page_break = -1;
        } else {
            s_.page_break = f;
            s_.totals[f] = false;
        }
        top_of_file();
        break;
    case '+':
        if (kFieldDefs[f].totals_allowed) {
            s_.totals[f] = !s_.totals[f];
            if (s_.page_break == f) s_.page_break = -1;
            top_of_file();
        }
        break;
    case KEY_LEFT:
        offset_ = std::max(0, offset_ - 1);
        break;
    case KEY_RIGHT:
        offset_ = std::min(max_offset(), offset_ + 1);
        break;
    case '?':
        help();
        break;
    default:
        break;
    }
    draw_customize();
}

// Draws the page that starts at cur_ and leaves cur_ at the start of the following one. Three
// header rows leave rows 3 to 18 for the body, that is 16 records at most. The copy in start_ is
// taken before anything is consumed, so restoring it draws the same page again.
void Screens::draw_view() {
    start_ = cur_;
    Pass& p = cur_;
    if (reader_->seek(p.pos, p.lineno) < 0) {
        msg_box("Error seeking file.", {}, errno);
        leave(1);
    }
    werase(work_);
    std::vector<std::string> lines;
    int r = 0;
    int grand_row = -1;
    // The page's header names the group of its records (or, on a page of
    // sub-totals alone, the group that ended).
    auto hdr = p.t.header_lines(base_name(s_.report));
    if (p.pending) {
        // The group ended at the foot of the last page: its sub-totals alone.
        lines = p.t.close_group(nullptr);
        p.pending = false;
    } else {
        Buffers b;
        std::string rec;
        // With 16 records on the page the loop stops without looking further. If the group or the
        // file ended just there, the next page finds out with r still 0 and shows the sub-totals
        // then.
        while (!p.eof && r < 16) {
            off_t at = reader_->pos();
            long no = reader_->lineno();
            int k = reader_->next(rec);
            if (k < 0) msg_box("Error reading file.", {}, errno);
            // A read error is reported and then treated like the end of the file, so the totals
            // shown cover the records read up to there.
            if (k <= 0) {
                p.eof = true;
                break;
            }
            split_record(rec, reader_->lineno(), s_, b);
            // The record that opens a new group is handed back by seeking to where it began, so
            // that it becomes the first of a later page and is not added to the old group's
            // totals. p.any keeps the first record of a pass from closing a group that has no
            // records.
            if (p.t.group_changes(b) && p.any) {
                reader_->seek(at, no);
                p.pending = true;
                break;
            }
            lines.push_back(format_line(s_, b));
            p.t.add(b);
            p.any = true;
            // Fetched again once the first record has been added, because only then do the totals
            // know the group of this page; the header taken earlier serves a page without records.
            if (++r == 1) hdr = p.t.header_lines(base_name(s_.report));
        }
        // Up to 14 records leave room for the sub-totals below them. With 15, pending stays set
        // and the next page shows them alone.
        if (p.pending && r <= 14) {
            for (auto& l : p.t.close_group(nullptr)) lines.push_back(l);
            p.pending = false;
        }
        if (p.eof) {
            // The end is spread over pages as room allows. With 8 records or fewer, sub-totals and
            // grand totals share the page, the latter from row 8 + 6 = 14 at the lowest. With 9 to
            // 14 only the sub-totals fit, and with 15 both wait for the next page, where r is 0.
            if (!p.last_sub && r < 15) {
                for (auto& l : p.t.close_group(nullptr)) lines.push_back(l);
                p.last_sub = true;
            }
            if (p.last_sub && !p.grand && r < 9) {
                grand_row = r + 6;
                p.grand = true;
            }
        }
        // Taken after a possible seek back, so the next page starts with the record that was
        // handed back.
        p.pos = reader_->pos();
        p.lineno = reader_->lineno();
    }
    // The test comes first because substr() throws when its start lies beyond the end. The first
    // header line and the grand totals are not slid; they are drawn from their first column.
    auto slid = [&](const std::string& l) {
        return offset_ < static_cast<int>(l.size()) ? l.substr(offset_, 78) : std::string();
    };
    mvwaddnstr(work_, 0, 0, hdr[0].c_str(), 78);
    mvwaddstr(work_, 1, 0, slid(hdr[1]).c_str());
    mvwaddstr(work_, 2, 0, slid(hdr[2]).c_str());
    for (std::size_t i = 0; i < lines.size() && 3 + i < 19; ++i)
        mvwaddstr(work_, 3 + static_cast<int>(i), 0, slid(lines[i]).c_str());
    if (grand_row >= 0) {
        auto g = p.t.grand_lines();
        for (std::size_t i = 1; i < g.size() && grand_row + static_cast<int>(i) - 1 < 19; ++i)
            mvwaddnstr(work_, grand_row + static_cast<int>(i) - 1, 0, g[i].c_str(), 78);
    }
    if (!s_.any_printed()) {
        wmove(work_, 2, 0);
        wclrtoeol(work_);
        mvwaddstr(work_, 2, 0, "No fields selected");
    }
    repaint();
}

void Screens::write_report(bool raw) {
    WINDOW* w = zel::fit_newwin(3, 60, 10, 10);
    if (!w) leave(1, "\n\nUnable to create curses msgowin window\n");
    box(w, 0, 0);
    centred(w, 1, 60, "Reading file.");
    wrefresh(w);
    // Raw is set in a copy, so it holds for this one report and does not alter the settings of the
    // screens.
    Settings s = s_;
    s.raw = raw;
    std::vector<Message> said;
    // Messages are collected and shown only after the notice has been removed, since a message box
    // repaints the frame over it. A result of -2 ends the program, but after the messages have
    // been read.
    int r = write_report_file(*reader_, s, [&](const Message& m) { said.push_back(m); });
    delwin(w);
    repaint();
    for (const auto& m : said) message(m);
    if (r == -2) leave(1);
}

// draw_view() has already moved cur_ on, so each key picks the page by what it leaves there: cur_
// as it stands gives the next page, start_ the same page again, and a new Pass the first one.
void Screens::view_key(int c) {
    switch (c) {
    case zel::kKeyF1:
        // The grand totals were on this page, so nothing follows it: the page is drawn again from
        // its snapshot.
        if (cur_.grand) {
            msg_box("EOF");
            cur_ = start_;
        }
        break;
    case zel::kKeyF2:
        cur_ = Pass(s_);
        break;
    case zel::kKeyF3: {
        view_ = false;
        draw_frame();
        // The first record of the page in view becomes the present record: with start_.lineno at
        // 16 it is number 17. The trial read is needed because a page of totals alone at the end
        // has no record, and present_at() would then silently keep an older one.
        off_t pos = start_.pos;
        long no = start_.lineno + 1;
        std::string rec;
        if (reader_->seek(pos, no - 1) == 0 && reader_->next(rec) == 1)
            present_at(pos, no);
        else
            top_of_file();
        draw_customize();
        return;
    }
    case zel::kKeyF4:
    case zel::kKeyF5:
        write_report(c == zel::kKeyF5);
        // Writing the report has moved the shared reader through the file; the view begins again
        // at the top.
        cur_ = Pass(s_);
        break;
    case zel::kKeyF6:
        cmd_line_format();
        cur_ = start_;
        break;
    case KEY_LEFT:
    case KEY_RIGHT:
        offset_ = c == KEY_LEFT ? std::max(0, offset_ - 1) : std::min(max_offset(), offset_ + 1);
        cur_ = start_;
        break;
    case '?':
        help();
        cur_ = start_;
        break;
    default:
        cur_ = start_;
        break;
    }
    draw_view();
}

void Screens::help() {
    WINDOW* w = zel::fit_newwin(17, 60, 3, 10);
    // Help can be done without, so a window that cannot be made gives a message and not the end of
    // the program.
    if (!w) {
        msg_box("Unable to create curses help window.");
        return;
    }
    WINDOW* pane = derwin(w, 12, 57, 2, 1);
    if (!pane) {
        delwin(w);
        msg_box("Unable to create curses sub help window.");
        return;
    }
    std::vector<std::string> first = {"F1=Page down", "F2=Top of file",
                                      "F3=Toggle view/customize mode (view goes to tof)"};
    if (view_) {
        first.insert(first.end(), {"F4=Print report", "F5=Print raw report (no headers or totals)",
                                   "F6=Display command line format"});
    } else {
        first.insert(first.end(), {"F4=Change number of columns to use for field", "F5=Change page width/length",
                                   "Space bar=Select/Deselect field to be printed.",
                                   ">=Enable/disable page break header & go to top of file.",
                                   "+=Enable/disable print column total & go to top of file.",
                                   "Up & down arrow keys move cursor.", "Return (Enter) key moves cursor down."});
    }
    const std::vector<std::string> pages[3] = {
        first,
        {"Poss is the possible number of columns that could be in", "  this 'Complete Field For Present Line'.",
         "Max is the maximum number of columns found in this field", "  in this file.",
         "Use is the number of columns to use in the report for",
         "  this field (may be larger than 'Poss' or 'Max').", "Pos, Max, & Use do not include trailing space for each",
         "  selected field.", "> indicates field used for page break header.",
         "+ indicates totals will be tallyed for this field."},
        {"** in totals field indicates field width exceeded.", "Blinking 'page width' indicates page width exceeded.",
         "Page length does not include header or totals.", "Left & right arrow keys slide view window if window",
         "  is wider than screen.", "<ctrl> + F + x generates Function key x."},
    };
    int page = 0;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        wattron(w, A_BOLD);
        mvwaddstr(w, 1, 19, "ZELACCTREP VIEWER HELP");
        wattroff(w, A_BOLD);
        rule(w, 14, 60);
        wattron(w, A_REVERSE);
        mvwaddstr(w, 15, 1, " F1=PgDn F2=PgUp Esc=exit");
        wattroff(w, A_REVERSE);
        werase(pane);
        // The pane has 12 rows: 11 for text and the last for the "more help" line.
        for (std::size_t i = 0; i < pages[page].size() && i < 11; ++i)
            mvwaddnstr(pane, static_cast<int>(i), 0, pages[page][i].c_str(), 57);
        mvwaddstr(pane, 11, 0, page < 2 ? "** more help **" : "** end help **");
        wrefresh(w);
        int c = key(w);
        if (c == 27) break;
        if (c == zel::kKeyF1 && page < 2) ++page;
        if (c == zel::kKeyF2 && page > 0) --page;
    }
    // A derived window uses the memory of its parent, so curses wants it deleted first.
    delwin(pane);
    delwin(w);
    repaint();
}

void Screens::cmd_line_format() {
    WINDOW* w = zel::fit_newwin(9, 76, 8, 2);
    if (!w) {
        msg_box("Unable to create curses cmd window.");
        return;
    }
    box(w, 0, 0);
    wattron(w, A_BOLD);
    mvwaddstr(w, 1, 23, "ZELACCTREP COMMAND LINE FORMAT");
    wattroff(w, A_BOLD);
    // Whole arguments to a row, so that a row can be copied as it stands.
    std::string cmd = command_line(s_, home_);
    int row = 2;
    std::string text;
    std::size_t at = 0;
    while (at < cmd.size() && row < 6) {
        std::size_t sp = cmd.find(' ', at);
        std::string word = cmd.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
        at = sp == std::string::npos ? cmd.size() : sp + 1;
        // A row is closed when the next word would take it beyond 62 characters: 50 with a word of
        // 12 make 50 + 1 + 12 = 63, so the word starts a new row. A longer single word gets a row
        // to itself, of which 72 columns can be shown.
        if (!text.empty() && text.size() + 1 + word.size() > 62) {
            mvwaddnstr(w, row++, 2, text.c_str(), 72);
            text.clear();
        }
        text += (text.empty() ? "" : " ") + word;
    }
    if (!text.empty() && row < 6) mvwaddnstr(w, row, 2, text.c_str(), 72);
    rule(w, 6, 76);
    wattron(w, A_REVERSE);
    mvwaddstr(w, 7, 1, "Press any key to continue");
    wattroff(w, A_REVERSE);
    wrefresh(w);
    key(w);
    delwin(w);
    repaint();
}

// Does not return: the key loop is left through leave(), with 0 for Esc.
int Screens::run() {
    frame_ = zel::fit_newwin(24, 80, 0, 0);
    if (!frame_) leave(1, "\n\nUnable to create curses window\n");
    // 19 rows by 78 columns at row 2, column 1 of the frame: exactly the inside of the box above
    // the rule.
    work_ = derwin(frame_, 19, 78, 2, 1);
    if (!work_) leave(1, "\n\nUnable to create curses sub window\n");
    keypad(work_, TRUE);
    draw_frame();
    repaint();
    open_source();

    // The preview pass: the longest value of each field, to which its
    // default width grows (never past its possible width).
    NullSink none;
    int pr = print_report(*reader_, s_, none, nullptr, &observed_);
    if (pr == -1) {
        msg_box("Error seeking file.", {}, errno);
        leave(1);
    }
    // A read error does not end the program here; the widths then rest on whatever values were
    // observed.
    if (pr == -2) msg_box("Error reading file.", {}, errno);
    for (int f = 0; f < kFields; ++f)
        s_.default_width[f] = std::max(s_.default_width[f], std::min(observed_[f], kFieldDefs[f].possible_width));

    std::string rec;
    // Tested here because present_at() returns without a word when there is no record, which would
    // leave the screens without a present record.
    if (reader_->next(rec) != 1) {
        msg_box("Input file is empty.");
        leave(1);
    }
    present_at(0, 1);
    draw_frame();
    if (view_)
        draw_view();
    else
        draw_customize();
    for (;;) {
        int c = key(work_);
        if (c == 27) leave(0);
        if (view_)
            view_key(c);
        else
            customize_key(c);
    }
}

// Flushes first, since the prompts end without a newline and might stay in the buffer. Everything
// up to the newline is consumed, so surplus typing does not answer the next prompt; the end of the
// input counts as an answer.
void wait_char() {
    std::fflush(stdout);
    for (;;) {
        int c = std::getchar();
        if (c == '\n' || c == EOF) return;
    }
}

void info_pages(bool invalid) {
    const char* clear_cmd = "/usr/bin/clear";
    if (::access(clear_cmd, X_OK) == 0) {
        pid_t pid = zel::spawn({clear_cmd}, zel::current_env());
        if (pid > 0) {
            int st;
            // The signal handlers are in place already and do not restart calls, so a signal can
            // interrupt the wait; without the repeat the child would be left unreaped.
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
    }
    std::fputs("zelacctrep\n\n", stdout);
    std::fputs(invalid ? "Invalid command line options specified for account log report generator.\n\n"
                       : "No command line options specified for account log report generator.\n\n",
               stdout);
    std::fputs("Given the proper arguments, this program will generate a formatted account log\n"
               "report.\n\n"
               "Enter the command 'zelacctrep -c' to start an interactive program that will\n"
               "allow you to set up a report format. The program allows you to select which\n"
               "fields you want in the report as well as the number of columns in the field.\n"
               "Totals can be calculated for appropriate fields. You may select one field on\n"
               "which to do a page break if the data changes in that field. Once you have set\n"
               "up the report format you can press a function key to output the report to a \n"
               "file. Another function key will display the command line that could be used to\n"
               "generate a report in that format in the future.\n\n",
               stdout);
    std::fputs("Press Return to view arguments ", stdout);
    wait_char();
    std::fputs("\n\nzelacctrep valid arguments are listed below:\n\n"
               "n specifies number of columns to use for this field.\n"
               "Leave out spaces between parameter and =.\n"
               "pb selects one field to use for page break.\n"
               "+ indicates totals are to be printed for this field.\n\n",
               stdout);
    for (int f = 0; f < kFields; ++f) {
        std::string name = kFieldDefs[f].stored;
        // Goes through unsigned char because tolower() is undefined for negative values.
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        std::fputs((name + "[=n]" + (kFieldDefs[f].totals_allowed ? " [pb or +]" : " [pb]     ")).c_str(), stdout);
        // Three arguments to a row. The second test closes the last row: with sixteen fields, the
        // one with index 15 stands there alone.
        std::fputs(f % 3 == 2 || f == kFields - 1 ? "\n" : "      ", stdout);
    }
    std::printf("pw=w (Page width. w=%d-%d. Default is %d.)\n", kPageWidthMin, kPageWidthMax, kPageWidthDefault);
    std::fputs("pl=l (Page length. l=10-90. Default is 50.)\n"
               "sf=filename (source file name. Default is acctlog.)\n"
               "df=filename (destination file name. Default is acctlog.rep)\n"
               "raw (Print raw mode - no headers or totals).\n"
               "-c (Use above arguments if any, but stay in interactive curses screen.)\n"
               "\n"
               "Press Return to enter interactive mode ",
               stdout);
    wait_char();
}

}  // namespace

int run_screens(ParsedArgs parsed, const std::string& home, bool home_set) {
    struct sigaction sa {};
    // No SA_RESTART is set, so a signal interrupts a waiting call and does not lie unnoticed until
    // the call is done.
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);

    if (!home_set) {
        std::fputs("LPHOME not set!  /usr/tovrix will be assumed.\n", stdout);
        std::fputs("Press Return to continue ", stdout);
        wait_char();
    }
    if (parsed.info_pages) {
        info_pages(parsed.invalid);
        // After the information pages the customize screen comes first, whatever the arguments
        // said.
        parsed.view_first = false;
    }
    ::setenv("ESCDELAY", "100", 0);
    if (!initscr()) leave(1, "\n\nUnable to create curses window\n");
    cbreak();
    noecho();
    // Makes Return arrive as '\r' and not as a newline; customize_key() accepts both.
    nonl();
    Screens screens(std::move(parsed), home);
    return screens.run();
}

}  // namespace acctrep
