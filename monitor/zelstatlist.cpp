// The request list as text: header, grid lines and paging (no curses).
#include "zelstatlist.h"

#include "zelstattrace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zelstat {

namespace {

void put(std::string& line, int col, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && col + static_cast<int>(i) < static_cast<int>(line.size()); ++i)
        line[col + i] = text[i];
}

std::string blanks() { return std::string(kListWidth, ' '); }

}  // namespace

std::string fill_numbers(const std::string& text, const std::vector<long>& numbers) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 's')) {
            if (n < numbers.size()) out += std::to_string(numbers[n++]);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

static std::string fill_s(const std::string& text, const std::string& s) {
    std::size_t at = text.find("%s");
    return at == std::string::npos ? text : text.substr(0, at) + s + text.substr(at + 2);
}

std::string zero_suppress_right(std::string s) {
    for (std::size_t i = 0; i + 1 < s.size() && s[i] == '0'; ++i) s[i] = ' ';
    return s;
}

std::string zero_suppress(std::string s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
}

void put_page_text(std::string& line, int current_page, int of_pages) {
    std::string t = fill_numbers(stext(StatusText::page, 20), {current_page, of_pages}).substr(0, 20);
    put(line, 58 - static_cast<int>(t.size()), t);
}

std::vector<std::string> header_lines(const HeaderState& h) {
    trace("header_lines");
    std::vector<std::string> out(3, blanks());
    const Filter& f = *h.filter;
    std::string which;
    if (!f.status.empty()) which = fill_s(stext(StatusText::stat, 8), f.status_name);
    else if (!f.form.empty()) which = fill_s(stext(StatusText::form_value, 14), f.form);
    else if (!f.title.empty()) which = fill_s(stext(StatusText::title_value, 14), f.title);
    else if (f.header_type == 0) which = fill_s(stext(StatusText::dest, 8), f.dlist);
    else which = fill_s(stext(StatusText::user, 8), f.ulist);
    put(out[0], 2, which.substr(0, 28));
    put(out[0], 31, "Tovrix  V");
    put(out[0], 41, h.release.substr(0, 8));
    if (h.sched_up) put(out[0], 57, stext(StatusText::scheduler_running, 22));
    else put(out[0], 55, stext(StatusText::scheduler_not_running, 24));
    if (!h.remote_host.empty()) put(out[1], 2, fill_s(stext(StatusText::host_value, 10), h.remote_host).substr(0, 30));
    put_page_text(out[1], h.current_page, h.of_pages);
    if (h.auto_update) put(out[1], 59, stext(h.refresh == 'y' ? StatusText::auto_update_rows : StatusText::auto_update_scan, 18));
    put(out[2], 1, stext(StatusText::rid_title_owner_dest_form, 79));
    return out;
}

ListLine format_row(const Row& r, const std::string& shown_host, bool archive) {
    trace("format_row", 2);
    ListLine l;
    l.text = blanks();
    l.marked = r.mark == '1';
    if (l.marked) put(l.text, 0, "*");
    put(l.text, 1, r.rid.size() >= 7 ? r.rid.substr(3, 4) : r.rid);
    put(l.text, 6, r.title.substr(0, 8));
    std::string submit_host, user = r.owner;
    if (auto bang = r.host.find('!'); bang != std::string::npos) {
        submit_host = r.host.substr(0, bang);
        user = r.host.substr(bang + 1);
    } else {
        submit_host = shown_host;
    }
    put(l.text, 15, submit_host == shown_host ? user.substr(0, 8) : "!" + user.substr(0, 7));
    put(l.text, 24, r.dest.substr(0, 8));
    put(l.text, 33, r.form.substr(0, 8));
    char flag = r.purge;
    if (archive && r.options.find("arch") != std::string::npos && r.options.find("noarch") == std::string::npos)
        flag = r.purge == 'Y' ? 'A' : 'K';
    if (flag != 0) put(l.text, 42, std::string(1, flag));
    if (!r.time_queued.empty()) {
        std::time_t t = static_cast<std::time_t>(std::strtoll(r.time_queued.c_str(), nullptr, 10));
        struct tm tmv {};
        localtime_r(&t, &tmv);
        char b[16];
        std::snprintf(b, sizeof b, "%02d/%02d", (tmv.tm_mon + 1) % 100, tmv.tm_mday % 100);
        put(l.text, 44, b);
        std::snprintf(b, sizeof b, "%02d:%02d", tmv.tm_hour % 100, tmv.tm_min % 100);
        put(l.text, 50, b);
    }
    if (r.pages_spooled.empty() || r.pages_spooled.find_first_not_of('0') == std::string::npos) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1fkb", static_cast<double>(r.size) / 1024.0);
        std::string s = b;
        int col = s.size() >= 16 ? 54 : static_cast<int>(16 - s.size()) / 2 + 54;
        put(l.text, col, s);
    } else {
        std::string sp = zero_suppress_right(r.pages_spooled);
        std::string pp = zero_suppress(r.pages_printed.empty() ? "0" : r.pages_printed);
        if (sp.size() >= 2 && !(sp[0] == ' ' && sp[1] == ' ')) {
            put(l.text, 49, "    ");
            put(l.text, 53, sp + "/" + pp);
        } else {
            put(l.text, 56, (sp.size() > 2 ? sp.substr(2) : sp) + "/" + pp);
        }
    }
    std::string cr = zero_suppress(r.copies_requested.empty() ? "0" : r.copies_requested);
    std::string cp = zero_suppress(r.copies_printed.empty() ? "0" : r.copies_printed);
    put(l.text, 70 - static_cast<int>(cr.size()), cr + "/" + cp);
    put(l.text, 75, r.hold.rfind("hold", 0) == 0 ? stext(StatusText::held_state, 6) : r.status);
    return l;
}

