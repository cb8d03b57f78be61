// The boxed dialogs of the full-screen programs (get_num, get_yn, msg_box),
// their texts (get_msg over the dialog catalog) and the display attributes
// (set_attr, view_attrs). A box that cannot be made is a result, never an exit.
#include "zelcurses.h"

#include "gettxt.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace zel {

// Runs each dialog along one path: the text is measured or wrapped, a window is made through
// fit_newwin, keys come from wgetchf, and close_box removes the window and repaints the parent.
// Curses must be started first, since placement is worked out from LINES and COLS. A box that does
// not fit comes back as null with errno set, and the dialogs turn that into kDialogFailed or -1.
// The attribute set_attr stores in tvx_reverse is what get_yn marks its default letter with,
// whereas view_attrs reads the environment anew on each call.
chtype tvx_bold = A_BOLD;
chtype tvx_reverse = A_REVERSE;

// Only the first character of the value counts. An unset variable keeps bold and reverse distinct;
// b or r gives both the same attribute; any other value, an empty one included, makes both
// A_NORMAL.
void set_attr(const char* env_name) {
    const char* v = std::getenv(env_name);
    if (!v) {
        tvx_bold = A_BOLD;
        tvx_reverse = A_REVERSE;
    } else if (*v == 'b' || *v == 'B') {
        tvx_bold = tvx_reverse = A_BOLD;
    } else if (*v == 'r' || *v == 'R') {
        tvx_bold = tvx_reverse = A_REVERSE;
    } else {
        tvx_bold = tvx_reverse = A_NORMAL;
    }
}

// Unlike set_attr, a first letter that is not recognised counts as unset: the result keeps the
// values a new ViewAttrs starts with.
ViewAttrs view_attrs() {
    ViewAttrs a;
    const char* v = std::getenv("TVXATTR");
    if (!v) return a;
    switch (*v) {
    case 'b':
    case 'B':
        a.title = a.highlight = A_BOLD;
        break;
    case 'r':
    case 'R':
        a.title = a.highlight = A_REVERSE;
        break;
    case 'n':
    case 'N':
        a.title = a.highlight = A_NORMAL;
        break;
    default:
        break;
    }
    return a;
}

// The buffer must hold size + 1 bytes, because the terminator goes after the copied characters:
// with size 4 and the text "abcdef", four characters are copied and buf[4] gets the zero. A size
// of zero or less still writes the terminator.
void get_msg(const char* catalog, int number, char* buf, int size) {
    std::string key = std::string(catalog) + ":" + std::to_string(number);
    const char* t = gettxt(key, "");
    int n = static_cast<int>(::strnlen(t, static_cast<std::size_t>(std::max(size, 0))));
    std::memcpy(buf, t, static_cast<std::size_t>(n));
    buf[n] = '\0';
}

