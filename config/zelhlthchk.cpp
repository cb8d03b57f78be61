// The checks of zelhealth: each examines one part of the home tree, hands
// its findings to the Output and, in repair mode, repairs in-process. Files
// others lock (queue files, printer configurations) are changed through
// zelshared under their locks; new files are made whole; modes are set on a
// descriptor opened without following links.
#include "zelhlthchk.h"

#include "zelcmd.h"
#include "zelconst.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelinstalled.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <set>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace health {

namespace {

// The home tree's directories are examined in the order of
// zel::kHomeSubdirs, each wanted with the mode the installation gives it.
// tmp is wanted like the others: the daemons create files there by
// predictable names, and a directory every user may write would let any
// user put a link or a file of their own in their way.
constexpr mode_t kDirMode = 0755;

// The programs of bin, the event scripts and the message catalogs are those
// the installation lays out (zelinstalled.h, generated from the install
// rules): a program of the system is wanted with the mode it is installed
// with, a set-user-id one also owned by root, and a second name must lead
// to its program. Outside programs the system may start (the host's own
// commands) are no part of the installation and are not examined.

// The request keys every queue file holds, in the order they are reported.
constexpr const char* kRequestKeys[] = {"DT", "HD", "OP", "CR", "TT", "ST", "EX", "TL", "FL", "HO", "FE", "CP",
                                        "PT", "PP", "FM", "PC", "CS", "FT", "PR", "TM", "LP", "US", "TE"};
constexpr std::size_t kQueueMax = 391;

// The constants in the order they are examined.
constexpr const char* kConstantOrder[] = {
    "attnspan",      "destdefault",    "fmdefault",      "holddefault",        "index",
    "interval",      "lpdtimeout",     "mail",           "modeldefault",       "msgqnumb",
    "number",        "opentimeout",    "capxref",        "purgedefault",       "purgetime",
    "reqmax",        "stty",           "times",          "typedefault",        "pagemax",
    "tcdraintimer",  "archive_age",    "archive_dir",    "archive_span",       "archive_tdir",
    "archive_tmp",   "freeprint01",    "freeprint02",    "freeprint03",        "freeprint04",
    "freeprint05",   "freeprint06",    "freeprint07",    "freeprint08",        "fpattnspan",
    "acctlog",       "Archive_Mode",   "TenX_Active",    "TenX_Archive_1",     "TenX_Archive_2",
    "TenX_Constants_Dir", "TenX_Full_Point", "TenX_Interval", "TenX_Lock",     "TenX_Mount_Point",
    "TenX_Notify_Address", "TenX_Notify_User", "TenX_Times",
};
static_assert(std::size(kConstantOrder) == 48);

constexpr std::string_view kDefaultAccessories = "URL: none\nCMD1: none\nXCMD: none\n";

// The lines put before the removal in the purge script.
constexpr std::string_view kPurgeBlock =
    "RESULT=0\n"
    "    if [ \"$ARCHIVE\" != \"n\" ]\n"
    "    then\n"
    "        $LPHOME/bin/zelarchive $1 $2 $3 $ARCHIVE $KEEP\n"
    "        RESULT=$?\n"
    "    fi\n"
    "    if [ \"$RESULT\" = \"0\" ]\n"
    "    then\n"
    "        rm $1 $2 $3 $4\n"
    "    fi\n";

std::string fmt_errno(int err) { return std::to_string(err); }

enum class Kind { dir, file };

// The entries of a directory of one kind: names not beginning with '.', of
// at most 14 characters, at most `max`, in byte order. Links are not
// followed: a link is neither kind.
std::vector<std::string> list_dir(const std::string& dir, Kind kind, std::size_t max = 9999) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n.empty() || n[0] == '.' || n.size() > 14) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (kind == Kind::dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        out.emplace_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    if (out.size() > max) out.resize(max);
    return out;
}

