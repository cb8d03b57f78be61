// notifgal: attention messages to the attached user's terminal and mailbox,
// and the rule for the alert device they go to.
#include "zelmail.h"

#include "zelbeneath.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zellock.h"
#include "zellog.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

namespace zel {
namespace {

std::string g_utmp_file;

// The terminal line of the user's first login record, or empty.
std::string login_line(const std::string& user) {
    if (!g_utmp_file.empty()) utmpname(g_utmp_file.c_str());
    setutent();
    std::string line;
    while (struct utmp* u = getutent()) {
        if (u->ut_type != USER_PROCESS) continue;
        std::string name(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
        if (name == user) {
            line.assign(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
            break;
        }
    }
    endutent();
    if (!g_utmp_file.empty()) utmpname(_PATH_UTMP);
    return line;
}

// Starts a program without waiting for it and without leaving a zombie: an
// intermediate child starts it and ends at once.
void start_detached(const std::vector<std::string>& argv, int stdin_fd) {
    pid_t mid = ::fork();
    if (mid < 0) return;
    if (mid == 0) {
        SpawnOptions opts;
        opts.stdin_fd = stdin_fd;
        opts.new_session = true;
        (void)spawn(argv, current_env(), opts);
        ::_exit(0);
    }
    retry_eintr([&] { return ::waitpid(mid, nullptr, 0); });
}

// The host's mail transport, or our stand-in under bin/ of the home tree.
std::string mail_transport(const std::string& home) {
    for (const char* p : {"/usr/sbin/rmail", "/usr/bin/rmail"})
        if (::access(p, X_OK) == 0) return p;
    return home + "/bin/rmail";
}

// The errors of open_alert_device that say the destination is no device
// root may write (rather than a device that could not be opened now).
bool refused_destination(int err) {
    return err == ENOENT || err == ELOOP || err == EPERM || err == ENOTDIR || err == EMEDIUMTYPE || err == EINVAL;
}

// Destinations this process has already logged as not written.
std::set<std::string> g_refused;

constexpr const char* kNotOwnersTerminal = "the terminal is neither root's nor the attached user's";

// Said once: a back-end or zelalert repeats its notice, not the log line.
void not_written(const std::string& dest, const std::string& why) {
    if (g_refused.insert(dest).second) error_msg(SysMsg::alert_device_not_written, dest, 0, 'n', why, "");
}

// The owner of what `fd` is, or nullopt.
std::optional<uid_t> owner_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return st.st_uid;
}

// Whether a terminal owned by `owner` is root's or the user's named `user`
// ("" for no user: only root's). The owner's name is looked up without the
// C library's user look-up, which a program linked whole cannot carry.
bool terminal_allowed(uid_t owner, const std::string& user) {
    return owner == 0 || (!user.empty() && user_name_of(owner) == user);
}

// Writes `text` to the terminal `dest` when it is root's or `user`'s: its
// owner is looked at before the open (another user's terminal is not even
// opened) and again on the descriptor written to.
void write_terminal(const std::string& dest, const std::string& text, const std::string& user) {
    {
        Fd look(open_alert_device(dest, O_PATH));
        if (look) {
            std::optional<uid_t> owner = owner_of(look.get());
            if (owner && !terminal_allowed(*owner, user)) return not_written(dest, kNotOwnersTerminal);
        }
    }
    Fd fd(open_alert_device(dest, O_WRONLY | O_APPEND | O_NONBLOCK));
    if (!fd) {
        int err = errno;
        if (refused_destination(err)) not_written(dest, alert_refusal_text(err));
        return;
    }
    std::optional<uid_t> owner = owner_of(fd.get());
    if (!owner || !terminal_allowed(*owner, user)) return not_written(dest, kNotOwnersTerminal);
    // Lines from several writers stay whole on a shared device; a lock held
    // by someone else delays the text a moment, never holds it back.
    if (!::isatty(fd.get()) && dest != "/dev/console") (void)lock_bounded(fd.get(), kLogLockWaitMs);
    (void)write_all(fd.get(), text);
}

void notify_from_log(const std::string& line, const std::string& terminal, const std::string& user) {
    notifgal(line, terminal, user);
}

}  // namespace

// A device that only shows what is written to it: a terminal (console,
// virtual console, pseudo-terminal, serial line: every range the kernel's
// tty drivers list) or /dev/null. Other character devices act by being
// opened or written (a watchdog reboots the host when it is closed, memory
// and log devices take what is written), so root never opens them for an
// attention message.
bool terminal_device(dev_t rdev) {
    const unsigned maj = major(rdev), min = minor(rdev);
    if ((maj == 1 && min == 3) || maj == 4 || maj == 5 || (maj >= 136 && maj <= 143)) return true;
    std::string drivers;
    if (read_file("/proc/tty/drivers", drivers, 1 << 16) != 0) return false;
    for (const std::string& line : split_lines(drivers)) {
        // name, node, major, minor range, type
        char name[64], node[128], range[64];
        unsigned m = 0;
        if (std::sscanf(line.c_str(), "%63s %127s %u %63s", name, node, &m, range) != 4 || m != maj) continue;
        unsigned lo = 0, hi = 0;
        int n = std::sscanf(range, "%u-%u", &lo, &hi);
        if (n == 1) hi = lo;
        if (n >= 1 && min >= lo && min <= hi) return true;
    }
    return false;
}

void set_login_records_file(const std::string& path) { g_utmp_file = path; }

int open_alert_device(const std::string& device, int flags) {
    std::size_t slash = device.rfind('/');
    if (device.empty() || device.front() != '/' || (flags & O_CREAT) != 0) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = device.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    // The folder, walked from "/" without a link and through trusted folders
    // only, so nobody but root can change what the name leads to.
    Fd dir(open_trusted_dir(slash == 0 ? "/" : device.substr(0, slash)));
    if (!dir) return -1;
    // What the name is, before anything opens it: the open of a file or a
    // FIFO is never tried.
    struct stat st{};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == -1) return -1;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISCHR(st.st_mode) || !terminal_device(st.st_rdev)) {
        errno = EMEDIUMTYPE;
        return -1;
    }
    Fd fd(retry_eintr([&] {
        return ::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd) return -1;
    if (::fstat(fd.get(), &st) == -1) return -1;
    if (!S_ISCHR(st.st_mode) || !terminal_device(st.st_rdev)) {
        errno = EMEDIUMTYPE;
        return -1;
    }
    return fd.release();
}

std::string alert_refusal_text(int err) {
    switch (err) {
    case ENOENT: return "no such device";
    case ELOOP: return "a symbolic link is on its path";
    case EPERM: return "a folder on its path can be changed by users";
    case ENOTDIR: return "a name on its path is no folder";
    case EMEDIUMTYPE: return "not a terminal";
    case EINVAL: return "not a device path";
    default: return errno_text(err);
    }
}

bool alert_device_shape(std::string_view device) {
    std::size_t bang = device.find('!');
    if (bang != std::string_view::npos) {
        std::string_view user = device.substr(bang + 1);
        return plain_word(device.substr(0, bang), kHostNameMax) && (user.empty() || plain_word(user, kUserNameMax));
    }
    if (!device.starts_with("/dev/") || device.size() == 5) return false;
    // Each name a plain word: no "..", no empty name.
    for (std::string_view rest = device.substr(5);;) {
        std::size_t slash = rest.find('/');
        if (!plain_word(rest.substr(0, slash), rest.size())) return false;
        if (slash == std::string_view::npos) return true;
        rest = rest.substr(slash + 1);
    }
}

std::string alert_device_refusal(std::string_view device, uid_t caller) {
    if (!alert_device_shape(device)) return "not a device under /dev or a host and user of the desktop notifier";
    if (device.find('!') != std::string_view::npos) return "";
    // Looked at without opening it: the open of some devices acts by itself.
    Fd fd(open_alert_device(std::string(device), O_PATH));
    if (!fd) return alert_refusal_text(errno);
    std::optional<uid_t> owner = owner_of(fd.get());
    if (!owner) return errno_text(errno);
    return alert_owner_allowed(*owner, caller) ? "" : "another user's terminal";
}

std::string notify_destination(const std::string& terminal, const std::string& user) {
    if (user.empty() || static_cast<unsigned char>(user[0]) == 0xFF) return terminal;
    std::string line = login_line(user);
    return line.empty() ? "/dev/console" : "/dev/" + line;
}

void enable_notification() { set_notify_handler(notify_from_log); }

std::string get_mail_flag() { return const_mail(); }

int notifgal(const std::string& text, const std::string& terminal, const std::string& user) {
    std::string home = lphome_dir.empty() ? home_dir() : lphome_dir;
    bool has_user = !user.empty() && static_cast<unsigned char>(user[0]) != 0xFF;

    std::string dest = notify_destination(terminal, user);
    if (dest.find('!') != std::string::npos) {
        // The desktop notifier gets the destination and the text as two
        // arguments; no shell sees either.
        pid_t pid = spawn({home + "/bin/zelwinnotify", dest, text}, current_env());
        if (pid > 0) wait_child(pid);
    } else if (dest != "/dev/null" && !dest.empty()) {
        // The attach record says nothing of who named its alert device: a
        // terminal that is not root's is written only for the attached user.
        write_terminal(dest, text, has_user ? user : std::string());
    }

    if (get_mail_flag() != "n") {
        // The text reaches the transport through an unnamed temporary file,
        // so nothing in /tmp can be swapped under it and nothing is left.
        char tmpl[] = "/tmp/ZELXXXXXX";
        int fd = ::mkstemp(tmpl);
        if (fd >= 0) {
            ::unlink(tmpl);
            if (write_all(fd, text) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
                start_detached({mail_transport(home), "-tw", has_user ? user : "root"}, fd);
            ::close(fd);
        }
    }
    return 0;
}

}  // namespace zel
