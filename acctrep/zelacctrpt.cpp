// The report engine of zelacctrep: fields, settings and arguments, the log
// reader, the record split and the column report (see zelacctrpt.h).
#include "zelacctrpt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace acctrep {

// Seconds and Exit keep their whole values: a job of more than 9999 seconds
// and the exit code 255 of the LPD client would otherwise be cut (and a cut
// Seconds value would give wrong totals).
const FieldDef kFieldDefs[kFields] = {
    {"Line   ", "line", 4, 6, true},     {"Day    ", "day", 3, 3, false},
    {"Date   ", "date", 6, 6, false},    {"Time   ", "time", 8, 8, false},
    {"Year   ", "year", 4, 4, false},    {"Rid    ", "rid", 4, 4, false},
    {"Host   ", "host", 8, 32, false},   {"User   ", "user", 4, 8, false},
    {"Dest   ", "dest", 8, 14, false},   {"Title  ", "title", 16, 20, false},
    {"Form   ", "form", 6, 14, false},   {"Pages  ", "pages", 5, 8, true},
    {"Bytes  ", "bytes", 7, 10, true},   {"Seconds", "seconds", 6, 8, true},
    {"Exit   ", "exit", 3, 3, false},    {"Group  ", "group", 5, 8, false},
};

namespace {

// substr shortens its count to what `s` holds, so an `s` shorter than `p` compares unequal instead
// of reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Trailing blanks go, leading ones stay, and a blank or empty string gives an empty view. The
// result points into the caller's bytes, which must outlive it.
std::string_view trimmed_view(std::string_view s) {
    std::size_t n = s.find_last_not_of(' ');
    return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}
std::string trimmed(std::string_view s) { return std::string(trimmed_view(s)); }

// A decimal number of at most `digits` digits and nothing else.
std::optional<int> small_number(std::string_view s, std::size_t digits) {
    // The digit limit also keeps `v` from overflowing: the callers pass 2 or 3, so the result is
    // at most 999. Leading zeros count as digits, so with a limit of 3 "032" is 32 and "0032" is
    // refused.
    if (s.empty() || s.size() > digits) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The decimal value at the start of a buffer (leading blanks skipped).
std::int64_t value_of(std::string_view b) {
    std::size_t i = b.find_first_not_of(' ');
    // A blank field counts as 0, so a record without the value adds nothing to a total.
    if (i == std::string_view::npos) return 0;
    bool neg = b[i] == '-';
    if (neg) ++i;
    std::int64_t v = 0;
    // Reading stops at the first character that is no digit, or after 18 digits, which keeps the
    // value below 10^18 and so within 64 bits.
    for (int n = 0; i < b.size() && b[i] >= '0' && b[i] <= '9' && n < 18; ++i, ++n) v = v * 10 + (b[i] - '0');
    return neg ? -v : v;
}

bool right_aligned(int f) { return f == kLine || f == kPages || f == kBytes || f == kSeconds; }

// Copies `v` into buffer `b` at `at`, control characters as blanks, so a
// record cannot put a form feed or a terminal sequence into the report.
void put_value(std::string& b, std::size_t at, std::string_view v) {
    // What does not fit behind `at` is dropped; the buffer keeps its length, on which
    // format_line_into relies when it takes a column's width from it.
    for (std::size_t i = 0; i < v.size() && at + i < b.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        b[at + i] = (c < 0x20 || c == 0x7f) ? ' ' : v[i];
    }
}

}  // namespace

// ---- Settings.
Settings::Settings(const std::string& home) {
    for (int f = 0; f < kFields; ++f) {
        order[f] = f;
        default_width[f] = kFieldDefs[f].default_width;
    }
    // These defaults hold for fields that no argument names. parse_args clears a field's flag when
    // it is named, and a "+" behind it sets the flag again.
    totals[kLine] = totals[kPages] = totals[kBytes] = totals[kSeconds] = true;
    source = home + "/messages/acctlog";
    report = home + "/messages/acctlog.rep";
}

int Settings::chosen_count() const {
    int n = 0;
    for (bool c : chosen) n += c;
    return n;
}

int Settings::line_width() const {
    int n = 0;
    // A column takes its width and one blank, so widths 4 and 8 make 14; a width of 0 takes no
    // room at all.
    for (int w : width) n += w > 0 ? w + 1 : 0;
    return n;
}

bool Settings::any_printed() const {
    return std::any_of(width.begin(), width.end(), [](int w) { return w > 0; });
}

// Keeps the chosen fields at the front of `order`. With fields 0 and 2 chosen, order 0,2,1,3...,
// choose(0) first moves 0 to the end (2,1,3,...,0), then counts one other chosen field and turns 0
// back to index 1: 2,0,1,3... A field already chosen thus becomes the last column.
void Settings::choose(int f, int w) {
    auto at = std::find(order.begin(), order.end(), f);
    std::rotate(at, at + 1, order.end());  // f now last
    // Cleared before the count, so that `n` is the number of the other chosen fields and therefore
    // the index where `f` belongs.
    chosen[f] = false;
    int n = chosen_count();
    std::rotate(order.begin() + n, order.end() - 1, order.end());  // f at n
    chosen[f] = true;
    width[f] = w;
}

void Settings::drop(int f) {
    auto at = std::find(order.begin(), order.end(), f);
    // The other fields keep their relative order, so the chosen ones still stand in front. The
    // field's totals flag and a page break on it are left as they are.
    std::rotate(at, at + 1, order.end());
    chosen[f] = false;
    width[f] = 0;
}

// ---- Arguments.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::string& home) {
    ParsedArgs p{Settings(home), false, false, false, false, false, {}};
    Settings& s = p.settings;
    if (args.empty()) {
        p.interactive = p.info_pages = true;
        return p;
    }
    // The field that "pb" and "+" refer to. It lives for one argument: a field name sets it, "pb"
    // hands it on, and everything else, "+" included, resets it to -1. So "bytes pb +" is
    // accepted, while in "bytes + pb" the "pb" is invalid.
    int last_field = -1;
    for (const std::string& a : args) {
        bool ok = true;
        int field = -1;
        // The words are matched by their beginning, and the keywords are tried before the field
        // names.
        if (starts_with(a, "-c")) {
            p.interactive = true;
        } else if (starts_with(a, "raw")) {
            s.raw = true;
        } else if (starts_with(a, "sf=") || starts_with(a, "df=")) {
            std::string name = a.substr(3);
            ok = !name.empty();
            if (ok && a[0] == 's') s.source = name, s.source_given = true;
            if (ok && a[0] == 'd') s.report = name, s.report_given = true;
        } else if (starts_with(a, "pw=") || starts_with(a, "pl=")) {
            auto v = small_number(std::string_view(a).substr(3), 3);
            bool width = a[1] == 'w';
            int lo = width ? kPageWidthMin : kPageLengthMin, hi = width ? kPageWidthMax : kPageLengthMax;
            ok = v && *v >= lo && *v <= hi;
            if (ok) (width ? s.page_width : s.page_length) = *v;
        } else if (starts_with(a, "pb")) {
            ok = last_field >= 0;
            if (ok) s.page_break = last_field, field = last_field;
        } else if (starts_with(a, "+")) {
            ok = last_field >= 0;
            // On a field that allows no totals the "+" is accepted and has no effect.
            if (ok && kFieldDefs[last_field].totals_allowed) s.totals[last_field] = true;
        } else {
            ok = false;
            for (int f = 0; f < kFields; ++f) {
                if (!starts_with(a, kFieldDefs[f].arg)) continue;
                std::string_view rest = std::string_view(a).substr(std::strlen(kFieldDefs[f].arg));
                // A name alone takes the default width. With "=" a number of one or two digits
                // must follow, so "host" is 8 wide, "host=0" is chosen but not printed, and
                // "host=" or "hostx" is invalid.
                std::optional<int> w = kFieldDefs[f].default_width;
                if (!rest.empty()) w = rest[0] == '=' ? small_number(rest.substr(1), 2) : std::nullopt;
                if (!w || *w > kBufWidth) break;
                // The columns must fit one report line.
                int others = s.line_width() - (s.width[f] > 0 ? s.width[f] + 1 : 0);
                // `others` leaves out the field's present width, so naming a field again replaces
                // its column. Seven columns of 32 take 231 characters; an eighth of 24 brings the
                // line to 255 and is accepted, one of 25 is refused.
                if (others + (*w > 0 ? *w + 1 : 0) > kLineLimit) break;
                s.choose(f, *w);
                s.totals[f] = false;
                field = f;
                ok = true;
                break;
            }
        }
        if (!ok) {
            p.invalid = true;
            p.bad = a;
            // Parsing ends at the bad argument, so `interactive` tells here whether -c came before
            // it; a -c further on is not seen.
            p.invalid_after_c = p.interactive;
            p.info_pages = p.interactive;
            return p;
        }
        last_field = field;
    }
    p.view_first = p.interactive && args.size() > 1;
    return p;
}