// A descriptor of an existing file or directory, opened without following
// a link and without blocking on a device or a FIFO; -1 with errno.
int open_nofollow(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Sets owner (root and the group "other", else root's group) and mode on
// the file itself; the owner first, since a change of owner clears the
// set-user-id bit. 0, or -1 with errno.
int set_owner_mode(const std::string& path, bool owner, bool mode, mode_t wanted) {
    int fd = open_nofollow(path);
    if (fd < 0) return -1;
    struct stat st {};
    int rc = ::fstat(fd, &st);
    if (rc == 0 && owner) {
        gid_t gid = 0;
        if (const group* g = ::getgrnam("other")) gid = g->gr_gid;
        rc = ::fchown(fd, 0, gid);
    }
    // After a change of owner the mode is set again: the kernel dropped
    // the set-user-id bit.
    if (rc == 0) rc = ::fchmod(fd, mode ? wanted : st.st_mode & 07777);
    int err = errno;
    ::close(fd);
    errno = err;
    return rc;
}

// Makes a new empty file with `mode`; an existing one is left alone.
int create_empty(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ::fchmod(fd, mode);
    ::close(fd);
    return 0;
}

std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// The node name, at most 31 characters; "Unknown" when there is none.
std::string node_name() {
    utsname u {};
    if (::uname(&u) != 0 || u.nodename[0] == '\0') return "Unknown";
    std::string n = u.nodename;
    if (n.size() > 31) n.resize(31);
    return n;
}

// Splits at newlines and zero bytes; a last line without an end is kept.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\0') {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

bool starts_line_with(std::string_view text, std::string_view key) {
    for (const std::string& l : text_lines(text))
        if (std::string_view(l).starts_with(key)) return true;
    return false;
}

}  // namespace

const char* check_name(int check) {
    static constexpr const char* kNames[] = {"",           "directories",    "RIDs",        "binaries",
                                             "forms",      "print controls", "printers",    "constants",
                                             "models",     "classes",        "events",      "system directory",
                                             "message files", "security",    "attach files", "tran files"};
    return check >= 1 && check <= kCheckCount ? kNames[check] : "";
}

mode_t wanted_mode(mode_t wanted, bool directory) {
    if (directory) wanted |= (wanted & 0444) >> 2;
    return wanted;
}

std::string mode_text(mode_t mode) {
    static constexpr const char* kTriples[] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
    std::string s = std::string(kTriples[(mode >> 6) & 7]) + kTriples[(mode >> 3) & 7] + kTriples[mode & 7];
    if (mode & S_ISUID) s[2] = (mode & S_IXUSR) ? 's' : 'S';
    return s;
}

PurgeEdit edit_purge_script(std::string_view old_text) {
    PurgeEdit e;
    if (old_text.find("ARCHIVE") != std::string_view::npos) return e;
    // The script this system installs removes each path as one quoted
    // argument of its own (never through an unquoted list): it is current.
    if (old_text.find("rm -f -- \"$f\"") != std::string_view::npos) return e;
    std::size_t at = old_text.find("rm $1 $2 $3 $4");
    if (at == std::string_view::npos) {
        e.corrupt = true;
        return e;
    }
    std::size_t eol = old_text.find('\n', at);
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : old_text.substr(eol + 1);
    e.text.assign(old_text.substr(0, at));
    e.text += kPurgeBlock;
    e.text += rest;
    e.changed = true;
    return e;
}

Checker::Checker(std::string home, bool repair, Output& out, std::FILE* report)
    : home_(std::move(home)), repair_(repair), out_(out), report_(report) {
    if (report_ != nullptr)
        std::fprintf(report_, "%19sTovrix Printer Configuration Report%15sPage %d\n", "", "", report_page_);
}

std::string Checker::path(std::string_view rel) const { return home_ + "/" + std::string(rel); }

void Checker::note(const std::string& text) { out_.finding(text, text); }

void Checker::error(const std::string& text, const std::string& plain) {
    error_ = true;
    ++errors_total_;
    std::string line = std::string(kErrorPrefix) + text;
    out_.finding(line, plain.empty() ? line : plain);
}

template <typename Fix>
void Checker::repairable(const std::string& text, Fix fix) {
    if (!repair_) {
        error_ = true;
        ++errors_total_;
        out_.finding(text, text);
        return;
    }
    errno = 0;
    if (fix() == 0) {
        fixed_ = true;
        ++repairs_;
        std::string line = std::string(kRepairPrefix) + text;
        out_.finding(line, line);
        return;
    }
    int err = errno;
    error(text + " (not repaired: " + zel::errno_text(err) + ")");
}

void Checker::mode_rule(const std::string& rel, mode_t wanted, bool owner_rule) {
    struct stat st {};
    if (::stat(path(rel).c_str(), &st) != 0) return;
    wanted = wanted_mode(wanted, S_ISDIR(st.st_mode));
    mode_t has = st.st_mode & 04777;
    bool bad_mode = has != wanted;
    bool bad_owner = owner_rule && st.st_uid != 0;
    if (!bad_mode && !bad_owner) return;
    // Both findings are judged first and the repair made once, owner before
    // mode; then each finding is told in its order. A link is judged by the
    // file it leads to, and that file is repaired only inside the home tree.
    int rc = 0, err = 0;
    if (repair_) {
        std::string target = inside_home(rel);
        if (target.empty()) {
            rc = -1;
            err = EXDEV;
        } else {
            rc = set_owner_mode(target, bad_owner, bad_mode, wanted);
            err = errno;
        }
    }
    if (bad_mode)
        repairable(rel + " needs " + mode_text(wanted) + " perms; has " + mode_text(has), [&] {
            errno = err;
            return rc;
        });
    if (bad_owner)
        repairable(rel + " should be owned by root", [&] {
            errno = err;
            return rc;
        });
}

std::string Checker::inside_home(const std::string& rel) const {
    std::string p = path(rel);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char* home = ::realpath(home_.c_str(), nullptr);
    char* real = ::realpath(p.c_str(), nullptr);
    std::string out;
    if (home != nullptr && real != nullptr) {
        std::string h = home, r = real;
        if (r.size() > h.size() && r.starts_with(h) && r[h.size()] == '/') out = r;
    }
    std::free(home);
    std::free(real);
    return out;
}

void Checker::run(int check) {
    fixed_ = false;
    error_ = false;
    out_.check_started(check);
    switch (check) {
    case kDirectories: directories(); break;
    case kRids: rids(); break;
    case kBinaries: binaries(); break;
    case kForms: forms(); break;
    case kPrintControls: print_controls(); break;
    case kPrinters: printers(); break;
    case kConstants: constants(); break;
    case kModels: models(); break;
    case kClasses: classes(); break;
    case kEvents: events(); break;
    case kSystemDir: system_dir(); break;
    case kMessageFiles: message_files(); break;
    case kSecurity: security(); break;
    case kAttachFiles: attach_files(); break;
    case kTranFiles: tran_files(); break;
    default: break;
    }
    out_.check_ended(check, fixed_, error_);
}

// ---- directories, programs and fixed files

void Checker::directories() {
    for (const char* d : zel::kHomeSubdirs) {
        struct stat st {};
        if (::lstat(path(d).c_str(), &st) != 0) {
            repairable(std::string(d) + " missing", [&] {
                if (::mkdir(path(d).c_str(), kDirMode) != 0) return -1;
                return ::chmod(path(d).c_str(), kDirMode);
            });
            continue;
        }
        mode_rule(d, kDirMode);
    }
}

void Checker::binaries() {
    for (const zel::installed::Program& p : zel::installed::kPrograms) {
        std::string rel = std::string("bin/") + p.name;
        struct stat st {};
        if (::lstat(path(rel).c_str(), &st) != 0) {
            error(std::string("Bin file ") + p.name + " missing");
            continue;
        }
        const zel::installed::Program* prog = &p;
        if (p.link_to != nullptr) {
            // A second name: a link that leads to its program (whose own
            // mode is examined under its own name), or a file of its own
            // with that program's mode.
            if (S_ISLNK(st.st_mode)) {
                std::string target = path(std::string("bin/") + p.link_to);
                char* a = ::realpath(path(rel).c_str(), nullptr);
                char* b = ::realpath(target.c_str(), nullptr);
                bool same = a != nullptr && b != nullptr && std::string_view(a) == std::string_view(b);
                std::free(a);
                std::free(b);
                if (!same) error(rel + " does not lead to bin/" + p.link_to);
                continue;
            }
            prog = nullptr;
            for (const zel::installed::Program& q : zel::installed::kPrograms)
                if (q.link_to == nullptr && std::string_view(q.name) == p.link_to) prog = &q;
            if (prog == nullptr) continue;
        }
        mode_rule(rel, prog->mode, (prog->mode & S_ISUID) != 0);
    }
}

void Checker::forms() {
    for (const std::string& f : list_dir(path("forms"), Kind::dir)) {
        mode_rule("forms/" + f, 0755);
        std::string text;
        int fd = open_nofollow(path("forms/" + f + "/lines"));
        if (fd < 0) continue;
        int rc = zel::read_fd(fd, text, 500);
        ::close(fd);
        if (rc != 0) continue;
        if (text.size() >= 5) {
            error(f + " is corrupted, only a number is allowed");
            continue;
        }
        std::string_view num = std::string_view(text).substr(0, 3);
        num = num.substr(0, num.find('\n'));
        int value = 0;
        bool digits = !num.empty();
        for (char c : num) {
            if (c < '0' || c > '9') digits = false;
            else value = value * 10 + (c - '0');
        }
        if (!digits || value < 1 || value > 256) error(f + " is corrupted, the lines value is out of range");
    }
}

void Checker::print_controls() {
    for (const std::string& p : list_dir(path("prtcntl"), Kind::dir)) mode_rule("prtcntl/" + p, 0755);
}

void Checker::models() {
    for (const char* m : zel::installed::kModels) {
        std::string rel = std::string("model/") + m;
        struct stat st {};
        if (::stat(path(rel).c_str(), &st) != 0) {
            error(std::string(m) + " missing");
            continue;
        }
        mode_rule(rel, 0755);
        if (st.st_size < 100) error(std::string(m) + " is either 0 length or corrupted");
    }
}

void Checker::classes() {
    // Class files are rewritten by the administration tools and the
    // scheduler only; they are kept writable by root alone.
    for (const std::string& c : list_dir(path("classes"), Kind::file)) {
        std::string rel = "classes/" + c;
        mode_rule(rel, 0644);
        int fd = open_nofollow(path(rel));
        if (fd < 0) {
            error("Unable to open " + c + " errno is " + fmt_errno(errno));
            continue;
        }
        std::string text;
        int rc = zel::read_fd(fd, text, 750);
        int err = errno;
        ::close(fd);
        if (rc != 0) {
            error("Unable to read " + c + " errno is " + fmt_errno(err));
            continue;
        }
        for (const std::string& line : zel::split_lines(text)) {
            if (line.empty() || line == ".accept" || line == ".reject") continue;
            std::string member = line.substr(0, 15);
            struct stat st {};
            bool known = zel::valid_name(member, 15) &&
                         ::stat(path("printers/" + member + "/configuration").c_str(), &st) == 0;
            if (!known) error("class " + c + " contains printer " + zel::shown(member) + " which is undefined");
        }
    }
}

void Checker::events() {
    for (const char* e : zel::installed::kEventScripts) {
        std::string rel = std::string("event/") + e;
        struct stat st {};
        if (::stat(path(rel).c_str(), &st) != 0) {
            error(std::string(e) + " missing");
            continue;
        }
        mode_rule(rel, 0755);
        if (st.st_size < 5) error(std::string(e) + " is either 0 length or corrupted");
    }
}

void Checker::system_dir() {
    // The lock files are held by the daemons; a file every user could open
    // would let any user take a lock on it (zelmodes.h).
    struct Item {
        const char* name;
        mode_t mode;
    };
    constexpr Item kItems[] = {{"lock", zel::kModeDaemonLock}, {"fplock", zel::kModeDaemonLock}, {"release", 0644}};
    for (const Item& i : kItems) {
        std::string rel = std::string("system/") + i.name;
        struct stat st {};
        if (::lstat(path(rel).c_str(), &st) != 0) {
            repairable(rel + " missing", [&] { return create_empty(path(rel), i.mode); });
            continue;
        }
        mode_rule(rel, i.mode);
    }
}

void Checker::message_files() {
    // The catalogs the programs read (built from their sources at build
    // time; the sources themselves are not installed).
    for (const char* name : zel::installed::kCatalogs) {
        std::string rel = std::string("messages/") + name;
        struct stat st {};
        if (::stat(path(rel).c_str(), &st) != 0) {
            error(std::string(name) + " missing", std::string(name) + " missing");
            continue;
        }
        mode_rule(rel, 0644);
        if (st.st_size == 0 || st.st_size % static_cast<off_t>(zel::kCatalogRecordSize) != 0)
            error(std::string(name) + " is either 0 length or corrupted",
                  std::string(name) + " is either 0 length or corrupted");
    }
}

void Checker::security() {
    // security/lock: the administrators' maintenance lock, root's alone.
    {
        std::string rel = "security/lock";
        struct stat st {};
        if (::lstat(path(rel).c_str(), &st) != 0)
            repairable(rel + " missing!", [&] { return create_empty(path(rel), 0600); });
        else
            mode_rule(rel, 0600);
    }
    // security/remote.R: the remote user table, records of 51 bytes.
    {
        std::string rel = "security/remote.R";
        struct stat st {};
        if (::lstat(path(rel).c_str(), &st) != 0) {
            repairable(rel + " missing!", [&] { return zel::create_shared(path(rel), "", 0644); });
        } else {
            mode_rule(rel, 0644);
            if (st.st_size % 51 != 0) error("Remote user table " + rel + " is not the correct size, may be corrupt");
        }
    }

    std::string users_rel = "security/user.U";
    std::string users;
    int fd = open_nofollow(path(users_rel));
    if (fd < 0) {
        error("Unable to open " + users_rel + " errno is " + fmt_errno(errno));
        return;
    }
    int rc = zel::read_fd(fd, users, 5000 * 24);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        error("Unable to read " + users_rel + " errno is " + fmt_errno(err));
        return;
    }
    auto field = [](std::string_view rec, std::size_t off, std::size_t len) {
        std::string_view f = rec.substr(off, len);
        return std::string(f.substr(0, f.find('\0')));
    };
    std::vector<std::string> groups;
    std::set<std::string> seen_groups;
    for (std::size_t off = 0; off + 24 <= users.size(); off += 24) {
        std::string_view rec = std::string_view(users).substr(off, 24);
        std::string user = field(rec, 0, 9), group = field(rec, 9, 15);
        if (user.empty() || group.empty()) continue;
        if (seen_groups.size() >= 500 || !seen_groups.insert(group).second) continue;
        groups.push_back(group);
    }
    std::vector<std::string> models;
    std::set<std::string> seen_models;
    for (const std::string& g : groups) {
        std::string rel = "security/" + g + ".G";
        int gfd = zel::valid_name(g, 14) ? open_nofollow(path(rel)) : (errno = EINVAL, -1);
        if (gfd < 0) {
            int e = errno;
            error("Unable to open " + zel::shown(rel) + " errno is " + fmt_errno(e),
                  "Unable to open " + zel::shown(rel) + ", errno is " + fmt_errno(e));
            continue;
        }
        std::string text;
        int grc = zel::read_fd(gfd, text, 1 + 30 * 2100 + 30);
        int gerr = errno;
        ::close(gfd);
        if (grc != 0) {
            error("Unable to read " + rel + " errno is " + fmt_errno(gerr));
            continue;
        }
        if (text.empty()) {
            error("Group " + rel + " is zero length", "Group " + rel + " is zero length");
            continue;
        }
        for (std::size_t off = 1; off < text.size(); off += 30) {
            if (text.size() - off < 30) {
                error("Group " + rel + " is corrupted", "Group " + rel + " is corrupted");
                break;
            }
            std::string_view row = std::string_view(text).substr(off, 30);
            std::string dest = field(row, 0, 15), model = field(row, 15, 15);
            if (dest.empty() || model.empty()) continue;
            if (seen_models.size() >= 600 || !seen_models.insert(model).second) continue;
            models.push_back(model);
        }
    }
    for (const std::string& m : models) {
        std::string rel = "security/" + m + ".M";
        struct stat st {};
        if (!zel::valid_name(m, 14) || ::stat(path(rel).c_str(), &st) != 0) {
            error("Model file " + zel::shown(rel) + " is undefined");
            continue;
        }
        mode_rule(rel, 0644);
        if (st.st_size != 50) error("Model " + rel + " is not the correct size, may be corrupt");
    }
}