int Pager::of_pages() const { return num_entries <= 0 ? 1 : (num_entries + kPageRows - 1) / kPageRows; }

int Pager::page_of(int index) const { return index / kPageRows + 1; }

std::vector<int> Pager::paint() {
    trace("paint");
    std::vector<int> shown;
    top = current_entry;
    for (int i = 0; i < kPageRows && current_entry < num_entries; ++i) shown.push_back(current_entry++);
    bottom = current_entry > 0 ? current_entry - 1 : 0;
    if (screen_entry < top || screen_entry > bottom) {
        row = 4;
        screen_entry = top;
    }
    return shown;
}

bool Pager::forward() {
    trace("forward");
    if (current_entry >= num_entries) return false;
    screen_entry = current_entry;
    row = 4;
    return true;
}

bool Pager::backward() {
    trace("backward");
    int ce = current_entry;
    if (ce % kPageRows == 0 && ce >= 2 * kPageRows) ce -= 2 * kPageRows;
    else if (ce < kPageRows + 1) return false;
    else if (ce % kPageRows == 0) ce = 0;
    else ce = ce - kPageRows - num_entries % kPageRows;
    if (ce < 0) ce = 0;
    current_entry = ce;
    screen_entry = ce;
    row = 4;
    return true;
}

void Pager::down() {
    trace("keydown", 2);
    if (screen_entry >= bottom) row = 4;
    else ++row;
    screen_entry = top + row - 4;
}

void Pager::up() {
    trace("keyup", 2);
    if (screen_entry <= top) row = 4 + (bottom - top);
    else --row;
    screen_entry = top + row - 4;
}

void Pager::home() {
    trace("keyhome", 2);
    row = 4;
    screen_entry = top;
}

bool Pager::detail_next(bool* page_changed) {
    trace("detail_next", 2);
    if (page_changed != nullptr) *page_changed = false;
    if (screen_entry + 1 >= num_entries) return false;
    if (screen_entry >= bottom) {
        current_entry = bottom + 1;
        paint();
        screen_entry = top;
        row = 4;
        if (page_changed != nullptr) *page_changed = true;
    } else {
        ++screen_entry;
        row = 4 + screen_entry - top;
    }
    return true;
}

bool Pager::detail_prev(bool* page_changed) {
    trace("detail_prev", 2);
    if (page_changed != nullptr) *page_changed = false;
    if (screen_entry <= 0) return false;
    if (screen_entry <= top) {
        current_entry = top >= kPageRows ? top - kPageRows : 0;
        paint();
        screen_entry = bottom;
        row = 4 + bottom - top;
        if (page_changed != nullptr) *page_changed = true;
    } else {
        --screen_entry;
        row = 4 + screen_entry - top;
    }
    return true;
}

Display display_from(const char* attr, const char* automode, const char* autosec) {
    Display d;
    if (attr != nullptr) {
        switch (*attr) {
        case 'b': d.bold = 1, d.reverse = 1; break;
        case 'r': d.bold = 2, d.reverse = 2; break;
        case 'B': d.bold = 1, d.reverse = 2; break;
        case 'R': d.bold = 2, d.reverse = 1; break;
        case 'n':
        case 'N': d.bold = 0, d.reverse = 0; break;
        default: break;
        }
    }
    if (automode != nullptr) {
        if (*automode == 'r' || *automode == 'R') d.auto_update = true, d.refresh = 'y';
        else if (*automode == 'u' || *automode == 'U') d.auto_update = true, d.refresh = 'n';
    }
    if (autosec != nullptr) {
        long v = std::strtol(autosec, nullptr, 10);
        if (v >= 1 && v <= 599) d.interval = v < 5 ? 5 : static_cast<int>(v);
    }
    return d;
}

}  // namespace zelstat
