// The report engine of zelacctrep: the sixteen report fields, the settings
// and their command-line arguments, the reader of the accounting log
// messages/acctlog, the split of a record into field buffers, and the column
// report with page headers, sub-totals and grand totals. No curses: the
// command mode and the screens (zelacctscr) both drive this engine.
//
// A record is one line of the log: "<ctime> ,RIDnnnn,[host!]user,dest,
// title,form,pages,bytes,seconds,exit,group" as acct_record writes it. Each
// comma-separated part fills one or more field buffers of 32 characters,
// cut at the field's possible width.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace acctrep {

inline constexpr int kFields = 16;
enum FieldNo {
    kLine, kDay, kDate, kTime, kYear, kRid, kHost, kUser,
    kDest, kTitle, kForm, kPages, kBytes, kSeconds, kExit, kGroup
};

struct FieldDef {
    const char* stored;   // 7 characters, blank-padded
    const char* arg;      // the stored name lower-cased up to its first blank
    int default_width;
    int possible_width;   // the longest value kept of a record's part
    bool totals_allowed;
};
extern const FieldDef kFieldDefs[kFields];

inline constexpr int kBufWidth = 32;     // field buffers, and the widest column
inline constexpr int kLineLimit = 255;   // a report line, separating blanks included
inline constexpr int kRecordMax = 256;   // a record's text before its newline
inline constexpr int kPageWidthMin = 32, kPageWidthMax = 255, kPageWidthDefault = 78;
inline constexpr int kPageLengthMin = 10, kPageLengthMax = 90, kPageLengthDefault = 50;
inline constexpr const char* kCorrupted = "    :Line corrupted";

struct Settings {
    std::array<int, kFields> order{};        // column order: chosen columns first
    std::array<bool, kFields> chosen{};      // named as a column (width 0 allowed)
    std::array<int, kFields> width{};        // use width, 0 = not printed
    std::array<int, kFields> default_width{};
    std::array<bool, kFields> totals{};
    int page_break = -1;                     // field number or -1
    int page_width = kPageWidthDefault;
    int page_length = kPageLengthDefault;
    bool raw = false;
    std::string source;                      // the accounting log
    std::string report;                      // the report file
    bool source_given = false;
    bool report_given = false;

    explicit Settings(const std::string& home = "/usr/tovrix");
    int chosen_count() const;
    // Sum of the printed widths, each with its separating blank.
    int line_width() const;
    bool any_printed() const;
    // Makes `f` the last chosen column with width `w`.
    void choose(int f, int w);
    // Removes `f` from the columns (width 0, moved to the end of the list).
    void drop(int f);
};

// ---- Arguments.
struct ParsedArgs {
    Settings settings;
    bool interactive = false;  // -c given, or no argument at all
    bool view_first = false;   // -c with further arguments
    bool info_pages = false;   // no argument, or an invalid one after -c
    bool invalid = false;      // parsing stopped at `bad`
    bool invalid_after_c = false;
    std::string bad;
};
// Parses argv[1..]; `home` places the default source and report files.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::string& home);

// The command line that reproduces `s` in command mode (F6 of the screens):
// "zelacctrep" and, for each chosen column, "name=width", "pb", "+"; then
// the page size, raw mode and the files when they are not the defaults.
std::string command_line(const Settings& s, const std::string& home);

// ---- Records.
// One cut of the log's bytes: `consumed` bytes make one record; `corrupted`
// when no newline came within kRecordMax + 1 bytes (the record is then
// kCorrupted and `consumed` reaches past the newline that ends the long
// line, or to the end). need_more: the buffer ends before the record does.
struct Cut {
    std::size_t consumed = 0;
    std::string_view text;
    bool corrupted = false;
    bool need_more = false;
};
Cut cut_record(std::string_view buf, bool at_eof);

