// table_window: the picker of every screen. Shows fixed-width entries in a
// grid, moves a highlight, finds entries by their first letters, tags several
// entries in multi mode, and says how the user left it:
//   0 Return or Enter (-1 with an empty list), -1 Esc, 3 to 9 F3 to F9,
//   10 back-tab or Ctrl-T and 11 Tab (leave flag 1), 12 left, Backspace, '<'
//   and 13 right, '>' (flag 2; also back-tab and Tab without flag 1),
//   14 page down or F1 and 15 page up or F2 (flag 4), 16 up or '-' and 17
//   down, '+', '=', line feed (flag 8), 18 no key (no-delay), 63 '?'.
// The position (current entry, top row, type-ahead) lives between calls.
#include "zelcurses.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zel {
namespace {

// Draws a scrolling grid of fixed-width strings and turns keys into a new highlight or a return
// code. table_window settles the start position, then loops: paint_table_window redraws the
// visible rows, the current entry is drawn over them highlighted, and one key either moves the
// position or ends the call. The position sits in the single g_pick shared by all callers, so an
// interactive call on one list replaces what another left there. Each way out of the loop except
// Esc first stores the position in the caller's selection.
struct PickerState {
    int cur = 0;       // current entry
    int top = 0;       // first grid row shown
    int typed = 0;     // keys of the type-ahead prefix so far
    int from = 0;      // entry found by the previous type-ahead key
};
PickerState g_pick;

// Entries lie back to back, w bytes apart with the terminator included; the product is taken as
// long so that a large list is not bound by int.
const char* entry(const char* list, int w, int i) { return list + static_cast<long>(i) * w; }

// Pads with blanks while the attribute is still on, so a highlight covers the full width and no
// remains of a longer text stay behind. strnlen stops at width even when no terminator comes
// before it.
void draw_entry(WINDOW* win, int y, int x, const char* text, int width, chtype attr) {
    wattron(win, attr);
    int n = static_cast<int>(::strnlen(text, static_cast<std::size_t>(width)));
    mvwaddnstr(win, y, x, text, n);
    for (int i = n; i < width; ++i) waddch(win, ' ');
    wattroff(win, attr);
}

}  // namespace

