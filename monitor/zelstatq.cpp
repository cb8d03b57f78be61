// The monitor's request rows: turning request records into rows through the
// filters, the full scan, the sort and the page counts. The record sources
// themselves (table or queue files) are the request table reader's.
#include "zelstatq.h"

#include "gettxt.h"
#include "zelstattrace.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelreqread.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace zelstat {

std::string stext(StatusText text, std::size_t width) {
    static std::map<StatusText, std::string> cache;
    auto it = cache.find(text);
    if (it == cache.end()) it = cache.emplace(text, zel::catalog_text(text)).first;
    if (width == 0 || it->second.size() <= width) return it->second;
    return it->second.substr(0, width);
}

namespace {

std::string cut(std::string_view v, std::size_t n) { return std::string(v.substr(0, n)); }

struct Line {
    std::string_view key, value;
};

// Key: the text before the first blank; value: after the blanks. A line
// gives a key only from its own start, never from inside another value.
std::vector<Line> record_lines(std::string_view text) {
    std::vector<Line> out;
    out.reserve(32);  // a record has some twenty-five lines
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view l = text.substr(at, std::min<std::size_t>(nl - at, 256));
        at = nl + 1;
        std::size_t b = l.find(' ');
        Line e;
        e.key = l.substr(0, b);
        if (b != std::string_view::npos) {
            std::size_t v = l.find_first_not_of(' ', b);
            e.value = v == std::string_view::npos ? std::string_view{} : l.substr(v);
        }
        out.push_back(e);
    }
    return out;
}

// The working fields of one parse.
struct Work {
    Row row;
    bool found = false;
};

void key_table(Row& r, std::string_view k, std::string_view v) {
    if (k == "PR") r.priority = cut(v, 2);
    else if (k == "HO") r.host = cut(v, 32);
    else if (k == "FE") r.ffe = cut(v, 14);
    else if (k == "RI") r.rid = cut(v, 7);
    else if (k == "HD") r.hold = cut(v, 7);
    else if (k == "TT") r.title = cut(v, 20);
    else if (k == "FM") r.form = cut(v, 14);
    else if (k == "PC") r.prt_control = cut(v, 14);
    else if (k == "TL") r.time_queued = cut(v, 12);
    else if (k == "TM") r.timed_start = cut(v, 12);
    else if (k == "PT") r.pages_spooled = cut(v, 7);
    else if (k == "PP") r.pages_printed = cut(v, 7);
    else if (k == "CP") r.copies_printed = cut(v, 3);
    else if (k == "CR") r.copies_requested = cut(v, 3);
    else if (k == "KB") r.size = std::strtol(std::string(v).c_str(), nullptr, 10);
    else if (k == "ST") {
        r.printed = false;
        r.status = status_text(v);
        r.printed = v == "1" || v == "8";
    } else if (k == "OP") set_options(r, v);
    else if (k == "FT") r.data_type = cut(v, 9);
}

enum class Which { none, status, form, title, user, dest };

Which active(const Filter& f) {
    if (!f.status.empty()) return Which::status;
    if (!f.form.empty()) return Which::form;
    if (!f.title.empty()) return Which::title;
    if (!f.printer_list && f.header_type == 1) return Which::user;
    if (f.printer_list || f.single_printer) return Which::dest;
    return Which::none;
}

// Parses the lines into `w` with the filter; false when the filter rejects.
bool parse(const std::vector<Line>& lines, const Filter& f, Which which, Work& w) {
    trace("parse", 2);
    Row& r = w.row;
    for (const Line& l : lines) {
        const auto k = l.key;
        const auto v = l.value;
        if (k == "DT") r.dest = cut(v, 14);
        else if (k == "US") r.owner = cut(v, 8);
        switch (which) {
        case Which::status:
            if (f.status == "99" && k == "HD") {
                if (v != "hold") return false;
                w.found = true;
                r.hold = cut(v, 7);
                continue;
            }
            if (f.status != "99" && k == "ST") {
                if (v != f.status) return false;
                w.found = true;
                r.printed = false;
                r.status = f.status_name;
                continue;
            }
            break;
        case Which::form:
            if (k == "FM") {
                if (v != f.form) return false;
                r.form = cut(v, 14);
                continue;
            }
            break;
        case Which::title:
            if (k == "TT") {
                bool ok = f.title[0] == '*' ? v.find(std::string_view(f.title).substr(1)) != std::string_view::npos
                                            : v.substr(0, f.title.size()) == f.title;
                if (!ok) return false;
                r.title = cut(v, 20);
                continue;
            }
            break;
        case Which::user:
            if (k == "US" && v != f.ulist) return false;
            break;
        case Which::dest:
            if (k == "DT") {
                if (f.single_printer) {
                    if (v != f.dlist) return false;
                } else if (std::find(f.dest_names.begin(), f.dest_names.end(), v) == f.dest_names.end()) {
                    return false;
                }
            }
            break;
        case Which::none:
            break;
        }
        if (k != "DT" && k != "US") key_table(r, k, v);
    }
    if (which == Which::status) {
        if (!w.found) return false;
        if (f.status != "99" && r.hold.rfind("hold", 0) == 0) return false;
    }
    return true;
}

