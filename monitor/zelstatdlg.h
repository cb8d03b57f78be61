// The rules of the monitor's menus and dialogs, without curses: the answer
// of a menu (a key for the screen or a neighbour menu, never mixed up with a
// function key's code), the checks of the one-value dialogs, the reprint
// range, the print time fields, the confirmation answers and the option
// editor's list. The curses views (zelstatdlgv.cpp and the screens built
// on it) only read keys and show.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "zelcatalogs.h"

namespace zelstat {

// What a menu hands back to its screen. A neighbour travels apart from the
// keys, so that a function key's code (F1 is 1111) is never read as one.
struct Answer {
    enum Kind { none, key, neighbour } kind = none;
    int value = 0;
    static Answer nothing() { return {}; }
    static Answer of_key(int k) { return {key, k}; }
    static Answer to(int code) { return {neighbour, code}; }
    bool operator==(const Answer&) const = default;
};

// The neighbour menus of the command bar.
inline constexpr int kPageMenuPrev = 1111;
inline constexpr int kPageMenuNext = 9991;
inline constexpr int kPrintMenu = 5555;
inline constexpr int kExitMenu = 9999;

// A one-value dialog's verdict on the typed text: run with `value`, or
// nothing to do, or refused with the catalog text `message` shown.
struct Verdict {
    bool run = false;
    std::string value;
    std::optional<StatusText> message;  // unset: no message
};

// Priority: empty nothing; not digits not_valid_number_press_key; one digit
// gets a leading '0'; 40 or more priority_must_below_press_key.
Verdict check_priority(const std::string& typed);
// Copies: empty nothing; not digits not_valid_number_press_key; 0 (or above
// 999) copies_must_1_999_press_key; else three digits ("%03d").
Verdict check_copies(const std::string& typed);
// Restart page: not a number or 0 gives not_valid_number_press_key; above the
// total (unless 1) page_outside_request_press_key.
Verdict check_restart(const std::string& typed, long total);
// Title: empty or beginning with a blank: nothing.
Verdict check_title(const std::string& typed);
// Goto page: empty 0 (nothing); 0 or not a number -1
// (not_valid_number_press_key shown); else the page.
int goto_page_value(const std::string& typed);
// The attach host dialog's text: a '!' appended unless it ends with one.
std::string attach_host(const std::string& typed);

// The reprint range: "END" as the last page means the total. From below 1 or
// above the total, or a last page of 0 or less: page_outside_request_press_key;
// a last page above the total or before the first:
// last_page_outside_range_press.
struct Range {
    std::optional<StatusText> message;  // unset: the range is good
    long from = 0, to = 0;
};
Range check_range(const std::string& from, const std::string& to, long total);

// The page the restart and range dialogs propose: pages printed + 1, or 1
// when every page is printed.
long first_unprinted_page(long printed, long total);

// The print time dialog's five numbers and the one under the cursor.
struct PrintTime {
    int hour = 0, minute = 0, month = 1, day = 1, year = 0;
    int field = 0;  // 0 hour, 1 minute, 2 month, 3 day, 4 year
    bool changed = false;
    // From a timed start in epoch seconds (twelve digits), or now when it
    // is "000000000000".
    static PrintTime from(const std::string& timed_start, std::time_t now);
    void raise();  // '+' and '=': the number under the cursor up, wrapping
    void lower();  // '-'
    void next();   // Tab
    void prev();   // back-tab
    // "HH:MM MM/DD/YY" as shown; its columns 1, 4, 7, 10 and 13 after the
    // first are the fields'.
    std::string text() const;
    // The zellp -W value: month/day/year, a comma and hour:minute.
    std::string when() const;
};
int days_in_month(int month);

// "%s" of a catalog text filled in order with `values` by our own
// substitution (a value is never read as a format).
std::string fill_strings(const std::string& text, const std::vector<std::string>& values);

// The confirmation window: y, Y, n, N (and k, K for "cancel") replace the
// answer; the others are ignored. result: 0 yes, 1 k, -1 no.
struct Confirm {
    bool cancel = false;
    char answer = 'n';
    void key(int k);
    int result() const;
};

// The option editor's text as zellp's comma list: each blank ends a word;
// a double-quoted text keeps its quotes and blanks. False for a double
// quote without its partner (nothing is sent then).
bool option_list(const std::string& text, std::string& out);

}  // namespace zelstat
