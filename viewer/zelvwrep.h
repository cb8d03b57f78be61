// The report model of the viewer zelview, without curses: the queue entry of
// a request, its page index, one page read and laid out as the screen shows
// it (form feeds dropped, carriage returns applied, at most 256 lines of 256
// columns), paging, the text search over the laid-out pages and the copy of
// a page range. The screens (zelview.cpp) draw what this module holds.
#pragma once

#include "zelchkpag.h"
#include "zelfd.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelview {

inline constexpr std::size_t kPageBytesMax = 65792;  // bytes of one page read
inline constexpr int kMaxLines = 256;
inline constexpr int kMaxColumns = 256;
inline constexpr int kDefaultLines = 66;

// ---------------------------------------------------------------------------
// Queue entry: lines of "KEY value". The value is what follows the blanks
// after the key, up to the first character outside codes 26 to 127.
struct QueueEntry {
    std::string user, dest, title, form, host, lines, options, type, fl;
    std::string tl;  // the time of submission: with the host and user, which request this is
    bool has_user = false, has_dest = false;
};
QueueEntry parse_queue_entry(std::string_view text);
// What tells one request from a later one that took its number: its time of
// submission, its host and its user (a queue file is replaced whole at each
// change, so the file's identity does not tell it).
std::string request_key(const QueueEntry& q);
// The entry of the queue file open as `fd`, read whole (a line may come
// after a long title or option list; at most 64 KiB, far past any sound
// file); the number of bytes read in `got`, -1 with errno set when the read
// failed.
QueueEntry read_queue_entry(int fd, long& got);

// Whether options ask the scheduler to purge the request once printed:
// "purge" is there and neither "keep" nor "nopurge" is.
bool purge_asked(std::string_view options);

// Lines per page from an "LP" value: 0, missing, bad or above 256 gives 66.
int lines_per_page(std::string_view lp);

// Whether a data type names page-described output (its first index record
// is then the prologue, shown as page 0).
bool postscript_type(std::string_view type);

// A request-list row of the picker (61 characters): id, title, user,
// destination and form, each blank-padded to its width and followed by a blank.
std::string picker_row(std::string_view rid, const QueueEntry& q);

// ---------------------------------------------------------------------------
// Page index: records of two 32-bit integers (page number, byte offset).
// nullopt for an empty index or one whose size is not a whole number of
// records; offsets that go backwards or are negative make the index unusable.
std::optional<std::vector<std::int64_t>> parse_index(std::string_view bytes);

struct Span {
    std::int64_t offset = 0;
    std::size_t size = 0;  // at most kPageBytesMax; the last record reads to that bound
};
Span record_span(const std::vector<std::int64_t>& offsets, std::size_t record);

// ---------------------------------------------------------------------------
// A page laid out as the viewer shows it.
struct PageTable {
    std::vector<std::string> lines;  // `rows` lines of `cols` characters, blank-filled
    int longest = 0;                 // longest line stored
};
PageTable layout_page(std::string_view bytes, int rows, int cols);

// ---------------------------------------------------------------------------
// The pages of a report without a page index, as the spooler would have
// indexed them: the first page at offset 0, then each page the spooler's
// page matcher begins for the data type and lines per page. Data types
// whose pages the spooler does not count (graphics, plain post and any
// other) are one page. Fed block by block; the offsets do not depend on
// how the report is cut into blocks.
class PageOffsets {
public:
    PageOffsets(std::string_view data_type, int lines_per_page);
    void feed(std::string_view bytes);
    const std::vector<std::int64_t>& offsets() const { return offsets_; }

private:
    std::optional<zel::PageMatcher> matcher_;  // none for a type not counted
    int lines_;
    std::vector<std::int64_t> offsets_{0};
};
// Whether the spooler counts the pages of a data type.
bool counted_type(std::string_view data_type);

// ---------------------------------------------------------------------------
// One report: the report file and its page index, and the page shown.
// Pages count from 1 (page p is index record p - 1); for a page-described
// report the prologue record is page 0 on the screen, which the caller
// shows by subtracting one from `page()`.
class Report {
public:
    // Opens the report and reads its index; "" on success, else the path
    // that failed (errno set).
    std::string open(const std::string& report_path, const std::string& index_path, int rows, int cols);
    // The same for a report already open as `report` (the file the caller
    // judged; `report_path` names it in messages).
    std::string open(zel::Fd report, const std::string& report_path, const std::string& index_path, int rows,
                     int cols);
    // Opens a report that has no page index: its pages are found by reading
    // it once with the spooler's own page rules (page_offsets below), so
    // they are the pages its index would hold. Nothing is written.
    std::string open_counted(const std::string& report_path, std::string_view data_type, int lines_per_page,
                             int rows, int cols);
    std::string open_counted(zel::Fd report, const std::string& report_path, std::string_view data_type,
                             int lines_per_page, int rows, int cols);