std::string digits7(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%07d", n);
    return b;
}

}  // namespace

std::string status_text(std::string_view st) {
    static const StatusText records[] = {StatusText::ready,  StatusText::prntd, StatusText::intrd, StatusText::proc,
                                         StatusText::activ,  StatusText::cancelled, StatusText::fpend, StatusText::susp,
                                         StatusText::xfer,   StatusText::spool, StatusText::timed};
    if (st.empty() || st.size() > 2 || st.find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(st.substr(0, 5));
    int n = std::stoi(std::string(st));
    if (n > 10) return std::string(st);
    return stext(records[n], 5);
}

void set_options(Row& row, std::string_view value) {
    trace("set_options", 2);
    row.options.clear();
    std::vector<std::string> words;
    words.reserve(9);
    std::size_t at = 0;
    while (words.size() < 9) {
        at = value.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        std::size_t end = value.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = value.size();
        words.emplace_back(value.substr(at, std::min<std::size_t>(end - at, 79)));
        at = end;
    }
    for (const auto& w : words) {
        if (w.empty() || w.size() + 5 > 60 - row.options.size()) continue;
        std::string add;
        if (w == "nobanner") add = stext(StatusText::nobanner, 10);
        else if (w == "banner") add = stext(StatusText::banner, 10);
        else if (w == "filebreak") add = stext(StatusText::filebreak, 10);
        else if (w == "nofilebreak") add = stext(StatusText::nofilebreak, 12);
        else if (w == "copybreak") add = stext(StatusText::copybreak, 10);
        else if (w == "nocopybreak") add = stext(StatusText::nocopybreak, 12);
        else if (w == "nopurge") add = stext(StatusText::nopurge, 10);
        else if (w == "purge") add = stext(StatusText::purge, 10);
        else if (w.rfind("restart=", 0) == 0) add = stext(StatusText::restart, 10) + w.substr(8) + " ";
        else add = w + " ";
        row.options += add;
        if (row.options.size() > 59) row.options.resize(59);
    }
    std::string no = stext(StatusText::no), yes = stext(StatusText::yes);
    row.purge = no.empty() ? 'N' : no[0];
    for (const auto& w : words)
        if (w == "purge") row.purge = yes.empty() ? 'Y' : yes[0];
}

bool fill_row(std::string_view text, const Filter& filter, const Settings& s, Row& row) {
    trace("fill_row", 2);
    auto lines = record_lines(text);
    bool has_dt = false, has_us = false;
    std::string dest, owner;
    for (const auto& l : lines) {
        if (!has_dt && l.key == "DT") has_dt = true, dest = cut(l.value, 16);
        if (!has_us && l.key == "US") has_us = true, owner = cut(l.value, 8);
    }
    if (!has_dt || !has_us) return false;
    if (!s.remote && s.may_see && !s.may_see(dest, owner)) return false;
    Work w;
    w.row.rid = row.rid;
    w.row.purge = 0;
    if (!parse(lines, filter, active(filter), w)) return false;
    row = std::move(w.row);
    if (!s.remote) attention_check(row);
    return true;
}

void attention_check(Row& row) {
    if (row.status != stext(StatusText::activ, 5) || row.dest.empty() || row.dest.find('/') != std::string::npos ||
        row.dest[0] == '.')
        return;
    int fd = ::open(zel::home_path("printers/" + row.dest + "/lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char c = 0;
    if (::read(fd, &c, 1) == 1 && c == '1') row.status = stext(StatusText::atten, 5);
    ::close(fd);
}

bool fill_row_from_file(Row& row, const Filter& filter, const Settings& s) {
    trace("fill_row_from_file");
    std::string text;
    if (zel::read_shared(zel::home_path("queues/" + row.rid), text, 400) != 0) {
        if (errno == ENOENT) {
            row.pages_printed.clear();
            row.copies_printed.clear();
            row.status = stext(StatusText::gone, 4);
        }
        return false;
    }
    if (text.empty()) return false;
    char mark = row.mark;
    if (!fill_row(text, filter, s, row)) return false;
    row.mark = mark;
    fill_page_counts(row);
    if (s.page_counts) new_pages_printed(row);
    return true;
}

void reread_row(Row& row, const Settings& s) {
    trace("reread_row", 2);
    std::string text;
    if (zel::read_shared(zel::home_path("queues/" + row.rid), text, 400) != 0) {
        if (errno == ENOENT) {
            row.pages_printed.clear();
            row.copies_printed.clear();
            row.status = stext(StatusText::gone, 4);
        }
        return;
    }
    if (text.empty()) {
        row.status = stext(StatusText::empty, 8);
        return;
    }
    Work w;
    w.row.rid = row.rid;
    parse(record_lines(text), Filter{}, Which::none, w);
    char mark = row.mark;
    row = std::move(w.row);
    row.mark = mark;
    fill_page_counts(row);
    attention_check(row);
    if (s.page_counts) new_pages_printed(row);
}

int pages_spooled(const Row& row) {
    struct stat st {};
    if (::stat(zel::home_path("indices/" + row.rid).c_str(), &st) != 0) return 0;
    int n = static_cast<int>(st.st_size / 8);
    if (row.data_type.rfind("post-", 0) == 0 && n > 0) --n;
    if (row.data_type.rfind("igp-vgl", 0) == 0 && n > 0) --n;
    return n;
}

long byte_size(const std::string& rid) {
    struct stat st {};
    if (::stat(zel::home_path("reports/" + rid).c_str(), &st) != 0) return 0;
    return static_cast<long>(st.st_size);
}

void new_pages_printed(Row& row) {
    trace("new_pages_printed", 2);
    if (row.rid.size() != 7) return;
    int fd = ::open(zel::home_path("indices/P" + row.rid.substr(3)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (row.pages_printed.empty()) row.pages_printed = "0000000";
        return;
    }
    char b[8];
    ssize_t n = ::read(fd, b, sizeof b);
    ::close(fd);
    row.pages_printed = n == 8 ? std::string(b, 7) : "0000000";
}

void fill_page_counts(Row& row) {
    trace("fill_page_counts", 2);
    row.pages_spooled = digits7(pages_spooled(row));
    if (row.pages_spooled == "0000000") row.size = byte_size(row.rid);
}

bool sort_before(const Row& a, const Row& b) {
    if (a.printed != b.printed) return !a.printed;
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.time_queued < b.time_queued;
}

int read_dir(const Filter& filter, const Settings& s, Scan& out) {
    trace("read_dir");
    out.rows.clear();
    zel::RequestList list;
    if (zel::read_requests(list) != 0) return -2;
    out.source = list.source == zel::RequestSource::table ? ScanSource::table : ScanSource::queue_files;
    const std::string active = stext(StatusText::activ, 5), spool = stext(StatusText::spool, 5), atten = stext(StatusText::atten, 5);
    out.rows.reserve(std::min(list.requests.size(), static_cast<std::size_t>(kMaxRows)));
    for (const auto& req : list.requests) {
        if (out.rows.size() >= static_cast<std::size_t>(kMaxRows)) break;
        Row row;
        row.rid = req.rid;
        if (!fill_row(req.text, filter, s, row)) continue;
        if (row.rid.empty()) row.rid = req.rid;
        if (s.page_counts && (row.status == active || row.status == spool || row.status == atten))
            new_pages_printed(row);
        out.rows.push_back(std::move(row));
    }
    if (out.rows.empty()) return -1;
    trace("sort_rows", 2);
    // The order is found on indexes and the rows moved once: a row holds
    // some twenty strings, too heavy to shift about at every step of a sort.
    std::vector<std::size_t> order(out.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sort_before(out.rows[a], out.rows[b]); });
    // Row i takes the row at order[i], cycle by cycle, in place.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        Row held = std::move(out.rows[start]);
        std::size_t at = start;
        while (order[at] != start) {
            std::size_t from = order[at];
            out.rows[at] = std::move(out.rows[from]);
            order[at] = at;
            at = from;
        }
        out.rows[at] = std::move(held);
        order[at] = at;
    }
    for (std::size_t i = 0; i < out.rows.size() && i < static_cast<std::size_t>(kPageRows); ++i)
        fill_page_counts(out.rows[i]);
    return 0;
}

}  // namespace zelstat
