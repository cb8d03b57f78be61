// Report, log and archive replies of the status server: a spooled report or
// a page range of it ('V'), the same for an archived report ('y', read
// through its private unpacked copy when compressed), the reprint of an
// archived range ('z'), the removal of an archived request ('1'), the disc
// list ('2'), the archive search ('w'), the tail of the system log ('L'), a
// printer definition ('b'); a web login ('g') is zelbklogin.cpp's. An
// archive directory from the client is opened as a descriptor, name by name
// from "/" inside the archive (no link, no folder a user can change), and
// every archived file is opened and read beneath it; spooled files are
// opened without following symlinks; nothing runs through a shell.
#include "zelbkst.h"

#include "zelarchive.h"
#include "zelbeneath.h"
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zeldefargs.h"
#include "zelframe.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelreqrec.h"
#include "zelsecurity.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelbkst {

namespace {

constexpr std::size_t kDataFrame = 1000;
constexpr std::size_t kLogTail = 8000;
constexpr std::size_t kArchiveNameMax = 14;
constexpr std::size_t kIndexMax = 64u << 20;
// The bytes of an archived queue file read for its keys, as the lister reads them.
constexpr std::size_t kArchivedRecordRead = 512;

using zel::comma_fields;

// A page number: 1 to 7 decimal digits.
bool page_number(std::string_view text, long& out) {
    out = zel::page_field(text);
    return out >= 0;
}

// Sends up to `length` bytes of a file from where it stands, in frames of
// at most 1000 bytes; false when a read fails.
bool send_page(Connection& conn, int fd, std::size_t length) {
    char buf[kDataFrame];
    while (length > 0) {
        ssize_t n = ::read(fd, buf, std::min(length, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        conn.send(std::string_view(buf, static_cast<std::size_t>(n)));
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The offsets of a report's pages found by reading it: the first page (or,
// for page-described data, the prologue) at 0, then each boundary found
// with `lines` lines to a text page. False when the report cannot be read.
bool count_pages(int fd, std::string_view type, int lines, std::vector<long>& out) {
    zel::PageMatcher matcher;
    matcher.set_data_type(type);
    std::vector<zel::PageIndexEntry> found;
    unsigned char block[65536];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        matcher.feed({block, static_cast<std::size_t>(n)}, lines, &found);
        at += n;
    }
    out.assign(1, 0);
    for (const auto& e : found)
        if (e.offset > out.back()) out.push_back(static_cast<long>(e.offset));
    return true;
}

// A report or a range of its pages, then 0x04; false (the caller sends the
// failure byte) when the report, its index (open as `index_fd`, -1 when it
// could not be opened) or the range cannot be used.
// Pages are found through the page index: entry i begins a page and the page
// ends where entry i + 1 begins, the last one at the end of the file. For
// page-described data entry 0 is the prologue, sent before the pages, and
// page p is entry p; otherwise page p is entry p - 1.
bool send_view_file(Connection& conn, int fd, int index_fd, std::string_view type, int lines, long first, long last) {
    trace("send_view_file");
    if (first == 0) {
        if (!send_page(conn, fd, SIZE_MAX)) return false;
        conn.send(zel::kEndOfList);
        return true;
    }
    trace("build_index");
    std::string index;
    if (index_fd >= 0 && zel::read_fd(index_fd, index, kIndexMax) != 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // A report spooled without a page index, or with an empty one (a text
    // report of one page has no boundary to index), has its pages counted
    // as it is read, the way the viewer counts them.
    std::vector<long> counted;
    if (index.size() < 8 && !count_pages(fd, type, lines, counted)) return false;
    const long entries = index.size() >= 8 ? static_cast<long>(index.size() / 8) : static_cast<long>(counted.size());
    if (entries < 1) return false;
    const long highest = entries - 1;
    auto offset = [&](long i) {
        if (index.size() < 8) return counted[static_cast<std::size_t>(i)];
        std::int32_t v[2];
        std::memcpy(v, index.data() + static_cast<std::size_t>(i) * 8, sizeof v);
        return static_cast<long>(v[1]);
    };
    const long size = static_cast<long>(st.st_size);
    auto clamp = [&](long off) { return off < 0 ? 0 : off > size ? size : off; };

    const bool described = type.starts_with("post-DSC") || type.starts_with("igp-vgl");
    const long base = described ? 0 : 1;
    const long i = first - base;
    if (i > highest || (described && i < 1)) return false;
    if (last < first) last = first;
    const long j = std::min(last - base, highest);
    if (described && entries > 1) {
        if (::lseek(fd, 0, SEEK_SET) != 0 || !send_page(conn, fd, static_cast<std::size_t>(clamp(offset(1)))))
            return false;
    }
    const long from = clamp(offset(i));
    const long to = j < highest ? clamp(offset(j + 1)) : size;
    if (to > from) {
        if (::lseek(fd, from, SEEK_SET) != from || !send_page(conn, fd, static_cast<std::size_t>(to - from)))
            return false;
    }
    conn.send(zel::kEndOfList);
    return true;
}

// The lines of a text page when the queue file names none or a number out
// of range.
constexpr int kDefaultPageLines = 66;

// The data type of a request's queue file, empty when it has none, and the
// lines of its text pages.
std::string request_type(const std::string& queue_path, int& lines) {
    lines = kDefaultPageLines;
    zel::Fd fd(::open(queue_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string text, ft, lp;
    // Until two reads agree: a writer may be changing the file where it lies.
    if (!fd || zel::read_settled(fd.get(), text, 400) != 0) return {};
    record_value(text, "FT", '\n', ft);
    if (record_value(text, "LP", '\n', lp)) lines = zel::page_lines_of(lp);
    return ft;
}

[[noreturn]] void view_spooled(Connection& conn, std::string_view text) {
    trace("view_spooled");
    std::string_view rest;
    auto f = comma_fields(text, rest);
    long first = 0, last = 0;
    if (f.size() < 2 || f[0].empty() || !page_number(f[1], first) || (first != 0 && (f.size() < 3 || !page_number(f[2], last))))
        refuse(conn);
    std::string rid(f[0]);
    security_command(conn, zel::S_VIEW, rid, "");
    int lines = kDefaultPageLines;
    std::string type = request_type(zel::home_path("queues/" + rid), lines);
    conn.send(settings().home + "/reports/" + rid + "," + type);
    zel::Fd fd(::open(zel::home_path("reports/" + rid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    zel::Fd index(::open(zel::home_path("indices/" + rid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !send_view_file(conn, fd.get(), index.get(), type, lines, first, last))
        conn.send(zel::kFailureByte);
    conn.end(0);
}

// An archived request a client names: its directory open inside the
// archive, its name a plain name; its queues, reports and indices folders
// are opened beneath that descriptor.
struct Archived {
    std::string dir;      // as the client named it
    zel::ArchiveDir at;   // open, with its checked path
    std::string name;
    std::string type;     // FT of the archived record
};

// The refusal of an archived request that cannot be used: logged with the
// directory and name as the client asked for them (the log escapes their
// bytes), so that even an empty or hostile name says what was asked.
[[noreturn]] void queue_error2(Connection& conn, std::string_view dir, std::string_view name) {
    trace("queue_error2");
    zel::error_msg(SysMsg::request_cannot_found_read, std::string(dir) + "/" + std::string(name), 0, 'n', "", "");
    conn.send(zel::kDeniedReply);
    conn.end(-1);
}

// The right check of an archived request: the archived queue file names
// destination, owner and host. Sends the OK reply (unless `ok_now` is false:
// an action answers after its work, with its outcome), or the DENIED reply
// (also for a path outside the archive, one through a link or a folder a
// user can change, or a missing record) and ends.
Archived security_archive(Connection& conn, int slot, const zel::ArchiveSettings& s, std::string_view dir,
                          std::string_view name, bool ok_now = true) {
    trace("security_archive");
    Archived a;
    a.dir = dir;
    a.name = name;
    if (!zel::valid_name(name, kArchiveNameMax)) queue_error2(conn, dir, name);
    auto at = zel::open_archive_dir(s, dir);
    if (!at) queue_error2(conn, dir, name);
    a.at = std::move(*at);
    // The archived record of that very entry, read as the lister reads it.
    std::string text;
    {
        zel::Fd fd = zel::open_archived_file(a.at, "queues", a.name);
        if (!fd || zel::read_fd(fd.get(), text, kArchivedRecordRead) != 0 || text.empty()) queue_error2(conn, dir, name);
    }
    zel::ArchivedRecord rec;
    if (!zel::parse_archived_record(text, rec)) queue_error2(conn, dir, name);
    const std::string& dt = rec.dt;
    const std::string& us = rec.us;
    const std::string ho = rec.ho.substr(0, rec.ho.find('!'));
    a.type = rec.ft;
    if (!zel::authority(slot, dt, us, ho)) {
        log_denied(conn, zel::cmd_tab(slot), dt);
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    }
    if (ok_now) conn.send(zel::kOkReply);
    return a;
}

// The failure reply of an action on an archived request, with the catalog
// line filled with the request as the client named it, and the end.
[[noreturn]] void archive_action_failed(Connection& conn, SysMsg msg, const Archived& a, int err) {
    const std::string what = a.dir + "/" + a.name;
    zel::error_msg(msg, what, err, 'n', "", "");
    conn.send(std::string(zel::kFailureByte) +
              zel::fill_args(zel::catalog_text(msg, ""), {what, std::to_string(err)}));
    conn.end(-1);
}

// Opens the report of the archived request checked by security_archive; a
// compressed one through its private unpacked copy, kept for later views.
zel::Fd open_archived_report(const Archived& a) {
    auto r = zel::open_archived_report(a.at, a.name, settings().archive_tmp);
    return r ? std::move(r->fd) : zel::Fd();
}

[[noreturn]] void view_archived(Connection& conn, std::string_view text) {
    trace("view_archived");
    std::string_view rest;
    auto f = comma_fields(text, rest);
    long first = 0, last = 0;
    if (f.size() < 3 || !page_number(f[2], first) || (first != 0 && (f.size() < 4 || !page_number(f[3], last))))
        refuse(conn);
    auto s = zel::archive_settings();
    Archived a = security_archive(conn, zel::S_VIEW, s, f[0], f[1]);
    conn.send(a.dir + "/reports/" + a.name + "," + a.type);
    zel::Fd fd = open_archived_report(a);
    zel::Fd index = zel::open_archived_file(a.at, "indices", a.name);
    if (!fd || !send_view_file(conn, fd.get(), index.get(), a.type, kDefaultPageLines, first, last)) conn.send(zel::kFailureByte);
    conn.end(0);
}

[[noreturn]] void reprint_archived(Connection& conn, std::string_view text) {
    trace("reprint_archived");
    std::string_view printer;
    auto f = comma_fields(text, printer);
    if (f.size() > 4) printer = f[4];
    long first = 0, last = 0;
    if (f.size() < 4 || !page_number(f[2], first) || !page_number(f[3], last) ||
        (!printer.empty() && !zel::valid_name(printer, 14)))
        refuse(conn);
    auto s = zel::archive_settings();
    Archived a = security_archive(conn, zel::S_RANGE, s, f[0], f[1], false);
    // zelrange opens the report again the same way, from the checked path.
    if (!zel::open_archive_sub(a.at, "reports"))
        archive_action_failed(conn, SysMsg::request_cannot_found_read, a, errno);
    std::vector<std::string> argv{zel::home_path("bin/zelrange"), a.at.path + "/reports/" + a.name,
                                  "r=" + std::string(f[2]) + "-" + std::string(f[3])};
    if (!printer.empty()) argv.push_back("d=" + std::string(printer));
    // Answered with zelrange's outcome (which is zellp's for the copy).
    conn.end(answer_action(conn, argv) ? 0 : -1);
}

[[noreturn]] void remove_archived(Connection& conn, std::string_view text) {
    trace("remove_archived");
    std::string_view name;
    auto f = comma_fields(text, name);
    if (f.empty()) refuse(conn);
    if (f.size() > 1) name = f[1];
    auto s = zel::archive_settings();
    Archived a = security_archive(conn, zel::S_ARCHIVE_DEL, s, f[0], name, false);
    // The queue file goes last: it is what lists the request, so a removal
    // that fails half way leaves the request listed, to be deleted again.
    // A request archived without a page index (or whose report went
    // already) has nothing there to remove.
    for (const char* sub : {"reports", "indices", "queues"}) {
        zel::Fd dfd = zel::open_archive_sub(a.at, sub);
        int err = !dfd ? errno : ::unlinkat(dfd.get(), a.name.c_str(), 0) == 0 ? 0 : errno;
        if (err != 0 && err != ENOENT) archive_action_failed(conn, SysMsg::archived_request_not_removed, a, err);
    }
    conn.send(zel::kOkReply);
    conn.end(0);
}

// The archive a failed search would have read first, when it lies behind a
// link or a folder a user other than root can change; empty otherwise (a
// missing archive, for one).
std::string untrusted_archive(const zel::ArchiveCriteria& crit) {
    const zel::ArchiveSettings s = zel::archive_settings();
    std::string archive = s.disc_mode ? (crit.disc.empty() || crit.disc == "all" || crit.disc == "active"
                                             ? s.active
                                             : s.mount_point + "/" + crit.disc)
                                      : s.tree;
    if (archive.empty()) return {};
    zel::Fd fd(zel::open_trusted_dir(archive));
    if (fd || (errno != EPERM && errno != ELOOP)) return {};
    return archive;
}

[[noreturn]] void archive_search(Connection& conn, std::string_view text) {
    trace("get_archfiles");
    if (!zel::authority(zel::S_ARCHIVE_SYS, "archive", zel::acting_user(), conn.caller_host)) {
        // Logged for the item the right is asked for.
        log_denied(conn, "Archive", "archive");
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    }
    auto rec = zel::criteria_from_wire(text);
    std::vector<zel::ArchiveRow> rows;
    if (!rec || zel::archive_list(zel::criteria_of(*rec), rows) != 0) {
        zel::error_msg(SysMsg::archive_search_failed_field_missing, "", 0, 'n', "", "");
        // An archive the server will not read through is not a missing one:
        // the failure says so (without the path, which stays in the log).
        if (rec) {
            const std::string untrusted = untrusted_archive(zel::criteria_of(*rec));
            if (!untrusted.empty()) {
                zel::error_msg(SysMsg::archive_not_searched_untrusted, untrusted, 0, 'n', "", "");
                conn.send(std::string(zel::kFailureByte) + zel::catalog_text(SysMsg::archive_untrusted_reply, ""));
                conn.end(-1);
            }
        }
        conn.send(zel::kFailureByte);
        conn.end(-1);
    }
    for (const auto& r : rows) {
        std::string frame;
        for (const std::string* v : {&r.dir, &r.name, &r.fl}) frame += *v + ",";
        frame += r.kept ? "Y," : "N,";
        // The owner's field holds 8 characters; the lister kept the whole
        // name for its comparisons.
        const std::string user = r.user.substr(0, 8);
        for (const std::string* v : {&r.year, &r.month, &r.day, &r.title, &user, &r.dest, &r.pages, &r.type})
            frame += *v + ",";
        conn.send(frame.substr(0, zel::kFrameMaxPayload));
    }
    conn.send(zel::kEndOfList);
    conn.end(0);
}

// The destination the log's right is judged for. The log tells of every
// destination's requests and every user's, so no one printer's row can
// stand for it: the group's row for destinations in general (its default
// row) decides, and only at the level that needs no owner (always), as the
// log's lines belong to no single owner.
constexpr const char* kLogRightDest = "default";

[[noreturn]] void send_log_file(Connection& conn) {
    trace("send_log_file");
    if (zel::authority_all(zel::S_STATUS, kLogRightDest) != 1) {
        log_denied(conn, zel::cmd_tab(zel::S_STATUS), kLogRightDest);
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    }
    std::string path = zel::home_path("messages/messages");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        conn.send(zel::kEndOfList);
        conn.end(0);
    }
    off_t start = st.st_size > static_cast<off_t>(kLogTail) ? st.st_size - static_cast<off_t>(kLogTail) : 0;
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::lseek(fd.get(), start, SEEK_SET) != start) {
        zel::error_msg(SysMsg::queue_directory_cannot_read, path, errno, 'n', "", "");
        conn.send(zel::kEndOfList);
        conn.end(0);
    }
    (void)send_page(conn, fd.get(), kLogTail);
    conn.send(zel::kEndOfList);
    conn.end(0);
}

// The printer a refused definition is logged for: the word after "-p",
// at most a printer name's length; this host when the arguments name none.
std::string defined_printer(std::string_view args) {
    std::size_t at = 0;
    auto word = [&] {
        while (at < args.size() && args[at] == ' ') ++at;
        std::size_t end = args.find(' ', at);
        if (end == std::string_view::npos) end = args.size();
        std::string_view w = args.substr(at, end - at);
        at = end;
        return w;
    };
    while (at < args.size()) {
        if (word() != "-p") continue;
        std::string_view name = word();
        if (!name.empty()) return std::string(name.substr(0, zel::kPrinterNameMax));
    }
    return settings().local_host;
}

[[noreturn]] void define_printer(Connection& conn, std::string_view args) {
    trace("define_printer");
    if (zel::admin_yes_no() != 1 || args.find(';') != std::string_view::npos) {
        log_denied(conn, "Admin", defined_printer(args));
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    }
    auto words = zel::split_definition_args(args);
    if (!words) refuse(conn);
    std::vector<std::string> argv{zel::home_path("bin/lpadmin")};
    argv.insert(argv.end(), words->begin(), words->end());
    // Answered with lpadmin's outcome: the client learns whether the
    // printer was defined.
    conn.end(answer_action(conn, argv) ? 0 : -1);
}

}  // namespace

void report_reply(Connection& conn, std::string_view text) {
    std::string_view rest = text.substr(1);
    switch (text[0]) {
    case 'V': view_spooled(conn, rest);
    case 'y': view_archived(conn, rest);
    case 'z': reprint_archived(conn, rest);
    case '1': remove_archived(conn, rest);
    case '2': {
        std::vector<std::string> discs;
        if (zel::cd_list(discs) < 0) {
            conn.send(zel::kFailureByte);
            conn.end(0);
        }
        std::string frame;
        for (const auto& d : discs) frame += d + ",";
        conn.send(frame + "\x04");
        conn.end(0);
    }
    case 'w': archive_search(conn, rest);
    case 'L': send_log_file(conn);
    case 'b': define_printer(conn, rest);
    case 'g': web_login(conn, rest);
    default: refuse(conn);
    }
}

}  // namespace zelbkst
