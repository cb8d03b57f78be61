// The archive lister: settings of the archive (normal mode, one archive tree;
// disc-set mode, two alternating active archives and discs under a mount
// point), the search of archived requests by dates, title, user,
// destination and report text for the acting user (S_VIEW), the disc list,
// and the archive folders a caller names, opened as descriptors (inside the
// archive, no link, no folder a user can change). No curses: the status
// server and the viewer both link it; the screens and the wire replies
// around it are theirs.
#pragma once

#include "zelfd.h"

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ---------------------------------------------------------------------------
// The search criteria record (116 bytes; each text field ended by a NUL).
inline constexpr std::size_t kCriteriaSize = 116;
struct CriteriaField {
    std::size_t offset;
    std::size_t width;  // characters kept (the field holds one more for its NUL)
};
inline constexpr CriteriaField kCritFromYear{0, 4}, kCritFromMonth{4, 2}, kCritFromDay{6, 2};
inline constexpr CriteriaField kCritToYear{9, 4}, kCritToMonth{13, 2}, kCritToDay{15, 2};
inline constexpr CriteriaField kCritTitle{18, 14}, kCritUser{33, 8}, kCritDest{42, 14};
inline constexpr CriteriaField kCritText{57, 30}, kCritCase{88, 1}, kCritDisc{90, 25};
static_assert(kCritDisc.offset + kCritDisc.width + 1 == kCriteriaSize);
static_assert(kCritText.offset + kCritText.width + 1 == kCritCase.offset);
using CriteriaRecord = std::array<char, kCriteriaSize>;

// The twelve wire fields of an archive search ('w'): each ended by ','. The
// record is cleared and each field copied to its place, cut to its width.
// nullopt when a field lacks its comma.
std::optional<CriteriaRecord> criteria_from_wire(std::string_view fields);

struct ArchiveCriteria {
    std::string from, to;  // eight digits, or empty for no bound
    std::string title, user, dest, text;
    bool exact_case = false;  // 'Y'
    std::string disc;
};
ArchiveCriteria criteria_of(const CriteriaRecord& rec);

// ---------------------------------------------------------------------------
// One archived request found.
inline constexpr std::size_t kArchiveRowsMax = 5000;
struct ArchiveRow {
    std::string fl;     // first 7 characters of FL
    bool kept = false;  // the archived name ends in 'k'
    std::string year, month, day;  // of the time in the name, local time
    std::string title;  // TT, 14
    std::string user;   // US, whole (a display cuts it to 8)
    std::string dest;   // DT, 14
    std::string pages;  // PT, 7
    std::string type;   // FT, 9
    std::string name;   // the archived file name (14)
    std::string dir;    // the archive directory, '/', the date directory
};

// The keys of an archived queue file's first 512 bytes, each taken from the
// start of a line up to its newline. False when FL, US, DT or HO is missing.
struct ArchivedRecord {
    std::string fl, us, dt, ho, tt, ft, pt;
    bool has_tt = false, has_ft = false, has_pt = false;
};
bool parse_archived_record(std::string_view text, ArchivedRecord& rec);

// ---------------------------------------------------------------------------
// Where the archive lies (read from constants/ of the home tree).
struct ArchiveSettings {
    bool disc_mode = false;       // constants/Archive_Mode begins with "tenx"
    std::string tree;             // normal mode: first word of archive_dir
    std::string active;           // disc mode: the active archive
    std::string mount_point;      // disc mode: where discs are mounted
    std::vector<std::string> roots;  // every directory a caller's path may lie in
    std::string tmp;              // first word of archive_tdir
};
ArchiveSettings archive_settings();

// Runs the search for the acting user (secure() has run): every date
// directory between the dates is searched; rows stop at kArchiveRowsMax.
// `stop`, when given and set (a SIGINT handler's flag), ends the search with
// the rows found so far. 0, or -1 when not one of the archive directories
// to search can be opened (there is no archive, or it cannot be read).
int archive_list(const ArchiveCriteria& crit, std::vector<ArchiveRow>& rows,
                 const volatile std::sig_atomic_t* stop = nullptr);

// Disc mode: "all", "active" and the disc directories under the mount point
// (sorted, at most 10). -1 in normal mode or when the mount point cannot be
// read, else the count.
int cd_list(std::vector<std::string>& discs);

// ---------------------------------------------------------------------------
// Archive folders opened as descriptors. A path a caller names is taken one
// name at a time from "/" (open_trusted_dir, open_beneath): no symbolic link
// is followed anywhere on it, and every folder from "/" down to the file is
// one no user but root (or this process's effective user) can change. So no
// name can change between the check and the open, and everything after is
// read through the descriptors. A folder that fails the rule is refused and
// the refusal logged (system messages 850, 851); a name that is simply
// missing is not logged.

