// What root opens as a device-mode printer's device, and how: the kinds of
// device printers use, root's list of further devices (constants/devices),
// and the open that judges the file before the device's own open runs.
// The rule itself (who may name what) is device_node_refusal's; the callers
// (the definition commands, zelprint) log and tell.
#include "zelprtconf.h"

#include "zelbeneath.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelmail.h"
#include "zelnames.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zel {

namespace {

// The names of a path, without empty names and ".".
std::deque<std::string> path_names(std::string_view path) {
    std::deque<std::string> names;
    for (std::string_view rest = path; !rest.empty();) {
        std::size_t slash = rest.find('/');
        std::string_view n = rest.substr(0, slash);
        if (!n.empty() && n != ".") names.emplace_back(n);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return names;
}

// The character devices printers use, by the kernel's fixed numbers: the
// parallel port's printer (lp) and its raw port (parport), the USB printer
// class (usb/lp0 to 15), and serial lines (ttyS, ttyUSB, ttyACM).
bool printer_kind(dev_t rdev) {
    const unsigned maj = major(rdev), min = minor(rdev);
    switch (maj) {
        case 6: return true;                       // lp
        case 99: return true;                      // parport
        case 180: return min < 16;                 // usb/lp*
        case 4: return min >= 64 && min < 256;     // ttyS*
        case 188: return true;                     // ttyUSB*
        case 166: return true;                     // ttyACM*
        default: return false;
    }
}

// Whether the open file lies on a proc file system, where what a name leads
// to (a process's folder, its descriptors, "self") is another process's
// doing, or the opener's own.
bool on_proc(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool null_device(dev_t rdev) { return major(rdev) == 1 && minor(rdev) == 3; }

std::string numbers(dev_t rdev) {
    return "(device " + std::to_string(major(rdev)) + "," + std::to_string(minor(rdev)) + ")";
}

}  // namespace

std::string device_list_path(const std::string& home) { return home + "/constants/devices"; }

std::vector<std::string> parse_device_list(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty() || line.front() != '/' || has_control(line)) continue;
        paths.emplace_back(line);
    }
    return paths;
}

