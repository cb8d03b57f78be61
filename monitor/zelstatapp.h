// The monitor's shared state and frame: the one App every screen reads and
// changes (the filter, the rows, the pagers, the windows, the remote host
// shown), and the frame's helpers every screen uses to write, wait for a key,
// show the message line and end. Defined in zelstat.cpp.
#pragma once

#include "zelcurses.h"
#include "zelstatdlg.h"
#include "zelstatlist.h"
#include "zelstatmark.h"
#include "zelstatprt.h"
#include "zelstatq.h"
#include "zelstatrm.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace zelstat::ui {

struct App {
    std::string local_host = "Unknown";
    std::string whoami;
    std::string release;
    Filter filter;
    Settings settings;
    Display disp;
    chtype bold = A_BOLD, reverse = A_REVERSE;
    WINDOW* msgw = nullptr;
    WINDOW* barw = nullptr;
    WINDOW* listw = nullptr;
    WINDOW* prtw = nullptr;
    WINDOW* detw = nullptr;
    WINDOW* pdetw = nullptr;
    Scan scan;
    Pager pager;
    Marks marks;
    int mode = 4;  // 4 request list, 5 printer list
    std::vector<PrinterRow> prts;
    Pager ppager;
    ClassTable ctab;
    StatusText bar = StatusText::next_prev_select_refresh_printers;
    bool archive = false;
    bool in_detail = false;  // the request detail screen is shown
    bool in_printer_detail = false;  // the printer detail screen is shown
    bool confirm = true;  // TVXCONFIRM does not begin with n or N
    bool curses_on = false;
    // The remote host shown (none: this host), the host table once built,
    // and what the local view kept while a remote host is shown.
    std::unique_ptr<RemoteHost> remote;
    std::vector<std::string> hosts;
    bool hosts_loaded = false;
    Filter local_filter;
    Marks local_marks;
    bool leave_view = false;  // the host shown changed: the screens go back to the main loop
    // The key that cleared the last message, for the screen beneath to act
    // on: taken by the screens' next key read (screen_key), dropped by any
    // other key read.
    int carried_key = ERR;
};

// The monitor's one state, shared by all its screens.
extern App app;

// Ends the monitor with `status`, leaving curses mode first when it is on.
[[noreturn]] void die(int status);
// "stty" with these words on the terminal of standard input.
void run_stty(std::initializer_list<const char*> words);
// A text at a position of a window, cut at the window's right edge.
void put(WINDOW* w, int y, int x, const std::string& text, chtype attr = A_NORMAL);
// One key from `w`; ERR when the automatic update's interval has passed.
int wait_key(WINDOW* w);
// The next key of a screen's own key loop (the lists and the detail
// screens): the key that cleared a message shown by the key before, when
// there is one, else wait_key.
int screen_key(WINDOW* w);
// The command bar (app.bar), the message line, and a screen shown with both.
void draw_bar();
void message(const std::string& text);
void show_screen(WINDOW* w, int y, int x, const std::string& text);
// A text on the message line until a key is pressed (or the automatic
// update's interval has passed). Esc, Return and Space only clear it; any
// other key clears it and is then the screen's next key, so that a key
// pressed after a refusal is not lost.
void display_error(const std::string& text);

}  // namespace zelstat::ui