std::string command_line(const Settings& s, const std::string& home) {
    std::string c = "zelacctrep";
    auto field = [&](int f) {
        c += " " + std::string(kFieldDefs[f].arg) + "=" + std::to_string(s.width[f]);
        // "pb" has to come before "+", because parse_args forgets the field after a "+".
        if (s.page_break == f) c += " pb";
        if (s.totals[f] && kFieldDefs[f].totals_allowed) c += " +";
    };
    for (int f : s.order)
        if (s.chosen[f]) field(f);
    if (s.page_break >= 0 && !s.chosen[s.page_break]) {
        // A page break on a field that is no column: a column of width 0.
        c += " " + std::string(kFieldDefs[s.page_break].arg) + "=0 pb";
    }
    if (s.page_width != kPageWidthDefault) c += " pw=" + std::to_string(s.page_width);
    if (s.page_length != kPageLengthDefault) c += " pl=" + std::to_string(s.page_length);
    if (s.raw) c += " raw";
    // A fresh Settings for the same home gives the default paths to compare with, so a file given
    // explicitly under its default name is left out too.
    Settings d(home);
    if (s.source != d.source) c += " sf=" + s.source;
    if (s.report != d.report) c += " df=" + s.report;
    return c;
}

// ---- Records.
Cut cut_record(std::string_view buf, bool at_eof) {
    Cut c;
    // One byte more than the longest text is searched, so a record of exactly 256 characters with
    // its newline at index 256 still counts as whole.
    std::size_t head = std::min(buf.size(), static_cast<std::size_t>(kRecordMax + 1));
    std::size_t nl = buf.substr(0, head).find('\n');
    if (nl != std::string_view::npos) {
        c.consumed = nl + 1;
        c.text = buf.substr(0, nl);
        return c;
    }
    if (buf.size() > static_cast<std::size_t>(kRecordMax)) {
        c.corrupted = true;
        c.text = kCorrupted;
        // The first `head` bytes are known to hold no newline, so the search goes on behind them.
        // In a line of 300 characters the newline is at index 300 and `consumed` becomes 301.
        std::size_t end = buf.find('\n', head);
        // Without the newline in the buffer the cut takes all of it; the
        // reader drops the rest of the line as it comes.
        c.consumed = end == std::string_view::npos ? buf.size() : end + 1;
        c.need_more = end == std::string_view::npos && !at_eof;
        return c;
    }
    // A short piece without a newline may still grow, so nothing is consumed until more bytes or
    // the end of the log arrive.
    if (!at_eof) {
        c.need_more = true;
        return c;
    }
    // A last line without its newline is a record of its own.
    c.consumed = buf.size();
    // With an empty buffer at the end `consumed` is 0, which Reader::next takes as the end of the
    // log.
    c.text = buf;
    return c;
}

