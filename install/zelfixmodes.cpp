// zelfixmodes: run by the installation over a home tree; puts the owner and
// mode of every existing state file right as lib/zelmodes.h lists them (an
// older installation created logs, page files and lock files open to all),
// and makes the lock files that belong to every installation, so that a
// fresh tree holds what the installation check looks for.
#include "zelmodes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The empty lock files of the tree: the scheduler's (system/lock), the
// free-print ports' (system/fplock), the security screens' (security/lock)
// and the registry of the shared files' writers' locks (system/filelocks).
// Each is held with lockf by root's processes only; none may be opened by
// ordinary users (zelmodes.h).
constexpr const char* kLockFiles[] = {"system/lock", "system/fplock", "security/lock", "system/filelocks"};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelfixmodes home\n");
        return 2;
    }
    const std::string home = argv[1];
    int rc = 0;
    for (const char* rel : kLockFiles) {
        const std::string path = home + "/" + rel;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;  // an existing one is put right below
        int fd = zel::open_system_file(path, O_RDWR | O_CLOEXEC, zel::kModeDaemonLock);
        if (fd < 0) {
            std::fprintf(stderr, "zelfixmodes: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
            rc = 1;
            continue;
        }
        ::close(fd);
        std::printf("-- Lock file made: %s\n", path.c_str());
    }
    std::vector<std::string> changed;
    zel::fix_modes(home, &changed);
    for (const auto& path : changed) std::printf("-- Mode put right: %s\n", path.c_str());
    return rc;
}
