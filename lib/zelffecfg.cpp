// Fan-out lists: parsing, loading and saving ffeconfig/<name>, and the
// ffe/<ffe>.ext files written beside them.
#include "zelffecfg.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelshared.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

// Turns the text of a fan-out list into rows and back. Loading hands the file's text to the
// parser, which cuts each field to its limit and fills in defaults for missing ones. Saving checks
// every row before it touches a file, then writes or removes the rows' option files, and replaces
// the list itself last. No state is kept between calls: everything travels in the caller's
// FfeList.
bool blank(char c) { return c == ' '; }

// Returns a view into the caller's text and moves line past it, so repeated calls walk the
// columns; a line that is used up gives an empty field.
std::string_view next_field(std::string_view& line) {
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    std::string_view f = line.substr(i, j - i);
    line.remove_prefix(j);
    return f;
}

std::string cut(std::string_view v, std::size_t n) { return std::string(v.substr(0, n)); }

bool all_blank(std::string_view v) {
    for (char c : v)
        if (!blank(c)) return false;
    return true;
}

}  // namespace

int parse_ffe_list(std::string_view text, FfeList& out) {
    out = FfeList{};
    // A row that this limit cuts in two has lost its newline, so the row loop drops it instead of
    // keeping half a row.
    if (text.size() > kFfeFileMax) text = text.substr(0, kFfeFileMax);
    std::size_t sp = text.find(' ');
    if (sp == std::string_view::npos) return -1;
    std::string_view len = text.substr(0, sp).substr(0, 3);
    std::size_t pos = sp;
    while (pos < text.size() && blank(text[pos])) ++pos;
    if (pos >= text.size()) return -1;
    char flag = text[pos++];
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return -1;
    int n = 0;
    bool number = !len.empty();
    for (char c : len) {
        if (c < '0' || c > '9') number = false;
        else n = n * 10 + (c - '0');
    }
    char buf[12];  // the field holds at most 3 digits; room for any int
    // A length that is zero or holds a non-digit becomes 066; "72" becomes 072, and "0660" was
    // already cut to its first three characters.
    std::snprintf(buf, sizeof buf, "%03d", number && n != 0 ? n : 66);
    out.page_length = buf;
    out.purge = flag == 'Y' ? 'Y' : 'N';

    // The rest of the purge flag's line is passed over.
    pos = nl + 1;
    while (out.rows.size() < kFfeRowsMax) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) break;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find(' ') == std::string_view::npos) continue;
        FfeRow row;
        row.printer = cut(next_field(line), kFfeFieldMax);
        row.ffe = cut(next_field(line), kFfeFieldMax);
        std::string_view form = next_field(line);
        std::string_view pages = next_field(line);
        // The options are the rest of the line, inner blanks included: "p1 f1 std all -a -b" gives
        // "-a -b", while "p1 f1" keeps the default form, pages and options.
        std::size_t i = 0;
        while (i < line.size() && blank(line[i])) ++i;
        std::string_view options = line.substr(i);
        if (row.ffe.empty()) row.ffe = "none";
        if (!form.empty()) row.form = cut(form, kFfeFieldMax);
        if (!pages.empty()) row.pages = cut(pages, kFfePagesMax);
        if (!options.empty() && !all_blank(options)) row.options = cut(options, kFfeOptionsMax);
        out.rows.push_back(std::move(row));
    }
    return static_cast<int>(out.rows.size());
}

// A bad name or a failed read leaves out untouched, but a failed parse has already reset it to an
// empty list.
int load_ffe_list(std::string_view name, FfeList& out) {
    if (!valid_name(name, kFfeFieldMax)) return -1;
    std::string text;
    if (read_file(home_path("ffeconfig/" + std::string(name)), text, kFfeFileMax) != 0) return -1;
    return parse_ffe_list(text, out);
}

std::string ffe_list_text(const FfeList& list) {
    int n = 0;
    // Digits are taken only while n is below 100, so n never passes 999: "1234" is stored as 123.
    for (char c : list.page_length)
        if (c >= '0' && c <= '9' && n < 100) n = n * 10 + (c - '0');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d %c\n", n % 1000, list.purge == 'Y' ? 'Y' : 'N');
    std::string text = buf;
    for (const FfeRow& r : list.rows)
        text += r.printer + " " + r.ffe + " " + r.form + " " + r.pages + " " + r.options + "\n";
    return text;
}

int save_ffe_list(std::string_view name, const FfeList& list) {
    if (!valid_name(name, kFfeFieldMax) || list.rows.empty() || list.rows[0].printer.empty() ||
        list.rows[0].ffe.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Every name that becomes a path, and no line end inside a field.
    for (const FfeRow& r : list.rows) {
        if (!valid_name(r.printer, kFfeFieldMax) || !valid_name(r.ffe, kFfeFieldMax) || has_control(r.form) ||
            has_control(r.pages) || has_control(r.options)) {
            errno = EINVAL;
            return -1;
        }
    }
    // Rows naming the same ffe share one .ext file, so the last of them decides whether it exists
    // and what it holds.
    for (const FfeRow& r : list.rows) {
        if (r.ffe == "none") continue;
        std::string ext = home_path("ffe/" + r.ffe + ".ext");
        if (r.options.starts_with("none")) {
            ::unlink(ext.c_str());
            continue;
        }
        (void)replace_whole(ext, r.options + "\n", 0666);
    }
    // Nobody locks these files: each is replaced whole, so zellp reading a
    // list for its copies sees the old list or the new one.
    return replace_whole(home_path("ffeconfig/" + std::string(name)), ffe_list_text(list), 0666);
}

}  // namespace zel
