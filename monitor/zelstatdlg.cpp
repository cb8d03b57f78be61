// The rules of the monitor's menus and dialogs (zelstatdlg.h).
#include "zelstatdlg.h"

#include "zelstattrace.h"

#include <cstdio>
#include <cstdlib>

namespace zelstat {

namespace {

// Empty text, signs and blanks all fail, so number is called only on plain digits.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Text of more than nine characters becomes 999999999 without being converted, so nothing
// overflows a long or the int of goto_page_value. Length decides, not value: ten characters such
// as "0000000005" also give 999999999.
long number(const std::string& s) { return s.size() > 9 ? 999999999L : std::strtol(s.c_str(), nullptr, 10); }

}  // namespace

Verdict check_priority(const std::string& typed) {
    trace("check_priority");
    if (typed.empty()) return {};
    if (!all_digits(typed)) return {false, "", StatusText::not_valid_number_press_key};
    if (number(typed) >= 40) return {false, "", StatusText::priority_must_below_press_key};
    // "7" becomes "07"; longer text is passed on as typed, so "007" stays "007".
    return {true, typed.size() == 1 ? "0" + typed : typed, std::nullopt};
}

Verdict check_copies(const std::string& typed) {
    trace("check_copies");
    if (typed.empty()) return {};
    if (!all_digits(typed)) return {false, "", StatusText::not_valid_number_press_key};
    long n = number(typed);
    if (n < 1 || n > 999) return {false, "", StatusText::copies_must_1_999_press_key};
    char b[16];
    std::snprintf(b, sizeof b, "%03ld", n);
    return {true, b, std::nullopt};
}

Verdict check_restart(const std::string& typed, long total) {
    trace("check_restart");
    // Empty text is refused here, whereas the other one-value checks take it as nothing to do.
    if (!all_digits(typed) || number(typed) == 0) return {false, "", StatusText::not_valid_number_press_key};
    long page = number(typed);
    // Page 1 is accepted even when the total is 0.
    if (page > total && page != 1) return {false, "", StatusText::page_outside_request_press_key};
    return {true, std::to_string(page), std::nullopt};
}

Verdict check_title(const std::string& typed) {
    trace("check_title");
    if (typed.empty() || typed[0] == ' ') return {};
    return {true, typed, std::nullopt};
}

// Since 0 means nothing to do, a typed 0 has to be reported as -1.
int goto_page_value(const std::string& typed) {
    if (typed.empty()) return 0;
    if (!all_digits(typed) || number(typed) == 0) return -1;
    return static_cast<int>(number(typed));
}

std::string attach_host(const std::string& typed) {
    if (typed.empty() || typed.back() == '!') return typed;
    return typed + "!";
}

Range check_range(const std::string& from, const std::string& to, long total) {
    trace("check_range");
    Range r;
    // Text that is not a number becomes 0 and so fails the range test below. With a total of 0
    // every first page is refused.
    r.from = all_digits(from) ? number(from) : 0;
    if (r.from < 1 || r.from > total) {
        r.message = StatusText::page_outside_request_press_key;
        return r;
    }
    if (to == "END") r.to = total;
    else r.to = all_digits(to) ? number(to) : 0;
    // This test comes first because a last page of 0 is also below the first page and would
    // otherwise get the other message. With 10 pages, 3 to 0 is outside the request, while 3 to 2
    // is a bad last page.
    if (r.to <= 0)
        r.message = StatusText::page_outside_request_press_key;
    else if (r.to > total || r.to < r.from)
        r.message = StatusText::last_page_outside_range_press;
    return r;
}

long first_unprinted_page(long printed, long total) { return printed >= total ? 1 : printed + 1; }

// The year is not consulted, so February has 29 days in every year.
int days_in_month(int month) {
    if (month == 2) return 29;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    return 31;
}

PrintTime PrintTime::from(const std::string& timed_start, std::time_t now) {
    PrintTime p;
    std::time_t t = now;
    // Empty text and text of zeros only both leave the current time in place.
    if (!timed_start.empty() && timed_start.find_first_not_of('0') != std::string::npos)
        t = static_cast<std::time_t>(std::strtoll(timed_start.c_str(), nullptr, 10));
    struct tm tmv {};
    localtime_r(&t, &tmv);
    p.hour = tmv.tm_hour;
    p.minute = tmv.tm_min;
    p.month = tmv.tm_mon + 1;
    p.day = tmv.tm_mday;
    p.year = tmv.tm_year % 100;
    return p;
}

// Each number wraps by itself without carrying: raising hour 23 gives 0 and leaves the day alone.
void PrintTime::raise() {
    trace("time_raise", 2);
    changed = true;
    switch (field) {
    case 0: hour = hour >= 23 ? 0 : hour + 1; break;
    case 1: minute = minute >= 59 ? 0 : minute + 1; break;
    case 2:
        month = month >= 12 ? 1 : month + 1;
        // Keeps the day within the new month: January 31 raised by a month becomes February 29.
        // The old day is not remembered, so lowering the month again gives January 29.
        if (day > days_in_month(month)) day = days_in_month(month);
        break;
    case 3: day = day >= days_in_month(month) ? 1 : day + 1; break;
    default: year = year >= 99 ? 0 : year + 1; break;
    }
}

void PrintTime::lower() {
    trace("time_lower", 2);
    changed = true;
    switch (field) {
    case 0: hour = hour <= 0 ? 23 : hour - 1; break;
    case 1: minute = minute <= 0 ? 59 : minute - 1; break;
    case 2:
        month = month <= 1 ? 12 : month - 1;
        if (day > days_in_month(month)) day = days_in_month(month);
        break;
    // Wraps to the length of the month shown: day 1 in April goes to 30.
    case 3: day = day <= 1 ? days_in_month(month) : day - 1; break;
    default: year = year <= 0 ? 99 : year - 1; break;
    }
}

void PrintTime::next() { field = (field + 1) % 5; }
// Adding 4 steps back by one without a negative remainder: from 0 to 4, from 3 to 2.
void PrintTime::prev() { field = (field + 4) % 5; }

std::string PrintTime::text() const {
    char b[32];
    // The remainders hold each number to two digits, which keeps the fields at their fixed
    // columns.
    std::snprintf(b, sizeof b, "%02d:%02d %02d/%02d/%02d", hour % 100, minute % 100, month % 100, day % 100,
                  year % 100);
    return b;
}

std::string PrintTime::when() const {
    char b[32];
    std::snprintf(b, sizeof b, "%02d/%02d/%02d,%02d:%02d", month % 100, day % 100, year % 100, hour % 100,
                  minute % 100);
    return b;
}

void Confirm::key(int k) {
    if (k == 'y' || k == 'Y' || k == 'n' || k == 'N' || (cancel && (k == 'k' || k == 'K')))
        answer = static_cast<char>(k);
}

// The answer starts as 'n', so a window left without an accepted key counts as no.
int Confirm::result() const {
    if (answer == 'y' || answer == 'Y') return 0;
    if (cancel && (answer == 'k' || answer == 'K')) return 1;
    return -1;
}

// Values are copied in without being scanned, so a "%s" inside one stays as it is. A "%s" with no
// value left disappears, surplus values are ignored, and any other '%' is copied.
std::string fill_strings(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            if (n < values.size()) out += values[n++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool option_list(const std::string& text, std::string& out) {
    trace("option_list");
    out.clear();
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            // Leading and repeated blanks add no extra comma: a  b "c d" becomes a,b,"c d".
            if (!out.empty() && out.back() != ',') out += ',';
            continue;
        }
        out += c;
    }
    // On this return out already holds the partial list, so callers must look at the result before
    // using it.
    if (quoted) return false;
    while (!out.empty() && out.back() == ',') out.pop_back();
    return true;
}

}  // namespace zelstat
