// The report model of zelview: queue entry, page index, page layout,
// paging, search and the copy of page ranges. Pure functions over bytes
// where it can; the Report class owns the report file's path and index.
#include "zelvwrep.h"
#include "zelreqrec.h"

#include "zelfiles.h"

#include "zelfd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelview {

namespace {

bool has_word(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Cuts or fills to exactly `width` characters, which keeps the picker's columns in line.
std::string pad(std::string_view s, std::size_t width) {
    std::string out(s.substr(0, width));
    out.resize(width, ' ');
    return out;
}

}  // namespace

// Each line is a key, blanks and a value. Unknown keys are ignored, a repeated key takes its last
// value, and the last line may lack its newline.
QueueEntry parse_queue_entry(std::string_view text) {
    QueueEntry q;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The text moves on before the line is examined, so skipping a line without a blank cannot
        // loop for ever.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        std::string_view key = line.substr(0, blank);
        std::string_view rest = line.substr(blank);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        std::size_t n = 0;
        // The value ends at the first byte outside 26 to 127, a tab or carriage return for
        // instance. The cast keeps bytes above 127 from comparing as negative.
        while (n < rest.size() && static_cast<unsigned char>(rest[n]) >= 26 && static_cast<unsigned char>(rest[n]) <= 127)
            ++n;
        std::string value(rest.substr(0, n));
        // The owner whole: it is compared with the caller (the picker's row cuts it).
        if (key == "US") q.user = value, q.has_user = true;
        else if (key == "DT") q.dest = value.substr(0, 14), q.has_dest = true;
        else if (key == "TT") q.title = value.substr(0, 20);
        else if (key == "FM") q.form = value.substr(0, 14);
        else if (key == "HO") q.host = value.substr(0, 32);
        else if (key == "LP") q.lines = value.substr(0, 3);
        else if (key == "OP") q.options = value;
        else if (key == "FT") q.type = value;
        else if (key == "FL") q.fl = value.substr(0, 7);
        else if (key == "TL") q.tl = value.substr(0, 12);
    }
    return q;
}

// Values from parse_queue_entry hold no newline, so the separator keeps the fields apart: two
// different entries cannot run together into the same key.
std::string request_key(const QueueEntry& q) { return q.tl + '\n' + q.host + '\n' + q.user; }

QueueEntry read_queue_entry(int fd, long& got) {
    std::string text;
    // Until two reads agree: a writer may be changing the file where it lies.
    if (zel::read_settled(fd, text, 65536) != 0) {
        // A count of -1 tells a failed read from an empty entry, which gives 0.
        got = -1;
        return {};
    }
    got = static_cast<long>(text.size());
    return parse_queue_entry(text);
}

// The words are sought as plain substrings. "nopurge" contains "purge", so it has to be ruled out
// by itself, and "keep" wins over "purge".
bool purge_asked(std::string_view options) {
    return has_word(options, "purge") && !has_word(options, "keep") && !has_word(options, "nopurge");
}

int lines_per_page(std::string_view lp) { return zel::page_lines_of(lp); }

// Only the beginning counts, so "postscript" and "post-DSC" both match "post".
bool postscript_type(std::string_view type) { return type.starts_with("igp-vgl") || type.starts_with("post"); }

// The row is 61 characters wide: fields of 7, 14, 8, 14 and 14 with four blanks between them.
std::string picker_row(std::string_view rid, const QueueEntry& q) {
    return pad(rid, 7) + " " + pad(q.title, 14) + " " + pad(q.user, 8) + " " + pad(q.dest, 14) + " " +
           pad(q.form, 14);
}

