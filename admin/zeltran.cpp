// The translation table grid editor of zeladmin: the 256 entries of
// tran/<table> as hexadecimal cells on a 24-line screen, edited digit by
// digit and saved whole under the same or another name.
#include "zeladmin.h"

#include "zeladmdata.h"
#include "zelcurses.h"
#include "zellog.h"

#include <cstdio>

namespace zeladm {
namespace {

std::string sysmsg(SysMsg m) { return zel::catalog_text(m); }

void build_grid(WINDOW* g) {
    box(g, 0, 0);
    for (int k = 1; k < kGridCells; ++k) {
        int x = 6 * k;
        mvwaddch(g, 0, x, ACS_TTEE);
        mvwvline(g, 1, x, ACS_VLINE, kGridRows);
        mvwaddch(g, kGridRows + 1, x, ACS_BTEE);
    }
}

void display_chars(WINDOW* g, const Table& t) {
    for (int e = 0; e < 256; ++e) {
        GridCursor at = grid_cursor(e);
        char cell[8];
        std::snprintf(cell, sizeof cell, "%2.2x %2.2x", e, t[static_cast<std::size_t>(e)]);
        mvwaddstr(g, at.row, at.col - 3, cell);
    }
}

// The save dialog: a name (empty keeps the table's), then the table written
// whole. Esc leaves without saving.
void save_dialog(WINDOW* ed, std::string& name, const Table& t) {
    werase(ed);
    mvwaddstr(ed, 9, 10, sysmsg(SysMsg::save_translation_table_esc_leaves).c_str());
    mvwaddstr(ed, 10, 10, sysmsg(SysMsg::table_name).c_str());
    mvwaddstr(ed, 10, 25, name.c_str());
    for (;;) {
        wmove(ed, 10, 25);
        wrefresh(ed);
        std::string typed;
        bool esc = false;
        for (;;) {
            int c = read_key(ed);
            if (c == kEsc) {
                esc = true;
                break;
            }
            if (c == '\r' || c == KEY_ENTER) break;
            if (c <= ' ' || c >= 0x7f) continue;
            if (typed.empty()) {
                wmove(ed, 10, 25);
                wclrtoeol(ed);
            }
            typed += static_cast<char>(c);
            waddch(ed, static_cast<chtype>(c));
            wrefresh(ed);
            if (typed.size() == kNameMax) break;
        }
        if (esc) return;
        std::string target = typed.empty() ? name : typed;
        wmove(ed, 12, 10);
        wclrtoeol(ed);
        if (!valid_admin_name(target)) {
            mvwaddnstr(ed, 12, 10, zel::fill_args(text(Text::bad_name), {target}).c_str(), 68);
            continue;
        }
        if (save_table(home(), target, t) == 0) {
            name = target;
            mvwaddstr(ed, 11, 10, sysmsg(SysMsg::translation_table_saved).c_str());
            wrefresh(ed);
            return;
        }
        mvwaddnstr(ed, 12, 10, zel::fill_args(sysmsg(SysMsg::cannot_open_translation_table), {target, std::to_string(errno)}).c_str(), 68);
    }
}

}  // namespace

int tran_tab(const std::string& table) {
    if (has_colors()) {
        start_color();
        init_pair(1, COLOR_WHITE, COLOR_BLUE);
        init_pair(2, COLOR_RED, COLOR_WHITE);
    }
    // The editor takes the whole 24-line screen: two lines of heading and
    // the grid of 22 lines below them.
    WINDOW* ed = zel::fit_newwin(24, 80, 0, 0);
    WINDOW* grid = ed != nullptr ? derwin(ed, 22, 79, 2, 0) : nullptr;
    if (grid == nullptr) {
        if (ed != nullptr) delwin(ed);
        mvaddstr(5, 20, sysmsg(SysMsg::screen_too_small_translation_table).c_str());
        refresh();
        return -1;
    }
    wbkgd(ed, COLOR_PAIR(2));
    wbkgd(grid, COLOR_PAIR(1));
    keypad(grid, TRUE);
    werase(ed);

    std::string name = table;
    Table t = identity_table();
    std::size_t count = 0;
    int err = 0;
    switch (load_table(home(), name, t, count, err)) {
        case TableLoad::Failed:
            mvwaddnstr(ed, 0, 10, zel::fill_args(sysmsg(SysMsg::cannot_open_translation_table), {name, std::to_string(err)}).c_str(), 68);
            break;
        case TableLoad::Short:
            mvwaddnstr(ed, 0, 10, zel::fill_args(sysmsg(SysMsg::translation_table_holds_bytes_not), {name, std::to_string(count)}).c_str(), 68);
            break;
        default:
            break;
    }
    mvwaddstr(ed, 1, 25, sysmsg(SysMsg::translation_table_editor_x_save).c_str());
    build_grid(grid);
    display_chars(grid, t);
    wnoutrefresh(ed);
    GridCursor at;
    for (;;) {
        wmove(grid, at.row, at.col);
        wrefresh(grid);
        int c = read_key(grid);
        switch (c) {
            case '\n':
            case KEY_DOWN: at = grid_down(at); break;
            case KEY_UP: at = grid_up(at); break;
            case KEY_RIGHT: at = grid_right(at); break;
            case KEY_LEFT:
            case KEY_BACKSPACE:
            case kCtrlH:
            case 127: at = grid_left(at); break;
            case 'X':
            case 'x':
                save_dialog(ed, name, t);
                delwin(grid);
                delwin(ed);
                return 0;
            case 'Z':
            case 'z':
                delwin(grid);
                delwin(ed);
                return 0;
            default:
                if (c > 0 && c < 0x7f && grid_digit(t, at, c)) {
                    display_chars(grid, t);
                    at = grid_right(at);
                }
                break;
        }
    }
}

}  // namespace zeladm
