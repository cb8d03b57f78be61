// The curses kit of the full-screen programs (library zelcurses): the
// function-key reader, the field editor, the boxed dialogs, the table picker,
// the directory chooser and the help viewer. Servers and back-ends never link it.
//
// The screens run in cbreak, noecho and nonl mode: Return then arrives as a
// carriage return and a line feed stays a key of its own. No routine ends the
// host program (but the fault handler the host installs): a window that
// cannot be made (a screen smaller than 24 x 80) is a -1 result, and the host
// ends curses mode and says so. Two things do end it: a standard input that
// is not a terminal (require_terminal, before the screen starts) and input
// that has ended (every key read of the kit), both with status 1.
#pragma once

#include "zelcatalogs.h"

#include <curses.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ---- wgetchf: one key, with F1 to F9 (or Ctrl-F and a digit) as 1111 to 9999.
inline constexpr int kKeyF1 = 1111;
inline constexpr int kKeyF2 = 2222;
inline constexpr int kKeyF3 = 3333;
inline constexpr int kKeyF4 = 4444;
inline constexpr int kKeyF5 = 5555;
inline constexpr int kKeyF6 = 6666;
inline constexpr int kKeyF7 = 7777;
inline constexpr int kKeyF8 = 8888;
inline constexpr int kKeyF9 = 9999;
inline constexpr int kCtrlF = 6;

// Reads one key from `win` (switching its keypad on). Every key that is not
// a function key is returned as wgetch gives it. Ctrl-F followed by a key
// other than 1 to 9 gives that second key; Ctrl-F with no key after it
// (no-delay input) gives Ctrl-F itself.
int wgetchf(WINDOW* win);

// One key from `win` as wgetch gives it (ERR after a time-out), except that
// when the input has ended (end of file, a read error, the terminal gone)
// curses mode is ended and the program exits with status 1: no screen waits
// for ever on input that cannot come. Every key read of the kit uses it.
// A change of the terminal's size is met here and never returned as a key
// (see follow_terminal_size): the read goes on once the screen is painted
// again, so the screen or dialog that reads keeps its state. A signal that
// comes while the terminal is too small gives ERR.
int read_key(WINDOW* win);

// Ends curses mode, says "input ended" on standard error and exits with
// status 1: the end of every wait for a key whose input has gone.
[[noreturn]] void end_of_input();

// Called by every full-screen program before its screen starts: when
// standard input is not a terminal, says "<program>: not a terminal" on
// standard error and exits with status 1, the screen untouched.
void require_terminal(const char* program);

// ---- padedit: edits one field in place on a screen line.
// `text` holds `size` bytes (size - 1 characters and a NUL); `shown` columns
// (at most size - 1) are painted at row, col of `win`, scrolling as the
// cursor moves. Returns 0 when accepted (text replaced by the edited text
// without trailing blanks; a blank field gives one blank), -1 on Esc (text
// unchanged) or when the edit buffers cannot be had, 1 when the insert mode
// was toggled (*cont is then 1: show the mode and call again to go on).
// Set *cont to 0 to start a new edit. The edit state lives between calls.
int padedit(WINDOW* win, char* text, int size, int shown, int row, int col, int* insert, int* cont);

// ---- Dialogs and display attributes (zelfunctions).
// The attributes of titles and highlights, from set_attr.
extern chtype tvx_bold;
extern chtype tvx_reverse;

// Sets tvx_bold and tvx_reverse from the first character of the environment
// variable `env_name` (the programs pass "TVXATTR"): unset bold and reverse;
// 'b' both bold; 'r' both reverse; any other character none.
void set_attr(const char* env_name);

// The picker's and help viewer's reading of TVXATTR: as set_attr, except
// that only 'n' gives no attributes and any other character the defaults.
struct ViewAttrs {
    chtype title = A_BOLD;
    chtype highlight = A_REVERSE;
};
ViewAttrs view_attrs();

