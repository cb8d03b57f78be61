// Printer and queue locks.
#include "zellock.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

int open_retry(const std::string& path, int flags) {
    return retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
}

int write_byte(int fd, char c) {
    if (fd < 0) return -1;
    (void)::pwrite(fd, &c, 1, 0);
    return 0;
}

}  // namespace

std::string prt_lock_path(std::string_view printer) {
    std::string p = home_path("printers/");
    p += printer;
    p += "/lock";
    return p;
}

int lock_prt(std::string_view printer) {
    std::string path = prt_lock_path(printer);
    int fd = open_retry(path, O_RDWR | O_CREAT);
    if (fd < 0) return -1;
    if (fd == 2) {
        // Standard error was closed: the interface script inherits descriptor
        // 2, so the lock file must not sit there. Move it up (nothing is
        // locked yet, so the close loses nothing) and park /dev/null on 2.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0) return -1;
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != 2) ::close(null);
        fd = moved;
    }
    unsigned left = ::alarm(0);
    int rc = retry_eintr([&] { return ::lockf(fd, F_LOCK, 0); });
    int err = errno;
    if (rc == -1) ::close(fd);
    if (left > 0) ::alarm(left);
    if (rc == -1) {
        errno = err;
        return -1;
    }
    return fd;
}

int unlock_prt(int fd) {
    if (fd < 0) return -1;
    ::close(fd);
    return 0;
}

int open_prt_lock(std::string_view printer) { return open_retry(prt_lock_path(printer), O_RDWR); }

int zero_prt(int fd) { return write_byte(fd, '0'); }
int one_prt(int fd) { return write_byte(fd, '1'); }

int lock_queues(int fd, std::string_view name) {
    unsigned left = ::alarm(0);
    int rc = retry_eintr([&] { return ::lockf(fd, F_LOCK, 0); });
    if (rc == 0) {
        ::alarm(left >= 1 && left <= 15 ? left : 15);
        return 0;
    }
    int err = errno;
    error_msg(37, name, err, 'n', " ", " ");
    if (left > 0) ::alarm(left);
    errno = err;
    return -1;
}

}  // namespace zel