std::vector<dev_t> listed_devices(const std::string& home) {
    std::vector<dev_t> devices;
    Fd fd(::open(device_list_path(home).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return devices;
    std::string text;
    if (read_fd(fd.get(), text, 1 << 16) != 0) return devices;
    // Root's own list: its names are looked at (never opened) as they lead.
    for (const std::string& path : parse_device_list(text)) {
        struct stat dev {};
        if (::stat(path.c_str(), &dev) == 0 && S_ISCHR(dev.st_mode)) devices.push_back(dev.st_rdev);
    }
    return devices;
}

int open_device_path(const std::string& path, const PrinterDefiner& rules) {
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return -1;
    }
    std::vector<Fd> dirs;  // the folders passed, "/" first
    dirs.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirs.back()) return -1;
    std::deque<std::string> names = path_names(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            if (dirs.size() > 1) dirs.pop_back();
            continue;
        }
        Fd next(::openat(dirs.back().get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return -1;
        // Whatever lies on a proc file system means what some process makes
        // of it at the moment of the open: only root in person names it.
        if (!rules.in_person && on_proc(next.get())) {
            errno = EXDEV;
            return -1;
        }
        struct stat st {};
        if (::fstat(next.get(), &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) {
            // Only a link of root's in a folder only root can change: what
            // it leads to was root's choice (as /dev/serial/by-id names are).
            struct stat dir {};
            if (::fstat(dirs.back().get(), &dir) != 0) return -1;
            if (st.st_uid != 0 || !folder_trusted(dir) || ++links > 40) {
                errno = ELOOP;
                return -1;
            }
            char buf[PATH_MAX];
            ssize_t n = ::readlinkat(next.get(), "", buf, sizeof buf);
            if (n < 0) return -1;
            if (n == 0 || static_cast<std::size_t>(n) == sizeof buf) {
                errno = ELOOP;
                return -1;
            }
            const std::string_view target(buf, static_cast<std::size_t>(n));
            if (target.front() == '/') dirs.resize(1);
            std::deque<std::string> more = path_names(target);
            names.insert(names.begin(), more.begin(), more.end());
            continue;
        }
        if (names.empty()) return next.release();
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        dirs.push_back(std::move(next));
    }
    return ::fcntl(dirs.back().get(), F_DUPFD_CLOEXEC, 0);
}

std::string device_path_refusal(int err) {
    if (err == ELOOP) return "a symbolic link that a user other than root can change is on its path";
    if (err == EXDEV)
        return "a name on a proc file system is on its path (/proc, /dev/fd, /dev/stdout and the like): what it "
               "leads to is decided by a process at the moment of the open, and only root in person names such a "
               "path";
    return {};
}

std::string device_node_refusal(const struct stat& st, uid_t definer, const std::vector<dev_t>& listed) {
    if (S_ISFIFO(st.st_mode)) {
        if (definer == 0 || st.st_uid == definer) return {};
        return "a FIFO of another user: name a FIFO of your own";
    }
    if (!S_ISCHR(st.st_mode)) {
        const char* what = S_ISREG(st.st_mode)    ? "a plain file"
                           : S_ISDIR(st.st_mode)  ? "a directory"
                           : S_ISBLK(st.st_mode)  ? "a block device"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "no device";
        return std::string(what) + ", not a character device or FIFO";
    }
    const dev_t rdev = st.st_rdev;
    for (dev_t d : listed)
        if (d == rdev) return {};
    if (null_device(rdev) || printer_kind(rdev)) return {};
    if (terminal_device(rdev)) {
        if (definer != 0)
            return "a terminal (a console, virtual console or pseudo-terminal), not a printer's line " + numbers(rdev);
        if (st.st_uid != 0) return "another user's terminal " + numbers(rdev);
        return {};
    }
    return "a character device of no printer's kind " + numbers(rdev) +
           ": root lists such a device in constants/devices";
}

void (*device_open_seam)(const std::string& path, int look_fd) = nullptr;

DeviceOpen open_printer_device(const std::string& path, int flags, const std::string& home,
                               const PrinterDefiner& rules) {
    DeviceOpen out;
    Fd look(open_device_path(path, rules));
    if (!look) {
        out.err = errno;
        out.why = device_path_refusal(out.err);
        return out;
    }
    struct stat st {};
    if (::fstat(look.get(), &st) != 0) {
        out.err = errno;
        return out;
    }
    out.fifo = S_ISFIFO(st.st_mode);
    if (std::string why = device_node_refusal(st, rules.uid, listed_devices(home)); !why.empty()) {
        out.err = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ? EPERM : ENODEV;
        out.why = why;
        return out;
    }
    // The device's own open, of the very file judged: its descriptor's
    // name in /proc leads to that file whatever its path holds by now.
    // A FIFO opened for reading and writing opens at once with nobody
    // reading it, and the job would vanish into it: a FIFO is opened for
    // writing only, so the open waits for a reader.
    if (out.fifo) flags = (flags & ~O_ACCMODE) | O_WRONLY;
    if (device_open_seam != nullptr) device_open_seam(path, look.get());
    const std::string again = "/proc/self/fd/" + std::to_string(look.get());
    // (No close-on-exec: the descriptor becomes the job's output.)
    Fd fd(::open(again.c_str(), (flags & ~(O_CREAT | O_NOFOLLOW | O_CLOEXEC)) | O_NOCTTY));
    if (!fd) {
        out.err = errno;
        return out;
    }
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        now.st_rdev != st.st_rdev || (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
        out.err = EPERM;
        out.why = "what was opened is not the file judged";
        return out;
    }
    out.fd = fd.release();
    return out;
}

}  // namespace zel