// Record `number` of `catalog` (empty when missing) copied into buf: at most
// `size` characters and a NUL (buf holds size + 1 bytes).
void get_msg(const char* catalog, int number, char* buf, int size);
// The same for a message named by its catalog's enum.
template <CatalogMessage M>
void get_msg(M message, char* buf, int size) {
    get_msg(catalog_of(message).data(), msg_number(message), buf, size);
}

// The catalog of the dialog texts.
inline constexpr const char* kDialogCatalog = "ZELglobal";

// Result of get_num and get_yn when their box cannot be made.
inline constexpr int kDialogFailed = -2;

// Asks for a number from minimum to maximum in a box at screen line 10.
// Returns the number, -1 on Esc or Return with nothing typed, kDialogFailed
// when the box cannot be made. The parent is repainted afterwards.
int get_num(WINDOW* parent, int minimum, int maximum, const char* prompt);

// Asks yes or no (default 'y', 'n' or 0 for none). Returns 1 yes, 0 no, -1
// Esc without an answer, kDialogFailed when the box cannot be made.
int get_yn(WINDOW* parent, int dflt, const char* prompt);

// A boxed message that waits for any key: mode 1 shows `second`, mode -1
// the system's text of the current errno, any other mode only `first`.
// A text wider than the box is wrapped onto more lines, never cut.
// Returns 0, or -1 when the box cannot be made (errno kept).
int msg_box(WINDOW* parent, const char* first, int mode, const char* second);

// `text` in lines of at most `width` columns, broken at blanks (a word
// longer than the width is broken where the width ends). At least one line.
std::vector<std::string> wrap_text(std::string_view text, int width);

// A bordered box sized to its texts, painted and shown: each text starts a
// line (an empty one leaves a blank line) at column 2 and is wrapped within
// the screen, so the box is as wide as its longest line and its margins (at
// least `min_cols`) and as high as its lines and its frame. It stands at
// line `y`, column `x`, moved up and left as far as it must to lie whole on
// the screen. The caller reads its key and deletes it; null (errno ERANGE)
// when the screen cannot hold it.
WINDOW* text_box(const std::vector<std::string>& texts, int y, int x, int min_cols = 0);

// newwin for a window that must lie whole on the screen: null (errno
// ERANGE) when it would reach past the screen's edge, which curses itself
// allows. Every window of the kit is made with it.
WINDOW* fit_newwin(int lines, int cols, int y, int x);

// Whether the screen is at least 24 lines of 80 columns; the full-screen
// programs test it right after initscr.
bool screen_fits();

// The one answer of every full-screen program to a terminal smaller than 24
// lines of 80 columns, called before it draws anything (before or after
// initscr): the terminal's own size is judged (its window size, else what
// curses took); when it does not fit, curses mode ends, "<program>: the
// terminal is too small ..." with both sizes goes to standard error and the
// program exits with status 1. When it fits, follow_terminal_size(program).
void require_screen_size(const char* program);

// From here on (or, before initscr, from the first key read) the screen
// follows the terminal's size: curses no longer cuts the windows to a
// smaller terminal. While the terminal is smaller than 24 x 80 the screen
// gives way to a plain notice in the words of the start-up answer (with
// `program`, else the program's own name) and the key read waits, dropping
// keys; once it is big enough again the whole screen is painted again as it
// was (key lines, borders, menu bars, a dialog with what was typed in it),
// at the top left of a bigger terminal. Every key read of the kit does this.
void follow_terminal_size(const char* program);
// The same judgement, and the line (without its newline), for a program that
// must put its terminal right before it says it.
bool terminal_fits();
std::string screen_too_small_text(const char* program);

// The text a host prints (after endwin) when a window cannot be made.
std::string window_error_text();

// "%s" and "%d" of a catalog text filled in order, by our own bounded
// substitution (the text is never a printf format).
std::string fill_text(const std::string& text, const std::string& s, long d);