// Returns the number of bytes added, 0 at the end and -1 on an error. The move and the resize
// invalidate views into the buffer, so they must be taken again after a call.
int Reader::fill() {
    if (eof_) return 0;
    std::string& bytes = buf();
    // The bytes not taken yet move to the front; the string only ever grows,
    // so a reader that keeps its room (or a room handed on) is not cleared
    // again for every read.
    std::memmove(bytes.data(), bytes.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (bytes.size() < end_ + 65536) bytes.resize(end_ + 65536);
    ssize_t n;
    do n = ::read(fd_, bytes.data() + end_, 65536);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    end_ += static_cast<std::size_t>(n);
    // Later calls return 0 without reading until seek clears the flag.
    if (n == 0) eof_ = true;
    return static_cast<int>(n);
}

int Reader::next(std::string& rec) {
    for (;;) {
        // Taken anew on each turn, because fill may have moved the bytes or the string's storage.
        std::string_view v(buf().data() + start_, end_ - start_);
        // The last record returned was a corrupted line whose end was not in the buffer yet. Its
        // remaining bytes are dropped up to and including the newline, or to the end of the log,
        // so that they do not come out as a record of their own.
        if (skipping_) {
            std::size_t nl = v.find('\n');
            std::size_t drop = nl == std::string_view::npos ? v.size() : nl + 1;
            start_ += drop;
            pos_ += static_cast<off_t>(drop);
            if (nl != std::string_view::npos || eof_) {
                skipping_ = false;
            } else if (fill() < 0) {
                return -1;
            }
            continue;
        }
        Cut c = cut_record(v, eof_);
        // A corrupted cut is delivered even when its line goes on; waiting for the newline would
        // let the buffer grow with the length of the line.
        if (c.need_more && !c.corrupted) {
            if (fill() < 0) return -1;
            continue;
        }
        if (c.consumed == 0) return 0;
        // The text is copied because it is a view into the read-ahead, which the next fill may
        // overwrite.
        rec.assign(c.text);
        start_ += c.consumed;
        pos_ += static_cast<off_t>(c.consumed);
        skipping_ = c.corrupted && c.need_more;
        // A corrupted line counts as one record, so the numbers stay in step with the lines of the
        // log.
        ++lineno_;
        return 1;
    }
}

// The read-ahead belongs to the old position and is dropped. `lineno` must be the number of the
// record that ends at `pos`; it is taken over unchecked, and the next record gets lineno + 1. When
// lseek fails the reader's state is unchanged.
int Reader::seek(off_t pos, long lineno) {
    if (::lseek(fd_, pos, SEEK_SET) < 0) return -1;
    start_ = end_ = 0;
    eof_ = skipping_ = false;
    pos_ = pos;
    lineno_ = lineno;
    return 0;
}

void split_record(std::string_view rec, long lineno, const Settings& s, Buffers& b,
                  std::array<int, kFields>* lengths) {
    // The buffers are reused from record to record. Without the blanks a short value would keep
    // the tail of the one before, and group_changes would compare those remains as well.
    for (auto& x : b) x.assign(kBufWidth, ' ');
    std::array<int, kFields> len{};

    std::string digits = std::to_string(lineno);
    len[kLine] = static_cast<int>(digits.size());
    int lw = s.width[kLine];
    if (lw > 0) {
        // Too long a number keeps its last digits: record 12345 in a column of 4 shows as 2345.
        if (static_cast<int>(digits.size()) > lw) digits.erase(0, digits.size() - lw);
        put_value(b[kLine], lw - digits.size(), digits);
    }

    auto take = [&](int f, std::string_view v) {
        v = v.substr(0, kFieldDefs[f].possible_width);
        len[f] = static_cast<int>(trimmed_view(v).size());
        std::size_t at = 0;
        // The padding depends on the chosen width: "5000" in a Bytes column of 7 starts at index
        // 3. A value as wide as the column or wider starts at 0 and keeps its digits in the
        // buffer, for the totals and for the width test in format_line_into.
        if (right_aligned(f) && static_cast<int>(v.size()) < s.width[f]) at = s.width[f] - v.size();
        put_value(b[f], at, v);
    };
    int part = 0;
    // The test on `part` lets an empty record through once; it fills nothing but Line.
    while (!rec.empty() || part == 0) {
        std::size_t comma = rec.find(',');
        std::string_view v = rec.substr(0, comma);
        rec = comma == std::string_view::npos ? std::string_view{} : rec.substr(comma + 1);
        if (part == 0) {
            // Offsets and lengths within the text layout of ctime. A first part that ends before
            // an offset leaves that field blank.
            static constexpr struct { int field, at, n; } pieces[] = {
                {kDay, 0, 3}, {kDate, 4, 6}, {kTime, 11, 8}, {kYear, 20, 4}};
            for (auto p : pieces)
                if (static_cast<std::size_t>(p.at) < v.size()) take(p.field, v.substr(p.at, p.n));
        } else if (part == 1) {
            // The three characters in front of the number are skipped, so "RID0042" gives "0042".
            if (v.size() > 3) take(kRid, v.substr(3));
        } else if (part == 2) {
            std::size_t bang = v.find('!');
            if (bang != std::string_view::npos) {
                take(kHost, v.substr(0, bang));
                take(kUser, v.substr(bang + 1));
            } else {
                take(kUser, v);
            }
        } else if (part <= 10) {
            // Parts 3 to 10 follow the order of FieldNo from kDest to kGroup, so the enumerators
            // must stay in the order of the log's parts.
            take(kDest + part - 3, v);
        }
        ++part;
        if (comma == std::string_view::npos || part > 10) break;
    }
    if (lengths) *lengths = len;
}

// A count wider than its column is shown as '*' across it, as totals are:
// its first digits alone would read as another number.
std::string format_line(const Settings& s, const Buffers& b) {
    std::string out;
    format_line_into(out, s, b);
    return out;
}

void format_line_into(std::string& out, const Settings& s, const Buffers& b) {
    // clear normally keeps the string's storage, so print_report can use one string for all
    // records without a new allocation each time.
    out.clear();
    for (int f : s.order) {
        int w = s.width[f];
        if (w <= 0) continue;
        // Line is left out because split_record has already cut it to its last digits. A Bytes
        // value of 12345678 in a column of 7 becomes seven stars.
        if (f != kLine && right_aligned(f) && static_cast<int>(trimmed_view(b[f]).size()) > w)
            out.append(w, '*');
        else
            out.append(b[f], 0, w);
        out += ' ';
    }
}

std::string format_hdr(const Settings& s) {
    std::string out;
    for (int f : s.order) {
        int w = s.width[f];
        if (w <= 0) continue;
        std::string name = kFieldDefs[f].stored;
        // Without its padding the title ends above the last digit of the numbers: "Bytes" in a
        // column of 7 gets two blanks in front.
        if (right_aligned(f)) name = trimmed(name);
        if (static_cast<int>(name.size()) > w) name.resize(w);
        int pad = w - static_cast<int>(name.size());
        if (right_aligned(f))
            out += std::string(pad, ' ') + name;
        else
            out += name + std::string(pad, ' ');
        out += ' ';
    }
    return out;
}

std::string format_dashes(const Settings& s) {
    std::string out;
    for (int f : s.order)
        if (s.width[f] > 0) out += std::string(s.width[f], '-') + ' ';
    return out;
}

// The kilobyte and megabyte carry at 1024, and the fraction in hundredths of
// the unit (not the count of the smaller unit cut to one digit).
std::string size_form(std::int64_t bytes) {
    char buf[48];
    bool neg = bytes < 0;
    // Negating in unsigned arithmetic also gives the right magnitude for the lowest 64-bit value,
    // which has no positive counterpart.
    std::uint64_t b = neg ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const char* sign = neg ? "-" : "";
    // The decimals are cut, not rounded: 1048575 bytes give 1023 and 1023 * 100 / 1024 = 99, so
    // "1023.99k".
    if (b >= 1048576)
        std::snprintf(buf, sizeof buf, "%s%llu.%02llum", sign, static_cast<unsigned long long>(b / 1048576),
                      static_cast<unsigned long long>(b % 1048576 * 100 / 1048576));
    else if (b >= 1024)
        std::snprintf(buf, sizeof buf, "%s%llu.%02lluk", sign, static_cast<unsigned long long>(b / 1024),
                      static_cast<unsigned long long>(b % 1024 * 100 / 1024));
    else
        std::snprintf(buf, sizeof buf, "%s%llu", sign, static_cast<unsigned long long>(b));
    return buf;
}

// ---- Totals.
void Totals::add(const Buffers& b) {
    // The Line total counts records instead of adding up their numbers, so the loop below starts
    // behind kLine.
    group_[kLine] += 1;
    for (int f = 1; f < kFields; ++f)
        if (s_->totals[f] && kFieldDefs[f].totals_allowed) group_[f] += value_of(b[f]);
}

bool Totals::group_changes(const Buffers& b) {
    if (s_->page_break < 0) return false;
    const std::string& v = b[s_->page_break];
    // The whole buffer is compared, not the printed width: two hosts that differ after the eighth
    // character are two groups even in a column of 8. For the first record no value is held yet,
    // so it starts a group.
    if (pb_value_ && *pb_value_ == v) return false;
    pb_value_ = v;
    return true;
}

std::vector<std::string> Totals::header_lines(const std::string& report_base) const {
    // Shows the value last taken over by group_changes, which therefore has to run before the
    // header of a new group is made.
    std::string first;
    if (s_->page_break < 0)
        first = "out file:" + report_base;
    else
        first = std::string(kFieldDefs[s_->page_break].stored) + " - " +
                (pb_value_ ? *pb_value_ : std::string(kBufWidth, ' ')) + "  out file: " + report_base;
    return {first, format_hdr(*s_), format_dashes(*s_)};
}

bool Totals::any_totals() const {
    for (int f : s_->order)
        if (s_->width[f] > 0 && s_->totals[f] && kFieldDefs[f].totals_allowed) return true;
    return false;
}

std::vector<std::string> Totals::close_group(const MessageFn& msg) {
    std::vector<std::string> lines;
    if (any_totals()) {
        std::string t;
        for (int f : s_->order) {
            int w = s_->width[f];
            if (w <= 0) continue;
            if (s_->totals[f] && kFieldDefs[f].totals_allowed) {
                std::string v = f == kBytes ? size_form(group_[f]) : std::to_string(group_[f]);
                // Cut digits would read as a smaller number, so stars fill the column and `msg`
                // names the width needed. The sum itself is kept and goes into the grand total in
                // full.
                if (static_cast<int>(v.size()) > w) {
                    if (msg)
                        msg({std::to_string(v.size()) + " columns required for totals for " +
                                 trimmed(kFieldDefs[f].stored),
                             {}, 0});
                    v.assign(w, '*');
                }
                t += std::string(w - v.size(), ' ') + v;
            } else {
                t += std::string(w, ' ');
            }
            t += ' ';
        }
        // The label goes into the first run of at least 12 blanks.
        for (std::size_t i = 0; i < t.size();) {
            if (t[i] != ' ') {
                ++i;
                continue;
            }
            std::size_t j = t.find_first_not_of(' ', i);
            if (j == std::string::npos) j = t.size();
            std::size_t n = j - i;
            if (n >= 12) {
                // The label with its arrows is no longer than the run it replaces, character for
                // character, so the totals keep their columns. A run of 20 gives half = 4: a
                // blank, "<<<", the 12 characters of the label and ">>>" make 19.
                std::size_t half = (n - 12) / 2;
                std::string label = half >= 1 ? " " + std::string(half - 1, '<') + " sub-totals " +
                                                    std::string(half - 1, '>')
                                              : " sub-totals ";
                t.replace(i, label.size(), label);
                break;
            }
            i = j;
        }
        lines.push_back(format_dashes(*s_));
        lines.push_back(t);
    }
    // This runs even when no totals line was made, so the grand totals also take in groups closed
    // without one.
    for (int f = 0; f < kFields; ++f) {
        grand_[f] += group_[f];
        group_[f] = 0;
    }
    return lines;
}

std::vector<std::string> Totals::grand_lines() const {
    std::vector<std::string> lines{"", "Grand Totals", "----- ------"};
    for (int f : s_->order) {
        if (f == kLine || s_->width[f] <= 0 || !s_->totals[f] || !kFieldDefs[f].totals_allowed) continue;
        std::string l = std::string(kFieldDefs[f].stored) + " = " +
                        (f == kBytes ? size_form(grand_[f]) : std::to_string(grand_[f]));
        // 3725 seconds are followed by "(62 minutes, 5 seconds)".
        if (f == kSeconds && grand_[f] > 59)
            l += " (" + std::to_string(grand_[f] / 60) + " minutes, " + std::to_string(grand_[f] % 60) +
                 " seconds)";
        lines.push_back(l);
    }
    return lines;
}

// ---- The report.
namespace {

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void put_lines(Sink& out, const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
        out.put(l);
        out.put("\n");
    }
}

// Collects the output and writes it in pieces of about 64 KB. The destructor writes nothing, so
// the owner must call flush at the end. After the first error further text is discarded and err()
// keeps that error.
class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) { buf_.reserve(1 << 16); }
    void put(std::string_view t) override {
        buf_.append(t);
        if (buf_.size() >= (1 << 16)) flush();
    }
    bool flush() {
        std::size_t done = 0;
        while (!failed_ && done < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes no bytes is treated as a full device; otherwise the loop would go
            // on without progress.
            if (n <= 0) {
                failed_ = true;
                err_ = n < 0 ? errno : ENOSPC;
            } else {
                done += static_cast<std::size_t>(n);
            }
        }
        buf_.clear();
        return !failed_;
    }
    int err() const { return err_; }

