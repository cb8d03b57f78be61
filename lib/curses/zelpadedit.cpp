// padedit: the field editor; edits one text field in place on a screen line,
// scrolling the shown columns, with overwrite and insert modes.
#include "zelcurses.h"

#include <new>
#include <string>

namespace zel {
namespace {

// The edit in progress, kept between calls so that an edit goes on after the
// caller has shown a toggled insert mode.
struct EditState {
    std::string buf;  // the field, size - 1 characters, blank-padded
    int pos = 0;      // cursor position in the field
    int first = 0;    // first field position shown
};
EditState g_edit;

void keep_in_view(EditState& e, int shown) {
    if (e.pos < e.first) e.first = e.pos;
    if (e.pos >= e.first + shown) e.first = e.pos - shown + 1;
}

void paint(WINDOW* win, const EditState& e, int shown, int row, int col) {
    mvwaddnstr(win, row, col, e.buf.data() + e.first, shown);
    wmove(win, row, col + e.pos - e.first);
    wrefresh(win);
}

}  // namespace

int padedit(WINDOW* win, char* text, int size, int shown, int row, int col, int* insert, int* cont) {
    if (size < 2) return -1;
    const int len = size - 1;
    if (shown > len) shown = len;
    if (shown < 1) shown = 1;
    EditState& e = g_edit;
    try {
        if (!*cont || static_cast<int>(e.buf.size()) != len) {
            e.buf.assign(len, ' ');
            for (int i = 0; i < len && text[i]; ++i) e.buf[i] = text[i];
            e.pos = 0;
            e.first = 0;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    keep_in_view(e, shown);

    for (;;) {
        paint(win, e, shown, row, col);
        int c = wgetchf(win);
        switch (c) {
        case '\r':
        case '\n':
        case KEY_ENTER: {
            int end = len;
            while (end > 1 && e.buf[end - 1] == ' ') --end;
            e.buf.copy(text, end);
            text[end] = '\0';
            return 0;
        }
        case 27:
            return -1;
        case KEY_RIGHT:
        case '>':
            if (e.pos < len - 1) ++e.pos;
            break;
        case KEY_LEFT:
        case '<':
            if (e.pos > 0) --e.pos;
            break;
        case KEY_BACKSPACE:
        case 8:
        case 127:
            if (e.pos > 0) {
                e.buf.erase(e.pos - 1, 1);
                e.buf.push_back(' ');
                --e.pos;
            }
            break;
        case kKeyF5:
            e.buf.erase(e.pos, 1);
            e.buf.push_back(' ');
            break;
        case kKeyF4:
            e.buf.replace(e.pos, len - e.pos, len - e.pos, ' ');
            break;
        case KEY_HOME:
        case kKeyF1:
            e.pos = 0;
            break;
        case kKeyF2: {
            int end = len;
            while (end > 0 && e.buf[end - 1] == ' ') --end;
            e.pos = end < len ? end : len - 1;
            break;
        }
        case KEY_IC:
        case kKeyF3:
            *insert = !*insert;
            *cont = 1;
            return 1;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                if (*insert) {
                    e.buf.insert(e.buf.begin() + e.pos, static_cast<char>(c));
                    e.buf.pop_back();
                } else {
                    e.buf[e.pos] = static_cast<char>(c);
                }
                if (e.pos < len - 1) ++e.pos;
            }
            break;
        }
        keep_in_view(e, shown);
    }
}

}  // namespace zel
