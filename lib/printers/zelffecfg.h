// Fan-out lists ffeconfig/<name> and the extra options ffe/<ffe>.ext: the one
// reader of a list's bytes (scan_ffe_list), which the fan-out editor's load
// and the submission command's fan-out both read through, and the writer the
// editor saves through. What each makes of a row (the editor's defaults, the
// submission command's stricter checks) is its own.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr std::size_t kFfeRowsMax = 99;
inline constexpr std::size_t kFfeFieldMax = 14;   // printer, ffe, form
inline constexpr std::size_t kFfePagesMax = 5;
inline constexpr std::size_t kFfeOptionsMax = 30;
// Bytes read of a list: the text of the largest list the writer makes (its
// first line and 99 rows of five fields at their widths), so that a full
// list saved is loaded whole (8123, one byte less, lost its last row).
inline constexpr std::size_t kFfeFileMax =
    6 + kFfeRowsMax * (3 * kFfeFieldMax + kFfePagesMax + kFfeOptionsMax + 5);
static_assert(kFfeFileMax == 8124);

struct FfeRow {
    std::string printer;
    std::string ffe = "none";
    std::string form = "<default>";
    std::string pages = "all";
    std::string options = "none";
};

struct FfeList {
    std::string page_length = "066";  // three digits
    char purge = 'N';                 // 'Y' or 'N'
    std::vector<FfeRow> rows;
};

// One line of a list after its first, cut into words at blanks (several
// blanks count as one). The views point into the scanned text.
struct FfeLine {
    std::string_view text;                    // the whole line, without its newline
    std::array<std::string_view, 4> words{};  // printer, ffe, form, pages; empty when absent
    std::string_view options;                 // the rest after the blanks behind the fourth word
    std::size_t count = 0;                    // words present, the options counting as one
    bool has_blank = false;
    bool ended = false;                       // ended by a newline
};

// A list's text as read: the first line's values and the lines after it.
struct FfeScan {
    std::string_view first_line;      // up to its newline
    std::string page_length = "066";  // three digits
    char purge = 'N';                 // 'Y' or 'N'
    std::vector<FfeLine> lines;       // every line after the purge flag's line
};

// Reads a list's bytes (at most kFfeFileMax of them; a line cut by that bound
// is left out). The text up to the first blank gives the page length (its
// first three characters: not a number, or 0, reads as "066"); the first
// non-blank after it is the purge flag ('Y', anything else 'N'); the lines
// start after the newline that follows the flag. 0, or -1 when the text holds
// no blank or no newline after the purge flag. A pure function: no limits of
// rows are applied here.
int scan_ffe_list(std::string_view text, FfeScan& out);

// Parses the text of a list as the editor loads it (through scan_ffe_list): the number of rows, or -1 when it holds no
// blank or no newline after the purge flag. Rows whose line has no blank
// are skipped; a last line without a newline is ignored.
int parse_ffe_list(std::string_view text, FfeList& out);

// Loads ffeconfig/<name> of the home tree: the number of rows, or -1 when
// the name is not a valid file name or the file cannot be read or parsed.
int load_ffe_list(std::string_view name, FfeList& out);

// The text of a list as it is stored.
std::string ffe_list_text(const FfeList& list);

// Saves ffeconfig/<name> (mode 0666, umask applied) and the ffe/<ffe>.ext
// files of its rows (written for options other than "none", removed
// otherwise); each file is replaced whole (zelshared's rule). -1 when
// the first row has no printer or ffe file, a name is not a valid file name,
// or the list cannot be written; errno tells why.
int save_ffe_list(std::string_view name, const FfeList& list);

}  // namespace zel