private:
    int fd_;
    std::string buf_;
    bool failed_ = false;
    int err_ = 0;
};

}  // namespace

int print_report(Reader& reader, const Settings& s, Sink& out, const MessageFn& msg,
                 std::array<int, kFields>* observed) {
    if (reader.seek(0, 0) < 0) {
        if (msg) msg({"Error seeking file.", {}, errno});
        return -1;
    }
    // Totals keeps a pointer to `s`, so the settings must stay in place and unchanged during the
    // pass.
    Totals t(s);
    const std::string base = base_name(s.report);
    long page = 0, on_page = 0;
    bool any = false;
    Buffers b;
    std::array<int, kFields> len{};
    std::string rec, line;
    bool read_failed = false;
    for (;;) {
        int r = reader.next(rec);
        if (r < 0) {
            if (msg) msg({"Error reading file.", {}, errno});
            read_failed = true;
            break;
        }
        if (r == 0) break;
        split_record(rec, reader.lineno(), s, b, observed ? &len : nullptr);
        // The maxima are only raised, so the caller decides what they start from.
        if (observed)
            for (int f = 0; f < kFields; ++f) (*observed)[f] = std::max((*observed)[f], len[f]);
        if (!s.raw) {
            // The order matters: the old group is closed before the new header is written, and the
            // record is added after both. Added earlier, it would count in the group before. The
            // first record also starts a group, but `any` is still false and no totals appear.
            if (t.group_changes(b)) {
                if (any) put_lines(out, t.close_group(msg));
                on_page = 0;
            }
            // Counts the record lines of the group, not the header lines. With a page length of 50
            // a header comes before its records 1, 51, 101 and so on. The length must not be 0;
            // parse_args accepts 10 to 90.
            if (on_page % s.page_length == 0) {
                if (page > 0) out.put("\f");
                ++page;
                out.put("Page " + std::to_string(page) + "\n");
                out.put("\n***********************");
                out.put(" Tovrix Account Log Report ");
                out.put("***********************\n\n");
                put_lines(out, t.header_lines(base));
            }
        }
        format_line_into(line, s, b);
        line += '\n';
        out.put(line);
        if (!s.raw) {
            t.add(b);
            ++on_page;
        }
        any = true;
    }
    if (!s.raw) {
        // No change of value follows the last group, so it is closed here, before grand_lines,
        // which would otherwise lack its sums. After a read error the totals cover the records
        // read so far.
        if (any) put_lines(out, t.close_group(msg));
        put_lines(out, t.grand_lines());
    }
    if (reader.seek(0, 0) < 0) {
        if (msg) msg({"Error seeking file.", {}, errno});
        return -1;
    }
    return read_failed ? -2 : 0;
}

