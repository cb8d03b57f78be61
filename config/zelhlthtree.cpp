// The checks of the home tree's own files: directories, programs, forms,
// print controls, models, classes, event scripts, the system directory,
// message catalogs, the security tables, the attach and translation files,
// and the constants. Each judges presence, mode and size or content.
#include "zelhlthint.h"

#include "zelcmd.h"
#include "zelconst.h"
#include "zelfiles.h"
#include "zelinstalled.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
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

}  // namespace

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
// ---- constants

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
                // A key without a repair value of its own (the stty line, the
                // CD-set archive's notices) gets the value its readers take
                // when the file is missing, as the installation lays it out.
                std::string value(key->has_repair ? key->repair : key->missing);
                if (value.empty()) {
                    errno = ENODATA;  // no value to write for this key
                    return -1;
                }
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

}  // namespace health
