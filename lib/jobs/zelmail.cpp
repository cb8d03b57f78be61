// notifgal: attention messages to the attached user's terminal and mailbox.
#include "zelmail.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelspawn.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

void write_terminal(const std::string& dest, const std::string& text) {
    Fd fd(retry_eintr([&] {
        return ::open(dest.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    }));
    if (!fd) return;
    if (!::isatty(fd.get()) && dest != "/dev/console")
        (void)retry_eintr([&] { return ::lockf(fd.get(), F_LOCK, 0); });
    (void)write_all(fd.get(), text);
}

void notify_from_log(const std::string& line, const std::string& terminal, const std::string& user) {
    notifgal(line, terminal, user);
}

}  // namespace

void set_login_records_file(const std::string& path) { g_utmp_file = path; }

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
        write_terminal(dest, text);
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
