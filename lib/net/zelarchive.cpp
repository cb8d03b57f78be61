// The archive lister: settings, the search over the date directories of the
// archive, the disc list, and the archive folders and files callers name,
// opened one name at a time beneath trusted folders.
#include "zelarchive.h"

#include "zelbeneath.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr std::size_t kRecordRead = 512;
constexpr std::size_t kDiscsMax = 10;
constexpr std::size_t kDiscScanMax = 12;
constexpr std::size_t kNameMax = 14;

void put_field(CriteriaRecord& rec, CriteriaField f, std::string_view v) {
    v = v.substr(0, f.width);
    std::copy(v.begin(), v.end(), rec.begin() + static_cast<std::ptrdiff_t>(f.offset));
}

std::string get_field(const CriteriaRecord& rec, CriteriaField f) {
    const char* p = rec.data() + f.offset;
    std::size_t n = 0;
    while (n < f.width && p[n] != '\0') ++n;
    return std::string(p, n);
}

// A constants file with its last byte (the newline) dropped and cut at its
// first control character, at most `limit` bytes read; empty when missing.
std::string constant(const std::string& path, std::size_t limit) {
    std::string text;
    if (read_file(path, text, limit) != 0 || text.empty()) return {};
    text.pop_back();
    auto ctl = std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
    text.erase(ctl, text.end());
    return text;
}

std::string first_word_of(const std::string& path) {
    std::string text;
    if (read_file(path, text, 4096) != 0) return {};
    std::string_view w = first_word(text);
    auto ctl = std::find_if(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
    return std::string(w.substr(0, static_cast<std::size_t>(ctl - w.begin())));
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool same_text(std::string_view a, std::string_view b, bool exact) {
    return exact ? a == b : upper(a) == upper(b);
}

// The entries of the folder open as `dir` (O_PATH is enough) that are of
// the wanted kind and not hidden, sorted; names longer than `max_name` are
// left out. nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> entries(int dir, bool dirs, std::size_t max_name) {
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || std::strlen(e->d_name) > max_name) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (dirs ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The names of an absolute path ("." and empty names dropped); nullopt for
// a relative path or one holding "..".
std::optional<std::vector<std::string>> path_names(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(at, end - at);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") names.emplace_back(name);
        at = end + 1;
    }
    return names;
}

// The absolute path "/a/b" of the names (from 0), or the relative "c/d" of
// the names from `from` on.
std::string joined(const std::vector<std::string>& names, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < names.size(); ++i) {
        if (i > from || from == 0) out += '/';
        out += names[i];
    }
    if (from == 0 && out.empty()) out = "/";
    return out;
}

// A plain file name: not empty, no '/', not "." or "..".
bool plain_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Logs why an open of `path` was refused, when errno tells a link (ELOOP)
// or a folder a user can change (EPERM): the first name on the way that is
// a link or such a folder, looked for again by lstat for the message alone
// (the open has already refused). Anything else (a missing name) is not
// logged. errno is kept.
void log_refusal(const std::string& path) {
    const int e = errno;
    if (e != ELOOP && e != EPERM) return;
    std::string culprit = path;
    SysMsg number = e == ELOOP ? SysMsg::archive_path_is_link : SysMsg::archive_folder_open_to_users;
    if (auto names = path_names(path)) {
        std::string at;
        for (std::size_t i = 0; i <= names->size(); ++i) {
            if (i > 0) at += "/" + (*names)[i - 1];
            struct stat st {};
            if (::lstat(at.empty() ? "/" : at.c_str(), &st) != 0) break;
            if (S_ISLNK(st.st_mode)) {
                culprit = at, number = SysMsg::archive_path_is_link;
                break;
            }
            if (S_ISDIR(st.st_mode) && !folder_trusted(st)) {
                culprit = at.empty() ? "/" : at, number = SysMsg::archive_folder_open_to_users;
                break;
            }
        }
    }
    (void)error_msg(number, culprit, 0, 'n', "", "");
    errno = e;
}

// The folder at the absolute path `path` opened from "/" (open_trusted_dir),
// a refusal logged. An invalid Fd with errno.
Fd trusted_dir(const std::string& path) {
    auto names = path_names(path);
    if (!names) {
        errno = EINVAL;
        return Fd();
    }
    Fd fd(open_trusted_dir(joined(*names)));
    if (!fd) log_refusal(path);
    return fd;
}