void Checker::attach_files() {
    std::string rel = "attach/attachfile";
    std::string text;
    int fd = open_nofollow(path(rel));
    if (fd < 0) {
        // No file: no printer has an attach record yet (zelattach makes it).
        if (errno != ENOENT) error("Unable to open " + rel + " errno is " + fmt_errno(errno));
        return;
    }
    int rc = zel::lock_for_read(fd) == 0 ? zel::read_fd(fd, text, 1 << 20) : -1;
    int err = errno;
    ::close(fd);
    if (rc != 0) {
        error("Unable to read " + rel + " errno is " + fmt_errno(err));
        return;
    }
    // Records of four fields, each ended by a blank within its limit:
    // printer, alert device, translation table, user.
    constexpr std::size_t kLimits[] = {14, 99, 14, 14};
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Line ends between records are no part of a field.
        while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
        if (pos >= text.size()) break;
        std::array<std::string, 4> f;
        for (int i = 0; i < 4; ++i) {
            std::size_t blank = text.find(' ', pos);
            if (blank == std::string::npos || blank - pos > kLimits[i]) {
                error("Parsing of the attachfile has failed, file may be corrupt");
                return;
            }
            f[i] = text.substr(pos, blank - pos);
            pos = blank + 1;
        }
        const std::string& table = f[2];
        bool none = table.empty() || table[0] == '\xFF';
        if (!none) {
            std::string trel = "tran/" + table;
            struct stat st {};
            if (!zel::valid_name(table, 14) || ::stat(path(trel).c_str(), &st) != 0)
                error("Tran file " + zel::shown(trel) + " is undefined");
        }
    }
}

