// Shared files: reads without locks, and the rewrites of a file under its
// writers' lock: whole, in place where every line keeps its length, or by a
// replacement whose old file a hook may take. The locks themselves, their
// holders' protection, the bounded waits and the making of whole files have
// sources of their own (zelshlock, zelshhold, zelshwait, zelshwhole).
#include "zelshint.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zel {
using namespace detail;

namespace {

Fd open_regular(const std::string& path, int flags) {
    return regular_only(Fd(retry_eintr([&] { return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC); })));
}

// The writers' lock of a file the system writes: a holder past the bound is
// stuck, and the rewrite goes on without the lock (logged) rather than leave
// the system's state unwritten.
// A rewrite of a thread other than the first that went on without the lock
// (lock_passed_by).
thread_local bool side_lock_passed = false;

int lock_for_rewrite(StateLock& lock, const std::string& path) {
    LockWait w = lock.take(path, kStateLockWaitMs);
    // The log is the first thread's to write: another thread notes it for
    // its caller (lock_passed_by).
    if (w == LockWait::timed_out && !on_first_thread()) side_lock_passed = true;
    if (w == LockWait::timed_out && on_first_thread()) error_msg(SysMsg::file_stayed_locked_seconds_going, path, kStateLockWaitMs / 1000, 'n', " ", " ");
    return w == LockWait::failed ? -1 : 0;
}

// What takes the last descriptors of replaced files (set_replaced_file_hook).
void (*replaced_hook)(Fd&&) = nullptr;

// The descriptor `fd` of a file whose name a replacement took: handed to
// the hook, or closed at once.
void let_replaced_go(Fd& fd) {
    if (replaced_hook != nullptr && fd) replaced_hook(std::move(fd));
    fd.reset();
}

// Reads the whole of a small regular file through `fd` from its start into
// `out` (at most `limit` bytes); `whole` tells whether its end was reached.
int read_regular(int fd, std::string& out, std::size_t limit, bool& whole);
}  // namespace

void set_replaced_file_hook(void (*hook)(Fd&&)) { replaced_hook = hook; }

bool lock_passed_by() { return std::exchange(side_lock_passed, false); }

std::size_t cut_torn_tail(std::string& text) {
    std::size_t nul = text.find('\0');
    if (nul == std::string::npos) return 0;
    std::size_t nl = text.rfind('\n', nul);
    std::size_t keep = nl == std::string::npos ? 0 : nl + 1;
    std::size_t cut = text.size() - keep;
    text.resize(keep);
    return cut;
}

int read_shared(const std::string& path, std::string& out, std::size_t limit, int) {
    out.clear();
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return -1;
    return read_settled(fd.get(), out, limit);
}

int replace_held(int fd, const std::string& path, std::string_view data, bool sync, bool sync_same,
                 Fd* unsynced) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    std::size_t old = static_cast<std::size_t>(st.st_size);
    if (data.size() == old) {
        std::string cur(old, '\0');
        std::size_t got = 0;
        while (got < old) {
            ssize_t n = retry_eintr([&] { return ::pread(fd, cur.data() + got, old - got, static_cast<off_t>(got)); });
            if (n < 0) return -1;
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == old && cur == data) {
            if (!sync || !sync_same) return 0;
            if (retry_eintr([&] { return ::fdatasync(fd); }) != 0) return -1;
            return sync_dir_of(path);
        }
        // Fields that keep their width are written over the old bytes: no
        // temporary, no rename, no blocks freed.
        int in_place = got == old ? change_bytes_held(fd, cur, data) : 0;
        if (in_place < 0) return -1;
        if (in_place > 0) {
            if (!sync && unsynced != nullptr) {
                *unsynced = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
                if (*unsynced) return 0;
            }
            if (retry_eintr([&] { return ::fdatasync(fd); }) != 0) return -1;
            return sync ? sync_dir_of(path) : 0;
        }
    }
    Fd made;
    if (replace_with(path, data, &st, st.st_mode & 07777, sync, &made) != 0) return -1;
    Fd old_file(replaced_hook != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    // The holder goes on through the same descriptor number, now the new file's.
    if (::dup3(made.get(), fd, O_CLOEXEC) == -1) return -1;
    let_replaced_go(old_file);
    return 0;
}

int rewrite_shared(const std::string& path, std::string_view data, bool create, mode_t mode,
                   bool force_mode) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    Fd fd = open_regular(path, O_RDONLY);
    if (!fd && create && errno == ENOENT) {
        // Not there yet: made whole, unless another writer made it first.
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_RDONLY);
    }
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!force_mode || (st.st_mode & 07777) == mode) {
        std::string cur;
        bool whole = false;
        if (read_regular(fd.get(), cur, data.size() + 1, whole) != 0) return -1;
        if (whole && cur == data) return retry_eintr([&] { return ::fdatasync(fd.get()); }) == 0 ? 0 : -1;
    }
    return replace_with(path, data, &st, force_mode ? mode : st.st_mode & 07777, true);
}