// Has the form qsort expects and orders by byte value. The type-ahead in table_window takes the
// first entry not below the key, which needs a list in ascending order.
int tbl_sort_rtn(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// `width` is the printed width, one less than the w of table_window. Entries are therefore width +
// 1 bytes apart in memory and width + 2 columns apart on screen: with width 10 and left_col 2 they
// start at columns 2, 14, 26.
void paint_table_window(WINDOW* win, int first, int top_row, int rows, int grid_rows, int left_col,
                        const char* list, int count, int per_row, int width, int win_width,
                        const std::uint16_t* selection, int mode, chtype bold) {
    const bool multi = mode == kPickMulti || mode == kPickMultiNoCase;
    // Blanking starts one column left of the entries, where the '*' of a tagged entry stands, and
    // stops short of the last column, which holds the scroll signs or the border.
    const int clear_from = std::max(0, left_col - 1);
    for (int r = 0; r < rows; ++r) {
        wmove(win, top_row + r, clear_from);
        for (int x = clear_from; x < win_width - 1; ++x) waddch(win, ' ');
    }
    const int first_row = per_row > 0 ? first / per_row : 0;
    for (int r = 0; r < rows && first_row + r < grid_rows; ++r) {
        for (int j = 0; j < per_row; ++j) {
            int i = (first_row + r) * per_row + j;
            if (i >= count) break;
            int x = left_col + j * (width + 2);
            // The test of multi must come first: in the single modes `selection` points to one
            // number, not to an array with an element per entry.
            bool tagged = multi && (selection[i] & kTagged);
            if (multi && x > 0) mvwaddch(win, top_row + r, x - 1, tagged ? '*' : ' ');
            draw_entry(win, top_row + r, x, entry(list, width + 1, i), width, tagged ? bold : A_NORMAL);
        }
    }
}

int table_window(WINDOW* win, int top_row, int rows, int left_col, const char* list, int count, int w,
                 int win_width, std::uint16_t* selection, int mode, int first_search, int leave) {
    const ViewAttrs attrs = view_attrs();
    const bool multi = mode == kPickMulti || mode == kPickMultiNoCase;
    const bool nocase = mode == kPickSingleNoCase || mode == kPickMultiNoCase;
    if (w < 2) w = 2;
    if (rows < 1) rows = 1;
    // An entry takes w - 1 columns and a gap of two. With win_width 80, left_col 2 and w 11 this
    // gives (80 - 3) / 12 = 6 per row. The minimum of 1 keeps the divisions by per_row below valid
    // in a narrow window.
    const int per_row = std::max(1, (win_width - (2 * left_col - 1)) / (w + 1));
    // Rounds up: 13 entries at 6 per row make 3 rows, and an empty list makes 0.
    const int grid_rows = (count + per_row - 1) / per_row;
    PickerState& p = g_pick;

    // Paints from the first entry without a highlight, reads no key and leaves g_pick as it was.
    if (leave == kPaintOnly) {
        paint_table_window(win, 0, top_row, rows, grid_rows, left_col, list, count, per_row, w - 1, win_width,
                           selection, mode, attrs.title);
        wrefresh(win);
        return -1;
    }

    // Where to start.
    bool resumed = false;
    if (multi) {
        // Only the presence of the mark counts; the entry itself comes from g_pick. The marks are
        // looked for before they are cleared, and since Esc sets none, the next call after an Esc
        // starts at the first entry.
        for (int i = 0; i < count; ++i)
            if (selection[i] & kWasCurrent) resumed = true;
        for (int i = 0; i < count; ++i) selection[i] &= static_cast<std::uint16_t>(~kWasCurrent);
    }
    // The list may have shrunk or the row length changed since the last call, so the kept position
    // is used only if it lies inside the list and not above the top row.
    if (resumed && p.cur < count && p.top * per_row <= p.cur) {
        // Go on from where the picker was left.
    } else if (!multi && count > 0 && *selection != 0 && *selection < count) {
        p.cur = *selection;
        // An entry on the first page leaves the grid unscrolled; one further down has its row put
        // at the top.
        p.top = p.cur / per_row < rows ? 0 : p.cur / per_row;
    } else {
        p.cur = 0;
        p.top = 0;
    }
    // first_search counts from 1, and 0 turns the type-ahead off. A value past the end is held to
    // the last entry.
    const int search_start = first_search > 0 ? std::min(first_search - 1, std::max(count - 1, 0)) : 0;
    p.typed = 0;
    p.from = search_start;

    auto row_of = [&](int i) { return i / per_row; };
    // An empty list leaves the selection untouched, as there is no element to write.
    auto record = [&] {
        if (count == 0) return;
        if (multi)
            selection[p.cur] |= kWasCurrent;
        else
            *selection = static_cast<std::uint16_t>(p.cur);
    };
    // Moving by one entry crosses at most one row, so scrolling by a single row is enough to keep
    // the highlight visible; prev relies on the same.
    auto next = [&] {
        if (p.cur < count - 1) ++p.cur;
        if (row_of(p.cur) >= p.top + rows) ++p.top;
    };
    auto prev = [&] {
        if (p.cur > 0) --p.cur;
        if (row_of(p.cur) < p.top) --p.top;
    };

    for (;;) {
        paint_table_window(win, p.top * per_row, top_row, rows, grid_rows, left_col, list, count, per_row, w - 1,
                           win_width, selection, mode, attrs.title);
        int y = top_row + row_of(p.cur) - p.top;
        int x = left_col + (p.cur % per_row) * (w + 1);
        if (count > 0) {
            bool tagged = multi && (selection[p.cur] & kTagged);
            draw_entry(win, y, x, entry(list, w, p.cur), w - 1, attrs.highlight | (tagged ? attrs.title : 0));
        }
        if (leave & kScrollSigns) {
            const int sx = win_width - 1;
            if (p.top > 0)
                mvwaddch(win, top_row, sx, '^' | A_REVERSE);
            else
                mvwaddch(win, top_row, sx, ACS_VLINE);
            if (p.top + rows < grid_rows)
                mvwaddch(win, top_row + rows - 1, sx, 'v' | A_REVERSE);
            else
                mvwaddch(win, top_row + rows - 1, sx, ACS_VLINE);
        }
        wmove(win, y, x);
        wrefresh(win);

        const int c = wgetchf(win);
        bool moved = true;
        switch (c) {
        case 27:
            return kPickEsc;
        case '\r':
        case KEY_ENTER:
            record();
            return count == 0 ? kPickEsc : kPickChosen;
        case kKeyF3:
        case kKeyF4:
        case kKeyF5:
        case kKeyF6:
        case kKeyF7:
        case kKeyF8:
        case kKeyF9:
            record();
            return c / 1111;
        case ERR:
            record();
            return kPickNoKey;
        case '?':
            record();
            return kPickHelp;
        case KEY_BTAB:
        case 20:  // Ctrl-T
            // The Tab flag is tested before the left/right flag, so it wins when a caller sets
            // both. The comma runs record() before the code is returned.
            if (leave & kLeaveTab) return record(), kPickBackTab;
            if (leave & kLeaveLeftRight) return record(), kPickLeft;
            prev();
            break;
        case '\t':
            if (leave & kLeaveTab) return record(), kPickTab;
            if (leave & kLeaveLeftRight) return record(), kPickRight;
            next();
            break;
        case KEY_LEFT:
        case KEY_BACKSPACE:
        case 8:
        case 127:
        case '<':
            if (leave & kLeaveLeftRight) return record(), kPickLeft;
            prev();
            break;
        case KEY_RIGHT:
        case '>':
            if (leave & kLeaveLeftRight) return record(), kPickRight;
            next();
            break;
        case KEY_NPAGE:
        case kKeyF1:
            if (leave & kLeavePaging) return record(), kPickPageDown;
            // At the last page nothing moves. With 25 rows and 10 shown, top goes 0, 10, 20 and
            // stays there.
            if (p.top + rows < grid_rows) {
                p.top += rows;
                p.cur = p.top * per_row;
            }
            break;
        case KEY_PPAGE:
        case kKeyF2:
            if (leave & kLeavePaging) return record(), kPickPageUp;
            if (p.top > 0) {
                // Single-row scrolling can leave top at, say, 7, so a page up is held at row 0.
                p.top = std::max(0, p.top - rows);
                p.cur = p.top * per_row;
            }
            break;
        case KEY_UP:
        case '-':
            if (leave & kLeaveUpDown) return record(), kPickUp;
            if (row_of(p.cur) > 0) {
                p.cur -= per_row;
                if (row_of(p.cur) < p.top) --p.top;
            }
            break;
        case KEY_DOWN:
        case '+':
        case '=':
        case '\n':
            if (leave & kLeaveUpDown) return record(), kPickDown;
            if (row_of(p.cur) < grid_rows - 1) {
                // The last row may be short: with 13 entries at 6 per row, down from entry 11
                // lands on 12, not on 17.
                p.cur = std::min(p.cur + per_row, count - 1);
                if (row_of(p.cur) >= p.top + rows) ++p.top;
            }
            break;
        case ' ':
            if (multi) {
                // Only the tag bit flips, and the highlight stays. In the single modes a space is
                // a type-ahead character instead.
                if (count > 0) selection[p.cur] ^= kTagged;
                break;
            }
            [[fallthrough]];
        default:
            moved = false;
            if (first_search > 0 && count > 0 && c > 0 && c < 256) {
                // The n-th key typed is compared with character n of the
                // entries, from the entry the previous key found.
                const int n = p.typed;
                unsigned char key = static_cast<unsigned char>(c);
                if (nocase) key = static_cast<unsigned char>(std::toupper(key));
                // When no entry reaches the key, the last one is taken.
                int found = count - 1;
                // With adam, bea, bob, carl, 'b' stops at bea; 'o' then compares second letters
                // from bea on and stops at bob.
                for (int i = p.from; i < count; ++i) {
                    const char* e = entry(list, w, i);
                    // An entry too short to have character n counts as 0, below any key, and is
                    // passed over.
                    unsigned char ch = n < w - 1 && ::strnlen(e, static_cast<std::size_t>(w)) > static_cast<std::size_t>(n)
                                           ? static_cast<unsigned char>(e[n])
                                           : 0;
                    if (nocase) ch = static_cast<unsigned char>(std::toupper(ch));
                    if (ch >= key) {
                        found = i;
                        break;
                    }
                }
                p.cur = found;
                p.from = found;
                p.top = row_of(found);
                ++p.typed;
            }
            break;
        }
        // Any key handled outside the default branch ends the prefix, so the next letter is again
        // compared with first characters from search_start.
        if (moved) {
            p.typed = 0;
            p.from = search_start;
        }
    }
}

}  // namespace zel
