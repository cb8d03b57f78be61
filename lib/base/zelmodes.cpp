// Creation of the system's state files with their listed modes. The walk
// that puts the modes of an existing home tree right is in zelmodefix.cpp,
// apart: it looks up the web account in the user database, which a program
// linked whole must not pull in.
#include "zelmodes.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {
// settle_mode for a regular file whose status `st` was just taken.
void settle_mode_of(int fd, mode_t mode, const struct stat& st) {
    int saved = errno;
    // The effective id is asked only for a file that is not root's already,
    // as the system's files are: most opens cost no further call.
    if (st.st_uid != 0 && ::geteuid() == 0) (void)!::fchown(fd, 0, 0);
    if ((st.st_mode & 07777) != mode || st.st_uid != 0) (void)::fchmod(fd, mode);
    errno = saved;
}
}  // namespace

void settle_mode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    settle_mode_of(fd, mode, st);
}

int open_system_file(const std::string& path, int flags, mode_t mode) {
    int fd = retry_eintr([&] { return ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    settle_mode_of(fd, mode, st);
    return fd;
}

}  // namespace zel
