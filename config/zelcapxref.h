// The option cross-reference constants/capxref as its editor holds it: the
// table's bytes cut into lines, the check of one line, the edits the keys
// make, and the text written back. No curses; the screens live in capxref.cpp.
//
// A line is "CCCC:name:CCCC=default" (display code of four digits or four
// blanks, option name, capability code, "=", optional default). Lines that
// begin with '#' are comments: kept as they stand and never checked. Lines
// are kept up to kLineMax characters, as long as the readers of the table
// (zellp, the monitor) take them; the screen shows and types kEditWidth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelcap {

inline constexpr std::size_t kLineMax = 511;    // the readers' 512 bytes, the newline included
inline constexpr std::size_t kEditWidth = 50;   // columns shown and typed into
inline constexpr std::size_t kLinesMax = 10000; // lines the editor holds at most
inline constexpr std::string_view kCorrupted = "    :Line corrupted";

// The result of a line's last check.
enum Err { kOk = 0, kNumber = 1, kColon = 2, kEquals = 3, kDuplicate = 4 };

struct Line {
    std::string text;
    int err = kOk;
    std::size_t hl_col = 0;  // first character of the field in error (from 0)
    std::size_t hl_len = 0;  // its length; 0 for none
};

// The text shown beside a line in error ("" for kOk).
std::string_view err_text(int err);

// Whether a line is a comment.
bool is_comment(std::string_view text);

// The option name of a line: from its sixth character up to the next colon;
// empty when there is no second colon (such a line names no option).
std::string_view option_name(std::string_view text);

// The file's bytes cut into lines: each ended by a newline, a last line
// without one kept; a line longer than kLineMax becomes kCorrupted. Every
// line is checked against the others.
std::vector<Line> parse_table(std::string_view bytes);

// Checks line `i` of `lines` (the first failing rule sets err and the field
// shown in error). A sixth character that is not a colon is made one
// (`repainted` is then set). An index past the end (the empty slot) passes.
// Returns the error.
int check_line(std::vector<Line>& lines, std::size_t i, bool* repainted = nullptr);

// The text written back: every line and a newline.
std::string table_text(const std::vector<Line>& lines);

// The edits of the keys, on one line's text; `col` is the cursor's
// character (from 0), always below kEditWidth.
// A key typed at `col`: on the first four characters only digits and blanks
// are taken; the fifth (the colon) takes nothing; in insert mode the
// characters from `col` on move right (the line keeps within
// max(kEditWidth, its length); the character pushed past that is lost).
// Only printable characters are taken. True when the text changed.
bool type_char(std::string& text, std::size_t col, int key, bool insert);
// Deletes the character at `col` when it stands after the colon.
bool delete_char(std::string& text, std::size_t col);

// The line a new entry starts as.
inline constexpr std::string_view kNewLine = "    :";

}  // namespace zelcap
