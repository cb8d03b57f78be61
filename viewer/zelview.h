// Shared state of the viewer zelview's screens: the two halves of the
// screen, each with its report and view position, the windows, and the
// helpers every dialog uses (message line, field editor, texts).
#pragma once

#include "zelcurses.h"
#include "zelvwrep.h"

#include "zelrealuser.h"
#include "zelspawn.h"

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zelview {

// One half of the screen (or the whole screen): its report and position.
struct Half {
    Report rep;
    std::string rid;       // request id shown on the command line
    std::string title;
    std::string dest;      // default printer of the print dialog
    bool postscript = false;
    bool purge_taken = false;  // we turned its purge off and must give it back
    std::string arch_dir, arch_file;  // an archived report; empty for a spooled one
    std::string report_path;  // the file read (the unpacked copy for a compressed one)
    std::string queue_path;   // the queue entry judged when it was loaded
    struct stat queue_id {};  // ... and which file that was (an archived copy)
    std::string queue_key;    // ... and which request (request_key; a spooled one)
    int row = 0, prow = 0, pcolumn = 0;
    int top_row = 1, screen_rows = 22;
    bool header_on = false;
    int header_row = 0;
    bool vcol_on = false;
    int vcol = 0;
    bool ruler = false;
    bool loaded = false;
    WINDOW* cmd = nullptr;
    WINDOW* view = nullptr;
    WINDOW* rulerw = nullptr;
};

// The archived report chosen to be loaded next.
struct ArchiveChoice {
    std::string dir, file, rid;
};
extern ArchiveChoice g_choice;

struct Search {
    std::string text;  // empty: no search yet
    SearchRect rect;
    bool exact = true;
    int page = 0, line = 0, col = 0;  // last match (lines, columns from 0)
    bool found = false;
};

struct Viewer {
    std::string home;
    std::string user, host;
    // A set-user-id run: the real user is an ordinary user, the effective
    // one root. The environment is then the user's word and is trusted for
    // nothing but the user's own settings.
    bool setuid_run = false;
    std::string user_home;  // HOME as the user gave it (the history file's place)
    bool archive_usable = false;
    std::string arch_tmp;
    std::string extract_dir;
    std::string view80, view132;  // decoded switch buffers; empty when unset
    int width = 80;
    int split = 0;  // 0 one window, 1 top active, 2 bottom active
    Half halves[2];
    Search search;
    std::vector<std::string> printers;
    std::string printer;
    WINDOW* keyline = nullptr;
    WINDOW* msgline = nullptr;
    int next_key = -1;  // a key given by a pop-up, run next
    std::string note;   // a message for the message line once the view is painted
    Half& active() { return halves[split == 2 ? 1 : 0]; }
    Half& other() { return halves[split == 2 ? 0 : 1]; }
};

extern Viewer V;
extern volatile std::sig_atomic_t g_signal;      // fatal signal number, or 0
extern volatile std::sig_atomic_t g_search_on;   // cleared by SIGINT during a search
extern volatile std::sig_atomic_t g_searching;
extern volatile std::sig_atomic_t g_search_stop;  // set by SIGINT during a search
extern chtype g_bold, g_reverse;

// A file the user names is reached with the user's own rights.
using zel::AsRealUser;

// The environment of the programs the viewer starts: in a set-user-id run
// only LPHOME (the installed tree) and a fixed PATH; otherwise the viewer's
// own with TVXRUSER naming the acting user.
zel::Env child_env();

std::string text(ViewText t);
std::string err(ViewErr e);
std::string fill(const std::string& text, std::initializer_list<std::string> args);

// The message line dialog: shows `text`, waits for a key, gives it with y/n upper-cased.
int disp_err(const std::string& text);
bool ask_yes(const std::string& text);
// The field editor of every dialog (results as the key table of the viewer's dialogs).
int window_entry(WINDOW* win, int row, int width, int col, bool rjust, std::string& buf);
[[noreturn]] void die(int code);
WINDOW* make_window(int rows, int cols, int y, int x);
void box_tees(WINDOW* w, int row);
// A dialog's frame: a window boxed, `title` in bold on row 1, a rule across
// at `rule_row` and `hint` in reverse on the row below it, both texts cut to
// the inside of the box.
WINDOW* dialog_window(int rows, int cols, int y, int x, const std::string& title, int rule_row,
                      const std::string& hint);
void paint_view(Half& h);
void paint_cmd(Half& h);
void normal_key_line();
void trace(const char* name);
// Writes a terminal's column switch sequence (VIEW80, VIEW132), if any.
void write_switch(const std::string& buf);

// The view and its key loop (zelvwloop.cpp).
// The windows of a half from its top row, ruler and size.
void build_windows(Half& h, bool bottom);
void repaint_all();
[[noreturn]] void key_loop();
// Another request through the picker, loaded into the active half (zelvwreq.cpp).
void another_request();

// Dialogs of the other modules.
// What became of a load.
enum class Load { loaded, refused, failed };
// Loads a report into a half: a spooled request (rid) or an archived copy
// (its archive directory and file). The acting user's right to view it is
// judged on its queue entry as read now, every time, and only the report of
// that very entry is shown; a refusal says why and shows nothing of it. Any
// other failure has shown its error. The half changes only when loaded.
Load load_report(Half& h, const std::string& rid, const std::string& arch_dir, const std::string& arch_file);
// Whether the queue entry judged when the half's report was loaded is still
// the one of its name (false once the request ended and its number was
// taken again).
bool same_request(const Half& h);
// The host of a queue entry's owner (HO up to its '!').
std::string owner_host(const QueueEntry& q);
// The refusal of a request the acting user may not view, saying why; it is
// logged as every refused right is.
std::string refusal(const std::string& rid, const QueueEntry& q);
void give_back_purge(Half& h);
// Whether the acting user may reprint pages of a request of `owner` (from
// `owner_host`) for `dest`: the right S_RANGE, judged as the status server
// judges its reprint. A refusal is logged and shown; nothing may be queued.
bool reprint_allowed(const std::string& dest, const std::string& owner, const std::string& owner_host);
void search_form();
void next_search(int direction);
void print_extract(bool print);
// The printer picker over the printer list: the index chosen, or -1.
int pick_printer();
int go_to_page();
void highlight_cmd_line(int n);
int popup(int code);
int cmd_window();
int help_from_bar();
int archive_search();
bool check_history();
void write_history(const Half& h);
void archive_key();
int archive_shown_command(int key);

}  // namespace zelview
