// The administration menus' files and commands without curses: programs
// started by argument vector with an environment of their own, class files
// rewritten under their lock with the scheduler told, translation tables
// replaced whole so that a back-end never reads half a table.
#include "zeladmdata.h"

#include "zelacct.h"
#include "zelclsfrm.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelschedq.h"
#include "zelshared.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zeladm {

// Starts from an empty environment: only the listed variables are passed on, and one whose value
// has control characters is left out. PATH is set here and not inherited, with the programs under
// home found first.
zel::Env child_env(const std::string& home) {
    zel::Env env;
    zel::env_set(env, "LPHOME", home);
    zel::env_set(env, "PATH", home + "/bin:/usr/bin:/bin");
    for (const char* name : {"TERM", "TERMINFO", "TVXATTR", "HOME", "LOGNAME", "USER", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && !zel::has_control(v)) zel::env_set(env, name, v);
    }
    return env;
}

// Both tables are indexed by the value of the enum, so their order has to follow that of Daemon; a
// new daemon needs an entry in each.
std::vector<std::string> daemon_argv(const std::string& home, Daemon d, bool start) {
    static const char* const starts[kDaemons] = {"zelsched", "zellpdser", "zelbkst"};
    static const char* const stops[kDaemons] = {"zelshut", "zellpdshut", "zelbkstshut"};
    int i = static_cast<int>(d);
    return {home + "/bin/" + (start ? starts[i] : stops[i])};
}

bool daemon_running(Daemon d) {
    switch (d) {
        case Daemon::Scheduler: return zel::isitup() == 1;
        case Daemon::Lpd: return zel::islpdup() == 1;
        case Daemon::Status: return zel::isbkstup() == 1;
    }
    return false;
}

// Waits until the program has ended. Unless quiet, the child gets the caller's own input, output
// and error. -1 means that it could not be started; otherwise the result is that of wait_child().
int run_program(const std::vector<std::string>& argv, const std::string& home, bool quiet) {
    zel::SpawnOptions opts;
    if (!quiet) {
        opts.stdin_fd = 0;
        opts.stdout_fd = 1;
        opts.stderr_fd = 2;
    }
    pid_t pid = zel::spawn(argv, child_env(home), opts);
    if (pid < 0) return -1;
    return zel::wait_child(pid);
}

// ---------------------------------------------------------------------------

bool valid_admin_name(std::string_view name) {
    if (!zel::valid_name(name, kNameMax)) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // Only 0x21 to 0x7e pass, which excludes blanks as well. The cast matters: bytes from 0x80
        // up could be negative as plain char.
        if (u <= ' ' || u >= 0x7f) return false;
    }
    return true;
}

std::vector<std::string> list_dir_names(const std::string& dir, bool dirs, std::size_t max) {
    std::vector<std::string> names;
    // errno is the only sign of failure, since an empty list is a valid result. It is therefore
    // cleared on success, and load_printers() reads it straight after the call.
    if (zel::list_names(dir, dirs, max, valid_admin_name, names) == 0) errno = 0;
    return names;
}

int load_printers(const std::string& home, std::vector<std::string>& names) {
    names = list_dir_names(home + "/printers", true, kMaxPrinters);
    return errno == 0 ? 0 : -1;
}

int load_members(const std::string& home, std::string_view cls, std::vector<std::string>& members) {
    members.clear();
    if (!valid_admin_name(cls)) return 1;
    struct stat st {};
    // A class that does not exist yet is no error: it gives an empty member list and 0. Any other
    // trouble is left for read_class() to find and gives 1.
    if (::lstat(zel::class_path(home, cls).c_str(), &st) != 0 && errno == ENOENT) return 0;
    zel::ClassFile file;
    if (zel::read_class(home, cls, file)) return 1;
    members = std::move(file.members);
    return 0;
}