void Checker::tran_files() {
    for (const std::string& t : list_dir(path("tran"), Kind::file)) {
        std::string rel = "tran/" + t;
        mode_rule(rel, 0644);
        struct stat st {};
        if (::stat(path(rel).c_str(), &st) == 0 && st.st_size != 256)
            error("Tran table " + rel + " is not the correct size and may be corrupt");
    }
}

// ---- requests

void Checker::rids() {
    for (const std::string& name : list_dir(path("queues"), Kind::file)) {
        if (!name.starts_with("RID")) continue;
        queue_file(name);
    }
}

void Checker::queue_file(const std::string& name) {
    std::string rel = "queues/" + name;
    mode_rule(rel, zel::kModeQueueFile, true);
    struct stat st {};
    if (::lstat(path(rel).c_str(), &st) != 0) return;
    if (st.st_size == 0 || static_cast<std::size_t>(st.st_size) > kQueueMax) {
        error(name + " is either 0 length or corrupted");
        return;
    }
    std::string text;
    if (zel::read_shared(path(rel), text, 500) != 0) {
        int err = errno;
        error((err == ENOENT ? "Unable to open " : "Unable to read ") + name + " errno is " + fmt_errno(err));
        return;
    }
    std::array<bool, std::size(kRequestKeys)> present {};
    std::string owner;
    for (const std::string& line : text_lines(text)) {
        if (line.size() == 3 || (line.size() == 4 && line[3] == ' '))
            error(name + " queue file corrupted, illegal value for " + zel::shown(line));
        if (line.size() > 255) error("Line too long in " + name);
        std::string_view key = std::string_view(line).substr(0, line.find(' ')).substr(0, 2);
        for (std::size_t k = 0; k < std::size(kRequestKeys); ++k)
            if (key == kRequestKeys[k]) present[k] = true;
        if (key == "US" && line.size() > 3) owner = std::string(std::string_view(line).substr(0, 14).substr(3, 8));
    }
    for (std::size_t k = 0; k < std::size(kRequestKeys); ++k) {
        if (present[k]) continue;
        std::string_view key = kRequestKeys[k];
        if (key != "HO" || !repair_) {
            error(name + " file corrupted, parameter " + std::string(key) + " missing");
            continue;
        }
        repairable("queue file " + name + ", parameter HO", [&] {
            // The owner is put into the record as it stands, never through a
            // shell; a value that cannot stand in a record line is refused.
            std::string who = owner.empty() ? std::string("root") : owner;
            if (zel::has_control(who)) {
                errno = EINVAL;
                return -1;
            }
            std::string ho = "HO " + node_name() + "!" + who + "\n";
            bool already = false;
            int rc = zel::update_shared(path(rel), kQueueMax + 1, [&](std::string& t) {
                if (starts_line_with(t, "HO")) {
                    already = true;
                    errno = 0;
                    return false;
                }
                std::string add = (!t.empty() && t.back() != '\n' ? "\n" : "") + ho;
                if (t.size() + add.size() > kQueueMax) {
                    errno = EFBIG;
                    return false;
                }
                t += add;
                return true;
            });
            return already ? 0 : rc;
        });
    }
    std::string report_rel = "reports/" + name;
    struct stat rst {};
    if (::lstat(path(report_rel).c_str(), &rst) != 0) {
        error("Reports file " + name + " missing");
        return;
    }
    mode_rule(report_rel, zel::kModeReport, true);
}

