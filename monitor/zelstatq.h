// The monitor's request rows (dir_tab): a full scan of the requests (the
// scheduler's table while it runs, the queue files otherwise), the filters,
// the sort, the option text and purge flag, page counts, and the re-read of
// one row from its queue file. No curses here: the screens format these rows.
#pragma once

#include "zelcatalogs.h"
#include "zelreqread.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelstat {

inline constexpr int kMaxRows = 9999;
inline constexpr int kPageRows = 18;

// The monitor catalog's text `text`, at most `width` characters (0: whole).
// Loaded once per text.
std::string stext(StatusText text, std::size_t width = 0);

struct Row {
    std::string rid, priority, title, owner, dest, form;
    char purge = 0;  // NUL when the record has no OP line
    std::string pages_spooled, pages_printed, copies_printed, copies_requested;
    std::string status;  // a status text of the catalog
    std::string hold, time_queued, timed_start = "000000000000";
    bool printed = false;
    std::string data_type, prt_control, options;
    long size = 0;
    std::string ffe;
    char mark = 0;
    std::string host;
    bool operator==(const Row&) const = default;
};

// Which requests are shown; at most one filter applies, in this order.
struct Filter {
    std::string status;       // ST value, or "99" for held requests
    std::string status_name;  // the status text shown for it
    std::string form;
    std::string title;        // a leading '*' matches anywhere
    int header_type = 0;      // 1: one user's requests (ulist)
    std::string ulist;
    bool single_printer = false;
    std::string dlist = "all";
    std::vector<std::string> dest_names;  // destinations the user may see
    bool printer_list = false;            // the monitor shows the printer list
};

struct Settings {
    std::string local_host;
    bool page_counts = true;  // constants/pcount not 'n'
    // Whether the user may see a request (S_STATUS); all shown when unset.
    // A judgement without side effects: a scan asks it only of the records
    // that have DT and US lines and that the filter shows.
    std::function<bool(const std::string& dest, const std::string& owner)> may_see;
    // The rows come from a remote host's status server, which has checked
    // the right itself; no local file says anything about them.
    bool remote = false;
};

// The status word of an ST value (ready to timed); the printed flag.
std::string status_text(std::string_view st);

// Option text and purge flag of an OP value.
void set_options(Row& row, std::string_view value);

// Turns one record text into a row through the filter and the right check.
// False when the request is not shown. Keys count only at the start of a line.
bool fill_row(std::string_view text, const Filter& filter, const Settings& s, Row& row);

// Reads the row's request afresh from its queue file through the filter and
// the right check (the detail screen). False when it is not shown; a file
// that is gone also sets the status text gone.
bool fill_row_from_file(Row& row, const Filter& filter, const Settings& s);

// Re-reads the row's request from its queue file, without filter or right
// check: status text gone when the file is gone, empty when it reads empty.
void reread_row(Row& row, const Settings& s);

// Pages in the page index (size / 8, one less for post- and igp-vgl types).
int pages_spooled(const Row& row);
// Bytes of the report file, 0 when it cannot be read.
long byte_size(const std::string& rid);
// Pages printed from the page-count file indices/Pnnnn.
void new_pages_printed(Row& row);
// Status 162 for a printing request whose printer's lock file begins '1'.
void attention_check(Row& row);
// Sort order: not printed first, then priority, then time queued.
bool sort_before(const Row& a, const Row& b);

enum class ScanSource { table, queue_files };

struct Scan {
    std::vector<Row> rows;
    ScanSource source = ScanSource::queue_files;
    // Kept from one scan to the next, so that a re-read fills memory that
    // is already there: the requests read and the sort keys of the rows.
    zel::RequestReader reader;
    struct SortKey {
        std::uint64_t high = 0, middle = 0, low = 0;
        auto operator<=>(const SortKey&) const = default;
    };
    std::vector<SortKey> keys;
};

// The full scan: 0 with at least one row, -1 with none, -2 when neither the
// table nor the queue directory can be read (errno set). The rows are
// sorted, and the first page has its page counts and sizes. The rows of the
// scan before are filled again in place (their strings keep their room).
int read_dir(const Filter& filter, const Settings& s, Scan& out);

// Page counts and size of one row (done when its page is shown).
void fill_page_counts(Row& row);

}  // namespace zelstat