namespace {

std::string dialog_text(DialogText number) {
    // One byte more than the size passed on, for the terminator that follows a text of full
    // length.
    char buf[kCatalogTextSize + 1];
    get_msg(number, buf, static_cast<int>(kCatalogTextSize));
    return buf;
}

// Counts the characters v prints as, the minus sign included: -40 gives 3.
int digits_of(long v) {
    int n = 1;
    if (v < 0) {
        ++n;
        v = -v;
    }
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// A bordered box of `lines` x `cols` at screen line `y`, centred; null when
// the screen cannot hold it.
WINDOW* centred_box(int lines, int cols, int y) {
    int x = (COLS - cols) / 2;
    // A box wider than the screen would start at a negative column; it is put at 0 and left to
    // fit_newwin to refuse for its width.
    if (x < 0) x = 0;
    WINDOW* w = fit_newwin(lines, cols, y, x);
    if (!w) return nullptr;
    keypad(w, TRUE);
    box(w, 0, 0);
    return w;
}

// Deleting a window does not restore what it covered, so the whole parent is marked changed and
// redrawn. With a null parent the box stays on the terminal until the caller repaints.
void close_box(WINDOW* box_win, WINDOW* parent) {
    delwin(box_win);
    if (parent) {
        touchwin(parent);
        wrefresh(parent);
    }
}

// The message line of a dialog: line 2, inside the border.
void show_message(WINDOW* w, int cols, const std::string& text) {
    wmove(w, 2, 1);
    // Blanks the row between the borders first, so that a shorter message leaves no tail of the
    // last one. An empty text simply erases; either way it shows at the next wrefresh.
    for (int i = 1; i < cols - 1; ++i) waddch(w, ' ');
    mvwaddnstr(w, 2, 1, text.c_str(), cols - 2);
}

}  // namespace

// Replaces the first %s and the first %d only; later ones and any other % are copied as they
// stand, so "%s: %d %d" with "a" and 7 gives "a: 7 %d". Inserted text is not scanned again, so a %
// inside s stays literal.
std::string fill_text(const std::string& text, const std::string& s, long d) {
    std::string out;
    bool s_done = false, d_done = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            if (text[i + 1] == 's' && !s_done) {
                out += s;
                s_done = true;
                ++i;
                continue;
            }
            if (text[i + 1] == 'd' && !d_done) {
                out += std::to_string(d);
                d_done = true;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

WINDOW* fit_newwin(int lines, int cols, int y, int x) {
    // Sizes below 1 are refused here because newwin takes a zero as "up to the screen's edge".
    // Four lines at y 10 need at least 14 screen lines.
    if (lines < 1 || cols < 1 || y < 0 || x < 0 || y + lines > LINES || x + cols > COLS) {
        errno = ERANGE;
        return nullptr;
    }
    WINDOW* w = newwin(lines, cols, y, x);
    if (!w) errno = ENOMEM;
    return w;
}

bool screen_fits() { return LINES >= 24 && COLS >= 80; }

std::string window_error_text() { return dialog_text(DialogText::cannot_make_window_screen_must); }

// Returns the number, -1 for Esc or for Enter with nothing typed, or kDialogFailed when the box
// cannot be made.
int get_num(WINDOW* parent, int minimum, int maximum, const char* prompt) {
    const int plen = static_cast<int>(std::strlen(prompt));
    const int max_digits = digits_of(maximum);
    // The 8 is two borders and the six characters of " (", "-" and ") "; maximum's width counts
    // twice, once in the range and once for the input. A 20-character prompt with 1-99 gives 20 +
    // 1 + 4 + 8 = 33 columns: the input takes columns 30 and 31, just inside the border at 32.
    const int cols = std::max(23, plen + digits_of(minimum) + 2 * max_digits + 8);
    WINDOW* w = centred_box(4, cols, 10);
    if (!w) return kDialogFailed;

    std::string head = std::string(prompt) + " (" + std::to_string(minimum) + "-" + std::to_string(maximum) + ") ";
    mvwaddnstr(w, 1, 1, head.c_str(), cols - 2);
    const int input_col = std::min(1 + static_cast<int>(head.size()), cols - 1 - max_digits);
    std::string typed;
    int result = -1;
    for (;;) {
        // Padding to max_digits wipes a digit removed by backspace. The count cannot go below
        // zero, as typed never grows past max_digits.
        mvwaddstr(w, 1, input_col, (typed + std::string(max_digits - typed.size(), ' ')).c_str());
        wmove(w, 1, input_col + static_cast<int>(typed.size()));
        wrefresh(w);
        int c = wgetchf(w);
        // Clears the last message once a key has come, before this key may set a new one; a
        // message thus stands until the next key.
        show_message(w, cols, "");
        if (c == 27) break;
        if (c == '\r' || c == '\n' || c == KEY_ENTER) {
            if (typed.empty()) break;
            // The range is checked as a long before the cast, since ten digits typed under a
            // maximum of 2147483647 can exceed an int.
            long v = std::strtol(typed.c_str(), nullptr, 10);
            if (v >= minimum && v <= maximum) {
                result = static_cast<int>(v);
                break;
            }
            show_message(w, cols, dialog_text(DialogText::number_out_range));
        } else if (c == KEY_BACKSPACE || c == 8 || c == 127) {
            if (!typed.empty()) typed.pop_back();
        } else if (c >= '0' && c <= '9') {
            if (static_cast<int>(typed.size()) < max_digits)
                typed += static_cast<char>(c);
            else
                show_message(w, cols, dialog_text(DialogText::number_out_range));
        } else {
            show_message(w, cols, dialog_text(DialogText::digits_only));
        }
    }
    close_box(w, parent);
    return result;
}

// Returns 1 for yes, 0 for no, -1 for Esc with nothing typed, or kDialogFailed. A dflt other than
// 'y' or 'n' means no default, and Enter alone then asks again.
int get_yn(WINDOW* parent, int dflt, const char* prompt) {
    // The answer template is read once; its third and fifth characters are
    // the yes and no letters.
    static std::string tmpl;
    if (tmpl.empty()) {
        tmpl = dialog_text(DialogText::yes_no_prompt);
        // The fallback has the seven characters drawn below and its letters at indexes 2 and 4,
        // which the highlighting relies on.
        if (tmpl.size() < 7) tmpl = " (y/n) ";
    }
    const int plen = static_cast<int>(std::strlen(prompt));
    // The 11 is two borders, seven template columns, the answer and a cell for the cursor after
    // it. A 20-character prompt gives 31 columns: template at 21, answer at 28, cursor at 29,
    // border at 30.
    const int cols = std::max(22, plen + 11);
    WINDOW* w = centred_box(4, cols, 10);
    if (!w) return kDialogFailed;

    mvwaddnstr(w, 1, 1, prompt, cols - 2);
    const int tcol = std::min(1 + plen, cols - 1 - 9);
    mvwaddnstr(w, 1, tcol, tmpl.c_str(), 7);
    if (dflt == 'y' || dflt == 'n') {
        int at = dflt == 'y' ? 2 : 4;
        // The cast keeps a byte above 127 from being sign-extended into the attribute bits.
        mvwaddch(w, 1, tcol + at, static_cast<unsigned char>(tmpl[at]) | tvx_reverse);
    }
    const int acol = tcol + 7;
    int answer = 0;
    int result = -1;
    for (;;) {
        mvwaddch(w, 1, acol, answer ? static_cast<chtype>(answer) : ' ');
        wmove(w, 1, acol + (answer ? 1 : 0));
        wrefresh(w);
        int c = wgetchf(w);
        show_message(w, cols, "");
        if (c == 27) {
            // Esc accepts a letter already typed and gives -1 otherwise; the default is not
            // consulted, as it is for Enter.
            result = answer ? (answer == 'y') : -1;
            break;
        }
        if (c == '\r' || c == '\n' || c == KEY_ENTER) {
            int a = answer ? answer : dflt;
            if (a == 'y' || a == 'n') {
                result = a == 'y';
                break;
            }
            show_message(w, cols, dialog_text(DialogText::answer_y_n));
        } else if (c == KEY_BACKSPACE || c == 8 || c == 127) {
            answer = 0;
        } else if (!answer && c > 0 && c < 256 && (std::tolower(c) == 'y' || std::tolower(c) == 'n')) {
            // Reached only while no answer stands, so a second letter gets the message until
            // backspace clears the first. The bound of 256 keeps curses key codes out of tolower.
            answer = std::tolower(c);
        } else {
            show_message(w, cols, dialog_text(DialogText::answer_y_n));
        }
    }
    close_box(w, parent);
    return result;
}

// Fills lines greedily and drops runs of blanks. With width 4, "ab cdefgh i" gives "ab", "cdef"
// and "gh i": the long word is split, and its rest takes the next word if that fits.
std::vector<std::string> wrap_text(std::string_view text, int width) {
    std::vector<std::string> out;
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    std::string line;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        if (!line.empty() && line.size() + 1 + word.size() <= w) {
            line += ' ';
            line += word;
            continue;
        }
        if (!line.empty()) out.push_back(std::move(line));
        line.clear();
        // A word wider than a line fills whole lines and begins the next.
        while (word.size() > w) {
            out.emplace_back(word.substr(0, w));
            word.remove_prefix(w);
        }
        line = word;
    }
    // An empty or blank text still gives one empty line, so callers get at least one row.
    if (!line.empty() || out.empty()) out.push_back(std::move(line));
    return out;
}

namespace {

// The widest a box's text may be on this screen: the screen less the frame
// and a blank each side.
int text_room() { return std::max(COLS - 4, 1); }

// A box of `lines` x `cols` at (y, x), moved up and left so that it lies
// whole on the screen.
WINDOW* box_near(int lines, int cols, int y, int x) {
    // Taking the maximum last puts a box taller than the screen at row 0, where fit_newwin refuses
    // it. On 24 lines, a box of 10 asked for at row 20 moves to 14.
    y = std::max(0, std::min(y, LINES - lines));
    x = std::max(0, std::min(x, COLS - cols));
    WINDOW* w = fit_newwin(lines, cols, y, x);
    if (!w) return nullptr;
    keypad(w, TRUE);
    werase(w);
    box(w, 0, 0);
    return w;
}

}  // namespace

// Draws the box and returns without reading a key; the caller must delete the window. Each text
// starts on its own line and an empty one leaves a blank row. Rows beyond the screen's height are
// not shown.
WINDOW* text_box(const std::vector<std::string>& texts, int y, int x, int min_cols) {
    std::vector<std::string> shown;
    for (const std::string& t : texts) {
        if (t.empty()) {
            shown.emplace_back();
            continue;
        }
        for (std::string& l : wrap_text(t, text_room())) shown.push_back(std::move(l));
    }
    int widest = 0;
    for (const std::string& l : shown) widest = std::max(widest, static_cast<int>(l.size()));
    const int cols = std::min(std::max(widest + 4, min_cols), COLS);
    const int lines = std::min(static_cast<int>(shown.size()) + 2, LINES);
    WINDOW* w = box_near(lines, cols, y, x);
    if (!w) return nullptr;
    // The bound stops above the lower border and also keeps i inside shown, as lines is at most
    // shown.size() + 2.
    for (int i = 0; i + 2 < lines; ++i)
        mvwaddnstr(w, i + 1, 2, shown[static_cast<std::size_t>(i)].c_str(), cols - 4);
    wrefresh(w);
    return w;
}

int msg_box(WINDOW* parent, const char* first, int mode, const char* second) {
    // Saved before anything else can change it: mode -1 shows its text, and it is put back at the
    // end so the caller can still test it.
    const int err = errno;
    // The box is 76 columns wide; a longer text takes more lines, so that
    // the reason of a failure is never cut.
    constexpr int kCols = 76, kInner = kCols - 2;
    std::vector<std::string> top = wrap_text(first ? first : "", kInner);
    std::vector<std::string> middle;
    if (mode == 1)
        middle = wrap_text(second ? second : "", kInner);
    else if (mode == -1)
        middle = wrap_text(std::strerror(err), kInner);
    else
        middle.emplace_back();
    // The 5 is two borders, two separators and the closing prompt; one line in each part makes a
    // box of 7.
    const int lines = static_cast<int>(top.size() + middle.size()) + 5;
    // A box taller than the screen is refused, not cut as in text_box.
    WINDOW* w = lines <= LINES ? box_near(lines, kCols, 8, (COLS - kCols) / 2) : nullptr;
    if (!w) {
        errno = err ? err : ERANGE;
        return -1;
    }
    auto centred = [&](int line, const std::string& text, int width) {
        int n = static_cast<int>(std::min<std::size_t>(text.size(), kInner));
        mvwaddnstr(w, line, 1 + (width - n) / 2, text.c_str(), n);
    };
    int line = 1;
    for (const std::string& l : top) centred(line++, l, kInner);
    // Joins the rule to the side borders and advances the shared line counter, so the rows drawn
    // next begin below it.
    auto separator = [&] {
        mvwaddch(w, line, 0, ACS_LTEE);
        mvwhline(w, line, 1, ACS_HLINE, kInner);
        mvwaddch(w, line, kCols - 1, ACS_RTEE);
        ++line;
    };
    separator();
    for (const std::string& l : middle) centred(line++, l, kInner);
    separator();
    centred(line, "Press any key to continue.", kCols - 1);
    wrefresh(w);
    // A key typed before the box showed never answers it; a key typed after
    // the one that closes it (an arrow's later bytes, the next command) is
    // left for the screen beneath.
    flushinp();
    wgetchf(w);
    close_box(w, parent);
    errno = err;
    return 0;
}

}  // namespace zel
