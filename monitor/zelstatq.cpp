// The monitor's request rows: turning request records into rows through the
// filters, the full scan, the sort and the page counts. The record sources
// themselves (table or queue files) are the request table reader's.
#include "zelchkpag.h"
#include "zelstatq.h"

#include "gettxt.h"
#include "zelstattrace.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelmem.h"
#include "zelreqread.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The texts a scan puts into every row, each cut once: a scan of thousands
// of rows looks none of them up again.
struct RowTexts {
    std::string status[11];  // ST 0 to 10
    std::string activ, spool, atten;
    std::string nobanner, banner, filebreak, nofilebreak, copybreak, nocopybreak, nopurge, purge, restart;
    char no = 'N', yes = 'Y';
};

const RowTexts& row_texts() {
    static const RowTexts t = [] {
        static const StatusText records[] = {StatusText::ready,  StatusText::prntd,     StatusText::intrd,
                                             StatusText::proc,   StatusText::activ,     StatusText::cancelled,
                                             StatusText::fpend,  StatusText::susp,      StatusText::xfer,
                                             StatusText::spool,  StatusText::timed};
        RowTexts r;
        for (int i = 0; i < 11; ++i) r.status[i] = stext(records[i], 5);
        r.activ = stext(StatusText::activ, 5);
        r.spool = stext(StatusText::spool, 5);
        r.atten = stext(StatusText::atten, 5);
        r.nobanner = stext(StatusText::nobanner, 10);
        r.banner = stext(StatusText::banner, 10);
        r.filebreak = stext(StatusText::filebreak, 10);
        r.nofilebreak = stext(StatusText::nofilebreak, 12);
        r.copybreak = stext(StatusText::copybreak, 10);
        r.nocopybreak = stext(StatusText::nocopybreak, 12);
        r.nopurge = stext(StatusText::nopurge, 10);
        r.purge = stext(StatusText::purge, 10);
        r.restart = stext(StatusText::restart, 10);
        std::string no = stext(StatusText::no), yes = stext(StatusText::yes);
        if (!no.empty()) r.no = no[0];
        if (!yes.empty()) r.yes = yes[0];
        return r;
    }();
    return t;
}

// The field takes at most n characters of the value, in the room it has.
void put(std::string& field, std::string_view v, std::size_t n) { field.assign(v.substr(0, n)); }

struct Line {
    std::string_view key, value;
};

// Calls fn(line) for each line of the text in order. Key: the text before
// the first blank; value: after the blanks; at most 256 characters of a line
// count. A line gives a key only from its own start, never from inside
// another value. fn returns false to stop; so does for_each_line then.
template <typename F>
bool for_each_line(std::string_view text, F&& fn) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr) nl = end;
        const char* const lend = p + std::min<std::ptrdiff_t>(nl - p, 256);
        // Keys are short: looked for byte by byte rather than by a call.
        const char* k = p;
        while (k < lend && *k != ' ') ++k;
        Line e;
        e.key = std::string_view(p, static_cast<std::size_t>(k - p));
        if (k < lend) {
            const char* v = k;
            while (v < lend && *v == ' ') ++v;
            if (v < lend) e.value = std::string_view(v, static_cast<std::size_t>(lend - v));
        }
        p = nl == end ? end : nl + 1;
        if (!fn(e)) return false;
    }
    return true;
}

// A two-character key as one number (0 for any other key), for a switch.
constexpr unsigned key_code(char a, char b) {
    return static_cast<unsigned>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
}
unsigned key_code(std::string_view k) { return k.size() == 2 ? key_code(k[0], k[1]) : 0; }

void set_status(Row& r, std::string_view st) {
    if (st.size() == 1 && st[0] >= '0' && st[0] <= '9') {
        r.status = row_texts().status[st[0] - '0'];
    } else if (st == "10") {
        r.status = row_texts().status[10];
    } else if (!st.empty() && st.size() <= 2 && st.find_first_not_of("0123456789") == std::string_view::npos) {
        r.status.assign(st);  // 11 to 99, and 00 to 09 written with two digits
        if (st[0] == '0') r.status = row_texts().status[st[1] - '0'];
    } else {
        put(r.status, st, 5);
    }
}

