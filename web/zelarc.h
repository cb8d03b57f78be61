// The archive search program's own logic without I/O: the names of archived
// reports that come back from the browser and their checks, the page ranges
// of View Range and Print, the search criteria of the form with their checks
// and the search frame, and the replies of the status server (result
// records, disc list, report header). arcweb.cpp writes the pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelweb.h"

namespace zelarc {

// An archived report: the archive date directory and the archived name.
struct ReportName {
    std::string dir;   // absolute, its last component eight digits
    std::string name;  // letters and digits, at most 14
    // "dir,name": the form the pages and the status server's commands use.
    std::string joined() const { return dir + "," + name; }
};
// A report name as the browser sends it (LNK, RID), form-decoded: the date
// directory, a comma and the name. The directory must be absolute, at most
// 255 characters, of components of letters, digits, '.', '_' and '-' with
// no ".." anywhere and no empty or "." component, the last one a date (eight
// digits); the name letters and digits only. nullopt for anything else.
std::optional<ReportName> report_name(std::string_view raw);

// The command value of View Range and Print, form-decoded (at most 25
// characters): "first-last" and for Print ",printer".
struct Range {
    long first = 0;
    long last = 0;
    std::string printer;  // Print only; empty for the default destination
};
enum class RangeUse { View, Print };
// View: empty is the whole report (0, 0); otherwise first-last with
// first <= last. Print: first-last[,printer] with 1 <= first <= last. Page
// numbers are 1 to 7 digits; the printer passes the name check of the
// print-jobs program. nullopt for anything else (the range error page).
std::optional<Range> parse_range(std::string_view raw, RangeUse use);

// The search criteria of the form, each decoded and checked.
struct Criteria {
    std::string from_year, from_month, from_day, to_year, to_month, to_day;
    std::string title, user, dest, text;
    char case_flag = 'Y';
    std::string disc;
};
struct CriteriaResult {
    bool requested = false;     // any search field was in the request
    std::optional<Criteria> criteria;  // nullopt: a field was refused
    std::string refused;        // the name of the first refused field
};
// Dates: empty or digits of exactly their width (4, 2, 2). Title and text:
// free text of at most 24 characters; user a name of at most 8 (the longest
// user name the archive holds); destination a name of at most 14; the disc
// a name of at most 25. The case flag: 'N' when the value begins with N,
// else 'Y'.
CriteriaResult parse_criteria(const zelweb::Query& q);
// The payload of the search command 'w': the twelve fields each ended by
// ',', then 0x04.
std::string search_payload(const Criteria& c);

// One record of the search reply: twelve fields each ended by ','.
struct Row {
    std::string dir, name, rid, keep, year, month, day, title, user, dest, pages, type;
};
inline constexpr std::size_t kRowsMax = 5000;
// nullopt for a record with fewer than twelve fields (it ends the list).
std::optional<Row> parse_row(std::string_view frame);
// The search reply, taken frame by frame as it arrives, so that no more than
// the table's rows are ever read: a frame beginning 0x04 ends it, one
// beginning 0x15 (the scheduler cannot read its queue) or 0x01 (refused)
// ends it as a failure, a record of fewer than twelve fields ends it, and
// the kRowsMax-th row ends it. The DENIED reply is the host's refusal of
// the search; the failure byte alone says the host's search failed (it has
// no archive it can read).
struct SearchReply {
    std::vector<Row> rows;
    char failure = 0;  // 0x15 or 0x01 when such a frame ended the reply
    bool denied = false;  // the frame that ended it was the DENIED reply
    // The host's words after a failure byte that is not the DENIED reply
    // (why it could not search), control characters blanked, at most
    // kSaidMax bytes; empty when it gave none.
    std::string said;
    static constexpr std::size_t kSaidMax = 400;
    // Takes one frame; false once the reply is complete (read no more).
    bool take(std::string_view frame);
};

// The disc list reply: names each ended by ','; at most 12 of at most 25
// characters; none when the reply begins with 0x15 or 0x01.
inline constexpr std::size_t kDiscsMax = 12;
std::vector<std::string> parse_discs(std::string_view reply);

// The data type of a view's header frame: the text after the first ',' of
// its first 256 bytes.
std::string header_type(std::string_view frame);
enum class Display { Text, PostScript, Graphics, Unknown };
Display display_of(std::string_view type);

}  // namespace zelarc