// The log read record by record from a descriptor, with its file position
// and record number (the Line value) kept, so a screen can go back.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    // A reader whose read-ahead lives in `room`, which the caller keeps: one
    // that reads many logs in turn gives each reader the same room and so
    // allocates it once. `room` must outlive the reader and its copies.
    Reader(int fd, std::string& room) : fd_(fd), room_(&room) {}
    // 1 and the record in `rec`, 0 at the end, -1 on a read error (errno).
    int next(std::string& rec);
    // The position of the next record and the number of the last one read.
    off_t pos() const { return pos_; }
    long lineno() const { return lineno_; }
    // -1 when the file cannot be positioned (errno).
    int seek(off_t pos, long lineno);
    int fd() const { return fd_; }

private:
    int fill();
    std::string& buf() { return room_ ? *room_ : own_; }
    int fd_;
    off_t pos_ = 0;       // file offset of buf()[start_]
    long lineno_ = 0;
    std::size_t end_ = 0;  // buf()[start_, end_) are read and not taken yet
    std::string own_;
    std::string* room_ = nullptr;  // the caller's room, used in place of own_
    std::size_t start_ = 0;
    bool eof_ = false;
    bool skipping_ = false;
};

using Buffers = std::array<std::string, kFields>;
// Splits record `rec` numbered `lineno` into the field buffers (32
// characters each); `lengths`, when given, takes each value's length before
// alignment (for Line the digits of the number).
void split_record(std::string_view rec, long lineno, const Settings& s, Buffers& b,
                  std::array<int, kFields>* lengths = nullptr);

// The selected columns of the buffers, each with its blank.
std::string format_line(const Settings& s, const Buffers& b);
void format_line_into(std::string& out, const Settings& s, const Buffers& b);
std::string format_hdr(const Settings& s);
std::string format_dashes(const Settings& s);

// "%d" of bytes, or with kilobytes or megabytes two decimals of the next
// unit ("4.88k" for 5000 bytes, "2.50m" for 2.5 megabytes).
std::string size_form(std::int64_t bytes);

// ---- The report.
struct Message {
    std::string text;
    std::string second;   // shown under the text when not empty
    int err = 0;          // a system error: its text under the text
};
using MessageFn = std::function<void(const Message&)>;

// Totals, page-break value and page count of one pass over the log.
class Totals {
public:
    explicit Totals(const Settings& s) : s_(&s) {}
    void add(const Buffers& b);
    // Whether the record starts a new group (taking its value over).
    bool group_changes(const Buffers& b);
    bool has_group() const { return pb_value_.has_value(); }
    const std::string& group_value() const { return *pb_value_; }
    // The three lines of a page header (page-break line, titles, dashes).
    std::vector<std::string> header_lines(const std::string& report_base) const;
    bool any_totals() const;
    // Dashes and totals line of the group, or nothing; the group's totals
    // then move to the grand totals.
    std::vector<std::string> close_group(const MessageFn& msg);
    std::vector<std::string> grand_lines() const;
    std::int64_t group(int f) const { return group_[f]; }
    std::int64_t grand(int f) const { return grand_[f]; }

private:
    const Settings* s_;
    std::array<std::int64_t, kFields> group_{};
    std::array<std::int64_t, kFields> grand_{};
    std::optional<std::string> pb_value_;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void put(std::string_view text) = 0;
};
// Writes the report of the whole log to `out` (page headers, sub-totals and
// grand totals, or the record lines alone in raw mode). `reader` is put back
// at the top of the log after. Returns 0; -1 when the log could not be
// positioned; -2 when a read error ended the report early (the report is
// then short, and says so only through `msg`).
int print_report(Reader& reader, const Settings& s, Sink& out, const MessageFn& msg,
                 std::array<int, kFields>* observed = nullptr);

// Writes the report into the report file of `s`: a regular file (or a new
// one) is written aside and renamed into place whole; another kind of file
// (a device, a pipe) is written directly. Messages go through `msg`.
// Returns 0, -1 when the file could not be written, -2 when the log could
// not be positioned, -3 when a read error cut the report short (the short
// report is in place).
int write_report_file(Reader& reader, const Settings& s, const MessageFn& msg);

}  // namespace acctrep
