// The request list as text: the header lines, one 80-column line per
// request, and the paging of 18 rows a page. The curses view only writes
// these texts (clipped to the window) with the attributes named here.
#pragma once

#include "zelstatq.h"

#include <string>
#include <vector>

namespace zelstat {

inline constexpr int kListWidth = 80;

struct ListLine {
    std::string text;      // kListWidth columns
    bool marked = false;   // '*' in column 0 and the id in the reverse attribute
};

struct HeaderState {
    const Filter* filter = nullptr;
    std::string release;
    std::string remote_host;  // the remote host shown, empty for this host
    bool sched_up = false;
    bool auto_update = false;
    char refresh = 'n';  // 'y' ticks re-read the rows, 'n' re-scan
    int current_page = 1, of_pages = 1;
};

// Lines 0 to 2 of the list window, each kListWidth columns; the bold parts
// of line 0 (banner and release, columns 31 to 48) are for the view.
std::vector<std::string> header_lines(const HeaderState& h);

// One grid line for a row.
ListLine format_row(const Row& r, const std::string& shown_host, bool archive);

// The page text of a list header ("Page 1 of 2"), ending in column 57 so
// that the automatic update's text from column 59 never covers it.
void put_page_text(std::string& line, int current_page, int of_pages);

// "%d" (and "%s") of a catalog text filled in order by our own substitution.
std::string fill_numbers(const std::string& text, const std::vector<long>& numbers);

// Leading zeros of a digit field become blanks; the last character stays.
std::string zero_suppress_right(std::string s);
// Leading zeros removed; at least one character stays.
std::string zero_suppress(std::string s);

// The list's position: current_entry past the painted rows, the page's
// first and last rows and the cursor.
struct Pager {
    int num_entries = 0;
    int current_entry = 0;  // first row of the page before painting, past its last after
    int top = 0, bottom = 0;
    int screen_entry = 0;
    int row = 4;  // screen line of the cursor, 4 to 21

    int of_pages() const;
    int page_of(int index) const;  // 1-based page of a row index
    // Paints the page starting at current_entry: the indexes of its rows.
    std::vector<int> paint();
    bool forward();   // next page; false when there is none
    bool backward();  // previous page; false on the first page
    void down();
    void up();
    void home();
    // The detail screen's next and previous request, keeping the list's
    // page and cursor in step: from the page's last row the list moves to
    // its next page (unshown) and the cursor to that page's first row; from
    // the first row to the previous page's last row. False at either end.
    // After a page change current_entry is past the new page, as painted.
    bool detail_next(bool* page_changed = nullptr);
    bool detail_prev(bool* page_changed = nullptr);
};

// The monitor's display and update settings from its environment.
struct Display {
    int bold = 1;     // 1 bold, 2 reverse video, 0 none
    int reverse = 2;
    bool auto_update = false;
    char refresh = 'n';
    int interval = 5;  // seconds, 5 to 599
};
// TVXATTR, TVXAUTOMODE and TVXAUTO (each may be null).
Display display_from(const char* attr, const char* automode, const char* autosec);

}  // namespace zelstat