// ---- printers and the configuration report

void Checker::printers() {
    for (const std::string& p : list_dir(path("printers"), Kind::dir, 2000)) printer(p);
    if (report_ != nullptr) {
        std::fprintf(report_, "\n\n%d printers in this configuration.\n", printers_);
        std::fclose(report_);
        report_ = nullptr;
    }
}

void Checker::printer(const std::string& name) {
    std::string dir = "printers/" + name;
    mode_rule(dir, 0755);
    std::string iface = "interfaces/" + name;
    struct stat st {};
    if (::stat(path(iface).c_str(), &st) != 0)
        error("Interface script missing for printer " + name);
    else
        mode_rule(iface, 0755);

    std::string lock = dir + "/lock";
    if (::lstat(path(lock).c_str(), &st) != 0)
        repairable("Lock file for printer " + name + " missing",
                   [&] { return create_empty(path(lock), zel::kModePrinterLock); });
    else
        mode_rule(lock, zel::kModePrinterLock);

    std::string conf = dir + "/configuration";
    if (::lstat(path(conf).c_str(), &st) != 0) {
        error("Configuration file for printer " + name + " missing");
        return;
    }
    mode_rule(conf, 0644);
    if (st.st_size == 0) {
        error(conf + " is 0 length!");
        return;
    }
    ++printers_;
    configuration(name, conf);

    std::string acc = dir + "/accessories";
    auto write_default = [&] { return zel::replace_whole(path(acc), kDefaultAccessories, 0644); };
    if (::lstat(path(acc).c_str(), &st) != 0) {
        repairable("Accessories file for printer " + name + " missing", write_default);
        return;
    }
    mode_rule(acc, 0644);
    if (st.st_size == 0) repairable(acc + " is 0 length!", write_default);
}

