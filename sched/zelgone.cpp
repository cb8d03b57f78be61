// Files the start removes, taken out of the way at once and unlinked later.
// Freeing a file's blocks can cost milliseconds on a busy file system, while
// a rename within it costs microseconds; a start that drops thousands of
// requests or hand-over marks would otherwise keep everyone waiting for the
// unlinks. So the start renames each such file into tmp/.gone (root's own,
// mode 0700), where its name is no longer anything's, and once the table is
// built a thread of the scheduler unlinks what is there while the main loop
// serves. What a stop interrupts stays in tmp/.gone for the next start.
#include "zelsched.h"

#include "zelfd.h"
#include "zelhome.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::sched {
namespace {

constexpr const char* kGoneDir = "tmp/.gone";

// The removal directory, opened on first use: -1 before, -2 when it cannot
// be trusted (then files are unlinked at once).
int gone_fd = -1;
unsigned long gone_count = 0;
// This process's id, for the names in the removal directory (asked once).
std::string gone_pid;

int open_gone(bool create = true) {
    if (gone_fd != -1) return gone_fd;
    std::string path = home_path(kGoneDir);
    if (!create && ::access(path.c_str(), F_OK) != 0) return -1;
    gone_fd = -2;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return gone_fd;
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return gone_fd;
    // Only a directory of this process's user that nobody else may write
    // takes files that are to disappear.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) return gone_fd;
    gone_fd = fd.release();
    return gone_fd;
}

// Unlinks every entry of the directory until a pass finds none or can
// unlink none; owns `dir`.
void clear_dir(int dir) {
    for (;;) {
        // A description of its own each pass, read from the start.
        int pass = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = pass < 0 ? nullptr : ::fdopendir(pass);
        if (d == nullptr) {
            if (pass >= 0) ::close(pass);
            break;
        }
        std::vector<std::string> names;
        while (struct dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..") names.emplace_back(n);
        }
        ::closedir(d);
        // A pass that can unlink nothing (an entry that is no file) ends the
        // clearing rather than spin; the next start tries again.
        std::size_t gone = 0;
        for (const auto& n : names)
            if (::unlinkat(dir, n.c_str(), 0) == 0) ++gone;
        if (gone == 0) break;
    }
    ::close(dir);
}

}  // namespace

void put_aside_at(int from, const std::string& name) {
    int dir = open_gone();
    if (dir >= 0) {
        if (gone_pid.empty()) gone_pid = std::to_string(::getpid());
        // A name of this process alone: a leftover of an earlier start is
        // never replaced (which would free its blocks here and now).
        std::size_t slash = name.rfind('/');
        std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
        std::string to = gone_pid;
        to += '.';
        to += std::to_string(++gone_count);
        to += '.';
        to += base;
        if (::renameat(from, name.c_str(), dir, to.c_str()) == 0 || errno == ENOENT) return;
    }
    // Another file system, or no removal directory: at once.
    (void)::unlinkat(from, name.c_str(), 0);
}

void put_aside(const std::string& path) { put_aside_at(AT_FDCWD, path); }

void clear_put_aside() {
    // Without a removal directory there is nothing to clear, and no thread.
    int dir = open_gone(false);
    if (dir < 0) return;
    // The thread takes the directory; a later put_aside opens it anew.
    int own = dir;
    gone_fd = -1;
    // Signals stay with the main thread, whose waits they must interrupt.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(clear_dir, own).detach();
    } catch (...) {
        ::close(own);  // no thread: the files wait for the next start
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace zel::sched