// An entry is 8 bytes, and the offset is the 32 bit number in its second half, in the machine's
// byte order; the first half is not looked at. Sixteen bytes give two pages.
std::optional<std::vector<std::int64_t>> parse_index(std::string_view bytes) {
    if (bytes.empty() || bytes.size() % 8 != 0) return std::nullopt;
    std::vector<std::int64_t> offsets;
    offsets.reserve(bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::int32_t off;
        // memcpy is used because the bytes need not be aligned for an integer.
        std::memcpy(&off, bytes.data() + i + 4, 4);
        // Offsets may repeat but not fall, since record_span takes the difference of neighbours as
        // a size.
        if (off < 0 || (!offsets.empty() && off < offsets.back())) return std::nullopt;
        offsets.push_back(off);
    }
    return offsets;
}

// Records count from 0. With offsets 0, 100 and 250, record 1 starts at 100 and has 150 bytes; a
// record past the end gives the default span.
Span record_span(const std::vector<std::int64_t>& offsets, std::size_t record) {
    Span s;
    if (record >= offsets.size()) return s;
    s.offset = offsets[record];
    // The last record has no successor to end it, so it is given the largest page size, and the
    // read stops at the end of the file.
    std::int64_t size = record + 1 < offsets.size() ? offsets[record + 1] - offsets[record]
                                                    : static_cast<std::int64_t>(kPageBytesMax);
    s.size = static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, kPageBytesMax));
    return s;
}

// Writes the page's bytes into a grid of blanks, as a printer would place them on paper. Whatever
// falls outside the grid is dropped, but the column still counts on until the next newline or
// carriage return.
PageTable layout_page(std::string_view bytes, int rows, int cols) {
    rows = std::clamp(rows, 1, kMaxLines);
    cols = std::clamp(cols, 1, kMaxColumns);
    PageTable t;
    t.lines.assign(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(cols), ' '));
    int line = 0, col = 0;
    for (char c : bytes) {
        // A form feed takes no column, so the characters on its two sides become neighbours.
        if (c == '\f') continue;
        if (c == '\n') {
            ++line;
            col = 0;
            continue;
        }
        // What follows a carriage return overwrites the line from its start: "abc", a return and
        // "X" leave "Xbc".
        if (c == '\r') {
            col = 0;
            continue;
        }
        if (line < rows && col < cols) {
            t.lines[static_cast<std::size_t>(line)][static_cast<std::size_t>(col)] = c;
            t.longest = std::max(t.longest, col + 1);
        }
        ++col;
    }
    return t;
}

bool counted_type(std::string_view t) {
    return t.substr(0, 6) == "simple" || t.substr(0, 7) == "default" || t.substr(0, 7) == "post-NR" ||
           t.substr(0, 7) == "igp-vgl" || t.substr(0, 8) == "post-DSC";
}

// For a type that is not counted no matcher is made; feed then does nothing and the offsets stay
// empty.
PageOffsets::PageOffsets(std::string_view data_type, int lines_per_page) : lines_(lines_per_page) {
    if (!counted_type(data_type)) return;
    matcher_.emplace();
    matcher_->set_data_type(data_type);
}

