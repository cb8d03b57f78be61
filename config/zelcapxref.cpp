// The option cross-reference table's lines: parsing, checks, edits and the
// text written back.
#include "zelcapxref.h"

namespace zelcap {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool four_digits(std::string_view t, std::size_t at) {
    if (t.size() < at + 4) return false;
    for (std::size_t i = at; i < at + 4; ++i)
        if (!digit(t[i])) return false;
    return true;
}

int fail(Line& l, int err, std::size_t col, std::size_t len) {
    l.err = err;
    l.hl_col = col;
    l.hl_len = len;
    return err;
}

}  // namespace

std::string_view err_text(int err) {
    switch (err) {
    case kNumber: return "Must be a 4 digit number";
    case kColon: return ": must follow -o parameter";
    case kEquals: return "An = must follow number";
    case kDuplicate: return "Duplicate parameter";
    default: return "";
    }
}

bool is_comment(std::string_view text) { return !text.empty() && text[0] == '#'; }

std::string_view option_name(std::string_view text) {
    if (text.size() < 6 || is_comment(text)) return {};
    std::size_t c2 = text.find(':', 5);
    if (c2 == std::string_view::npos) return {};
    return text.substr(5, c2 - 5);
}

std::vector<Line> parse_table(std::string_view bytes) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        Line l;
        if (end - pos > kLineMax) l.text = kCorrupted;
        else l.text = bytes.substr(pos, end - pos);
        lines.push_back(std::move(l));
        pos = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) check_line(lines, i);
    return lines;
}

int check_line(std::vector<Line>& lines, std::size_t i, bool* repainted) {
    if (i >= lines.size()) return kOk;
    Line& l = lines[i];
    l.err = kOk;
    l.hl_col = l.hl_len = 0;
    std::string& t = l.text;
    if (is_comment(t)) return kOk;
    if (!(t.size() >= 4 && (t.compare(0, 4, "    ") == 0 || four_digits(t, 0)))) return fail(l, kNumber, 0, 4);
    if (t.size() >= 5 && t[4] != ':') {
        t[4] = ':';
        if (repainted) *repainted = true;
    }
    std::size_t c2 = t.size() > 5 ? t.find(':', 5) : std::string::npos;
    if (c2 == std::string::npos || c2 == 5) {
        std::size_t len = t.size() > 5 ? t.size() - 5 : 0;
        return fail(l, kColon, 5, len == 0 ? 1 : len);
    }
    if (!four_digits(t, c2 + 1)) return fail(l, kNumber, c2 + 1, 4);
    if (t.size() <= c2 + 5 || t[c2 + 5] != '=') return fail(l, kEquals, c2 + 5, 1);
    std::string_view name = std::string_view(t).substr(5, c2 - 5);
    for (std::size_t j = 0; j < lines.size(); ++j)
        if (j != i && option_name(lines[j].text) == name) return fail(l, kDuplicate, 0, 0);
    return kOk;
}

std::string table_text(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) {
        out += l.text;
        out += '\n';
    }
    return out;
}

bool type_char(std::string& text, std::size_t col, int key, bool insert) {
    // A line of only its display code gets its colon when typed after it.
    if (col == 5 && text.size() == 4) text.push_back(':');
    if (key < 0x20 || key > 0x7e || col >= kEditWidth || col > text.size()) return false;
    char c = static_cast<char>(key);
    if (col < 4 && c != ' ' && !digit(c)) return false;
    if (col == 4) return false;
    if (insert && col >= 5 && col < text.size()) {
        std::size_t limit = text.size() > kEditWidth ? text.size() : kEditWidth;
        text.insert(col, 1, c);
        if (text.size() > limit) text.resize(limit);
        return true;
    }
    if (col == text.size()) text.push_back(c);
    else text[col] = c;
    return true;
}

bool delete_char(std::string& text, std::size_t col) {
    if (col < 5 || col >= text.size()) return false;
    text.erase(col, 1);
    return true;
}

}  // namespace zelcap