// An archive directory a caller named, open.
struct ArchiveDir {
    Fd fd;             // the directory (O_PATH)
    std::string path;  // its path as checked: an archive root and plain names below it
};

// The archive directory `dir` a caller names (the archive tree, '/', a date
// directory; in disc mode below an archive or the mount point): absolute,
// without "..", lying in one of the archive's roots by its names, every
// folder on the way trusted and none a link. nullopt with errno: EACCES
// when it lies outside the archive, ELOOP for a link on the way, EPERM for
// a folder a user can change, ENOENT, ENOTDIR, EINVAL for a bad path.
std::optional<ArchiveDir> open_archive_dir(const ArchiveSettings& s, std::string_view dir);

// The folder `sub` ("queues", "reports", "indices") of an open archive
// directory (O_PATH), trusted and no link; an invalid Fd with errno.
Fd open_archive_sub(const ArchiveDir& d, std::string_view sub);

// The file `name` (a plain name) of the folder `sub` of an open archive
// directory, opened for reading: a regular file, never through a link.
// An invalid Fd with errno (EINVAL for a name with '/', or not a file).
Fd open_archived_file(const ArchiveDir& d, std::string_view sub, std::string_view name);

// The path form of open_archive_dir (kept for callers that pass a path on):
// the checked path of the directory, nullopt when open_archive_dir refuses
// it. A caller that then opens by path gives up the guarantee: use the
// descriptor forms.
std::optional<std::string> archive_dir_inside(const ArchiveSettings& s, std::string_view dir);

// The checked path of `sub` under an archive directory, when
// open_archive_sub opens it; nullopt otherwise.
std::optional<std::string> archive_sub_inside(const ArchiveSettings& s, const std::string& dir,
                                              std::string_view sub);

// Whether the report open as `report` (compressed or not, told by its first
// bytes 0x1F 0x9D) holds the text: grep -e through an argument vector, with
// -i unless the case must match, reading the report from its start as its
// standard input; a compressed report goes through uncompress first, into
// a pipe (no copy of it is made).
// 1 found, 0 not, -1 when the report or the programs cannot be used.
int report_holds(int report, std::string_view text, bool exact_case);

// The same for the report at the path `report`, opened as open_beneath
// opens it from "/" (every folder trusted, no link).
int report_holds(const std::string& report, std::string_view text, bool exact_case);

// The environment of the system programs the archive runs (grep,
// uncompress): the system's PATH alone.
std::vector<std::string> tool_env();

// ---------------------------------------------------------------------------
// Archived reports as they are read. A report packed by compress (first
// bytes 0x1F 0x9D) is read through a copy unpacked once, which every
// program that serves archived reports shares (the viewer, the status
// server, zelrange):
// - the copies lie in "unpacked" under the archive's temporary directory, a
//   folder the system makes (0700, owned by the effective user, never a
//   symlink) and checks at every use; a folder of that name that another
//   user made first is never used;
// - a report's copy lies there in a folder at the real path of the report
//   it was unpacked from, so two archived reports of one name in two
//   archives (or two date directories) never share a copy;
// - the copy is named by what makes that report file the one it is (device,
//   inode, change time, size), so a copy made for one report is never
//   served for another that took its place; it is written under a fresh
//   name (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and renamed into place only
//   when whole, and the copies of a report's earlier versions go.
// Who may read the report is the caller's question, asked before.
struct ArchivedReport {
    Fd fd;             // open for reading, at offset 0
    std::string path;  // the report itself, or its unpacked copy
    bool unpacked = false;
};
inline constexpr const char* kUnpackedFolder = "unpacked";

// The archived report `name` of the open archive directory `d` (its
// reports folder, trusted, the report never through a link); unpacked into
// `tmp_dir`/unpacked when compressed, the copy keyed by d.path. nullopt
// (errno set) when the report is not a regular file, or neither it nor its
// copy can be had.
std::optional<ArchivedReport> open_archived_report(const ArchiveDir& d, std::string_view name,
                                                   const std::string& tmp_dir);

// The archived report at the path `report` (<archive directory>/reports/<name>),
// its folder opened from "/" as open_trusted_dir opens it (no link, every
// folder trusted), then as above. Whether the folder lies in the archive is
// the caller's question.
std::optional<ArchivedReport> open_archived_report(const std::string& report, const std::string& tmp_dir);

// The path form of open_archived_report for a program that reads by path:
// `name` is the report's own file name (the last part of `path`). Empty when
// the report cannot be had.
std::string unpacked_report(const std::string& path, const std::string& tmp_dir, const std::string& name);

}  // namespace zel