    int page_count() const { return static_cast<int>(offsets_.size()); }
    int page() const { return page_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    void set_cols(int c);
    // The report file was renamed.
    void set_path(std::string p) { path_ = std::move(p); }  // the open file stays the same
    const PageTable& table() const { return table_; }
    const std::vector<std::int64_t>& offsets() const { return offsets_; }
    const std::string& path() const { return path_; }
    // The report file, open for the report's life (-1 before open): every
    // read of the report goes through it, never through its path again.
    int fd() const { return fd_ ? *fd_ : -1; }

    // Reads page p (1..page_count) and lays it out; false (nothing changed)
    // when it is out of range or cannot be read.
    bool go(int p);
    bool next() { return go(page_ + 1); }
    bool prev() { return page_ > 1 && go(page_ - 1); }
    // The raw bytes of page p (at most kPageBytesMax); nullopt on a failed read.
    std::optional<std::string> page_bytes(int p) const;
    // The same into `buf`, whose room is kept from one page to the next;
    // false (buf undefined) when p is out of range or the read fails.
    bool read_page(int p, std::string& buf) const;
    // Up to `size` bytes of the report file from `offset` into `buf` (fewer
    // at its end); false on a failed read.
    bool read_bytes(std::int64_t offset, std::size_t size, std::string& buf) const;
    // Lays out `bytes`, read by read_page(p), as the page shown.
    void show(int p, std::string_view bytes);

private:
    std::string path_;
    std::shared_ptr<int> fd_;  // the report file, open for the report's life (shared by copies)
    std::vector<std::int64_t> offsets_;
    int rows_ = kDefaultLines, cols_ = kMaxColumns;
    int page_ = 0;
    PageTable table_;
};

// ---------------------------------------------------------------------------
// Search over the laid-out pages. Lines and columns count from 0; the
// rectangle is inclusive. The stop flag, when given and cleared (by SIGINT),
// ends the search as not found.
struct SearchRect {
    int from_line = 0, to_line = 65, from_col = 0, to_col = 255;
};
struct Match {
    int page = 0, line = 0, col = 0;
};

// The first column at or after `start` where `text` lies whole inside
// [from_col, to_col] of `line`; -1 when none.
int find_forward(std::string_view line, std::string_view text, int start, int from_col, int to_col, bool exact);
// The start of the last match that ends at or before `end_col` and begins at
// or after `from_col`; -1 when none.
int find_backward(std::string_view line, std::string_view text, int end_col, int from_col, bool exact);

// False only when no line of layout_page(bytes, ...) can hold `text`, at any
// size of page: the test the search makes on the bytes of a page before it
// lays the page out. It looks for the text less its trailing blanks (which
// the blanks filling a line may supply) in the bytes with the form feeds
// that join two pieces of a line taken out; a page with a carriage return,
// whose later characters overwrite earlier ones, always may.
bool page_may_match(std::string_view bytes, std::string_view text, bool exact);

// Forward from (page, line, col) over the rest of the report; the report is
// left on the page of the match, or back on the starting page when nothing
// was found. `on_page` is called with each new page searched. Only a page
// that passes page_may_match is laid out; the others are passed over (and
// still reported to `on_page`).
using PageSeen = std::function<void(int page)>;
std::optional<Match> search_forward(Report& r, std::string_view text, int line, int col, const SearchRect& rect,
                                    bool exact, const volatile std::sig_atomic_t* go_on, const PageSeen& on_page);
std::optional<Match> search_backward(Report& r, std::string_view text, int line, int col, const SearchRect& rect,
                                     bool exact, const volatile std::sig_atomic_t* go_on, const PageSeen& on_page);

// ---------------------------------------------------------------------------
// Copies index records first..last (inclusive, 0-based) of a report into an
// open output descriptor, byte for byte. Returns 0, or the step that failed:
// 1 seek, 2 read, 3 write (errno set).
int copy_records(int report_fd, const std::vector<std::int64_t>& offsets, std::size_t first, std::size_t last,
                 int out_fd);

// A date of the archive search criteria from the form's fields: no bound
// (empty) for a blank year; a blank month or day takes its default, and a
// leading blank of either becomes '0'.
std::string criteria_date(std::string_view year, std::string_view month, std::string_view day,
                          std::string_view default_month, std::string_view default_day);

// The history file of the last archived report viewed: one record of 278
// bytes (archive directory padded with NULs, 256; file name padded with
// blanks, 14; request id padded with blanks, 7; a NUL).
inline constexpr std::size_t kHistorySize = 278;
struct History {
    std::string dir, name, rid;
};
// nullopt for a record of another size, an empty directory or a name that
// is not a plain file name.
std::optional<History> parse_history(std::string_view rec);
std::string history_record(const History& h);

// Hexadecimal switch sequences (VIEW80, VIEW132): a 50-byte buffer, padded
// with zero bytes; a character that is not a hex digit stops the decoding
// and zeroes the first 10 bytes.
std::string decode_switch(std::string_view hex);

}  // namespace zelview
