// Whether a printer's device names something that is there (a device file,
// FIFO or directory of the right kind, or a host that resolves), and why
// not in words. Apart from
// the configuration code because the host look-up needs the name service,
// which the programs linked whole (the supervisor) must not carry.
#include "zelprtconf.h"

#include "zelmail.h"
#include "zelnames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zel {

bool host_resolves(const std::string& host) {
    if (host.empty() || has_control(host)) return false;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return false;
    ::freeaddrinfo(res);
    return true;
}

DeviceCheck check_device(const PrinterMode& mode, std::string_view device) {
    auto is_type = [&](mode_t type) {
        struct stat st {};
        std::string path(device);
        return !path.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    };
    auto host_ok = [&] {
        std::string host = device_host(device);
        return !host.empty() && device.size() > host.size() + 1 && host_resolves(host);
    };
    bool ok = false;
    switch (mode.accepts) {
        case DeviceKind::CharDevice: ok = is_type(S_IFCHR); break;
        case DeviceKind::Fifo: ok = is_type(S_IFIFO); break;
        case DeviceKind::Directory: ok = is_type(S_IFDIR); break;
        case DeviceKind::Nothing: ok = false; break;
        case DeviceKind::CharOrHostQueue: ok = is_type(S_IFCHR) || host_ok(); break;
        case DeviceKind::HostQueue:
        case DeviceKind::HostPort: ok = host_ok(); break;
    }
    if (ok && !has_control(device)) return DeviceCheck::Accepted;
    return mode.refuse || has_control(device) ? DeviceCheck::Refused : DeviceCheck::Confirm;
}

namespace {

// What is at `path`, in words, for the refusals.
std::string what_is(const struct stat& st) {
    switch (st.st_mode & S_IFMT) {
        case S_IFDIR: return "a directory";
        case S_IFREG: return "a plain file";
        case S_IFCHR: return "a character device";
        case S_IFIFO: return "a FIFO";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "no device";
    }
}

// Opens a character device without waiting for a carrier and without taking
// it as a controlling terminal, to ask whether it is a terminal; 0 when it
// is, else the errno (ENOTTY for a device that is not one).
int terminal_error(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::isatty(fd) ? 0 : ENOTTY;
    ::close(fd);
    return err;
}

}  // namespace

std::string device_refusal(const PrinterMode& mode, std::string_view device, const PrinterDefiner& definer) {
    std::string shown(device);
    if (has_control(device)) return "the device holds a control character";
    DeviceCheck check = check_device(mode, device);
    switch (mode.accepts) {
        case DeviceKind::HostQueue:
            if (check != DeviceCheck::Accepted)
                return shown + " is not host!queue with a host this machine knows";
            return {};
        case DeviceKind::HostPort:
            if (check != DeviceCheck::Accepted)
                return shown + " is not host!port with a host this machine knows";
            return {};
        case DeviceKind::CharOrHostQueue:
            if (check == DeviceCheck::Accepted) return {};
            if (device.find('!') != std::string_view::npos)
                return shown + " is not host!queue with a host this machine knows";
            break;
        default: break;
    }
    // A device path; a free-print port names a port of the path before "(".
    std::string path = split_free_print(device).device;
    struct stat st {};
    if (path.empty() || path.front() != '/')
        return shown + " is not a path from /";
    if (::stat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    if (mode.accepts == DeviceKind::Directory && !S_ISDIR(st.st_mode))
        return path + " is " + what_is(st) + ", not a directory: mode " + mode.word +
               " writes each job as a file into a directory";
    // A device is judged before anything opens it: the open of some devices
    // acts by itself.
    if (S_ISCHR(st.st_mode))
        if (std::string why = device_file_refusal(mode.word, device, definer); !why.empty()) return why;
    if (mode.serial) {
        int err = S_ISCHR(st.st_mode) ? terminal_error(path) : ENOTTY;
        if (err == ENOTTY)
            return path + " is " + (S_ISCHR(st.st_mode) ? std::string("a character device") : what_is(st)) +
                   " but not a terminal: mode " + mode.word +
                   " sets a terminal line (use -omode=parallel for another device file)";
        if (err != 0) return path + ": " + std::strerror(err);
    }
    return device_file_refusal(mode.word, device, definer);
}

const PrinterMode* mode_for_device(std::string_view device) {
    struct stat st {};
    std::string path(device);
    if (path.empty() || path.front() != '/' || has_control(path) || ::stat(path.c_str(), &st) != 0)
        return nullptr;
    if (S_ISDIR(st.st_mode)) return find_mode("directory");
    if (S_ISFIFO(st.st_mode)) return find_mode("pipe");
    // Told by the device's numbers, without opening it.
    if (S_ISCHR(st.st_mode))
        return find_mode(terminal_device(st.st_rdev) && !(major(st.st_rdev) == 1 && minor(st.st_rdev) == 3)
                             ? "serial"
                             : "parallel");
    return nullptr;
}

}  // namespace zel
