// get_help: the help viewer. Finds a numbered topic of a help catalog (topics
// are runs of records, each ended by a record beginning "ffff") and shows it
// in a bordered window that pages; a topic the catalog lacks is said, not
// searched for past the catalog's end.
#include "zelcurses.h"

#include "gettxt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zel {
namespace {

constexpr int kMaxTopicLines = 1000;
constexpr int kLastRecord = 4999;
constexpr std::size_t kLineChars = 73;
constexpr int kPageRows = 19;
constexpr char kHeading = 0x08;
constexpr char kFormatted = 0x17;
constexpr char kLineRun = 0x18;

enum class Read { kText, kEnd };

// Record `n` of the catalog; kEnd past the catalog's end (or when the
// catalog cannot be read at all).
Read read_record(const char* catalog, int n, std::string& text) {
    std::string key = std::string(catalog) + ":" + std::to_string(n);
    const char* t = gettxt(key, "");
    if (static_cast<unsigned char>(t[100]) == 0) return Read::kEnd;
    text.assign(t, ::strnlen(t, kLineChars));
    return Read::kText;
}

bool ends_topic(const std::string& text) { return text.compare(0, 4, "ffff") == 0; }

int shown_width(const std::string& line) {
    int n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == kFormatted || c == kLineRun || (i == 0 && c == kHeading)) continue;
        ++n;
    }
    return n;
}

void draw_line(WINDOW* win, int y, int x, const std::string& line, int width, chtype bold) {
    wmove(win, y, x);
    for (int i = 0; i < width; ++i) waddch(win, ' ');
    wmove(win, y, x);
    if (line.empty()) return;
    if (line[0] == kHeading) {
        wattron(win, bold);
        waddnstr(win, line.c_str() + 1, width);
        wattroff(win, bold);
        return;
    }
    if (line[0] != kFormatted) {
        waddnstr(win, line.c_str(), width);
        return;
    }
    bool on = false, rule = false;
    int col = 0;
    for (std::size_t i = 1; i < line.size() && col < width; ++i) {
        char c = line[i];
        if (c == kFormatted) {
            on = !on;
            continue;
        }
        if (c == kLineRun) {
            rule = !rule;
            continue;
        }
        chtype ch = rule ? ACS_HLINE : static_cast<chtype>(static_cast<unsigned char>(c));
        waddch(win, ch | (on ? bold : A_NORMAL));
        ++col;
    }
}

int say_missing(const char* catalog, int topic) {
    char text[kCatalogTextSize + 1];
    get_msg(DialogText::no_help_available_topic, text, static_cast<int>(kCatalogTextSize));
    msg_box(stdscr, fill_text(text, catalog, topic).c_str(), 0, "");
    errno = ENOENT;
    return -1;
}

}  // namespace

int get_help(int topic, const char* catalog) {
    const bool left_right = topic >= 9000;
    if (left_right) topic -= 9000;

    // Skip the topics before this one.
    int n = 1;
    std::string text;
    for (int t = 1; t < topic; ++t) {
        for (;;) {
            if (n > kLastRecord || read_record(catalog, n, text) == Read::kEnd) return say_missing(catalog, topic);
            ++n;
            if (ends_topic(text)) break;
        }
    }
    std::vector<std::string> lines;
    int widest = 0;
    while (n <= kLastRecord && static_cast<int>(lines.size()) < kMaxTopicLines) {
        if (read_record(catalog, n, text) == Read::kEnd || ends_topic(text)) break;
        widest = std::max(widest, shown_width(text));
        lines.push_back(text);
        ++n;
    }
    if (lines.empty()) return say_missing(catalog, topic);

    const int count = static_cast<int>(lines.size());
    const int rows = count < kPageRows ? count : kPageRows;
    const int width = std::max(widest, count < kPageRows ? 8 : 27);
    const int y = count < kPageRows ? (22 - count) / 2 - 1 : 0;
    WINDOW* win = fit_newwin(rows + 4, width + 6, y, (74 - width) / 2);
    if (!win) return -1;
    keypad(win, TRUE);
    const ViewAttrs attrs = view_attrs();
    box(win, 0, 0);
    mvwaddch(win, rows + 1, 0, ACS_LTEE);
    mvwhline(win, rows + 1, 1, ACS_HLINE, width + 4);
    mvwaddch(win, rows + 1, width + 5, ACS_RTEE);
    wattron(win, attrs.highlight);
    // The footer may use the right margin too, so that it is shown whole in
    // the narrowest window.
    mvwaddnstr(win, rows + 2, 3, count < 20 ? " ESC=Quit" : "<F1>=PgDn <F2>=PgUp ESC=Quit", width + 2);
    wattroff(win, attrs.highlight);

    int top = 0;
    for (;;) {
        for (int r = 0; r < rows; ++r) {
            static const std::string blank;
            draw_line(win, 1 + r, 3, top + r < count ? lines[top + r] : blank, width, attrs.title);
        }
        wmove(win, rows + 2, 3);
        wrefresh(win);
        int c = read_key(win);
        switch (c) {
        case 27:
            delwin(win);
            return 0;
        case ERR:
            delwin(win);
            return -1;
        case KEY_F(1):
        case KEY_NPAGE:
        case '1':
            if (top + rows < count) top += rows;
            break;
        case KEY_F(2):
        case KEY_PPAGE:
        case '2':
            top = std::max(0, top - kPageRows);
            break;
        case KEY_DOWN:
        case '+':
        case '=':
            if (top + rows < count) ++top;
            break;
        case KEY_UP:
        case '-':
            if (top > 0) --top;
            break;
        case KEY_RIGHT:
        case '>':
        case '\t':
            if (left_right) {
                delwin(win);
                return 13;
            }
            break;
        case KEY_LEFT:
        case '<':
            if (left_right) {
                delwin(win);
                return 12;
            }
            break;
        default:
            break;
        }
        // Keys typed ahead of a paging key are dropped (a held key does not
        // run on); the key that closes the window is the last it takes, and
        // what follows it, such as the rest of an arrow's sequence read
        // while Esc was told apart, goes to the screen beneath.
        flushinp();
    }
}

}  // namespace zel
