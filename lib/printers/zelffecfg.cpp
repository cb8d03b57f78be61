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

bool blank(char c) { return c == ' '; }

// Takes the next word off the front of `line` and leaves the blank behind it in place for the next
// call. At the end of the line it gives an empty view, so a caller may go on asking without a
// test.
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

// Cuts one line for scan_ffe_list. "lp1 none a4 all -x  y" gives four words, the options "-x  y"
// with their inner blanks kept, and a count of 5. "lp1" alone gives a count of 1 and has_blank
// false, which makes parse_ffe_list skip it.
FfeLine scan_line(std::string_view text, bool ended) {
    FfeLine l;
    l.text = text;
    l.ended = ended;
    l.has_blank = text.find(' ') != std::string_view::npos;
    std::string_view rest = text;
    for (auto& w : l.words) {
        w = next_field(rest);
        if (!w.empty()) ++l.count;
    }
    std::size_t i = 0;
    while (i < rest.size() && blank(rest[i])) ++i;
    l.options = rest.substr(i);
    if (!l.options.empty()) ++l.count;
    return l;
}

}  // namespace

int scan_ffe_list(std::string_view text, FfeScan& out) {
    out = FfeScan{};
    // Remembered before the text is shortened, because the last piece then has no newline for a
    // different reason than a file that simply ends without one.
    bool was_cut = text.size() > kFfeFileMax;
    if (was_cut) text = text.substr(0, kFfeFileMax);
    out.first_line = text.substr(0, text.find('\n'));
    std::size_t sp = text.find(' ');
    if (sp == std::string_view::npos) return -1;
    // "0667 Y" is read as "066". A text that begins with a blank gives an empty field, which
    // counts as no number.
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
    // Padded to three digits, so "6" becomes "006", while "000" and "6x" both become "066".
    std::snprintf(buf, sizeof buf, "%03d", number && n != 0 ? n : 66);
    out.page_length = buf;
    out.purge = flag == 'Y' ? 'Y' : 'N';

    // The rest of the purge flag's line is passed over.
    pos = nl + 1;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            // The piece cut off by the size bound is dropped, while a true last line without a
            // newline is kept with ended false, for the caller to judge.
            if (!was_cut) out.lines.push_back(scan_line(text.substr(pos), false));
            break;
        }
        out.lines.push_back(scan_line(text.substr(pos, end - pos), true));
        pos = end + 1;
    }
    return 0;
}

int parse_ffe_list(std::string_view text, FfeList& out) {
    out = FfeList{};
    FfeScan scan;
    if (scan_ffe_list(text, scan) != 0) return -1;
    out.page_length = scan.page_length;
    out.purge = scan.purge;
    for (const FfeLine& line : scan.lines) {
        // The bound counts the rows kept, so skipped lines do not use it up.
        if (out.rows.size() >= kFfeRowsMax) break;
        // A last line without a newline is ignored; a line without a blank skipped.
        if (!line.ended || !line.has_blank) continue;
        FfeRow row;
        row.printer = cut(line.words[0], kFfeFieldMax);
        row.ffe = cut(line.words[1], kFfeFieldMax);
        // A line such as "lp1 " has its blank but no second word. The form, pages and options
        // below need no such step, as an absent one leaves the default of FfeRow standing.
        if (row.ffe.empty()) row.ffe = "none";
        if (!line.words[2].empty()) row.form = cut(line.words[2], kFfeFieldMax);
        if (!line.words[3].empty()) row.pages = cut(line.words[3], kFfePagesMax);
        if (!line.options.empty()) row.options = cut(line.options, kFfeOptionsMax);
        out.rows.push_back(std::move(row));
    }
    return static_cast<int>(out.rows.size());
}

int load_ffe_list(std::string_view name, FfeList& out) {
    if (!valid_name(name, kFfeFieldMax)) return -1;
    std::string text;
    // One byte more than the bound is asked for, so that scan_ffe_list can tell a list that is too
    // long from one that just fits.
    if (read_file(home_path("ffeconfig/" + std::string(name)), text, kFfeFileMax + 1) != 0) return -1;
    return parse_ffe_list(text, out);
}

std::string ffe_list_text(const FfeList& list) {
    // Digits are taken until the number has three places: "1234" stops at 123, and "0066" gives
    // 66, written as "066". Other characters are passed over.
    int n = 0;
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
        // All rows are tested before the first file is touched, so a refused list changes nothing
        // on disk.
        if (!valid_name(r.printer, kFfeFieldMax) || !valid_name(r.ffe, kFfeFieldMax) || has_control(r.form) ||
            has_control(r.pages) || has_control(r.options)) {
            errno = EINVAL;
            return -1;
        }
    }
    // The .ext files are done before the list, and the return value tells only of the list itself.
    // When two rows name the same ffe, the later row decides what its file holds.
    for (const FfeRow& r : list.rows) {
        if (r.ffe == "none") continue;
        std::string ext = home_path("ffe/" + r.ffe + ".ext");
        // A prefix test: options that merely begin with "none" also remove the file.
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