void Checker::configuration(const std::string& name, const std::string& rel) {
    std::string text;
    // The whole file is read (a configuration holds up to 750 bytes): a key
    // past the first 500 bytes is there, and must not be added again.
    if (zel::read_shared(path(rel), text, zel::kConfigMaxSize + 1) != 0) {
        int err = errno;
        error((err == ENOENT ? "Unable to open " : "Unable to read ") + name + " errno is " + fmt_errno(err));
        return;
    }
    bool oversize = text.size() > zel::kConfigMaxSize;
    if (oversize) error("printer configuration file " + name + " is longer than 750 bytes");

    std::array<std::string, zel::kConfigKeyCount> values;
    std::array<bool, zel::kConfigKeyCount> present {};
    std::size_t line_no = 0;
    for (const std::string& raw : text_lines(text)) {
        ++line_no;
        // The gathered line: a newline after each blank that follows more
        // than 60 characters since the line's start or the last break.
        std::string line;
        std::size_t since = 0;
        for (char c : raw) {
            line += c;
            ++since;
            if (c == ' ' && since > 60) {
                line += '\n';
                since = 0;
            }
        }
        if (line.size() > 200) error("Line too long in " + name);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string_view key = std::string_view(line).substr(0, colon + 1);
            for (std::size_t k = 0; k < zel::kConfigKeyCount; ++k)
                if (key == zel::config_keys[k].key) present[k] = true;
        }
        if (line_no <= zel::kConfigKeyCount && colon != std::string::npos)
            values[line_no - 1] = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    }
    if (report_ != nullptr) report_entry(name, values.data());

    for (std::size_t k = 0; k < zel::kConfigKeyCount; ++k) {
        if (present[k]) continue;
        std::string key(zel::config_keys[k].key);
        if (key != "Pcap:" || !repair_) {
            error(name + " file corrupted parameter " + key + " missing");
            continue;
        }
        repairable("printer configuration file " + name + " parameter " + key, [&] {
            bool already = false;
            int rc = zel::update_shared(path(rel), zel::kConfigMaxSize + 1, [&](std::string& t) {
                if (starts_line_with(t, "Pcap:")) {
                    already = true;
                    errno = 0;
                    return false;
                }
                std::string add = (!t.empty() && t.back() != '\n' ? "\n" : "") + std::string("Pcap: none\n");
                if (t.size() + add.size() > zel::kConfigMaxSize) {
                    errno = EFBIG;
                    return false;
                }
                t += add;
                return true;
            });
            return already ? 0 : rc;
        });
    }
}

