// The request detail screen as text: labels, values and the printer line.
#include "zelstatdet.h"

#include "zelstattrace.h"

#include "zelconst.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelprtconf.h"
#include "zelstatlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zelstat {

namespace {

// Walks the text line by line and returns the value of the first line that begins with the key and
// a colon. Blanks after the colon are skipped, so "Form:  std" gives "std"; trailing blanks stay.
// A missing key and a key without a value both give an empty string, so callers cannot tell them
// apart.
std::string config_value(const std::string& text, const std::string& key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind(key + ":", 0) == 0) {
            std::size_t v = line.find_first_not_of(' ', key.size() + 1);
            return v == std::string::npos ? std::string() : line.substr(v);
        }
    }
    return {};
}

// Turns epoch seconds, given as decimal text, into local time. detail_cells cuts the result by
// position: in "Thu Jan  1 00:00:00 1970" the date fills the first 11 characters and the time the
// 8 after them. "%e" pads the day with a blank to keep those positions, so a change of format must
// change the cuts too.
std::string ctime_text(const std::string& secs) {
    std::time_t t = static_cast<std::time_t>(std::strtoll(secs.c_str(), nullptr, 10));
    char b[64];
    struct tm tmv {};
    localtime_r(&t, &tmv);
    std::strftime(b, sizeof b, "%a %b %e %H:%M:%S %Y", &tmv);
    return b;
}

}  // namespace

PrinterLine load_printer(const std::string& dest) {
    trace("load_printer");
    PrinterLine p;
    // A name that fails the check is never used to read a configuration; the caller gets found
    // false, as for a failed read.
    if (!zel::valid_printer_name(dest)) return p;
    std::string text;
    if (!zel::read_config_text(zel::home_dir(), dest, text).what.empty()) return p;
    return printer_line_of(dest, text, zel::printer_needs_attention(dest));
}

// found is set whatever the text holds. A missing key only leaves its field empty, and
// detail_cells shows a printer without a device as unknown.
PrinterLine printer_line_of(const std::string& dest, const std::string& text, bool attention) {
    PrinterLine p;
    p.found = true;
    p.name = dest;
    std::string file = config_value(text, "Filename");
    if (auto slash = file.rfind('/'); slash != std::string::npos) file = file.substr(slash + 1);
    p.file = file;
    p.device = config_value(text, "Device");
    std::string en = config_value(text, "Enabled"), ban = config_value(text, "Banner");
    // Values other than the two known ones are kept as read, so an unexpected setting still shows
    // its first character on the screen.
    p.enabled = en == "y" ? stext(StatusText::yes) : en == "n" ? stext(StatusText::no) : en;
    p.banner = ban == "banner" ? stext(StatusText::yes) : ban == "nobanner" ? stext(StatusText::no) : ban;
    p.form = config_value(text, "Form");
    p.pcap = config_value(text, "Pcap");
    p.attention = attention;
    return p;
}

