// The field editor of the configuration screens (zeldefaults, arcmgr): one
// screen's fields edited in turn, each with its input type, check, pick list
// and help topic, until a key ends the screen. The programs draw their
// screens; this module owns the keys and the message line.
#pragma once

#include "zelcatalogs.h"

#include <curses.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelfield {

struct Field {
    int row = 0, col = 0, width = 1;
    char type = 'X';          // X printable, Y y/n, N digits, A letters
    std::string prompt;       // shown in bold on the message line
    std::string* value = nullptr;
    // May change the value; false refuses it.
    std::function<bool(std::string&)> check;
    // Offers a list; true when a value was chosen into the argument.
    std::function<bool(std::string&)> pick;
    int help = 0;
    bool skip = false;        // not visited (a row the mode hides)
};

// A field at (row, col) of `width` characters with its input type, prompt,
// value and help topic; no check and no pick list yet.
inline Field make_field(int row, int col, int width, char type, std::string prompt, std::string* value, int help) {
    Field f;
    f.row = row;
    f.col = col;
    f.width = width;
    f.type = type;
    f.prompt = std::move(prompt);
    f.value = value;
    f.help = help;
    return f;
}

enum class End { save, next, previous, leave, redisplay };

struct Style {
    bool check_on_up = false;    // up and back-tab run the check first
    char letter_low = 'Z';       // type A takes letter_low to 'z'
    std::string msg_y, msg_n, msg_a;  // refusals of the input types
    std::string invalid;         // a refused value
    std::string no_choices;      // F4 on a field without a list
    const char* help_catalog = "";
    chtype bold = A_BOLD;
    // Set by a check that wants the screen drawn again once the field is left.
    bool* redisplay = nullptr;
    // Asked while no key comes: true ends the program (a fatal signal).
    std::function<void()> idle;
};

// Draws a field's value padded to its width.
void draw_field(WINDOW* win, const Field& f);

// Edits the fields from `current` (updated to the field the screen ended on).
// With `message_standing` the message line keeps its text until the first key.
End edit_fields(WINDOW* win, WINDOW* msg, std::vector<Field>& fields, int& current, const Style& style,
                bool message_standing = false);

// Shows a list in the "Choices" box; the chosen item cut at its first blank
// goes into `chosen`. False on Esc or when the box cannot be made.
bool choose(const std::vector<std::string>& items, std::string& chosen);

// The bordered box of a field without a list: `text` in bold, any key closes it.
void no_choices_box(const std::string& text, chtype bold, const std::function<void()>& idle);

// Reads one key (F1 to F9 as 1111 to 9999) through the half-second time-out,
// calling `idle` for each time-out.
int read_key(WINDOW* win, const std::function<void()>& idle);

// The frame both editors run in: the 24x80 window and the message line, and
// whether curses is on.
struct EditorFrame {
    WINDOW* win = nullptr;
    WINDOW* msg = nullptr;
    bool curses_on = false;
};

// SIGINT, SIGQUIT and SIGTERM are noted for the key loop (stop_signal); a
// fault puts the terminal's normal attributes back with one write and ends
// with status 2, as no curses state can be trusted then.
void install_editor_signals();
// The stop signal noted, 0 when none.
int stop_signal();

// Starts curses and makes the window and the message line. A terminal
// smaller than 24 x 80 ends `program` as every full-screen program ends
// (require_screen_size). When a window cannot be made: `cannot_create` is
// logged, curses ends, the failure is said on standard output and the
// answer is false.
bool start_editor_screen(EditorFrame& frame, SysMsg cannot_create, const char* program);

// Clears the window, ends curses, writes `after` to standard error and
// exits with `status`.
[[noreturn]] void finish_editor(const EditorFrame& frame, int status, const std::string& after);

// Ends the editor with status 2 once a stop signal was noted: the idle of
// the key waits.
void finish_on_stop(const EditorFrame& frame);

// The fixed parts of the editor's window: its border, the rules under the
// title (row 2) and above the key line (row 21), and `title` in bold.
void draw_editor_frame(const EditorFrame& frame, const std::string& title);
// Blanks the rows between the two rules before a screen is drawn on them.
void clear_editor_body(const EditorFrame& frame);
// A field's value between its brackets.
void draw_bracketed(WINDOW* win, const Field& f);

}  // namespace zelfield