void Checker::report_entry(const std::string& name, const std::string* v) {
    if (printers_ > 1 && (printers_ - 1) % 3 == 0) {
        ++report_page_;
        std::fprintf(report_, "\f%19sTovrix Printer Configuration Report%15sPage %d\n", "", "", report_page_);
    }
    // The value of configuration line n (1 to 22), cut to its width.
    auto val = [&](int n, std::size_t width) {
        std::string s = v[n - 1];
        if (s.size() > width) s.resize(width);
        return s;
    };
    auto yes_no = [&](int n) {
        const std::string& s = v[n - 1];
        return !s.empty() && (s[0] == 'y' || s[0] == 'Y') ? std::string("yes") : std::string("no ");
    };
    auto line = [&](const char* l1, const std::string& v1, std::size_t w1, const char* l2 = nullptr,
                    const std::string& v2 = {}) {
        std::string s = pad(l1, 13) + ": ";
        if (l2 == nullptr) {
            s += v1;
        } else {
            s += pad(v1, w1);
            s = pad(s, 48) + pad(l2, 14) + ": " + v2;
        }
        std::fprintf(report_, "%s\n", s.c_str());
    };
    std::string filter = val(5, 29);
    if (std::size_t b = filter.find("bin/"); b != std::string::npos) filter.erase(0, b + 4);
    std::string banner = !v[8].empty() && v[8][0] == 'b' ? "yes" : "no ";

    std::fprintf(report_, "\n\n\nPrinter Name: %s \n\n", name.c_str());
    line("Tovrix Mode", val(1, 14), 14);
    line("UNIX Device", val(2, 69), 14);
    line("UNIX Terminfo", val(3, 14), 14, "Tovrix Pcap", val(22, 14));
    line("Print Banner", banner, 3, "Status", val(13, 14));
    line("Default Form", val(20, 14), 14, "Mounted Form", val(10, 14));
    line("Sleep Time", val(11, 9), 9, "Purge Delay", val(21, 9));
    line("Interface", val(16, 14), 14, "Tovrix Filter", filter);
    line("Filebreak", yes_no(17), 3, "Copybreak", yes_no(18));
    line("LF to CRLF", yes_no(19), 3);
    line("Filter2", val(14, 69), 14);
    line("Filter3", val(15, 69), 14);
    line("STTY Settings", val(4, 255), 14);
}

