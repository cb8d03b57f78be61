// The holder probe: whether any process other than the scheduler holds one
// of some files open. It reads the descriptor tables under /proc directly
// (one pass for all the files, or one snapshot for many probes), so it needs
// no outside program and cannot mistake a missing program for "nobody holds
// it".
#include "zelsched.h"

#include "zelfd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zel::sched {
namespace {

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// Walks the descriptor tables of every process but this one, telling `seen`
// the identity of each open file until it answers true. Held::unknown when
// /proc cannot be read or some process's table could not be, else Held::no
// (or Held::yes when `seen` ended the walk).
Held walk_open_files(const char* proc, const std::function<bool(dev_t, ino_t)>& seen) {
    DIR* top = ::opendir(proc);
    if (top == nullptr) return Held::unknown;
    std::string self = std::to_string(::getpid());
    Held result = Held::no;
    while (result != Held::yes) {
        struct dirent* e = ::readdir(top);
        if (e == nullptr) break;
        if (!all_digits(e->d_name) || self == e->d_name) continue;
        std::string fd_dir = std::string(proc) + "/" + e->d_name + "/fd";
        Fd dfd(::open(fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dfd) {
            // A process that ended meanwhile holds nothing; one whose table
            // cannot be read might hold the files.
            if (errno != ENOENT && errno != ESRCH) result = Held::unknown;
            continue;
        }
        DIR* fds = ::fdopendir(dfd.get());
        if (fds == nullptr) {
            result = Held::unknown;
            continue;
        }
        (void)dfd.release();
        while (struct dirent* f = ::readdir(fds)) {
            if (!all_digits(f->d_name)) continue;
            struct stat st;
            if (::fstatat(::dirfd(fds), f->d_name, &st, 0) != 0) continue;
            if (seen(st.st_dev, st.st_ino)) {
                result = Held::yes;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(top);
    return result;
}

std::vector<std::pair<dev_t, ino_t>> identities(const std::vector<std::string>& paths) {
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const auto& p : paths) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
    }
    return ids;
}

}  // namespace

Held held_elsewhere(const std::vector<std::string>& paths, const char* proc) {
    std::vector<std::pair<dev_t, ino_t>> wanted = identities(paths);
    if (wanted.empty()) return Held::no;
    return walk_open_files(proc, [&](dev_t dev, ino_t ino) {
        return std::find(wanted.begin(), wanted.end(), std::make_pair(dev, ino)) != wanted.end();
    });
}

HeldSnapshot::HeldSnapshot(const char* proc) {
    unknown_ = walk_open_files(proc, [this](dev_t dev, ino_t ino) {
                   open_.emplace(dev, ino);
                   return false;
               }) == Held::unknown;
}

Held HeldSnapshot::held(const std::vector<std::string>& paths) const { return held(identities(paths)); }

Held HeldSnapshot::held(const std::vector<std::pair<dev_t, ino_t>>& wanted) const {
    if (wanted.empty()) return Held::no;
    for (const auto& id : wanted)
        if (open_.count(id) != 0) return Held::yes;
    return unknown_ ? Held::unknown : Held::no;
}

}  // namespace zel::sched
