// The holder probe: whether any process other than the scheduler holds one
// of some files open. It reads the descriptor tables under /proc directly
// (one pass for all the files), so it needs no outside program and cannot
// mistake a missing program for "nobody holds it".
#include "zelsched.h"

#include "zelfd.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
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

}  // namespace

Held held_elsewhere(const std::vector<std::string>& paths, const char* proc) {
    std::vector<std::pair<dev_t, ino_t>> wanted;
    for (const auto& p : paths) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) wanted.emplace_back(st.st_dev, st.st_ino);
    }
    if (wanted.empty()) return Held::no;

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
            for (const auto& [dev, ino] : wanted)
                if (st.st_dev == dev && st.st_ino == ino) result = Held::yes;
            if (result == Held::yes) break;
        }
        ::closedir(fds);
    }
    ::closedir(top);
    return result;
}

}  // namespace zel::sched