// Members are sorted and duplicates removed, so "b a b" is stored as "a b". The file is built once
// before the lock is taken, so that unusable members are refused without touching the class. Then
// an existing file is updated, or a new one created if there is none.
std::string save_class(const std::string& home, std::string_view cls, std::vector<std::string> members) {
    if (!valid_admin_name(cls)) return "invalid class name";
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    zel::ClassFile file;
    file.members = members;
    std::string text;
    if (zel::FileError e = zel::build_class(file, text)) return e.what;
    std::string path = zel::class_path(home, cls);
    // An existing class keeps the state line that the scheduler keeps for it:
    // read and rewritten under one hold of its lock.
    std::string build_error;
    int rc = zel::update_shared(path, zel::kClassFileMax + 1, [&](std::string& old) {
        zel::ClassFile now;
        bool reject = false;
        // If the old content cannot be parsed, the state is still taken from its first line, so
        // that a damaged file does not turn a rejecting class into an accepting one.
        if (!zel::parse_class(old, now))
            reject = !now.accept;
        else
            reject = old.starts_with(".reject\n");
        file.accept = !reject;
        if (zel::FileError e = zel::build_class(file, old)) {
            // Carries the text out of the callback; the caller looks at it before errno, which
            // could not describe the cause.
            build_error = e.what;
            errno = EINVAL;
            return false;
        }
        return true;
    });
    if (rc == 0) return {};
    if (!build_error.empty()) return build_error;
    if (errno != ENOENT) return path + ": " + std::strerror(errno);
    file.accept = true;
    if (zel::FileError e = zel::build_class(file, text)) return e.what;
    if (zel::create_shared(path, text, 0644) == 0) return {};
    // Another process created the class between the failed update and this attempt, so the save
    // starts over and now takes the update path. members is still intact, since file was given a
    // copy.
    if (errno == EEXIST) return save_class(home, cls, std::move(members));
    return path + ": " + std::strerror(errno);
}

std::string delete_class(const std::string& home, std::string_view cls) {
    if (!valid_admin_name(cls)) return "invalid class name";
    std::string path = zel::class_path(home, cls);
    // A file that is already gone counts as deleted.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return path + ": " + std::strerror(errno);
}

std::string tell_scheduler_classes() {
    // With no scheduler running there is nobody to tell, and that is not an error.
    if (zel::isitup() != 1) return {};
    if (zel::send_sched_msg(zel::make_sched_msg(17, 0, "", "")) == 0) return {};
    // Kept before error_msg() is called, which may change errno, as it is needed again for the
    // returned text.
    int err = errno;
    zel::error_msg(SysMsg::cannot_send_scheduler, " ", err, 'n', " ", " ");
    return zel::sched_send_failure(err);
}

// ---------------------------------------------------------------------------

Table identity_table() {
    Table t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
}

std::string tran_path(const std::string& home, std::string_view table) {
    return home + "/tran/" + std::string(table);
}

TableLoad load_table(const std::string& home, std::string_view table, Table& t, std::size_t& count, int& err) {
    count = 0;
    err = 0;
    if (!valid_admin_name(table)) {
        err = EINVAL;
        return TableLoad::Failed;
    }
    std::string path = tran_path(home, table);
    std::string text;
    // One byte more than a table holds, so that a longer file does not pass for a full one.
    if (zel::read_file(path, text, 257) != 0) {
        if (errno != ENOENT) {
            err = errno;
            return TableLoad::Failed;
        }
        text.clear();
    }
    // A missing and an empty file are treated alike: the identity table is written out and count
    // stays 0, as nothing was read.
    if (text.empty()) {
        t = identity_table();
        if (save_table(home, table, t) != 0) {
            err = errno;
            return TableLoad::Failed;
        }
        return TableLoad::Created;
    }
    count = std::min<std::size_t>(text.size(), 256);
    // Only count entries are replaced; with a short file the rest of t keeps what the caller had
    // in it.
    std::memcpy(t.data(), text.data(), count);
    return text.size() == 256 ? TableLoad::Loaded : TableLoad::Short;
}

