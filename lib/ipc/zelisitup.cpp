// The daemons' lock files: a server taking its own at the start, and
// isitup, islpdup, isbkstup: does a daemon hold its lock file?
#include "zeldaemon.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zelmodes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

int take_server_lock(const char* rel_path, void (*failed)(int err)) {
    std::string path = home_path(rel_path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kModeDaemonLock);
    if (fd < 0) {
        failed(errno);
        std::exit(-1);
    }
    ::fchmod(fd, kModeDaemonLock);
    if (::lockf(fd, F_TLOCK, 0) != 0) return fd;
    std::string id = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) {
        failed(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int lock_holder(const std::string& rel_path) {
    std::string path = home_path(rel_path);
    // Read-only is enough to test a lock. The lock files are root's alone
    // (kModeDaemonLock): a caller that may not open one cannot tell, which
    // counts as running, so that its command goes on to be refused plainly.
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd) return errno == EACCES ? -1 : 0;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd.get(), F_GETLK, &fl) == -1) return -1;
    return fl.l_type == F_UNLCK ? 0 : static_cast<int>(fl.l_pid);
}

namespace {
int probe(const char* rel) { return lock_holder(rel) != 0 ? 1 : 0; }
}  // namespace

int isitup() { return probe(kSchedLockFile); }
int islpdup() { return probe(kLpdLockFile); }
int isbkstup() { return probe(kBkstLockFile); }

}  // namespace zel