// ---- table_window: the picker over a list of fixed-width entries.
// Results (see the header of zeltable.cpp for the keys).
inline constexpr int kPickChosen = 0;
inline constexpr int kPickEsc = -1;
inline constexpr int kPickBackTab = 10;
inline constexpr int kPickTab = 11;
inline constexpr int kPickLeft = 12;
inline constexpr int kPickRight = 13;
inline constexpr int kPickPageDown = 14;
inline constexpr int kPickPageUp = 15;
inline constexpr int kPickUp = 16;
inline constexpr int kPickDown = 17;
inline constexpr int kPickNoKey = 18;
inline constexpr int kPickHelp = 63;

// Leave flags.
inline constexpr int kLeaveTab = 1;
inline constexpr int kLeaveLeftRight = 2;
inline constexpr int kLeavePaging = 4;
inline constexpr int kLeaveUpDown = 8;
inline constexpr int kScrollSigns = 16;
inline constexpr int kPaintOnly = -1;

// Modes.
inline constexpr int kPickSingle = 0;
inline constexpr int kPickMulti = 1;
inline constexpr int kPickSingleNoCase = 2;
inline constexpr int kPickMultiNoCase = 3;

// Flags of an entry in multi mode.
inline constexpr std::uint16_t kTagged = 1;
inline constexpr std::uint16_t kWasCurrent = 2;

// `list` holds `count` entries of `w` bytes, each a NUL-terminated text of at
// most w - 1 characters. `selection`: single modes one index (in: the entry
// to highlight; out: the entry chosen), multi modes one flag per entry.
// `first_search`: 1-based first entry of type-ahead, 0 for none.
int table_window(WINDOW* win, int top_row, int rows, int left_col, const char* list, int count, int w,
                 int win_width, std::uint16_t* selection, int mode, int first_search, int leave);

// Clears the visible rows and draws one page starting at entry `first`.
void paint_table_window(WINDOW* win, int first, int top_row, int rows, int grid_rows, int left_col,
                        const char* list, int count, int per_row, int width, int win_width,
                        const std::uint16_t* selection, int mode, chtype bold);

// Byte-order comparison of two entries (for qsort over NUL-terminated texts).
int tbl_sort_rtn(const void* a, const void* b);

// ---- get_avail_entries: a list of names from a directory, shown in a
// "Choices" box when asked.
enum EntryType {
    kAnyEntry = 0,
    kRegularFiles = 1,
    kDirectories = 2,
    kFifos = 3,
    kCharDevices = 4,
    kBlockDevices = 5,
    kRegularNotExt = 6,  // regular files whose name does not end in ".ext"
};

// `chosen` takes the chosen name (w bytes), cut at its first blank. `count`:
// in the capacity of `list` in entries, out the entries listed. Only names of
// at most w - 1 characters are listed (a longer one would be cut into the
// name of another file). `sort` != 0 sorts and is the picker's first
// type-ahead entry. Returns the chosen index when the picker was shown, 0
// when only the list was built, -1 on failure, an empty list or Esc. An empty
// list asked to be shown is said in a message box.
int get_avail_entries(const char* dir, char* chosen, const char* first_text, int w, char* list, int* count,
                      int show, int sort, int type);

// ---- get_help: topic `topic` of help catalog `catalog` in a paging window.
// Returns 0 on Esc, -1 when the window cannot be made, no key could be read
// or the topic is not in the catalog (said in a message box), 12 or 13 for
// the left or right key when the topic was given plus 9000.
int get_help(int topic, const char* catalog);

// ---- on_curses_fault: the handler a full-screen program installs for its
// faults (SIGSEGV and the like). A fault leaves no state that curses could
// safely use: it puts the terminal's normal attributes back with one write
// and ends the program with status 2.
extern "C" void on_curses_fault(int sig);

}  // namespace zel