int save_table(const std::string& home, std::string_view table, const Table& t) {
    if (!valid_admin_name(table)) {
        errno = EINVAL;
        return -1;
    }
    return zel::replace_whole(tran_path(home, table),
                              std::string_view(reinterpret_cast<const char*>(t.data()), t.size()), 0644);
}

int delete_table(const std::string& home, std::string_view table) {
    if (!valid_admin_name(table)) {
        errno = EINVAL;
        return -1;
    }
    if (::unlink(tran_path(home, table).c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

std::vector<std::string> list_tables(const std::string& home) {
    return list_dir_names(home + "/tran", false, 100);
}

// ---------------------------------------------------------------------------

namespace {
// Columns of the last value digits: of a full row, and of row 20.
constexpr int kLastCol = 5 + 6 * (kGridCells - 1);       // 77
// The last row holds the remainder: 256 % 13 = 9 cells, so its last digit stands at 5 + 6 * 8 =
// 53.
constexpr int kLastColRow20 = 5 + 6 * (256 % kGridCells - 1);  // 53
}  // namespace

// A cell is six columns wide, with its two digits at offsets 0 and 1 from column 4, so both give
// the same entry. Row 20, column 52 is 19 * 13 + 48 / 6 = 255.
int grid_entry(GridCursor at) { return (at.row - 1) * kGridCells + (at.col - 4) / 6; }

// The reverse of grid_entry(), landing on the high digit: entry 14 is row 2, column 10.
GridCursor grid_cursor(int entry) { return {entry / kGridCells + 1, 4 + 6 * (entry % kGridCells)}; }

// Steps digit by digit: from a high digit one column on, from a low digit five on to the next
// cell, as from 5 to 10. Behind the last cell it returns to column 4 of the same row.
GridCursor grid_right(GridCursor at) {
    if ((at.col - 4) % 6 == 0) return {at.row, at.col + 1};
    if (at.col >= kLastCol || (at.row == kGridRows && at.col >= kLastColRow20)) return {at.row, 4};
    return {at.row, at.col + 5};
}

GridCursor grid_left(GridCursor at) {
    if ((at.col - 4) % 6 == 1) return {at.row, at.col - 1};
    if (at.col == 4) return {at.row, at.row == kGridRows ? kLastColRow20 : kLastCol - 1};
    return {at.row, at.col - 5};
}

GridCursor grid_down(GridCursor at) {
    // Row 19 has cells to the right of the last one in row 20; from those, column 58 onwards, the
    // way down leads straight to row 1.
    if (at.row == kGridRows || (at.row == kGridRows - 1 && at.col > kLastColRow20 + 1)) return {1, at.col};
    return {at.row + 1, at.col};
}

GridCursor grid_up(GridCursor at) {
    // The counterpart of grid_down(): from row 1, column 52 leads to row 20 but column 58 to row
    // 19, so the cursor does not land where there is no cell.
    if (at.row == 1) return {at.col > kLastColRow20 + 1 ? kGridRows - 1 : kGridRows, at.col};
    return {at.row - 1, at.col};
}

bool grid_digit(Table& t, GridCursor at, int digit) {
    int v;
    if (digit >= '0' && digit <= '9')
        v = digit - '0';
    else if (digit >= 'a' && digit <= 'f')
        v = digit - 'a' + 10;
    else if (digit >= 'A' && digit <= 'F')
        v = digit - 'A' + 10;
    else
        return false;
    int e = grid_entry(at);
    // Guards the places after the last cell: row 20, column 58 would be entry 256.
    if (e < 0 || e > 255) return false;
    std::uint8_t& b = t[static_cast<std::size_t>(e)];
    // Only the half under the cursor changes: typing 'a' over 0x3c gives 0xac on the high digit
    // and 0x3a on the low one.
    if ((at.col - 4) % 6 == 0)
        b = static_cast<std::uint8_t>((v << 4) | (b & 0x0f));
    else
        b = static_cast<std::uint8_t>((b & 0xf0) | v);
    return true;
}

// ---------------------------------------------------------------------------

namespace {

// The start of a file up to its first newline, at most `limit` bytes;
// `dflt` when the file cannot be read.
std::string head_of(const std::string& path, std::size_t limit, const char* dflt) {
    std::string text;
    if (zel::read_file(path, text, limit) != 0) return dflt;
    return text.substr(0, text.find('\n'));
}

std::string size_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "0";
    return std::to_string(static_cast<std::uint64_t>(st.st_size));
}

std::string count_of(const std::string& dir, bool dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return "?";
    std::size_t n = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        // Dot names and names longer than 15 are not counted. Links are not followed, so a link
        // counts neither as a file nor as a directory, and the count stops at 2000.
        if (name.starts_with('.') || name.size() > 15) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (dirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ++n;
        if (n == 2000) break;
    }
    ::closedir(d);
    return std::to_string(n);
}

}  // namespace

void free_space(const std::string& path, std::uint64_t& free_blocks, std::uint64_t& percent) {
    free_blocks = 0;
    percent = 0;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return;
    free_blocks = static_cast<std::uint64_t>(fs.f_bfree);
    // Avoids a division by zero on file systems that report no blocks. The 0.5 rounds to the
    // nearest whole number: 2 free of 3 gives 67. If statfs() fails, both results stay 0.
    if (fs.f_blocks > 0)
        percent = static_cast<std::uint64_t>(static_cast<double>(fs.f_bfree) / static_cast<double>(fs.f_blocks) * 100.0 + 0.5);
}

SystemInfo gather_system_info(const std::string& home) {
    SystemInfo info;
    info.release = head_of(home + "/system/release", 15, "UNKNOWN");
    info.home = home;
    info.requests = count_of(home + "/queues", false);
    info.reqmax = head_of(home + "/constants/reqmax", 5, "500");
    info.printers = count_of(home + "/printers", true);
    info.log_size = size_of(home + "/messages/messages");
    info.accounting = zel::accounting_enabled(home);
    info.acct_size = size_of(home + "/messages/acctlog");
    std::uint64_t blocks = 0, pct = 0;
    free_space(home + "/reports", blocks, pct);
    info.report_free = std::to_string(blocks);
    info.report_pct = std::to_string(pct);
    std::string archive = head_of(home + "/constants/archive_dir", 81, "");
    // Covers a missing setting as well as an empty first line.
    if (archive.empty()) archive = home + "/archive";
    free_space(archive, blocks, pct);
    info.archive_free = std::to_string(blocks);
    info.archive_pct = std::to_string(pct);
    return info;
}

bool code_char_ok(std::string_view typed, char c) {
    if (c <= ' ' || c >= 0x7f) return false;
    // The first three characters have to keep to the start of "TVX" or "LPD"; after "T" a 'v'
    // passes and a 'p' does not. Only c is folded to upper case, so typed has to be in capitals
    // already. From the fourth on, any printable character other than a blank passes.
    if (typed.size() >= 3) return true;
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string prefix = std::string(typed) + u;
    for (const char* p : {"TVX", "LPD"})
        if (std::string_view(p).starts_with(prefix)) return true;
    return false;
}

CodeTopic code_topic(std::string_view code) {
    CodeTopic t;
    if (code.size() < 3) return t;
    std::string prefix(code.substr(0, 3));
    int max;
    if (prefix == "TVX") {
        t.catalog = "ZELtvxhelp";
        max = kTvxHelpTopics;
    } else if (prefix == "LPD") {
        t.catalog = "ZELlpdhelp";
        max = kLpdHelpTopics;
    } else {
        return t;
    }
    int n = 0;
    // At most three characters after the prefix count: "TVX012" gives topic 12. A character that
    // is not a digit makes the whole number 0, as does a bare prefix.
    std::string_view digits = code.substr(3, 3);
    for (char c : digits) {
        if (c < '0' || c > '9') {
            n = 0;
            break;
        }
        n = n * 10 + (c - '0');
    }
    t.topic = n;
    t.kind = n > max ? CodeTopic::OutOfRange : CodeTopic::Topic;
    return t;
}

}  // namespace zeladm