// The date of an archived name's leading digits (epoch seconds, at most ten
// characters; a time before 2001 has nine) in local time as eight digits.
std::optional<std::string> name_date(std::string_view name) {
    std::time_t t = 0;
    std::size_t digits = 0;
    for (char c : name.substr(0, 10)) {
        if (c < '0' || c > '9') break;
        t = t * 10 + (c - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return std::string(buf);
}

// The path of a system program (never looked up in a caller's PATH).
std::string program(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        std::string found = std::string(dir) + name;
        if (::access(found.c_str(), X_OK) == 0) return found;
    }
    return {};
}

// Starts uncompress on a packed report: `in` (read from its start) unpacked
// to `out`. The one place the archive unpacks; the child's id, or -1.
pid_t start_unpack(int in, int out) {
    const std::string unpack = program("uncompress");
    if (unpack.empty() || ::lseek(in, 0, SEEK_SET) != 0) return -1;
    SpawnOptions o;
    o.stdin_fd = in;
    o.stdout_fd = out;
    return spawn({unpack, "-c"}, tool_env(), o);
}

// A date directory being searched: its reports folder is opened when a
// report's text is first looked for.
struct SearchDir {
    ArchiveDir dir;
    Fd queues;
    Fd reports;
    bool reports_tried = false;
};

// Examines one archived request; appends its row when it matches.
void select_archive_file(const ArchiveCriteria& c, SearchDir& d, const std::string& name,
                         std::vector<ArchiveRow>& rows) {
    auto date = name_date(name);
    if (!date) return;
    if (!c.from.empty() && *date < c.from) return;
    if (!c.to.empty() && *date > c.to) return;
    std::string text;
    {
        Fd fd(::openat(d.queues.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || read_fd(fd.get(), text, kRecordRead) != 0) return;
    }
    ArchivedRecord r;
    if (!parse_archived_record(text, r)) return;
    std::string host = r.ho.substr(0, r.ho.find('!'));
    if (authority(S_VIEW, r.dt, r.us, host) != 1) return;
    if (!r.has_tt) return;
    if (!c.title.empty() && !(c.exact_case ? r.tt.starts_with(c.title) : upper(r.tt).starts_with(upper(c.title))))
        return;
    if (!c.user.empty() && !same_text(r.us, c.user, c.exact_case)) return;
    if (!c.dest.empty() && !same_text(r.dt, c.dest, c.exact_case)) return;
    if (!r.has_ft || !r.has_pt) return;
    if (!c.text.empty()) {
        if (!d.reports_tried) {
            d.reports = open_archive_sub(d.dir, "reports");
            d.reports_tried = true;
        }
        if (!d.reports) return;
        Fd report(::openat(d.reports.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!report || ::fstat(report.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (report_holds(report.get(), c.text, c.exact_case) != 1) return;
    }
    ArchiveRow row;
    row.fl = r.fl.substr(0, 7);
    row.kept = name.ends_with("k");
    row.year = date->substr(0, 4);
    row.month = date->substr(4, 2);
    row.day = date->substr(6, 2);
    row.title = r.tt.substr(0, 14);
    row.user = r.us;
    row.dest = r.dt.substr(0, 14);
    row.pages = r.pt.substr(0, 7);
    row.type = r.ft.substr(0, 9);
    row.name = name;
    row.dir = d.dir.path;
    rows.push_back(std::move(row));
}

bool stopped(const volatile std::sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

// Searches the archive `archive` (its path as the settings name it), open
// as `top`: each date directory and its queues folder opened beneath it,
// trusted.
void search_archive(const ArchiveCriteria& c, const std::string& archive, int top, std::vector<ArchiveRow>& rows,
                    const volatile std::sig_atomic_t* stop) {
    const long from = c.from.empty() ? 0 : std::atol(c.from.c_str());
    const long to = c.to.empty() ? 99999999 : std::atol(c.to.c_str());
    for (const auto& date : entries(top, true, 8).value_or(std::vector<std::string>{})) {
        if (stopped(stop) || rows.size() >= kArchiveRowsMax) return;
        long value = std::atol(date.c_str());
        if (value == 0 || value < from || value > to) continue;
        SearchDir d;
        d.dir.path = archive + "/" + date;
        d.dir.fd = Fd(open_dir_beneath(top, date, true));
        if (!d.dir.fd) {
            log_refusal(d.dir.path);
            continue;
        }
        d.queues = open_archive_sub(d.dir, "queues");
        if (!d.queues) continue;
        for (const auto& name : entries(d.queues.get(), false, kNameMax).value_or(std::vector<std::string>{})) {
            if (stopped(stop) || rows.size() >= kArchiveRowsMax) return;
            select_archive_file(c, d, name, rows);
        }
    }
}

}  // namespace

Env tool_env() { return {"PATH=/usr/bin:/bin", "LC_ALL=C"}; }

std::optional<CriteriaRecord> criteria_from_wire(std::string_view fields) {
    static constexpr CriteriaField order[12] = {kCritFromYear, kCritFromMonth, kCritFromDay, kCritToYear,
                                                kCritToMonth,  kCritToDay,     kCritTitle,   kCritUser,
                                                kCritDest,     kCritText,      kCritCase,    kCritDisc};
    CriteriaRecord rec{};
    std::size_t at = 0;
    for (const auto& f : order) {
        auto comma = fields.find(',', at);
        if (comma == std::string_view::npos) return std::nullopt;
        put_field(rec, f, fields.substr(at, comma - at));
        at = comma + 1;
    }
    return rec;
}

ArchiveCriteria criteria_of(const CriteriaRecord& rec) {
    ArchiveCriteria c;
    auto date = [&](CriteriaField y, CriteriaField m, CriteriaField d) {
        std::string v = get_field(rec, y) + get_field(rec, m) + get_field(rec, d);
        return v;
    };
    c.from = date(kCritFromYear, kCritFromMonth, kCritFromDay);
    c.to = date(kCritToYear, kCritToMonth, kCritToDay);
    c.title = get_field(rec, kCritTitle);
    c.user = get_field(rec, kCritUser);
    c.dest = get_field(rec, kCritDest);
    c.text = get_field(rec, kCritText);
    c.exact_case = get_field(rec, kCritCase) == "Y";
    c.disc = get_field(rec, kCritDisc);
    return c;
}

bool parse_archived_record(std::string_view text, ArchivedRecord& rec) {
    bool fl = false, us = false, dt = false, ho = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) break;  // a value needs its newline
        std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.size() < 3 || line[2] != ' ') continue;
        std::string_view key = line.substr(0, 2), value = line.substr(3);
        auto take = [&](std::string_view k, std::string& out, bool& seen) {
            if (key == k && !seen) {
                out = std::string(value);
                seen = true;
            }
        };
        take("FL", rec.fl, fl);
        take("US", rec.us, us);
        take("DT", rec.dt, dt);
        take("HO", rec.ho, ho);
        take("TT", rec.tt, rec.has_tt);
        take("FT", rec.ft, rec.has_ft);
        take("PT", rec.pt, rec.has_pt);
    }
    return fl && us && dt && ho;
}

ArchiveSettings archive_settings() {
    ArchiveSettings s;
    std::string mode = constant(home_path("constants/Archive_Mode"), 10);
    s.disc_mode = mode.starts_with("tenx");
    if (s.disc_mode) {
        std::string dir = constant(home_path("constants/TenX_Constants_Dir"), 100);
        auto value = [&](const char* key) { return dir.empty() ? std::string() : constant(dir + "/" + key, 200); };
        s.mount_point = value("TenX_Mount_Point");
        std::string a1 = value("TenX_Archive_1"), a2 = value("TenX_Archive_2");
        s.active = value("TenX_Active").starts_with("1") ? a1 : a2;
        for (const auto& r : {a1, a2, s.mount_point})
            if (!r.empty()) s.roots.push_back(r);
    } else {
        s.tree = first_word_of(home_path("constants/archive_dir"));
        if (s.tree.empty()) s.tree = home_path("archive");
        s.roots.push_back(s.tree);
    }
    s.tmp = first_word_of(home_path("constants/archive_tdir"));
    if (s.tmp.empty()) s.tmp = home_path("archive/tmp");
    return s;
}

int archive_list(const ArchiveCriteria& crit, std::vector<ArchiveRow>& rows, const volatile std::sig_atomic_t* stop) {
    ArchiveSettings s = archive_settings();
    std::vector<std::string> archives;
    if (!s.disc_mode) {
        archives.push_back(s.tree);
    } else if (crit.disc.empty() || crit.disc == "all") {
        archives.push_back(s.active);
        Fd mount = trusted_dir(s.mount_point);
        auto discs = mount ? entries(mount.get(), true, 25).value_or(std::vector<std::string>{})
                           : std::vector<std::string>{};
        if (discs.size() > kDiscScanMax) discs.resize(kDiscScanMax);
        for (const auto& d : discs) archives.push_back(s.mount_point + "/" + d);
    } else if (crit.disc == "active") {
        archives.push_back(s.active);
    } else {
        if (!valid_name(crit.disc, 25)) return 0;
        archives.push_back(s.mount_point + "/" + crit.disc);
    }
    // A search that finds no archive to read at all fails, so that its
    // caller can tell "no archive" from "nothing found". An archive that is
    // a link, or lies below a folder a user can change, is not read.
    bool readable = false;
    for (const auto& a : archives) {
        if (stopped(stop)) return 0;
        Fd top = trusted_dir(a);
        if (!top) continue;
        if (Fd listing(::openat(top.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); !listing) continue;
        readable = true;
        search_archive(crit, a, top.get(), rows, stop);
    }
    return readable ? 0 : -1;
}

int cd_list(std::vector<std::string>& discs) {
    ArchiveSettings s = archive_settings();
    if (!s.disc_mode) return -1;
    Fd mount = trusted_dir(s.mount_point);
    auto found = mount ? entries(mount.get(), true, 25) : std::nullopt;
    if (!found) return -1;
    discs = {"all", "active"};
    if (found->size() > kDiscsMax) found->resize(kDiscsMax);
    discs.insert(discs.end(), found->begin(), found->end());
    return static_cast<int>(discs.size());
}

std::optional<ArchiveDir> open_archive_dir(const ArchiveSettings& s, std::string_view dir) {
    auto names = dir.size() <= 255 && !has_control(dir) ? path_names(dir) : std::nullopt;
    if (!names) {
        errno = EINVAL;
        return std::nullopt;
    }
    // The directory lies in a root by its names; it is then opened from "/"
    // through that root, one name at a time.
    int err = EACCES;
    for (const auto& root : s.roots) {
        auto top = path_names(root);
        if (!top || top->size() > names->size() || !std::equal(top->begin(), top->end(), names->begin())) continue;
        ArchiveDir d;
        d.path = joined(*names);
        Fd at(open_trusted_dir(joined(*top)));
        if (at && top->size() == names->size()) d.fd = std::move(at);
        else if (at) d.fd = Fd(open_dir_beneath(at.get(), joined(*names, top->size()), true));
        if (d.fd) return d;
        err = errno;
        log_refusal(d.path);
    }
    errno = err;
    return std::nullopt;
}

Fd open_archive_sub(const ArchiveDir& d, std::string_view sub) {
    if (!plain_name(sub)) {
        errno = EINVAL;
        return Fd();
    }
    Fd fd(open_dir_beneath(d.fd.get(), sub, true));
    if (!fd) log_refusal(d.path + "/" + std::string(sub));
    return fd;
}

Fd open_archived_file(const ArchiveDir& d, std::string_view sub, std::string_view name) {
    if (!plain_name(sub) || !plain_name(name)) {
        errno = EINVAL;
        return Fd();
    }
    const std::string rel = std::string(sub) + "/" + std::string(name);
    Fd fd(open_beneath(d.fd.get(), rel, O_RDONLY | O_NONBLOCK, 0, true));
    if (!fd) {
        log_refusal(d.path + "/" + rel);
        return Fd();
    }
    return regular_only(std::move(fd));
}

std::optional<std::string> archive_dir_inside(const ArchiveSettings& s, std::string_view dir) {
    auto d = open_archive_dir(s, dir);
    if (!d) return std::nullopt;
    return d->path;
}

std::optional<std::string> archive_sub_inside(const ArchiveSettings& s, const std::string& dir, std::string_view sub) {
    auto d = open_archive_dir(s, dir);
    if (!d || !open_archive_sub(*d, sub)) return std::nullopt;
    return d->path + "/" + std::string(sub);
}

int report_holds(int report, std::string_view text, bool exact_case) {
    if (::lseek(report, 0, SEEK_SET) != 0) return -1;
    unsigned char magic[2] = {};
    bool packed = ::pread(report, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x9D;
    const std::string grep = program("grep");
    if (grep.empty()) return -1;
    // The programs get an environment of their own: the system's PATH (the
    // uncompress script runs gzip through it) and nothing of the caller's.
    const Env env = tool_env();
    std::vector<std::string> gargv{grep, "-q"};
    if (!exact_case) gargv.push_back("-i");
    gargv.push_back("-e");
    gargv.emplace_back(text);
    pid_t unpacker = -1;
    int pipefd[2] = {-1, -1};
    SpawnOptions gopts;
    if (packed) {
        if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
        unpacker = start_unpack(report, pipefd[1]);
        ::close(pipefd[1]);
        if (unpacker < 0) {
            ::close(pipefd[0]);
            return -1;
        }
        gopts.stdin_fd = pipefd[0];
    } else {
        gopts.stdin_fd = report;
    }
    pid_t g = spawn(gargv, env, gopts);
    if (pipefd[0] >= 0) ::close(pipefd[0]);
    int status = g > 0 ? wait_child(g) : -1;
    if (unpacker > 0) wait_child(unpacker);
    if (status == -1 || !WIFEXITED(status)) return -1;
    if (WEXITSTATUS(status) == 0) return 1;
    return WEXITSTATUS(status) == 1 ? 0 : -1;
}

namespace {

// A folder of the unpacked copies, opened without following a symlink: one
// the effective user owns, closed to everyone else (its mode put right when
// it is ours and was left wider). -1 (errno EPERM) for a folder of another
// owner or a symlink.
int private_folder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    Fd d(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!d || ::fstat(d.get(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(d.get(), 0700) != 0) return -1;
    return d.release();
}

// The name of a report's copy: what makes that report file the one it is.
// A report replaced (removed and archived again, or changed) has another
// inode or change time, which no program can set, so its copy has another
// name.
std::string copy_name(const struct stat& src) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%llx-%llx-%lld.%09ld-%lld", static_cast<unsigned long long>(src.st_dev),
                  static_cast<unsigned long long>(src.st_ino), static_cast<long long>(src.st_ctim.tv_sec),
                  static_cast<long>(src.st_ctim.tv_nsec), static_cast<long long>(src.st_size));
    return buf;
}

// The copy `name` in the folder `dir`, when it is one the system made: a
// regular file of the effective user's, mode 0600, one link.
Fd made_copy(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 || st.st_nlink != 1)
        return Fd();
    return fd;
}

// Unpacks the report open as `src` into `name` in the folder `dir`: written
// under a fresh name, synced and renamed into place; copies of the report's
// earlier versions in the folder go. The copy open for reading, or an
// invalid Fd.
Fd unpack_into(int dir, const std::string& name, int src) {
    std::string aside;
    Fd out;
    for (unsigned i = 0; i < 100 && !out; ++i) {
        aside = ".unpack." + std::to_string(::getpid()) + "." + std::to_string(i);
        out = Fd(::openat(dir, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST) return Fd();
    }
    if (!out) return Fd();
    bool whole = ::fchmod(out.get(), 0600) == 0;
    pid_t pid = whole ? start_unpack(src, out.get()) : -1;
    int status = pid > 0 ? wait_child(pid) : -1;
    whole = whole && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::fsync(out.get()) == 0;
    int e = errno;
    if (out.reset() != 0) whole = false;
    if (!whole || ::renameat(dir, aside.c_str(), dir, name.c_str()) != 0) {
        e = whole ? errno : e;
        (void)::unlinkat(dir, aside.c_str(), 0);
        errno = e ? e : EIO;
        return Fd();
    }
    // Copies of earlier versions of the report are never served again.
    if (int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0) {
        if (DIR* d = ::fdopendir(listing)) {
            while (dirent* ent = ::readdir(d))
                if (ent->d_name[0] != '.' && name != ent->d_name) (void)::unlinkat(dir, ent->d_name, 0);
            ::closedir(d);
        } else {
            ::close(listing);
        }
    }
    return made_copy(dir, name);
}

// The report open as `fd`, found at the checked path `path` (no link on it,
// so it is where the report really lies): served as it is, or through its
// unpacked copy when compressed.
std::optional<ArchivedReport> serve_report(Fd fd, const std::string& path, const std::string& tmp_dir) {
    ArchivedReport r;
    r.path = path;
    r.fd = std::move(fd);
    struct stat src {};
    if (!r.fd || ::fstat(r.fd.get(), &src) != 0) return std::nullopt;
    if (!S_ISREG(src.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    unsigned char magic[2] = {};
    ssize_t got = ::pread(r.fd.get(), magic, 2, 0);
    if (got < 0) return std::nullopt;
    if (got < 2 || magic[0] != 0x1F || magic[1] != 0x9D) return r;

    // Down from the private folder along the report's path to the report's
    // own folder, which holds its copy.
    (void)::mkdir(tmp_dir.c_str(), 0700);
    Fd at(::open(tmp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) return std::nullopt;
    std::string copy = tmp_dir + "/" + kUnpackedFolder;
    at = Fd(private_folder(at.get(), kUnpackedFolder));
    if (!at) return std::nullopt;
    for (std::string_view rest(path); !rest.empty();) {
        std::size_t b = rest.find_first_not_of('/');
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        std::string part(rest.substr(0, rest.find('/')));
        rest.remove_prefix(part.size());
        copy += "/" + part;
        at = Fd(private_folder(at.get(), part));
        if (!at) return std::nullopt;
    }
    const std::string id = copy_name(src);
    Fd made = made_copy(at.get(), id);
    if (!made) made = unpack_into(at.get(), id, r.fd.get());
    if (!made) return std::nullopt;
    r.fd = std::move(made);
    r.path = copy + "/" + id;
    r.unpacked = true;
    return r;
}

// The file at the absolute path `path`: its folder opened from "/" with
// open_trusted_dir, the file beneath it, never through a link, a regular
// file. `checked` gets the path as checked.
Fd open_trusted_file(const std::string& path, std::string& checked) {
    auto names = has_control(path) ? std::nullopt : path_names(path);
    if (!names || names->empty() || path.ends_with('/') || !plain_name(names->back())) {
        errno = EINVAL;
        return Fd();
    }
    checked = joined(*names);
    const std::string name = names->back();
    names->pop_back();
    Fd dir(open_trusted_dir(joined(*names)));
    Fd fd = dir ? Fd(open_beneath(dir.get(), name, O_RDONLY | O_NONBLOCK, 0, true)) : Fd();
    if (!fd) {
        log_refusal(checked);
        return Fd();
    }
    return regular_only(std::move(fd));
}

}  // namespace

int report_holds(const std::string& report, std::string_view text, bool exact_case) {
    std::string checked;
    Fd fd = open_trusted_file(report, checked);
    return fd ? report_holds(fd.get(), text, exact_case) : -1;
}

std::optional<ArchivedReport> open_archived_report(const ArchiveDir& d, std::string_view name,
                                                   const std::string& tmp_dir) {
    Fd fd = open_archived_file(d, "reports", name);
    if (!fd) return std::nullopt;
    return serve_report(std::move(fd), d.path + "/reports/" + std::string(name), tmp_dir);
}

std::optional<ArchivedReport> open_archived_report(const std::string& report, const std::string& tmp_dir) {
    std::string checked;
    Fd fd = open_trusted_file(report, checked);
    if (!fd) return std::nullopt;
    return serve_report(std::move(fd), checked, tmp_dir);
}

std::string unpacked_report(const std::string& path, const std::string& tmp_dir, const std::string& name) {
    if (!path.ends_with("/" + name)) return {};
    auto r = open_archived_report(path, tmp_dir);
    return r ? r->path : std::string();
}

}  // namespace zel
