// The monitor's printer table (prt_tab) as text: a printer's row read from
// its configuration, lock and accessories files; the destinations the user
// may see; the class table and a printer's classes; the printer's own attach
// record; and the printer list lines and the printer detail cells. No
// curses here: zelstatprtv.cpp draws these texts.
#pragma once

#include "zelstatdet.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelstat {

inline constexpr std::size_t kMaxPrinters = 2000;

struct PrinterRow {
    std::string name, device, terminfo, file, form, pendform, mode, enabled, status, banner, sleep;
    std::string filter[3];
    std::string stty[3];
    std::vector<std::string> classes;
    char attention = '0';
    std::string model;
    char filebreak = 0, copybreak = 0, lf_crlf = 0;
    std::string pcap, purgetime, cmd1, comments;
};

// Fills the row from a configuration or accessories text: the recognised
// keys (at the start of a line) by prefix, with their widths and labels.
void fill_printer_row(std::string_view text, PrinterRow& row);

// The Stty value on three lines of at most 62 characters, broken at blanks.
void wrap_stty(const std::string& value, std::string (&lines)[3]);

// Reads the row of `row.name` afresh: false when its configuration does not
// exist (the row is left as it was). The attention flag from the first byte
// of its lock file; the accessories when they can be read.
bool read_printer_row(PrinterRow& row);

// The printers of this host that `may_see` allows, sorted, at most 2000.
std::vector<std::string> load_dest_names(const std::function<bool(const std::string&)>& may_see);

// The classes of the home tree with their members (at most 100 classes of
// 100 members; lines beginning with '.' are no members).
struct ClassTable {
    std::vector<std::pair<std::string, std::vector<std::string>>> classes;
};
ClassTable load_class_table();
std::vector<std::string> classes_of(const ClassTable& t, const std::string& printer);

// The printer's own record of attach/attachfile (empty fields when none).
struct AttachFields {
    std::string printer, term, tran, user;
};
AttachFields load_attach(const std::string& printer);

// One printer list line (80 columns) for a row.
std::string printer_line(const PrinterRow& r);
// The list header lines 0 to 2.
std::vector<std::string> printer_header(const std::string& dlist, const std::string& release, bool sched_up,
                                        bool auto_update, int current_page, int of_pages);
// The printer detail window: 22 x 74 from the screen's first line, so that
// its bottom border (line 21) stays above the message line (screen line 22).
// The three stty lines start on line 13, the up to 20 class names (four to a
// line) on line 16 and end on line 20.
constexpr int kDetailLines = 22;
constexpr int kDetailSttyRow = 13;
constexpr int kDetailClassRow = 16;
constexpr std::size_t kDetailClassesShown = 20;
static_assert(kDetailClassRow + (kDetailClassesShown + 3) / 4 - 1 < kDetailLines - 1,
              "the class lines end above the bottom border");
// The printer detail cells (rows and columns of the 22 x 74 window).
std::vector<Cell> printer_detail_cells(const PrinterRow& r, const AttachFields& a, bool auto_update);

// The description chooser's line of a printer: its name, '|' in column 16
// and its COMMENTS from column 18 (73 characters in all).
std::string description_line(const PrinterRow& r);
// The first line at or after `from` whose text from column 17 holds `text`
// (exactly, case kept), or -1.
int descript_search(const std::vector<std::string>& lines, int from, const std::string& text);

}  // namespace zelstat