// Works in two passes: it first notes where the code=value words stand, then looks their codes up
// in the table and rebuilds the text. The translated text is appended to result, so the caller
// passes an empty string; when the answer is false, result is untouched.
bool translate_options(const std::string& options, std::string& result) {
    trace("translate_options");
    if (options.find('=') == std::string::npos) return false;
    struct Word {
        std::size_t start, end;
        std::string code, value, translation;
    };
    std::vector<Word> words;
    // No more than 20 words are collected; what follows them is copied unchanged by the last
    // append.
    for (std::size_t eq = options.find('='); eq != std::string::npos && words.size() < 20;
         eq = options.find('=', eq + 1)) {
        // A code is the four characters before the '=', and must open the text or follow a blank.
        // "DUPL=2" counts, while in "XDUPL=2" the code would start at 1, after the 'X', and is
        // skipped.
        if (eq < 4) continue;
        std::size_t start = eq - 4;
        if (start > 0 && options[start - 1] != ' ') continue;
        std::size_t end = options.find(' ', eq + 1);
        if (end == std::string::npos) end = options.size();
        // The stored value is cut to 49 characters, but end still marks the whole word, so a word
        // left untranslated is copied back in full.
        words.push_back({start, end, options.substr(start, 4), options.substr(eq + 1, std::min<std::size_t>(end - eq - 1, 49)), {}});
    }
    if (words.empty()) return false;
    std::string text = zel::const_capxref().value_or("");
    if (text.empty()) return false;
    bool any = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(at, std::min<std::size_t>(nl - at, 512));
        at = nl + 1;
        // An empty line ends the table: entries below it are not read.
        if (line.empty()) break;
        if (line[0] == '#') continue;
        std::size_t c1 = line.find(':');
        std::size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        std::string name = line.substr(c1 + 1, std::min<std::size_t>(c2 - c1 - 1, 48));
        // There is no stop at the first match: repeated words are all translated, and when two
        // table lines share a code the later one wins. With the line "DUPL:Duplex:" the word
        // "DUPL=2" becomes "Duplex=2".
        for (auto& w : words)
            if (line.compare(0, 4, w.code) == 0) {
                w.translation = (name + "=" + w.value).substr(0, 49);
                any = true;
            }
    }
    if (!any) return false;
    std::size_t from = 0;
    // Copies the text between the words as it stands and puts each word, translated or not, in its
    // old place.
    for (const auto& w : words) {
        result += options.substr(from, w.start - from);
        if (w.translation.empty()) {
            result += options.substr(w.start, w.end - w.start);
        } else {
            result += w.translation;
            // A translated word that ends the text gets a blank after it, so the result can be
            // longer than its visible words.
            if (w.end >= options.size()) result += ' ';
        }
        from = w.end;
    }
    result += options.substr(from);
    return true;
}