int write_report_file(Reader& reader, const Settings& s, const MessageFn& msg) {
    struct stat st;
    // A report file that does not exist yet makes stat fail and is written aside like a regular
    // one.
    bool direct = ::stat(s.report.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    std::string tmp;
    int fd;
    if (direct) {
        fd = ::open(s.report.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    } else {
        // The temporary file lies in the directory of the report, so the rename stays within one
        // file system.
        tmp = s.report + ".XXXXXX";
        fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        // mkostemp creates the file for its owner alone; the mode is widened so that others can
        // read the report.
        if (fd >= 0 && ::fchmod(fd, 0644) < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = e;
            fd = -1;
        }
    }
    if (fd < 0) {
        if (msg) msg({"Error opening file.", {}, errno});
        return -1;
    }
    FdSink out(fd);
    int r = print_report(reader, s, out, msg);
    // The last piece is still in the sink's buffer and must go out before the descriptor is
    // closed.
    bool written = out.flush();
    int err = out.err();
    // close can report a write error that came late. An error already found by flush is kept in
    // preference to it.
    if (::close(fd) < 0 && written) {
        written = false;
        err = errno;
    }
    // Renaming comes after all bytes are written and closed, so on a failure the earlier report
    // stays as it was.
    if (written && !direct && ::rename(tmp.c_str(), s.report.c_str()) < 0) {
        written = false;
        err = errno;
    }
    if (!written) {
        if (!direct) ::unlink(tmp.c_str());
        if (msg) msg({"Error writing file.", {}, err});
        return -1;
    }
    // A failed write has already returned -1, so the results of print_report move down by one to
    // stay distinct from it.
    return r == -1 ? -2 : r == -2 ? -3 : 0;
}

}  // namespace acctrep
