// isitup, islpdup, isbkstup: does a daemon hold its lock file?
#include "zeldaemon.h"

#include "zelfd.h"
#include "zelhome.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zel {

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
