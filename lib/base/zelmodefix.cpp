// The walk that puts the modes of an existing home tree right, and the web
// programs' session folder with its owner (looked up in the user database).
#include "zelmodes.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {

namespace {

// Applies a rule's remaining path components below `dir`.
int walk(const std::string& dir, const std::vector<std::string>& parts, std::size_t at, mode_t mode,
         std::vector<std::string>* changed) {
    const std::string& part = parts[at];
    bool last = at + 1 == parts.size();
    std::vector<std::string> names;
    // A component without wildcards is taken as it stands, with no directory read; whether it
    // exists shows only at the lstat of the last component.
    if (part.find_first_of("*?[") == std::string::npos) {
        names.push_back(part);
    } else {
        DIR* d = ::opendir(dir.c_str());
        // A folder that is missing or cannot be read adds no files and does not stop the other
        // rules.
        if (d == nullptr) return 0;
        while (struct dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // FNM_PERIOD keeps a leading "*" from matching names that begin with a dot.
            if (n != "." && n != ".." && ::fnmatch(part.c_str(), n.c_str(), FNM_PERIOD) == 0) names.push_back(n);
        }
        ::closedir(d);
    }
    int count = 0;
    for (const auto& n : names) {
        std::string path = dir + "/" + n;
        if (!last) {
            count += walk(path, parts, at + 1, mode, changed);
            continue;
        }
        struct stat st {};
        // lstat looks at the name itself, so a link is skipped and its target keeps its mode.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The owner counts only when running as root, as only then does settle_mode hand the file
        // over.
        bool wrong_owner = ::geteuid() == 0 && st.st_uid != 0;
        if ((st.st_mode & 07777) == mode && !wrong_owner) continue;
        // The name may stand for something else since the lstat: O_NOFOLLOW refuses a link,
        // O_NONBLOCK keeps a FIFO from blocking the walk, and settle_mode checks the file type
        // again on the descriptor.
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd) continue;
        settle_mode(fd.get(), mode);
        ++count;
        if (changed != nullptr) changed->push_back(path);
    }
    return count;
}

}  // namespace

std::string web_account_of(const std::string& home) {
    std::string text;
    if (read_file(home + "/constants/webuser", text, 4096) != 0) return {};
    std::string_view w = first_word(text);
    while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.remove_suffix(1);
    return std::string(w);
}

bool settle_web_sessions(const std::string& home) {
    const std::string path = home + "/" + kWebSessionsDir;
    bool made = false;
    // The umask may take bits away from the mode given here, so the mode is compared and set again
    // below, for a new folder too.
    if (::mkdir(path.c_str(), kModeWebSessions) == 0) made = true;
    else if (errno != EEXIST) return false;
    // From here on the checks and changes go through this descriptor, so the folder examined is
    // the one changed even if the name is replaced meanwhile.
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return made;
    const std::string account = web_account_of(home);
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // getpwnam_r returns 0 with `found` null for an unknown name, so `found`, not the return value
    // alone, tells whether `pw` may be used.
    if (account.empty() || ::getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) != 0) found = nullptr;
    // A folder some other user made (when tmp/ was once open to all) is not
    // taken over: sessions may have been planted in it.
    if (st.st_uid != 0 && (found == nullptr || st.st_uid != pw.pw_uid)) return made;
    bool changed = made;
    // A folder just made by root still belongs to root and is handed over here; without a known
    // web account it stays root's.
    if (::geteuid() == 0 && found != nullptr && (st.st_uid != pw.pw_uid || st.st_gid != pw.pw_gid) &&
        ::fchown(fd.get(), pw.pw_uid, pw.pw_gid) == 0)
        changed = true;
    if ((st.st_mode & 07777) != kModeWebSessions && ::fchmod(fd.get(), kModeWebSessions) == 0) changed = true;
    return changed;
}

int fix_modes(const std::string& home, std::vector<std::string>* changed) {
    // The call stands first in the condition so that the session folder is settled even when the
    // caller wants no list.
    if (settle_web_sessions(home) && changed != nullptr) changed->push_back(home + "/" + kWebSessionsDir);
    int count = 0;
    for (const ModeRule& r : kModeRules) {
        std::vector<std::string> parts;
        std::string p = r.pattern;
        for (std::size_t at = 0;;) {
            std::size_t slash = p.find('/', at);
            parts.push_back(p.substr(at, slash - at));
            if (slash == std::string::npos) break;
            at = slash + 1;
        }
        count += walk(home, parts, 0, r.mode, changed);
    }
    return count;
}

}  // namespace zel
