// What the screens of zeladmin share: the home tree, the screen texts and
// help topics, the dialogs of the maintenance screens, and the entry of each
// screen. The menu shell is zeladmin.cpp.
#pragma once

#include "zelcatalogs.h"

#include <curses.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zeladm {

// The screen texts by name; help topics go by number.
using Text = AdminScreen;
inline constexpr const char* kHelpCatalog = "ZELadminhelp";

// The home tree the program works on.
const std::string& home();

// A screen text, at most len characters.
std::string text(Text t, int len = 78);

// Ends the program when a stop signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) came.
void check_stop();
// One key from `w` (wgetchf); a read cut by a signal is tried again after
// check_stop, so no screen loops on a terminal that went away.
int read_key(WINDOW* w);
// table_window, read again while it returns without a key.
int pick(WINDOW* win, int top_row, int rows, int left_col, const char* list, int count, int w, int win_width,
         std::uint16_t* selection, int mode, int first_search, int leave);

// Shows help topic `topic` and repaints what lay beneath.
void help(int topic);

// Ends curses, prints `why`, logs SysMsg::cannot_make_window and exits 1:
// a window the program cannot go on without could not be made.
[[noreturn]] void window_failure(Text why);

// Touches and refreshes the standard screen, the main window and the given
// windows, in order.
void repaint(const std::vector<WINDOW*>& windows);

// A window with its keypad on and its border drawn; the program ends
// through window_failure(why) when it cannot be made.
WINDOW* boxed_window(int lines, int cols, int begin_y, int begin_x, Text why);
// A dialog's window with its keypad on and its border drawn; null, with
// SysMsg::cannot_make_window logged, when it cannot be made.
WINDOW* dialog_window(int lines, int cols, int begin_y, int begin_x);
// The title and key line of a bordered window: `title` in bold on row 1 at
// `title_col` with a rule under it, and `keys` in reverse on row `keys_row`
// at `keys_col` with a rule above it; each rule spans the window's inside.
void titled_frame(WINDOW* w, int title_col, const std::string& title, int keys_row, int keys_col,
                  const std::string& keys);

// message_box: a text and "press any key"; 0, or -1 when no window.
int message_box(Text t);
// The same box with a text of its own (a failure said in full).
int message_text(const std::string& line);
// choices_yn: 'y' or 'n' into answer and 0; 1 on Ctrl-X or Esc; -1 no window.
int choices_yn(char& answer);
// choices_none: "Sorry No Choices Available"; 1, or -1 when no window.
int choices_none();

// A pick list of names in the "Choices" box; the chosen name, or empty.
std::string choose_name(std::vector<std::string> names);

// The maintenance screens.
void create_classes(WINDOW* menu);
void create_forms(WINDOW* menu);
void create_print_cntl();
void create_tran();
// The security screens behind the security lock: '1' groups, '2' permission
// models, '3' remote users, '4' web users, '?' their help. 0 once the lock
// was held, -1 when it was not.
int security(char choice);
void system_info();
void display_error(WINDOW* menu);
// The grid editor of tran/<table>: 0 when it ends, -1 when its windows
// cannot be made.
int tran_tab(const std::string& table);

// The keys the screens share.
inline constexpr int kCtrlE = 5;
inline constexpr int kCtrlH = 8;
inline constexpr int kCtrlO = 15;
inline constexpr int kCtrlU = 21;
inline constexpr int kCtrlX = 24;
inline constexpr int kEsc = 27;

}  // namespace zeladm
