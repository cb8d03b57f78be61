// detach_daemon: a server leaves its starter, its session and its terminal.
#include "zeldaemon.h"

#include <fcntl.h>
#include <unistd.h>

namespace zel {

int detach_daemon(const std::string& home) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid > 0) ::_exit(0);
    ::setsid();
    pid = ::fork();
    if (pid < 0) ::_exit(-1);
    if (pid > 0) ::_exit(0);
    if (::chdir(home.c_str()) != 0) return -1;
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        if (devnull > 2) ::close(devnull);
    }
    return 0;
}

}  // namespace zel
