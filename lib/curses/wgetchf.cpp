// wgetchf: the key reader of every screen; F1 to F9, or Ctrl-F and a digit on
// terminals without function keys, become the codes 1111 to 9999.
#include "zelcurses.h"

namespace zel {

int wgetchf(WINDOW* win) {
    keypad(win, TRUE);
    int c = wgetch(win);
    if (c >= KEY_F(1) && c <= KEY_F(9)) return (c - KEY_F(0)) * 1111;
    if (c != kCtrlF) return c;
    int d = wgetch(win);
    if (d >= '1' && d <= '9') return (d - '0') * 1111;
    return d == ERR ? c : d;
}

}  // namespace zel
