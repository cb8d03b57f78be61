// What the administration menus change, without curses: the commands that
// start other programs and the daemons, the class files with the scheduler's
// notice, and the translation tables tran/<table>. Forms and printer-control
// sets are read and written by zelclsfrm; the screens live in zeladmin.
#pragma once

#include "catalogs/zellpdhelp_topics.h"
#include "catalogs/zeltvxhelp_topics.h"
#include "zelspawn.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeladm {

// ---- Programs started from the menus.
// The environment of every program the menus start: the home tree, a fixed
// PATH and what a terminal program needs (TERM, TERMINFO, TVXATTR, HOME,
// LOGNAME, USER, LANG); no identity variable of the caller passes.
zel::Env child_env(const std::string& home);

enum class Daemon { Scheduler = 0, Lpd = 1, Status = 2 };
inline constexpr int kDaemons = 3;

// The program that starts or stops a daemon: bin/zelsched, bin/zellpdser,
// bin/zelbkst; bin/zelshut, bin/zellpdshut, bin/zelbkstshut.
std::vector<std::string> daemon_argv(const std::string& home, Daemon d, bool start);

// Whether the daemon holds its lock file now.
bool daemon_running(Daemon d);

// Runs argv with child_env to its end. With `quiet` its output goes to
// /dev/null (the daemons); otherwise it shares the terminal. The wait
// status, or -1 with errno when it could not be started.
int run_program(const std::vector<std::string>& argv, const std::string& home, bool quiet);

// ---- Classes.
inline constexpr std::size_t kNameMax = 14;
inline constexpr std::size_t kMaxPrinters = 2000;

// A class, form or table name as the screens take it: 1 to 14 printable
// characters, no blank, no '/', not beginning with '.'.
bool valid_admin_name(std::string_view name);

// The entries of `dir` that are directories (`dirs`) or regular files, not
// hidden, with names valid_admin_name takes, sorted byte-wise, at most `max`.
// Empty when the directory cannot be read (errno set).
std::vector<std::string> list_dir_names(const std::string& dir, bool dirs, std::size_t max);

// The printer directories under printers/ (names not hidden, valid, at most
// 14 characters), sorted byte-wise, at most 2000. 0, or -1 with errno.
int load_printers(const std::string& home, std::vector<std::string>& names);

// The members of classes/<cls>; a missing file has none. 0 when read (or
// missing), 1 when the file exists but cannot be read or parsed.
int load_members(const std::string& home, std::string_view cls, std::vector<std::string>& members);

// Writes classes/<cls> with `members` (sorted, each a printer name) under
// the file's lock; an existing file keeps its ".accept" or ".reject" line, a
// new one accepts. Empty when written, else why not.
std::string save_class(const std::string& home, std::string_view cls, std::vector<std::string> members);

// Removes classes/<cls>; a missing file is fine. Empty, else why not.
std::string delete_class(const std::string& home, std::string_view cls);

// Sends the scheduler command 17 (read the class files again) when it runs.
// Empty when sent or not running; else the failure, already logged as
// SysMsg::cannot_send_scheduler.
std::string tell_scheduler_classes();

// ---- Translation tables.
using Table = std::array<std::uint8_t, 256>;

Table identity_table();
std::string tran_path(const std::string& home, std::string_view table);

enum class TableLoad { Loaded, Created, Short, Failed };
// Reads tran/<table>: 256 bytes give Loaded; a missing or empty file is made
// the identity table on disk and gives Created; a file of another length
// gives Short with `count` its bytes read over the identity; Failed with
// `err` when it cannot be opened or made.
TableLoad load_table(const std::string& home, std::string_view table, Table& t, std::size_t& count, int& err);

// Replaces tran/<table> whole (mode 0644) with the 256 bytes. 0, or -1 with errno.
int save_table(const std::string& home, std::string_view table, const Table& t);

// Removes tran/<table>. 0 (also for a missing table), or -1 with errno.
int delete_table(const std::string& home, std::string_view table);

// The regular files under tran/ with valid names, sorted, at most 100.
std::vector<std::string> list_tables(const std::string& home);

// The grid of the table editor: 20 rows (1 to 20) of 13 cells, row 20
// holding 9; cell k of a row shows its entry number at column 1 + 6k and its
// value's two hexadecimal digits at columns 4 + 6k and 5 + 6k. The cursor
// stands on a value digit.
struct GridCursor {
    int row = 1;
    int col = 4;
    bool operator==(const GridCursor&) const = default;
};
inline constexpr int kGridRows = 20;
inline constexpr int kGridCells = 13;

// The table entry of the cell under the cursor.
int grid_entry(GridCursor at);
// The cursor of an entry's first value digit.
GridCursor grid_cursor(int entry);
GridCursor grid_right(GridCursor at);
GridCursor grid_left(GridCursor at);
GridCursor grid_down(GridCursor at);
GridCursor grid_up(GridCursor at);
// Puts the hexadecimal digit `digit` (0-9, a-f, A-F) under the cursor into
// the entry's value (the first digit is the high half); false for a key
// that is no such digit.
bool grid_digit(Table& t, GridCursor at, int digit);

// ---- System information: each figure as the window shows it.
struct SystemInfo {
    std::string release;       // system/release up to its first newline (15 bytes), "UNKNOWN"
    std::string home;
    std::string requests;      // regular files in queues/ ("?" when it cannot be read)
    std::string reqmax;        // constants/reqmax up to its first newline (5 bytes), "500"
    std::string printers;      // printer directories ("?" when printers/ cannot be read)
    std::string log_size;      // bytes of messages/messages, "0"
    bool accounting = false;   // the accounting log writer writes
    std::string acct_size;     // bytes of messages/acctlog, "0"
    std::string report_free;   // free blocks of the file system of reports/
    std::string report_pct;    // their share in per cent, rounded
    std::string archive_free;  // the same for the archive directory
    std::string archive_pct;
};
SystemInfo gather_system_info(const std::string& home);

// The free blocks of the file system holding `path` and their share of its
// blocks in per cent (rounded half up); 0 and 0 when it cannot be asked.
void free_space(const std::string& path, std::uint64_t& free_blocks, std::uint64_t& percent);

// ---- Error-code lookup: "TVX" or "LPD" and three digits (and one more
// character at most).
// Whether `c` (taken in upper case) may follow `typed` in the code field.
bool code_char_ok(std::string_view typed, char c);
struct CodeTopic {
    enum Kind { None, OutOfRange, Topic } kind = None;
    const char* catalog = "";
    int topic = 0;
};
// The help topic a code names: ZELtvxhelp for "TVX", ZELlpdhelp for "LPD",
// each up to the highest topic its built catalog holds (kTvxHelpTopics,
// kLpdHelpTopics), since every message the system prints has its code
// looked up; beyond that OutOfRange. Digits that are no number give topic 0.
CodeTopic code_topic(std::string_view code);

}  // namespace zeladm