// Builds the cells without clipping them; paint_detail cuts each at the window's edge. The cells
// are written in the order added, so a later one covers an earlier one where they overlap.
std::vector<Cell> detail_cells(const Row& r, const PrinterLine& p, const DetailContext& ctx) {
    std::vector<Cell> c;
    auto add = [&](int row, int col, const std::string& t) { c.push_back({row, col, t}); };
    if (ctx.auto_update) add(1, 54, stext(StatusText::auto_update_scan, 18));
    std::string host = ctx.local_host, owner = r.owner;
    // A host field of the form "nodeb!ann" carries both host and owner and replaces the local host
    // and the row's owner.
    if (auto bang = r.host.find('!'); bang != std::string::npos) {
        host = r.host.substr(0, bang);
        owner = r.host.substr(bang + 1);
    }
    add(2, 2, stext(StatusText::host_label, 7));
    add(2, 9, host);
    add(2, 25, stext(StatusText::request_id, 11));
    add(2, 37, r.rid);
    if (r.hold.rfind("hold", 0) == 0) add(2, 47, stext(StatusText::held_mark, 6));
    std::string title = r.title;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    add(4, 2, stext(StatusText::title_label, 6));
    // A title longer than 14 characters runs from column 9 into column 24. The label then starts
    // with seven blanks, which the title, added after it, may cover up to column 30.
    add(4, 24, title.size() > 14 ? "       Dest:" : stext(StatusText::destination, 12));
    add(4, 9, title);
    add(4, 37, r.dest);
    // A destination of 13 or 14 characters reaches column 49 or 50: the
    // status label then moves right, a blank after the name, and is cut to
    // end before its value at column 61.
    const int status_col = std::max(50, 37 + static_cast<int>(r.dest.size()) + 1);
    // A 14-character destination puts the label at column 52 with 8 characters. The lower limit of
    // 1 matters for very long names: a negative width would turn into a huge unsigned one.
    add(4, status_col, stext(StatusText::status, static_cast<std::size_t>(std::max(1, 60 - status_col))));
    add(4, 61, r.status);
    add(5, 2, stext(StatusText::owner, 6));
    add(5, 9, owner);
    add(5, 24, stext(StatusText::form_label, 12));
    add(5, 37, r.form);
    add(5, 50, stext(StatusText::priority, 10));
    add(5, 61, r.priority);
    if (!r.time_queued.empty()) {
        std::string ct = ctime_text(r.time_queued);
        add(6, 9, ct.substr(0, 11));
        add(6, 37, ct.substr(11, 8));
    }
    add(6, 2, stext(StatusText::date, 6));
    add(6, 24, stext(StatusText::time_queued, 12));
    add(6, 50, stext(StatusText::type, 10));
    add(6, 61, r.data_type);
    add(8, 2, stext(StatusText::printer_control, 24));
    add(8, 27, r.prt_control);
    add(8, 50, stext(StatusText::ffe, 5));
    add(8, 55, r.ffe);
    add(10, 31, stext(StatusText::copies_requested, 23));
    add(11, 2, stext(StatusText::pages_printed, 14));
    add(11, 31, stext(StatusText::copies_printed, 23));
    // A count of zeros only is treated like an empty one. A size of 1536 then shows as "1.5kb",
    // with asterisks in place of the printed pages.
    if (r.pages_spooled.empty() || r.pages_spooled.find_first_not_of('0') == std::string::npos) {
        // No page count (no page index): the report's size stands in its
        // place, under a label that says it is a size, not pages.
        char b[32];
        std::snprintf(b, sizeof b, "%.1fkb", static_cast<double>(r.size) / 1024.0);
        add(10, 2, stext(StatusText::size_label, 14));
        add(10, 17, b);
        add(11, 17, "*******");
    } else {
        add(10, 2, stext(StatusText::pages_spooled, 14));
        add(10, 17, zero_suppress_right(r.pages_spooled));
        add(11, 17, zero_suppress_right(r.pages_printed.empty() ? "0000000" : r.pages_printed));
    }
    add(10, 49, zero_suppress_right(r.copies_requested));
    add(11, 49, zero_suppress_right(r.copies_printed));
    add(13, 2, stext(StatusText::options, 8));
    std::string options = r.options, translated;
    // Codes are translated only for a printer that was found and has a Pcap other than "none";
    // otherwise the options appear as read. The cut to 60 characters applies only to translated
    // text.
    if (p.found && !p.pcap.empty() && p.pcap != "none" && translate_options(r.options, translated))
        options = translated.substr(0, 60);
    add(13, 11, options);
    if (!r.timed_start.empty() && r.timed_start != "000000000000") {
        add(14, 2, stext(StatusText::timed_start, 79));
        // Sixteen characters keep the date, hour and minute and drop the seconds and year.
        add(14, 24, ctime_text(r.timed_start).substr(0, 16));
    }
    add(15, 25, p.attention ? stext(StatusText::printer_needs_attention, 24) : std::string(24, ' '));
    add(16, 25, stext(StatusText::printer_destination, 28));
    add(17, 2, stext(StatusText::printer_job_device_ena_ban, 79));
    // Without a device the line holds just the name and the unknown text. The request's
    // destination stands in for the name when no printer was loaded.
    if (!p.found || p.device.empty()) {
        add(19, 2, p.found ? p.name : r.dest.substr(0, 14));
        add(19, 24, stext(StatusText::unknown, 10));
    } else {
        add(19, 2, p.name.substr(0, 14));
        // The first three characters of a longer file name are dropped, so "abcq7" shows as "q7";
        // names of up to three characters stay whole.
        add(19, 17, p.file.rfind("none", 0) == 0 ? stext(StatusText::none, 4) : (p.file.size() > 3 ? p.file.substr(3) : p.file));
        add(19, 24, p.device.substr(0, 27));
        add(19, 53, p.enabled.substr(0, 1));
        add(19, 58, p.banner.substr(0, 1));
        add(19, 62, p.form.substr(0, 10));
    }
    return c;
}

}  // namespace zelstat