// ---- constants and the purge script

void Checker::constants() {
    for (const char* name : kConstantOrder) {
        const zel::ConstKey* key = zel::find_const_key(name);
        if (key == nullptr) continue;
        std::string_view n = name;
        std::string rel = "constants/" + std::string(n);
        struct stat st {};
        bool exists = ::lstat(path(rel).c_str(), &st) == 0;
        if (n == "capxref" && !exists) {
            error(" Constants file capxref missing!");
            continue;
        }
        // The request counter is read by zellp alone (zelmodes.h).
        mode_t wanted = n == "number" ? zel::kModeRequestCounter : 0644;
        if (exists) mode_rule(rel, wanted);
        auto raw = zel::const_raw(n, 500, home_);
        if (!raw) {
            // A key whose absence has a meaning of its own (no default
            // destination, no page limit) is not demanded.
            if (!key->missing_is_error) continue;
            repairable(std::string(n) + " missing!", [&] {
                if (!key->has_repair) {
                    errno = ENODATA;  // no value to write for this key
                    return -1;
                }
                std::string value(key->repair);
                if (value.starts_with("$LPHOME")) value = home_ + value.substr(7);
                // A selection string of a free-print port is its bytes alone.
                if (key->form != zel::ConstForm::bytes || !n.starts_with("freeprint")) value += '\n';
                return zel::create_shared(path(rel), value, wanted);
            });
            continue;
        }
        zel::ConstVerdict verdict = zel::check_constant(*key, raw, home_);
        const std::string& t = *raw;
        if (verdict == zel::ConstVerdict::too_long) {
            error(std::string(n) + " is corrupted, only a number is allowed");
        } else if (verdict == zel::ConstVerdict::bad_value) {
            switch (key->rule) {
            case zel::ConstRule::numeric: error(std::string(n) + " is corrupted, the value is out of range"); break;
            case zel::ConstRule::printer_dir: error("The default destination is not a valid printer"); break;
            case zel::ConstRule::hold_resume: error("holddefault must be set to hold or resume only!"); break;
            case zel::ConstRule::yes_no: error("index and mail must be set to y or n only"); break;
            case zel::ConstRule::purge_nopurge: error("purgedefault must be set to purge or nopurge only"); break;
            case zel::ConstRule::model_prefix:
                error("modeldefault " + zel::shown(t.empty() ? t : t.substr(0, t.size() - 1)) +
                      " is not a defined model name");
                break;
            case zel::ConstRule::archive_mode: error("Archive_Mode must be set to normal or TenX only!"); break;
            case zel::ConstRule::tenx_active: {
                if (!(t.starts_with("1,") || t.starts_with("2,"))) error("TenX_Active must begin with 1, or 2,");
                char c3 = t.size() > 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(t[2]))) : '\0';
                if (!(t.size() > 3 && (c3 == 'y' || c3 == 'n') && t[3] == ','))
                    error("TenX_Active 2nd field must contain y, or n,");
                if (!(t.size() > 4 && (t[4] == 'y' || t[4] == 'n')))
                    error("TenX_Active 3rd field must contain y or n");
                break;
            }
            case zel::ConstRule::none: break;
            }
        }
        if (n == "Archive_Mode") {
            std::string low = t;
            for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The plain archive uses none of the CD-set keys that follow.
            if (low.starts_with("normal")) break;
        }
    }
}

void Checker::repair_purge_script() {
    std::string rel = "event/purge.sh";
    int fd = open_nofollow(path(rel));
    if (fd < 0) return;
    struct stat st {};
    std::string text;
    constexpr std::size_t kLimit = 1 << 20;
    int rc = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? zel::read_fd(fd, text, kLimit + 1) : -1;
    ::close(fd);
    if (rc != 0) return;
    PurgeEdit e = text.size() > kLimit ? PurgeEdit {false, true, {}} : edit_purge_script(text);
    if (e.corrupt) {
        error("The purge.sh event script may be corrupt");
        return;
    }
    if (!e.changed) return;
    // Written aside and renamed into place: a scheduler starting the script
    // meanwhile runs the old text or the new one, never a part. The file
    // keeps its owner and mode.
    mode_t mode = st.st_mode & 07777;
    if (zel::replace_whole(path(rel), e.text, mode) != 0) {
        error("The purge.sh event script could not be rewritten: " + zel::errno_text(errno));
        return;
    }
    if (::lchown(path(rel).c_str(), st.st_uid, st.st_gid) == 0) ::chmod(path(rel).c_str(), mode);
    ++repairs_;
}

}  // namespace health
