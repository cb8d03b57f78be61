// The command bar of zelview: the nine labels of the key line, the one-choice
// pop-up of each label and the command menu. A pop-up never runs a command:
// it gives back the key that the key loop then runs, or the code of the
// neighbouring pop-up, so that the bar forms a ring with the help viewer.
#include "zelview.h"

#include <cstring>

namespace zelview {

namespace {

// Cuts the key line text into at most nine pieces. A piece keeps its trailing blanks, so that the
// widths add up to screen columns: "1=Ab  2=Cd" gives a first label six wide, and the second then
// starts at column 6. A word is cut at 20 bytes, and what follows it moves left.
std::vector<std::string> labels() {
    std::vector<std::string> out;
    std::string t = text(ViewText::key_labels);
    std::size_t at = 0;
    while (at < t.size() && out.size() < 9) {
        std::size_t b = t.find(' ', at);
        std::size_t end = b == std::string::npos ? t.size() : b + 1;
        out.push_back(t.substr(at, std::min<std::size_t>(end - at, 20)));
        at = end;
        while (at < t.size() && t[at] == ' ') out.back() += ' ', ++at;
    }
    return out;
}

// One row per pop-up. label is an index into labels(), width and col place the window, and
// on_return, right and left are what popup() gives back for a choice, a move right and a move
// left. title_len is width - 2 in each row, the space inside the border.
struct Popup {
    int label, width, col;
    ViewText title, choice;
    int title_len, choice_len;
    const char* frame_left;
    const char* frame_right;
    int on_return, right, left;
};

// The rows stand in the order of codes[] in popup(), which picks them by position: a row added or
// moved here needs the same change there. Neighbours must agree both ways: 9992 has 9993 on its
// right, and 9993 has 9992 on its left. Labels 4 and 8 have no row, since cmd_window() and
// help_from_bar() highlight them; '5' and '?' take their places in the ring.
const Popup kPopups[] = {
    {0, 31, 0, ViewText::pop_page_down_title, ViewText::pop_page_down_choice, 29, 29, "     ", "      ", '1', 9992, '?'},
    {1, 29, 8, ViewText::pop_page_up_title, ViewText::pop_page_up_choice, 27, 27, "    ", "     ", '2', 9993, 9991},
    {2, 27, 16, ViewText::pop_forward_title, ViewText::pop_forward_choice, 25, 19, "   ", "    ", '3', 9994, 9992},
    {3, 25, 25, ViewText::pop_back_title, ViewText::pop_back_choice, 23, 19, "  ", "   ", '4', '5', 9993},
    {5, 32, 46, ViewText::pop_ends_title, ViewText::pop_ends_choice, 30, 28, "      ", "      ", '6', 9989, '5'},
    {6, 27, 52, ViewText::pop_columns_title, ViewText::pop_columns_choice, 25, 21, "    ", "   ", '9', 9988, 9996},
    {7, 24, 56, ViewText::pop_exit_title, ViewText::pop_exit_choice, 22, 18, "  ", "  ", 27, '?', 9989},
};

bool moved_right(int r) { return r == zel::kPickTab || r == zel::kPickRight; }
bool moved_left(int r) { return r == zel::kPickBackTab || r == zel::kPickLeft; }

}  // namespace

// Paints label n bold and the others in reverse video; an n outside the list leaves them all in
// reverse. Only the virtual screen changes, so the caller still has to call doupdate().
void highlight_cmd_line(int n) {
    werase(V.keyline);
    int col = 0;
    auto l = labels();
    for (int i = 0; i < static_cast<int>(l.size()); ++i) {
        wattron(V.keyline, i == n ? g_bold : g_reverse);
        mvwaddnstr(V.keyline, 0, col, l[static_cast<std::size_t>(i)].c_str(), V.width - col);
        wattroff(V.keyline, i == n ? g_bold : g_reverse);
        col += static_cast<int>(l[static_cast<std::size_t>(i)].size());
        // Stops before V.width - col can go negative, since curses takes a count of -1 as the
        // whole string.
        if (col >= V.width) break;
    }
    wnoutrefresh(V.keyline);
}

// The one-choice pop-up opened by `code` (9991 ... 9988): the key to run, or -1.
int popup(int code) {
    const Popup* p = nullptr;
    static const int codes[] = {9991, 9992, 9993, 9994, 9996, 9989, 9988};
    for (int i = 0; i < 7; ++i)
        if (codes[i] == code) p = &kPopups[i];
    if (!p) return -1;
    trace("popup");
    WINDOW* w = make_window(6, p->width, 17, p->col);
    box(w, 0, 0);
    wattron(w, g_bold);
    mvwaddnstr(w, 1, 1, text(p->title).c_str(), p->title_len);
    wattroff(w, g_bold);
    box_tees(w, 3);
    wattron(w, g_reverse);
    mvwaddnstr(w, 4, 1, (std::string(p->frame_left) + text(ViewText::esc_cancel).substr(0, 19) + p->frame_right).c_str(),
               p->width - 2);
    wattroff(w, g_reverse);
    highlight_cmd_line(p->label);
    wnoutrefresh(w);
    doupdate();
    // The table is a single row of choice_len + 1 bytes: the text is cut to choice_len and filled
    // up with NULs, so the last byte is a NUL however long the text is.
    std::string choice = text(p->choice).substr(0, static_cast<std::size_t>(p->choice_len));
    choice.resize(static_cast<std::size_t>(p->choice_len) + 1, '\0');
    std::uint16_t sel = 0;
    int r = zel::table_window(w, 2, 1, 3, choice.data(), 1, p->choice_len + 1, p->choice_len + 1, &sel,
                              zel::kPickSingle, 1, zel::kLeaveTab | zel::kLeaveLeftRight);
    normal_key_line();
    delwin(w);
    touchwin(stdscr);
    if (r == zel::kPickChosen) return p->on_return;
    if (moved_right(r)) return p->right;
    if (moved_left(r)) return p->left;
    return -1;
}

// The command menu: the key of the entry chosen, 9996 or 9994 for a move, -1 for ESC.
int cmd_window() {
    trace("cmd_window");
    struct Entry {
        ViewText t;
        int key;
    };
    // Without a usable archive the archive, delete, keep and unkeep entries drop out, which leaves
    // fifteen of nineteen. The chosen key is looked up by position, so text and key must stay
    // together in one entry.
    std::vector<Entry> e;
    if (V.archive_usable) {
        e = {{ViewText::menu_columns, '9'},  {ViewText::menu_switch, 'w'},   {ViewText::menu_archive, 'a'},
             {ViewText::menu_close, 'c'},    {ViewText::menu_delete, 'd'},   {ViewText::menu_extract, 'x'},
             {ViewText::menu_another, 'f'},  {ViewText::menu_goto, 'g'},     {ViewText::menu_heading, 'h'},
             {ViewText::menu_keep, 'k'},     {ViewText::menu_previous_match, 'l'}, {ViewText::menu_column_ends, '6'},
             {ViewText::menu_next_match, 'n'}, {ViewText::menu_split, 'o'},  {ViewText::menu_print, 'p'},
             {ViewText::menu_ruler, 'r'},    {ViewText::menu_search, 's'},   {ViewText::menu_unkeep, 'u'},
             {ViewText::menu_lock, 'v'}};
    } else {
        e = {{ViewText::menu_columns, '9'},  {ViewText::menu_switch, 'w'},   {ViewText::menu_close, 'c'},
             {ViewText::menu_extract, 'x'},  {ViewText::menu_another, 'f'},  {ViewText::menu_goto, 'g'},
             {ViewText::menu_heading, 'h'},  {ViewText::menu_previous_match, 'l'}, {ViewText::menu_column_ends, '6'},
             {ViewText::menu_next_match, 'n'}, {ViewText::menu_split, 'o'},  {ViewText::menu_print, 'p'},
             {ViewText::menu_ruler, 'r'},    {ViewText::menu_search, 's'},   {ViewText::menu_lock, 'v'}};
    }
    WINDOW* w = dialog_window(21, 50, 1, 15, text(ViewText::menu_title), 18,
                              "              " + text(ViewText::esc_cancel).substr(0, 18) + "                ");
    highlight_cmd_line(4);
    wnoutrefresh(w);
    doupdate();
    // Rows of 45 bytes back to back, at most 44 of text and then NULs: entry 2 begins at byte 90.
    // The row length must match the 45s passed to table_window().
    std::string list;
    for (const auto& x : e) {
        std::string s = text(x.t).substr(0, 44);
        s.resize(45, '\0');
        list += s;
    }
    std::uint16_t sel = 0;
    int r = zel::table_window(w, 2, 16, 3, list.data(), static_cast<int>(e.size()), 45, 45, &sel, zel::kPickSingle, 1,
                              zel::kLeaveTab | zel::kLeaveLeftRight | zel::kScrollSigns);
    normal_key_line();
    delwin(w);
    touchwin(stdscr);
    if (r == zel::kPickEsc) return -1;
    if (moved_right(r)) return 9996;
    if (moved_left(r)) return 9994;
    return sel < e.size() ? e[sel].key : -1;
}

// Help from the key line: leaving it to the left opens the Exit pop-up, any
// other way out but ESC the Page-down pop-up.
int help_from_bar() {
    highlight_cmd_line(8);
    doupdate();
    int r = zel::get_help(9001, "ZELvwhelp");
    normal_key_line();
    touchwin(stdscr);
    // 12 is positive too, so it has to be tested before the general case.
    if (r == 12) return 9988;
    if (r > 0) return 9991;
    return -1;
}

}  // namespace zelview