// Blocks must come in file order, because the offsets are appended as they are found and have to
// rise for record_span.
void PageOffsets::feed(std::string_view bytes) {
    if (!matcher_) return;
    std::vector<zel::PageIndexEntry> found;
    matcher_->feed({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, lines_, &found);
    for (const auto& e : found) offsets_.push_back(e.offset);
}

// Returns an empty string on success and otherwise the path of the file that failed. O_NOFOLLOW
// refuses a report path whose last part is a symbolic link.
std::string Report::open_counted(const std::string& report_path, std::string_view data_type, int lines_per_page,
                                 int rows, int cols) {
    zel::Fd rfd(::open(report_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!rfd) return report_path;
    return open_counted(std::move(rfd), report_path, data_type, lines_per_page, rows, cols);
}

std::string Report::open_counted(zel::Fd rfd, const std::string& report_path, std::string_view data_type,
                                 int lines_per_page, int rows, int cols) {
    if (!rfd) return report_path;
    PageOffsets counted(data_type, lines_per_page);
    char block[65536];
    for (off_t at = 0;;) {
        // pread takes its own offset, so the descriptor's position is neither used nor moved.
        ssize_t n = ::pread(rfd.get(), block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return report_path;
        if (n == 0) break;
        counted.feed(std::string_view(block, static_cast<std::size_t>(n)));
        at += n;
    }
    // Nothing in the object has changed up to here, so a failed read leaves the former report in
    // place.
    int fd = rfd.release();
    // The descriptor passes from rfd to a shared pointer. Copies of the report, such as the two
    // halves of a split screen, share it, and the last one to go closes it.
    fd_ = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    path_ = report_path;
    offsets_ = counted.offsets();
    rows_ = std::clamp(rows, 1, kMaxLines);
    cols_ = std::clamp(cols, 1, kMaxColumns);
    // Page 0 means that no page is laid out. It remains if go(1) fails, and set_cols then has
    // nothing to redo.
    page_ = 0;
    if (!go(1)) return report_path;
    return {};
}

std::string Report::open(const std::string& report_path, const std::string& index_path, int rows, int cols) {
    zel::Fd rfd(::open(report_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!rfd) return report_path;
    return open(std::move(rfd), report_path, index_path, rows, cols);
}

// The pages come from the index file instead of being counted. The result is the path of whichever
// file failed, so the caller can name it, with errno set for the faults found in the index itself.
std::string Report::open(zel::Fd rfd, const std::string& report_path, const std::string& index_path, int rows,
                         int cols) {
    if (!rfd) return report_path;
    zel::Fd ifd(::open(index_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    // The check is made on the open descriptor, so it concerns the very file that is read below.
    if (!ifd || ::fstat(ifd.get(), &st) != 0) return index_path;
    if (!S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size > (std::int64_t{1} << 30)) {
        errno = st.st_size == 0 ? ENODATA : EINVAL;
        return index_path;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    // The whole index must arrive in one read; a partial one could pass parse_index with its last
    // pages missing.
    if (::pread(ifd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // A short read sets no errno, so EIO stands in when it is zero.
        errno = errno ? errno : EIO;
        return index_path;
    }
    auto offsets = parse_index(bytes);
    if (!offsets) {
        errno = EINVAL;
        return index_path;
    }
    // As in open_counted, the members change only after the index has been accepted.
    fd_ = std::shared_ptr<int>(new int(rfd.release()), [](int* f) {
        ::close(*f);
        delete f;
    });
    path_ = report_path;
    offsets_ = std::move(*offsets);
    rows_ = std::clamp(rows, 1, kMaxLines);
    cols_ = std::clamp(cols, 1, kMaxColumns);
    page_ = 0;
    if (!go(1)) return report_path;
    return {};
}

// The table keeps only the columns it was laid out with, so a new width means reading the page
// again. If that read fails, the old table stays.
void Report::set_cols(int c) {
    cols_ = std::clamp(c, 1, kMaxColumns);
    if (page_ >= 1) {
        auto b = page_bytes(page_);
        if (b) table_ = layout_page(*b, rows_, cols_);
    }
}

std::optional<std::string> Report::page_bytes(int p) const {
    std::string buf;
    if (!read_page(p, buf)) return std::nullopt;
    return buf;
}

bool Report::read_page(int p, std::string& buf) const {
    if (p < 1 || p > page_count()) return false;
    // Pages count from 1 and records from 0.
    Span s = record_span(offsets_, static_cast<std::size_t>(p - 1));
    return read_bytes(s.offset, s.size, buf);
}

// True with fewer bytes than asked means that the file ended, which is normal for the last page;
// only a real read error gives false. Because pread leaves the file position alone, report copies
// that share the descriptor do not disturb each other.
bool Report::read_bytes(std::int64_t offset, std::size_t size, std::string& buf) const {
    if (!fd_) return false;
    buf.resize(size);
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::pread(*fd_, buf.data() + got, buf.size() - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buf.resize(got);
    return true;
}

// Takes bytes that are already read, so a search can show a page without reading it twice. The
// table and page number change together.
void Report::show(int p, std::string_view bytes) {
    table_ = layout_page(bytes, rows_, cols_);
    page_ = p;
}

// On failure the former page and its table stay as they were.
bool Report::go(int p) {
    auto b = page_bytes(p);
    if (!b) return false;
    show(p, *b);
    return true;
}

namespace {

// The caller must make sure that the needle fits at `at`. The casts matter because toupper is
// undefined for negative values.
bool same_at(std::string_view hay, std::size_t at, std::string_view needle, bool exact) {
    if (exact) return hay.compare(at, needle.size(), needle) == 0;
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(hay[at + i])) != std::toupper(static_cast<unsigned char>(needle[i])))
            return false;
    return true;
}

}  // namespace

// The whole match must lie between from_col and to_col, both included. With to_col 9 a text of
// three characters can start at column 7 at the latest.
int find_forward(std::string_view line, std::string_view text, int start, int from_col, int to_col, bool exact) {
    if (text.empty()) return -1;
    int end = std::min<int>(to_col + 1, static_cast<int>(line.size()));
    start = std::max({start, from_col, 0});
    int n = static_cast<int>(text.size());
    if (start + n > end) return -1;
    // The line is cut at the right edge so that find cannot return a match that runs past it.
    std::string_view hay = line.substr(0, static_cast<std::size_t>(end));
    if (exact) {
        std::size_t at = hay.find(text, static_cast<std::size_t>(start));
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    }
    for (int at = start; at + n <= end; ++at)
        if (same_at(hay, static_cast<std::size_t>(at), text, false)) return at;
    return -1;
}

// end_col is the last column a match may cover, not where it starts: with end_col 9 and three
// characters the first try is column 7.
int find_backward(std::string_view line, std::string_view text, int end_col, int from_col, bool exact) {
    if (text.empty()) return -1;
    int n = static_cast<int>(text.size());
    end_col = std::min<int>(end_col, static_cast<int>(line.size()) - 1);
    from_col = std::max(from_col, 0);
    for (int at = end_col - n + 1; at >= from_col; --at)
        if (same_at(line, static_cast<std::size_t>(at), text, exact)) return at;
    return -1;
}

namespace {

// The searches index the page table with these lines, so they are held within its rows. Columns
// past a line's end are cut by the find functions.
SearchRect clamp_rect(const Report& r, SearchRect rect) {
    rect.to_line = std::min(rect.to_line, r.rows() - 1);
    rect.to_col = std::min(rect.to_col, kMaxColumns - 1);
    rect.from_line = std::max(rect.from_line, 0);
    rect.from_col = std::max(rect.from_col, 0);
    return rect;
}

// A null pointer means that the search cannot be stopped; otherwise it runs while the flag is not
// zero. The type allows a signal handler to clear it.
bool stopped(const volatile std::sig_atomic_t* go_on) { return go_on && !*go_on; }

// Whether a form feed at `at` can join two pieces of one line: the layout
// drops it, so the bytes on its two sides become neighbours on the screen.
// One at an end of the page or beside a newline joins nothing.
bool joining_feed(std::string_view bytes, std::size_t at) {
    // The first of two feeds in a row counts as joining even at a line's end. That costs
    // page_may_match a copy but does not change its answer.
    return at > 0 && at + 1 < bytes.size() && bytes[at - 1] != '\n' && bytes[at + 1] != '\n';
}

// The needle must not be empty, since its first byte is read at once. The folding table spares a
// toupper call for each byte of the page, and the test of the first byte passes over most places
// quickly.
bool contains_caseless(std::string_view hay, std::string_view needle) {
    unsigned char fold[256];
    for (int c = 0; c < 256; ++c) fold[c] = static_cast<unsigned char>(std::toupper(c));
    const unsigned char first = fold[static_cast<unsigned char>(needle[0])];
    for (std::size_t at = 0; at + needle.size() <= hay.size(); ++at) {
        if (fold[static_cast<unsigned char>(hay[at])] != first) continue;
        std::size_t i = 1;
        while (i < needle.size() &&
               fold[static_cast<unsigned char>(hay[at + i])] == fold[static_cast<unsigned char>(needle[i])])
            ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

// The pages a search passes over, read many at a time: one read of about
// kAhead bytes in the search's direction serves the pages that follow, as a
// read of each page alone (read_page) would give them.
class PageWindow {
public:
    static constexpr std::int64_t kAhead = std::int64_t{1} << 17;
    PageWindow(const Report& r, int step) : r_(r), step_(step) {}
    // Page p's bytes, valid until the next call; false when p is out of
    // range or the read fails.
    bool get(int p, std::string_view& out) {
        if (p < 1 || p > r_.page_count()) return false;
        Span s = record_span(r_.offsets(), static_cast<std::size_t>(p - 1));
        std::int64_t end = s.offset + static_cast<std::int64_t>(s.size);
        std::int64_t have_end = at_ + static_cast<std::int64_t>(buf_.size());
        // When the last read met the end of the file, a page running past the buffer has no more
        // bytes to offer, so it counts as inside.
        bool inside = valid_ && s.offset >= at_ && (end <= have_end || short_);
        if (!inside) {
            // The range covers the wanted page even if it is larger than kAhead. Going back, a
            // page from 300000 to 305000 is read from 173928, so the pages before it come along.
            std::int64_t from = s.offset, to = end;
            if (step_ > 0) to = std::max(end, s.offset + kAhead);
            else from = std::max<std::int64_t>(0, std::min(s.offset, end - kAhead));
            // The read overwrites the buffer, so after a failure it must not pass for the old
            // range.
            valid_ = false;
            if (!r_.read_bytes(from, static_cast<std::size_t>(to - from), buf_)) return false;
            valid_ = true;
            at_ = from;
            short_ = static_cast<std::int64_t>(buf_.size()) < to - from;  // the file ends inside
        }
        // An offset beyond the end of the file gives an empty page; without the min, substr would
        // throw.
        std::size_t off = std::min(static_cast<std::size_t>(s.offset - at_), buf_.size());
        out = std::string_view(buf_).substr(off, s.size);
        return true;
    }

private:
    const Report& r_;
    int step_;
    std::string buf_;
    std::int64_t at_ = 0;  // file offset of buf_[0]
    bool valid_ = false;
    bool short_ = false;
};

// Moves the report `step` pages on (1 or -1) until a page that may hold the
// text, which is then laid out; every page read on the way is told to
// `on_page`. False (the report left where it was) at the end of the report,
// on a failed read or when the stop flag is cleared.
bool next_candidate(Report& r, int step, std::string_view text, bool exact, const volatile std::sig_atomic_t* go_on,
                    const PageSeen& on_page, PageWindow& pages) {
    std::string_view bytes;
    // The page number is kept here and not in the report, which moves only when a candidate is
    // found.
    for (int p = r.page() + step;; p += step) {
        if (stopped(go_on) || !pages.get(p, bytes)) return false;
        if (page_may_match(bytes, text, exact)) {
            // The layout copies the characters, so the table stays good when the next get replaces
            // the bytes.
            r.show(p, bytes);
            if (on_page) on_page(p);
            return true;
        }
        if (on_page) on_page(p);
    }
}

}  // namespace

// A quick test on the raw bytes that saves laying out each page. False means that the text cannot
// be on the page; true only means that the page must be searched, as the match may lie outside the
// rectangle or the grid.
bool page_may_match(std::string_view bytes, std::string_view text, bool exact) {
    std::size_t last = text.find_last_not_of(' ');
    if (last == std::string_view::npos) return true;  // blanks alone may lie in any line's fill
    // Trailing blanks may come from the layout's fill and be absent from the bytes: "TOTAL " can
    // match a line that ends right after "TOTAL".
    std::string_view core = text.substr(0, last + 1);
    // Overprinting can put text on the screen that does not stand in the bytes in that order, so
    // such a page is laid out and searched.
    if (bytes.find('\r') != std::string_view::npos) return true;
    std::string joined;
    // One joining feed is enough to drop them all, so that "TO", a feed and "TAL" is found as
    // "TOTAL". The loop must end there, because `bytes` now refers to the copy.
    for (std::size_t f = bytes.find('\f'); f != std::string_view::npos; f = bytes.find('\f', f + 1)) {
        if (!joining_feed(bytes, f)) continue;
        joined.reserve(bytes.size());
        for (char c : bytes)
            if (c != '\f') joined += c;
        bytes = joined;
        break;
    }
    return exact ? bytes.find(core) != std::string_view::npos : contains_caseless(bytes, core);
}

// On a match the report stays on the page found. The given column holds for the first line only;
// later lines start at the rectangle's left edge.
std::optional<Match> search_forward(Report& r, std::string_view text, int line, int col, const SearchRect& rect_in,
                                    bool exact, const volatile std::sig_atomic_t* go_on, const PageSeen& on_page) {
    const int start_page = r.page();
    SearchRect rect = clamp_rect(r, rect_in);
    line = std::max(line, rect.from_line);
    col = std::max(col, rect.from_col);
    if (on_page) on_page(r.page());
    PageWindow pages(r, 1);
    for (;;) {
        if (stopped(go_on)) break;
        // Below the rectangle the search goes to the next page that may match. The starting page
        // is searched line by line without that test.
        if (line > rect.to_line) {
            if (!next_candidate(r, 1, text, exact, go_on, on_page, pages)) break;
            line = rect.from_line;
            col = rect.from_col;
            continue;
        }
        const std::string& l = r.table().lines[static_cast<std::size_t>(line)];
        int at = find_forward(l, text, col, rect.from_col, rect.to_col, exact);
        if (at >= 0) return Match{r.page(), line, at};
        ++line;
        col = rect.from_col;
    }
    // Candidates without a match have moved the report, so a failed search goes back to the page
    // it started from.
    if (r.page() != start_page) r.go(start_page);
    return std::nullopt;
}

std::optional<Match> search_backward(Report& r, std::string_view text, int line, int col, const SearchRect& rect_in,
                                     bool exact, const volatile std::sig_atomic_t* go_on, const PageSeen& on_page) {
    const int start_page = r.page();
    SearchRect rect = clamp_rect(r, rect_in);
    if (col < rect.from_col) {
        --line;
        col = rect.to_col;
    }
    line = std::min(line, rect.to_line);
    col = std::min(col, rect.to_col);
    if (on_page) on_page(r.page());
    PageWindow pages(r, -1);
    for (;;) {
        if (stopped(go_on)) break;
        if (line < rect.from_line) {
            if (!next_candidate(r, -1, text, exact, go_on, on_page, pages)) break;
            line = rect.to_line;
            col = rect.to_col;
            continue;
        }
        const std::string& l = r.table().lines[static_cast<std::size_t>(line)];
        // `col` is the last column a match may cover, so after the first line it is set to the
        // rectangle's right edge.
        int at = find_backward(l, text, col, rect.from_col, exact);
        if (at >= 0) return Match{r.page(), line, at};
        --line;
        col = rect.to_col;
    }
    if (r.page() != start_page) r.go(start_page);
    return std::nullopt;
}

// Copies records first to last, both included and counted from 0; a last beyond the index is cut.
// It returns 1 for a failed seek, 2 for a read and 3 for a write, and what was written before a
// failure remains in the output.
int copy_records(int report_fd, const std::vector<std::int64_t>& offsets, std::size_t first, std::size_t last,
                 int out_fd) {
    std::string buf;
    for (std::size_t rec = first; rec <= last && rec < offsets.size(); ++rec) {
        Span s = record_span(offsets, rec);
        // Unlike the page reads, this moves the position of the descriptor.
        if (::lseek(report_fd, s.offset, SEEK_SET) < 0) return 1;
        buf.assign(s.size, '\0');
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::read(report_fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return 2;
            // The file may end inside the last record, whose size is only an upper bound; what was
            // read is still written.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        std::size_t put = 0;
        while (put < got) {
            ssize_t n = ::write(out_fd, buf.data() + put, got - put);
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as a failure, or the loop might never end.
            if (n <= 0) return 3;
            put += static_cast<std::size_t>(n);
        }
    }
    return 0;
}

// Gives year, month and day as one string. A blank year gives an empty string whatever the other
// fields hold, while a blank month or day takes its default as it stands.
std::string criteria_date(std::string_view y, std::string_view m, std::string_view d, std::string_view dm,
                          std::string_view dd) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return std::string(v);
    };
    std::string year = trim(y);
    if (year.empty()) return {};
    auto two = [&](std::string_view v, std::string_view dflt) {
        std::string t = trim(v);
        if (t.empty()) return std::string(dflt);
        t = t.substr(0, 2);
        return t.size() == 1 ? "0" + t : t;
    };
    year = year.substr(0, 4);
    // Zeros on the left give fixed widths, so that such strings compare in order of time: year 97
    // becomes 0097 and month 3 becomes 03.
    year.insert(0, 4 - year.size(), '0');
    return year + two(m, dm) + two(d, dd);
}

// The record has fixed places: 256 bytes of directory ended by a zero byte, 14 of name and 7 of
// request id, the last two filled with blanks.
std::optional<History> parse_history(std::string_view rec) {
    if (rec.size() != kHistorySize) return std::nullopt;
    History h;
    std::string_view dir = rec.substr(0, 256);
    h.dir = std::string(dir.substr(0, dir.find('\0')));
    auto trimmed = [](std::string_view v) {
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
        return std::string(v);
    };
    h.name = trimmed(rec.substr(256, 14));
    h.rid = trimmed(rec.substr(270, 7));
    // The name must be one plain file name. A slash or a leading dot is refused, so that it cannot
    // lead out of the directory it is kept with.
    bool plain = !h.name.empty() && h.name[0] != '.' &&
                 std::all_of(h.name.begin(), h.name.end(), [](char c) { return c > ' ' && c != '/' && c < 127; });
    if (h.dir.empty() || !plain) return std::nullopt;
    return h;
}

std::string history_record(const History& h) {
    std::string rec(kHistorySize, '\0');
    // At most 255 bytes are taken, which leaves a zero byte for parse_history to end the directory
    // at. Each replacement is as long as what it replaces, so the later fields keep their places.
    rec.replace(0, std::min<std::size_t>(h.dir.size(), 255), h.dir.substr(0, 255));
    std::string name = h.name.substr(0, 14), rid = h.rid.substr(0, 7);
    name.resize(14, ' ');
    rid.resize(7, ' ');
    rec.replace(256, 14, name);
    rec.replace(270, 7, rid);
    return rec;
}

// Turns pairs of hex digits into bytes, "1B" into 1 * 16 + 11 = 27. The result is 50 bytes long
// whatever the input, filled up with zeros, and digits after the first hundred are ignored.
std::string decode_switch(std::string_view hex) {
    std::string out(50, '\0');
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i + 1 < hex.size() + 1 && i / 2 < 50; i += 2) {
        if (i >= hex.size()) break;
        int hi = digit(hex[i]);
        int lo = i + 1 < hex.size() ? digit(hex[i + 1]) : -1;
        // A bad digit or an odd last one ends the decoding and zeroes the first ten bytes, so the
        // result then starts with a zero byte.
        if (hi < 0 || lo < 0) {
            std::fill(out.begin(), out.begin() + 10, '\0');
            break;
        }
        out[i / 2] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace zelview
