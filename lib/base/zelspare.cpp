// Spare files under tmp (zelspare.h): renamed with RENAME_NOREPLACE both
// ways, so two takers never take one spare nor keep two files under one
// name.
#include "zelspare.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// The spares are kept from spare.0 up, each in the lowest free name, and
// taken from spare.0 up: they lie together at the low names, with a hole
// only where takers use one, so the lowest names are the ones missing. A
// taker that finds kSpareMissingInRow names in a row missing takes none (a
// file is then made, as without spares), so that no taker tries every name
// when the spares are all in use; a smaller bound would have the takers of
// eight busy printers miss the spares behind their own holes, make new files
// and free them again.

bool is_spare(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 07777) == 0600;
}

}  // namespace

std::string spare_file_path(const std::string& home, int k) { return home + "/tmp/spare." + std::to_string(k); }

Fd take_spare_file(const std::string& home, const std::string& path, int flags, int missing_in_row) {
    int missing = 0;
    for (int k = 0; k < kSpareFiles && missing < missing_in_row; ++k) {
        const std::string spare = spare_file_path(home, k);
        if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == ENOENT) {
                ++missing;
                continue;
            }
            // EEXIST: `path` is there; anything else: no spare can be taken.
            if (errno != EEXIST) errno = ENOENT;
            return {};
        }
        missing = 0;
        Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) == 0 && is_spare(st) && (st.st_size == 0 || ::ftruncate(fd.get(), 0) == 0))
            return fd;
        // Not one of ours as it should be (or a symbolic link the open
        // refused): removed, never used.
        fd.reset();
        ::unlink(path.c_str());
    }
    errno = ENOENT;
    return {};
}

void keep_spare_file(const std::string& home, const std::string& path) {
    {
        Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !is_spare(st) || ::ftruncate(fd.get(), 0) != 0) {
            ::unlink(path.c_str());
            return;
        }
    }
    for (int k = 0; k < kSpareFiles; ++k) {
        const std::string spare = spare_file_path(home, k);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, spare.c_str(), RENAME_NOREPLACE) == 0) return;
        if (errno != EEXIST) break;
    }
    ::unlink(path.c_str());
}

}  // namespace zel