int create_shared(const std::string& path, std::string_view data, mode_t mode, Fd* held, bool durable) {
    return create_whole(path, data, mode, held, durable);
}

int overwrite_shared(const std::string& path, std::string_view data, mode_t mode) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    Fd fd = open_regular(path, O_RDONLY);
    if (!fd && errno == ENOENT) {
        if (create_whole(path, data, mode) == 0) return 0;
        if (errno != EEXIST) return -1;
        fd = open_regular(path, O_RDONLY);
    }
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    std::string text;
    bool whole = false;
    if (read_regular(fd.get(), text, 1 << 20, whole) != 0) return -1;
    if (!whole) {
        errno = EFBIG;
        return -1;
    }
    std::string next(data);
    if (text.size() > next.size()) next.append(text, next.size(), std::string::npos);
    return replace_with(path, next, &st, st.st_mode & 07777, true);
}

namespace {
// At most `limit` bytes of a regular file from its offset: a regular file
// reads short only at its end, so a read that does not fill the buffer ends
// the reading. The buffer starts small and doubles up to the limit, so that
// a large limit costs nothing for the usual small file. `whole` tells
// whether the end was reached within the limit.
int read_regular(int fd, std::string& out, std::size_t limit, bool& whole) {
    out.assign(std::min<std::size_t>(limit, 16 * 1024), '\0');
    std::size_t got = 0;
    whole = false;
    while (got < limit) {
        if (got == out.size()) out.resize(std::min(limit, out.size() * 2), '\0');
        const std::size_t room = out.size() - got;
        ssize_t n = retry_eintr([&] { return ::read(fd, out.data() + got, room); });
        if (n < 0) return -1;
        got += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) {
            whole = true;
            break;
        }
    }
    out.resize(got);
    return 0;
}
}  // namespace

int update_shared(const std::string& path, std::size_t limit,
                  const std::function<bool(std::string&)>& change, bool durable) {
    StateLock lock;
    if (lock_for_rewrite(lock, path) != 0) return -1;
    // A change that need not survive a crash may be written in place: the
    // file is opened for writing then (its writer may, being its owner).
    Fd fd = open_regular(path, durable ? O_RDONLY : O_RDWR);
    if (!fd && !durable && errno == EACCES) fd = open_regular(path, O_RDONLY);
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    std::string text;
    bool whole = false;
    if (read_regular(fd.get(), text, limit, whole) != 0) return -1;
    const std::string old = text;
    if (!change(text)) return -1;
    // The whole old text was read under this lock: an equal text is synced
    // only (when durable).
    if (whole && text == old)
        return durable && retry_eintr([&] { return ::fdatasync(fd.get()); }) != 0 ? -1 : 0;
    if (!durable && whole && (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDWR) {
        int in_place = change_bytes_held(fd.get(), old, text);
        if (in_place != 0) return in_place > 0 ? 0 : -1;
    }
    if (replace_with(path, text, &st, st.st_mode & 07777, durable) != 0) return -1;
    let_replaced_go(fd);
    return 0;
}

int change_bytes_held(int fd, std::string_view old, std::string_view data, std::size_t size, bool till_close) {
    if (old.size() != data.size()) return 0;
    std::size_t first = std::string_view::npos;
    std::size_t last = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (old[i] == data[i]) continue;
        // Every line keeps its length: a byte that ends a line in one text
        // ends it in the other, so any mix of the two is still whole lines.
        if (old[i] == '\n' || data[i] == '\n') return 0;
        if (first == std::string_view::npos) first = i;
        last = i;
    }
    if (first == std::string_view::npos) return 0;
    if (size == std::string_view::npos) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return -1;
        size = static_cast<std::size_t>(st.st_size);
    }
    if (size != data.size()) return 0;
    const std::size_t len = last - first + 1;
    // One byte is never seen half written, so only a longer change is
    // marked for the readers.
    std::optional<InPlaceChange> marked;
    if (len > 1) marked.emplace(fd, till_close);
    ssize_t n = retry_eintr([&] { return ::pwrite(fd, data.data() + first, len, static_cast<off_t>(first)); });
    if (n == static_cast<ssize_t>(len)) return 1;
    // A descriptor not open for writing: the caller replaces the file.
    if (n < 0 && errno == EBADF) return 0;
    if (n >= 0) errno = EIO;
    return -1;
}

}  // namespace zel
