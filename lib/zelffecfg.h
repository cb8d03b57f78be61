// Fan-out lists ffeconfig/<name> and the extra options ffe/<ffe>.ext: the
// reader and writer the fan-out editor loads and saves through. How the
// submission command reads a list for its copies is its own (it is stricter
// about what a row must hold); both share the row layout here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr std::size_t kFfeRowsMax = 99;
inline constexpr std::size_t kFfeFieldMax = 14;   // printer, ffe, form
inline constexpr std::size_t kFfePagesMax = 5;
inline constexpr std::size_t kFfeOptionsMax = 30;
inline constexpr std::size_t kFfeFileMax = 8123;  // bytes read of a list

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

// Parses the text of a list: the number of rows, or -1 when it holds no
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
