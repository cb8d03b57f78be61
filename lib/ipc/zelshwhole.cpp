// Files made whole: a hidden temporary beside the file (made without a name
// where the file system can), its data synced, then linked in under a new
// name or renamed over the old file; and the sync of a folder that makes
// the new name last.
#include "zelshint.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
using namespace detail;

namespace {

mode_t process_umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// A hidden temporary beside `path`, holding `data` with `mode` (umask
// applied), written and synced. Its name in `tmp`. 0, or -1 with errno and
// nothing left behind.
int write_aside(const std::string& path, std::string_view data, mode_t mode, std::string& tmp,
                bool durable = true) {
    tmp = hidden_temp_template(path);
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return -1;
    int err = 0;
    if (write_all(fd.get(), data) == -1 || ::fchmod(fd.get(), mode & ~process_umask()) == -1 ||
        (durable && ::fsync(fd.get()) == -1))
        err = errno;
    if (fd.reset() == -1 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

namespace detail {

// Creates a missing file whole: written aside, then linked in under its
// name. -1 with EEXIST when the file is there already. With `held`, a
// read-only descriptor of the new file is kept there, open from before the
// file has its name.
int create_whole(const std::string& path, std::string_view data, mode_t mode, Fd* held,
                 bool durable) {
    std::string tmp;
    if (write_aside(path, data, mode, tmp, durable) != 0) return -1;
    Fd keep;
    if (held != nullptr) {
        keep = Fd(retry_eintr([&] { return ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
        if (!keep) {
            int err = errno;
            ::unlink(tmp.c_str());
            errno = err;
            return -1;
        }
    }
    int rc = ::link(tmp.c_str(), path.c_str());
    int err = errno;
    ::unlink(tmp.c_str());
    if (rc != 0) {
        errno = err;
        return rc;
    }
    if (held != nullptr) *held = std::move(keep);
    // The new name is synced too: the file is found again after a crash of
    // the machine, not only its data.
    return durable ? sync_dir_of(path) : 0;
}

}  // namespace detail

std::string hidden_temp_template(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".XXXXXX";
}

int open_nameless(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return retry_eintr([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
}

int link_nameless(int fd, const std::string& path) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

int sync_dir_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    Fd d(retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!d || ::fsync(d.get()) != 0) return -1;
    return 0;
}

namespace {
int write_temp(const std::string& path, std::string_view data, const struct stat* old, mode_t mode, bool sync_data,
               Fd& fd, std::string& tmp);

// A hidden temporary beside `path` for a file made without a name: the
// template's X's filled at random, linked; another name on EEXIST. 0, or -1
// with errno (the file left nameless).
int link_hidden_temp(int fd, const std::string& path, std::string& tmp) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 20; ++tries) {
        tmp = hidden_temp_template(path);
        unsigned char bytes[6];
        if (::getentropy(bytes, sizeof bytes) != 0) return -1;
        for (std::size_t i = 0; i < sizeof bytes; ++i) tmp[tmp.size() - 6 + i] = kChars[bytes[i] % 62];
        if (link_nameless(fd, tmp) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Fills a temporary: the data, the owner of `old` (when this process may
// give it), `mode` exactly, the data synced when asked. 0 or an errno.
int fill_temp(int fd, std::string_view data, const struct stat* old, mode_t mode, bool sync_data) {
    if (write_all(fd, data) == -1) return errno;
    if (old != nullptr && ::geteuid() == 0 && (old->st_uid != 0 || old->st_gid != ::getegid()) &&
        ::fchown(fd, old->st_uid, old->st_gid) == -1)
        return errno;
    if (::fchmod(fd, mode) == -1) return errno;
    if (sync_data && retry_eintr([&] { return ::fdatasync(fd); }) == -1) return errno;
    return 0;
}

int write_temp(const std::string& path, std::string_view data, const struct stat* old, mode_t mode, bool sync_data,
               Fd& fd, std::string& tmp) {
    // Made without a name where the file system can (its inode found
    // without the folder's lock), and given its hidden name once whole.
    if (Fd nameless(open_nameless(path)); nameless) {
        int err = fill_temp(nameless.get(), data, old, mode, sync_data);
        if (err == 0 && link_hidden_temp(nameless.get(), path, tmp) == 0) {
            fd = std::move(nameless);
            return 0;
        }
        if (err == 0) err = errno;
        // Without /proc to link through, the temporary is made by name.
        if (err != ENOENT) {
            errno = err;
            return -1;
        }
    }
    tmp = hidden_temp_template(path);
    fd = Fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return -1;
    if (int err = fill_temp(fd.get(), data, old, mode, sync_data); err != 0) {
        fd.reset();
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace

namespace detail {

// Writes `data` to a hidden temporary beside `path` with the owner of `old`
// (when this process may give it) and `mode` exactly, syncs its data (a
// crash never finds the name on a file whose data did not reach the disk)
// and renames it over `path`; with `dir_sync` the folder is synced too. The
// new file's read-write descriptor in `out` when asked. 0, or -1 with errno
// and the old file as it was.
int replace_with(const std::string& path, std::string_view data, const struct stat* old, mode_t mode,
                 bool dir_sync, Fd* out) {
    Fd fd;
    std::string tmp;
    if (write_temp(path, data, old, mode, true, fd, tmp) != 0) return -1;
    if (::rename(tmp.c_str(), path.c_str()) == -1) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    if (dir_sync && sync_dir_of(path) != 0) return -1;
    if (out != nullptr) *out = std::move(fd);
    return 0;
}
}  // namespace detail

int write_replacement(int fd, const std::string& path, std::string_view data, std::string& tmp) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    Fd made;
    return write_temp(path, data, &st, st.st_mode & 07777, false, made, tmp);
}

int put_replacement(const std::string& tmp, const std::string& path) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) return 0;
    int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return -1;
}

int replace_whole(const std::string& path, std::string_view data, mode_t mode) {
    std::string tmp;
    if (write_aside(path, data, mode, tmp) != 0) return -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

}  // namespace zel
