// The print-jobs program's own logic without I/O: job rows from queue entry
// replies, their sort orders and the group filter, the command frames of the
// job and printer commands with the checks of their values, and the rows of
// the printers page from configuration replies. zeltvxcgi.cpp writes pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeltvx {

struct JobRow {
    std::string rid;       // the digits behind "RID" (8)
    std::string priority;  // 2
    std::string title;     // 20
    std::string user;      // whole: behind the first '!' of HO
    std::string dest;      // 14
    std::string form;      // 14
    char purge = 'N';      // 'Y' when one option word is "purge"
    std::string pages_total, pages_printed;       // 7 each
    std::string copies_printed, copies_requested; // 3 each
    std::string status;    // 5: the status name of ST 0 to 10
    std::string hold;      // 7
    std::string queued;    // 12: epoch seconds
    std::string data_type; // 9
    std::string control;   // 14
    std::string options;   // 60
    long size = 0;         // KB line: bytes
    std::string flexform;  // 14
};
JobRow parse_job(std::string_view frame);
// The P column: the purge flag, 'A' or 'K' for archived requests.
char purge_column(const JobRow& r);

// Sort and group chosen from the session's names.
enum class SortKey { Time, Rid, User, Form, Status, Title, Dest, Priority };
SortKey sort_key(std::string_view sort_name);
void sort_jobs(std::vector<JobRow>& rows, SortKey key);
enum class Group { All, User, Status, Form, Title, Printer };
Group group_of(std::string_view group_name);
bool shown(const JobRow& r, Group g, std::string_view value);
bool printer_shown(std::string_view printer, Group g, std::string_view value);

// The value of command_value= and pcmd_value=: up to `limit` characters;
// %21 %2F %28 %29 %2A %2C %3A decoded, any other escape ends the value.
std::string command_value(std::string_view raw, std::size_t limit);

// One command for one target: the frame's payload, or the error line of a
// value that failed its check, or unknown (nothing is sent).
struct Command {
    enum class Kind { Send, ValueError, Unknown } kind = Kind::Unknown;
    std::string payload;
    std::string error;
    bool report_view = false;  // View Range: the report follows the reply
};
// target: four digits. default_range: the site's default page range.
Command job_command(std::string_view name, std::string_view value, std::string_view target, long default_range);
Command printer_command(std::string_view name, std::string_view value, std::string_view printer);
// The option texts of the job commands, in the order of the page's list,
// and the names the form sends for them.
const std::vector<std::string_view>& job_command_texts();
const std::vector<std::string_view>& printer_command_texts();

// A row of the printers page from one printer's configuration text.
struct PrinterRow {
    std::string name;
    std::string url;       // "" when none (only linked when http or https)
    std::string rid = "none";
    std::string device;
    char enabled = 'N', accepting = 'R', banner = 'N';
    std::string form, purge, sleep, pcap = "none", comments;
};
PrinterRow printer_row(std::string_view name, std::string_view config);
// The configuration text of one configuration reply frame: empty for
// UNKNOWN or DENIED; nullopt for a malformed frame.
std::optional<std::string> config_of_reply(std::string_view frame);

}  // namespace zeltvx
