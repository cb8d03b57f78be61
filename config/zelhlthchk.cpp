// The frame of the installation check: the names of the checks, the mode
// rule and its texts, the findings handed to the Output, and the dispatch of
// one check. The checks themselves are in zelhlthtree (the home tree's
// files) and zelhlthprt (requests and printers), the repairs in zelhlthfix,
// the configuration report in zelhlthrpt.
#include "zelhlthint.h"

#include "zelfiles.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace health {

std::vector<std::string> list_dir(const std::string& dir, Kind kind, std::size_t max) {
    std::vector<std::string> out;
    zel::list_names(dir, kind == Kind::dir, max, [](std::string_view n) { return n.size() <= 14; }, out);
    return out;
}

int open_nofollow(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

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

}  // namespace health
