// Files the start removes, taken out of the way at once and unlinked later.
// Freeing a file's blocks can cost milliseconds on a busy file system, while
// a rename within it costs microseconds; a start that drops thousands of
// requests or hand-over marks would otherwise keep everyone waiting for the
// unlinks. So the start renames each such file into tmp/.gone (root's own,
// mode 0700), where its name is no longer anything's, and once the table is
// built a thread of the scheduler unlinks what is there while the main loop
// serves. What a stop interrupts stays in tmp/.gone for the next start.
//
// Spent hand-over marks go the same way, but from that thread: the start
// hands their request ids over once their requests' ends are on disk, and
// the thread moves each into tmp/.gone before it unlinks anything. A mark
// still there is harmless until its request is started again (a reprint),
// when the LPD client would take the new job for one handed over earlier; so
// the dispatcher asks drop_spent_mark first, which removes that one mark at
// once. One lock keeps the two from racing: once the dispatcher has taken a
// mark away, the thread leaves alone whatever mark the new job writes.
#include "zelsched.h"

#include "zelfd.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zelthread.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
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

// The spent marks still to go: their names in tmp/ (open as `dir` while
// any are left), guarded by `mutex`; `left` tells the dispatcher without
// the lock whether it need look at all. Never destroyed: the thread may
// still use it while the process exits.
struct SpentMarks {
    std::mutex mutex;
    std::vector<std::string> order;
    std::unordered_set<std::string> names;
    int dir = -1;
    std::atomic<bool> left{false};
};
SpentMarks& spent = *new SpentMarks;

// The background's name in tmp/.gone for a file: unique to this process and
// apart from the main thread's names.
std::string gone_name(const std::string& prefix, unsigned long n, std::string_view base) {
    std::string to = prefix;
    to += std::to_string(n);
    to += '.';
    to += base;
    return to;
}

// Moves the spent marks out of tmp/ (into the removal directory `gone`
// under names that begin with `prefix`, or unlinked when there is none),
// each under the lock the dispatcher takes.
void move_spent_marks(int gone, const std::string& prefix) {
    unsigned long n = 0;
    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> lock(spent.mutex);
        order.swap(spent.order);
    }
    for (const auto& name : order) {
        std::lock_guard<std::mutex> lock(spent.mutex);
        if (spent.names.erase(name) == 0) continue;  // the dispatcher took it
        if (gone >= 0 && (::renameat(spent.dir, name.c_str(), gone, gone_name(prefix, ++n, name).c_str()) == 0 ||
                          errno == ENOENT))
            continue;
        (void)::unlinkat(spent.dir, name.c_str(), 0);
    }
    std::lock_guard<std::mutex> lock(spent.mutex);
    spent.names.clear();
    ::close(spent.dir);
    spent.dir = -1;
    spent.left.store(false, std::memory_order_release);
}

// Unlinks every entry of the directory until a pass finds none or can
// unlink none; owns `dir`.
void clear_dir(int dir) {
    if (dir < 0) return;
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

void put_marks_aside_later(const std::vector<std::string>& rids) {
    if (rids.empty()) return;
    std::lock_guard<std::mutex> lock(spent.mutex);
    if (spent.dir < 0) {
        spent.dir = retry_eintr(
            [] { return ::open(home_path("tmp").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (spent.dir < 0) {
            // Not even tmp/ opens: each mark goes by its path, at once.
            for (const auto& rid : rids) put_aside(home_path("tmp/" + handover_name(rid)));
            return;
        }
    }
    for (const auto& rid : rids) {
        std::string name = handover_name(rid);
        if (spent.names.insert(name).second) spent.order.push_back(std::move(name));
    }
    spent.left.store(true, std::memory_order_release);
}

void drop_spent_mark(std::string_view rid) {
    if (!spent.left.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(spent.mutex);
    if (spent.names.erase(handover_name(rid)) != 0) (void)::unlinkat(spent.dir, handover_name(rid).c_str(), 0);
}

void clear_put_aside() {
    bool marks = spent.left.load(std::memory_order_acquire);
    // Without a removal directory or marks to move there is nothing to do,
    // and no thread.
    int dir = open_gone(marks);
    if (dir < 0 && !marks) return;
    // The thread takes the directory; a later put_aside opens it anew.
    int own = dir;
    gone_fd = -1;
    std::string prefix = std::to_string(::getpid()) + ".m";
    std::thread t = quiet_thread([own, marks, prefix] {
        if (marks) move_spent_marks(own, prefix);
        clear_dir(own);
    });
    if (t.joinable()) {
        t.detach();
        return;
    }
    // No thread: the marks go now, the files wait for the next start.
    if (marks) move_spent_marks(own, prefix);
    if (own >= 0) ::close(own);
}

}  // namespace zel::sched
