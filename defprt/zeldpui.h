// What the screens of the printer definition editor zeldefprt share: the
// state of the run (the store, the windows, the screen flow), the message
// line and the boxes, the field table and the screens each source offers.
// Private to the program; the store, checks and transfer keep their headers.
#pragma once

#include "zeldpcheck.h"
#include "zeldpstore.h"

#include "zelcurses.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeldefprt {

using Text = PrinterScreen;

constexpr int kEsc = 27;
constexpr int kResultSave = 10;

// The state of the run (zeldefprt.cpp).
extern volatile sig_atomic_t g_signalled;
extern Store* st;
extern WINDOW* mainw;
extern WINDOW* msgw;
extern WINDOW* popup_w;    // the serial pop-up while it runs
extern WINDOW* extra_pad;  // holds the extra-options line
extern bool start_up;
extern bool pop_up;
extern int where_next;
extern std::string remembered;
// The name of the printer shown when it was refused in a box (enabled,
// printing or busy), else empty: a name typed after it that is no printer is
// set up as a new printer only once the question says so, never by the keys
// that went on after the box; declined, the field shows this name again.
extern std::string refused_name;
extern std::string login_name;
extern Text device_prompt;
extern std::vector<std::uint16_t> host_flags;
// A message for the message line when the next screen starts (after a save
// and its enable offer), in place of the first field's prompt.
extern std::string notice;

// The message line, the end of the run and the repaint under a box
// (zeldefprt.cpp).
std::string text(Text t, int len = 75);
[[noreturn]] void finish(int code);
[[noreturn]] void window_failed(Text t);
void message(const std::string& t, chtype attr = 0);
// Why a value or a save was refused, shown whole until a key is read: on
// the message line when it fits, else wrapped in a box above it. The field
// engine then shows the field's prompt again, not "Invalid Entry".
void reason(const std::string& t);
extern bool reason_shown;
// The screen the save key was pressed on: a refused save stays there.
extern int save_screen;
// Repaints the screen under a box that is gone: the main window, and the
// serial pop-up over it while it runs.
void restore_screen();

// Boxes and pick lists (zeldpbox.cpp).
// A box of texts at (row, col) of the screen; waits for one key and answers it.
// A row without a text says that a field has no choices.
int show_box(int lines, int cols, int y, int x,
             const std::vector<std::pair<int, std::pair<std::optional<Text>, chtype>>>& rows,
        const std::vector<int>& rules = {});
// A fixed list in the kit's "Choices" box; the index chosen, or -1.
int pick(const std::vector<std::string>& choices, int width, bool sorted = false);
// A fixed list for a field: entries of `width` bytes; `letter` writes the
// first letter of the choice ("c" as "s").
int pick_list(std::string& v, const std::vector<std::string>& choices, int width, bool letter = false,
              bool sorted = false);
int pick_named(std::string& v, const char* sub, const char* first);
int no_choices(std::string&);
// The lines root approved for the extra filters (constants/filters), and
// "none".
int pick_filter(std::string& v);
// The class membership box (F2).
void class_box();
// F6: the printer shown sent to the hosts picked.
void transfer_to_hosts();

// The checks that ask in boxes, and the save (zeldpsave.cpp).
int name_check(std::string& v, bool save);
int mode_check(std::string&, bool save);
int device_check(std::string& v, bool);
// False when the save was refused for a value of the screens: the editor
// stays on the screen it was saved from.
bool do_save();

// The field table and the form screens (zeldpform.cpp).
struct Entry {
    int row, col, width;
    char type;
    Text prompt;
    std::function<std::string&()> data;
    std::function<int(std::string&)> pick;               // 0 chosen
    std::function<int(std::string&, bool save)> check;  // kCheck*, -1 box failed
    int help;
};

extern std::vector<Entry> table;

void build_table();
void clear_window();
void key_line(Text keys);
void paint_first();
int screen_1();
int screen_2();  // the serial pop-up
int screen_3();
int screen_6();

// The stty detail screen with its extra-options line (zeldpstty.cpp).
int screen_4();

}  // namespace zeldefprt