void key_table(Row& r, std::string_view k, std::string_view v) {
    switch (key_code(k)) {
    case key_code('P', 'R'): put(r.priority, v, 2); break;
    case key_code('H', 'O'): put(r.host, v, 32); break;
    case key_code('F', 'E'): put(r.ffe, v, 14); break;
    case key_code('R', 'I'): put(r.rid, v, 7); break;
    case key_code('H', 'D'): put(r.hold, v, 7); break;
    case key_code('T', 'T'): put(r.title, v, 20); break;
    case key_code('F', 'M'): put(r.form, v, 14); break;
    case key_code('P', 'C'): put(r.prt_control, v, 14); break;
    case key_code('T', 'L'): put(r.time_queued, v, 12); break;
    case key_code('T', 'M'): put(r.timed_start, v, 12); break;
    case key_code('P', 'T'): put(r.pages_spooled, v, 7); break;
    case key_code('P', 'P'): put(r.pages_printed, v, 7); break;
    case key_code('C', 'P'): put(r.copies_printed, v, 3); break;
    case key_code('C', 'R'): put(r.copies_requested, v, 3); break;
    case key_code('K', 'B'): r.size = std::strtol(std::string(v).c_str(), nullptr, 10); break;
    case key_code('S', 'T'):
        set_status(r, v);
        r.printed = v == "1" || v == "8";
        break;
    case key_code('O', 'P'): set_options(r, v); break;
    case key_code('F', 'T'): put(r.data_type, v, 9); break;
    default: break;
    }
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

// Parses the record's lines into `r` with the filter; false when the filter
// rejects (`r` is then half filled). `first_dt` and `first_us`, when given,
// take the first DT and US values (16 and 8 characters) and say whether the
// record has them.
bool parse(std::string_view text, const Filter& f, Which which, Row& r, std::string_view* first_dt = nullptr,
           std::string_view* first_us = nullptr, bool* has_dt = nullptr, bool* has_us = nullptr) {
    trace("parse", 2);
    bool found = false, dt = false, us = false;
    const bool held_filter = which == Which::status && f.status == "99";
    bool shown = for_each_line(text, [&](const Line& l) {
        const auto k = l.key;
        const auto v = l.value;
        const unsigned code = key_code(k);
        if (code == key_code('D', 'T')) {
            if (!dt && first_dt != nullptr) *first_dt = v.substr(0, 16);
            dt = true;
            put(r.dest, v, 14);
        } else if (code == key_code('U', 'S')) {
            // The owner is kept whole: the right is judged on it, and two
            // names that share their first characters are two users.
            if (!us && first_us != nullptr) *first_us = v;
            us = true;
            r.owner.assign(v);
        }
        switch (which) {
        case Which::status:
            if (held_filter && code == key_code('H', 'D')) {
                if (v != "hold") return false;
                found = true;
                put(r.hold, v, 7);
                return true;
            }
            if (!held_filter && code == key_code('S', 'T')) {
                if (v != f.status) return false;
                found = true;
                r.printed = false;
                r.status = f.status_name;
                return true;
            }
            break;
        case Which::form:
            if (code == key_code('F', 'M')) {
                if (v != f.form) return false;
                put(r.form, v, 14);
                return true;
            }
            break;
        case Which::title:
            if (code == key_code('T', 'T')) {
                bool ok = f.title[0] == '*' ? v.find(std::string_view(f.title).substr(1)) != std::string_view::npos
                                            : v.substr(0, f.title.size()) == f.title;
                if (!ok) return false;
                put(r.title, v, 20);
                return true;
            }
            break;
        case Which::user:
            if (code == key_code('U', 'S') && v != f.ulist) return false;
            break;
        case Which::dest:
            if (code == key_code('D', 'T')) {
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
        if (code != key_code('D', 'T') && code != key_code('U', 'S')) key_table(r, k, v);
        return true;
    });
    if (has_dt != nullptr) *has_dt = dt;
    if (has_us != nullptr) *has_us = us;
    if (!shown) return false;
    if (which == Which::status) {
        if (!found) return false;
        if (!held_filter && r.hold.rfind("hold", 0) == 0) return false;
    }
    return true;
}

// fill_row into a row that holds nothing but its request id (a reset row):
// false when the request is not shown, the row then half filled. One pass
// over the lines: a record the filter rejects, or without DT or US, is not
// shown whatever the right says, so the right (judged on the first DT and
// US values) is asked only of the others.
bool fill_fresh_row(std::string_view text, const Filter& filter, const Settings& s, Row& row) {
    trace("fill_row", 2);
    std::string_view dest, owner;
    bool has_dt = false, has_us = false;
    row.purge = 0;
    if (!parse(text, filter, active(filter), row, &dest, &owner, &has_dt, &has_us)) return false;
    if (!has_dt || !has_us) return false;
    if (!s.remote && s.may_see && !s.may_see(std::string(dest), std::string(owner))) return false;
    if (!s.remote) attention_check(row);
    return true;
}

// Every field of a row as a new row has it, each string keeping its room
// (assigning a new Row costs many times more, for thousands of rows).
void reset_row(Row& r) {
    // A field added to Row is reset here too (the size tells of additions).
    static_assert(sizeof(Row) == 19 * sizeof(std::string) + 4 * sizeof(long), "reset_row must reset a new field");
    for (std::string* f : {&r.rid, &r.priority, &r.title, &r.owner, &r.dest, &r.form, &r.pages_spooled,
                           &r.pages_printed, &r.copies_printed, &r.copies_requested, &r.status, &r.hold,
                           &r.time_queued, &r.data_type, &r.prt_control, &r.options, &r.ffe, &r.host})
        f->clear();
    r.timed_start.assign("000000000000", 12);
    r.purge = 0;
    r.printed = false;
    r.size = 0;
    r.mark = 0;
}

std::string digits7(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%07d", n);
    return b;
}

}  // namespace

std::string status_text(std::string_view st) {
    Row r;
    set_status(r, st);
    return r.status;
}

void set_options(Row& row, std::string_view value) {
    trace("set_options", 2);
    const RowTexts& t = row_texts();
    row.options.clear();
    std::string_view words[9];
    std::size_t count = 0, at = 0;
    while (count < 9) {
        at = value.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        std::size_t end = value.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = value.size();
        words[count++] = value.substr(at, std::min<std::size_t>(end - at, 79));
        at = end;
    }
    bool purge = false;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view w = words[i];
        if (w == "purge") purge = true;
        if (w.empty() || w.size() + 5 > 60 - row.options.size()) continue;
        if (w == "nobanner") row.options += t.nobanner;
        else if (w == "banner") row.options += t.banner;
        else if (w == "filebreak") row.options += t.filebreak;
        else if (w == "nofilebreak") row.options += t.nofilebreak;
        else if (w == "copybreak") row.options += t.copybreak;
        else if (w == "nocopybreak") row.options += t.nocopybreak;
        else if (w == "nopurge") row.options += t.nopurge;
        else if (w == "purge") row.options += t.purge;
        else if (w.substr(0, 8) == "restart=") row.options.append(t.restart).append(w.substr(8)).append(1, ' ');
        else row.options.append(w).append(1, ' ');
        if (row.options.size() > 59) row.options.resize(59);
    }
    row.purge = purge ? t.yes : t.no;
}

bool fill_row(std::string_view text, const Filter& filter, const Settings& s, Row& row) {
    Row fresh;
    fresh.rid = row.rid;
    if (!fill_fresh_row(text, filter, s, fresh)) return false;
    row = std::move(fresh);
    return true;
}

void attention_check(Row& row) {
    if (row.status != row_texts().activ || row.dest.empty() || row.dest.find('/') != std::string::npos ||
        row.dest[0] == '.')
        return;
    if (zel::printer_needs_attention(row.dest)) row.status = stext(StatusText::atten, 5);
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
    Row fresh;
    fresh.rid = row.rid;
    parse(text, Filter{}, Which::none, fresh);
    fresh.mark = row.mark;
    row = std::move(fresh);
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
    // No count (a missing file, or one a power cut left zero-filled) keeps
    // what the request's own record says.
    if (auto count = zel::read_pages_printed(row.rid)) row.pages_printed = digits7(static_cast<int>(*count));
    else if (row.pages_printed.empty()) row.pages_printed = "0000000";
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

namespace {

// The sort key of a row: sort_before as bytes compared in order (printed
// flag, then priority and time queued, each as its bytes padded with NULs
// and then its length, which orders them as std::string does), and last the
// row's index, so that equal rows keep their order. The bytes are taken
// eight at a time as big-endian numbers, which compare as the bytes do.
Scan::SortKey sort_key(const Row& r, std::uint32_t index) {
    unsigned char b[24] = {};
    b[0] = r.printed ? 1 : 0;
    std::memcpy(&b[1], r.priority.data(), std::min<std::size_t>(r.priority.size(), 2));
    b[3] = static_cast<unsigned char>(r.priority.size());
    std::memcpy(&b[4], r.time_queued.data(), std::min<std::size_t>(r.time_queued.size(), 12));
    b[16] = static_cast<unsigned char>(r.time_queued.size());
    auto word = [&](int at) {
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | b[at + i];
        return w;
    };
    Scan::SortKey k;
    k.high = word(0);
    k.middle = word(8);
    k.low = word(16) | index;
    return k;
}

}  // namespace

int read_dir(const Filter& filter, const Settings& s, Scan& out) {
    trace("read_dir");
    if (out.reader.read() != 0) {
        out.rows.clear();
        return -2;
    }
    const auto& requests = out.reader.requests();
    out.source = out.reader.source() == zel::RequestSource::table ? ScanSource::table : ScanSource::queue_files;
    const RowTexts& texts = row_texts();
    // The rows of the scan before are filled again where they stand; room
    // for more is faulted in at once.
    const std::size_t want = std::min(requests.size(), static_cast<std::size_t>(kMaxRows));
    if (out.rows.capacity() < want) {
        out.rows.reserve(want);
        zel::prefault_for_write(out.rows.data() + out.rows.size(),
                                (out.rows.capacity() - out.rows.size()) * sizeof(Row));
    }
    std::size_t n = 0;
    for (const auto& req : requests) {
        if (n >= static_cast<std::size_t>(kMaxRows)) break;
        if (n == out.rows.size()) out.rows.emplace_back();
        Row& row = out.rows[n];
        reset_row(row);
        row.rid.assign(req.rid);
        if (!fill_fresh_row(req.text, filter, s, row)) continue;
        if (row.rid.empty()) row.rid.assign(req.rid);
        if (s.page_counts && (row.status == texts.activ || row.status == texts.spool || row.status == texts.atten))
            new_pages_printed(row);
        ++n;
    }
    out.rows.resize(n);
    if (out.rows.empty()) return -1;
    trace("sort_rows", 2);
    // The order is found on small keys and the rows moved once: a row holds
    // some twenty strings, too heavy to shift about at every step of a sort.
    // The table lists requests mostly in the order they came, often already
    // the order shown: then nothing is moved.
    auto& keys = out.keys;
    keys.resize(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = sort_key(out.rows[i], static_cast<std::uint32_t>(i));
    if (!std::is_sorted(keys.begin(), keys.end())) {
        std::sort(keys.begin(), keys.end());
        // Row i takes the row at the index of key i, cycle by cycle, in place.
        auto from_of = [&](std::size_t i) { return static_cast<std::size_t>(keys[i].low & 0xffffffff); };
        std::vector<char> done(n, 0);
        for (std::size_t start = 0; start < n; ++start) {
            if (done[start] || from_of(start) == start) continue;
            Row held = std::move(out.rows[start]);
            std::size_t at = start;
            while (from_of(at) != start) {
                std::size_t from = from_of(at);
                out.rows[at] = std::move(out.rows[from]);
                done[at] = 1;
                at = from;
            }
            out.rows[at] = std::move(held);
            done[at] = 1;
        }
    }
    for (std::size_t i = 0; i < out.rows.size() && i < static_cast<std::size_t>(kPageRows); ++i)
        fill_page_counts(out.rows[i]);
    return 0;
}

}  // namespace zelstat
