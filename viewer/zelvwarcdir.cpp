// zelview's archive folders: the date folder a caller names matched against
// the archive's roots, opened through trusted folders, and the copy's files
// read, renamed and removed relative to the folders' descriptors.
#include "zelvwarcdir.h"

#include "zelbeneath.h"
#include "zelfiles.h"
#include "zelnames.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelview {

namespace {

constexpr std::size_t kDirMax = 255;     // the history record's folder field
constexpr std::size_t kCopyNameMax = 15;  // an archived name (14) and the 'k' of a kept one
constexpr std::size_t kDiscNameMax = 25;  // a disc under the mount point
constexpr std::size_t kRecordRead = 512;

using Names = std::vector<std::string>;

// The names of an absolute path; false for a relative path or one with "."
// or "..". Repeated and trailing slashes count for nothing.
bool names_of(std::string_view path, Names& out) {
    out.clear();
    if (path.empty() || path.front() != '/') return false;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view n = path.substr(at, end - at);
        if (n == "." || n == "..") return false;
        if (!n.empty()) out.emplace_back(n);
        at = end + 1;
    }
    return true;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Whether the first `count` names of `dir` are the root `root` as configured
// or as its real path (the administrator's setting may pass through a link
// of the administrator's own). The root's real path when they are (empty
// when the root does not exist); nullopt otherwise.
std::optional<std::string> matching_root(const Names& dir, std::size_t count, const std::string& root) {
    if (root.empty()) return std::nullopt;
    const std::string real = real_path(root);
    Names r;
    for (const std::string* form : {&root, &real}) {
        if (form->empty() || !names_of(*form, r) || r.size() != count) continue;
        bool same = true;
        for (std::size_t i = 0; i < count && same; ++i) same = r[i] == dir[i];
        if (same) return real;
    }
    return std::nullopt;
}

// A file of the copy in the folder `dirfd`: 1 a regular file, 0 none, -1 an
// error or something else (errno EINVAL).
int regular_at(int dirfd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return 1;
}

bool copy_name(std::string_view name) { return zel::valid_name(name, kCopyNameMax); }

// Renames `from` to `to` in the folder `dir` unless `to` exists. A file
// system without the kernel's no-replace rename (some network ones) gets a
// plain rename: the caller found `to` free, and nobody else can change the
// folder.
int rename_free(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    return ::renameat(dir, from.c_str(), dir, to.c_str());
}

}  // namespace

bool date_folder_name(std::string_view name) {
    if (name.size() != 8) return false;
    bool nonzero = false;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        nonzero = nonzero || c != '0';
    }
    return nonzero;
}

std::optional<ArchiveFolder> open_archive_folder(const zel::ArchiveSettings& s, std::string_view dir) {
    Names d;
    if (dir.size() > kDirMax || zel::has_control(dir) || !names_of(dir, d) || d.empty() ||
        !date_folder_name(d.back())) {
        errno = EINVAL;
        return std::nullopt;
    }
    // The root the date folder lies directly under, and the names from it
    // down to the date folder.
    std::optional<std::string> root;
    std::string rel;
    for (const auto& r : s.roots) {
        if (s.disc_mode && r == s.mount_point) continue;
        if ((root = matching_root(d, d.size() - 1, r))) {
            rel = d.back();
            break;
        }
    }
    if (!root && s.disc_mode && d.size() >= 2 && zel::valid_name(d[d.size() - 2], kDiscNameMax)) {
        root = matching_root(d, d.size() - 2, s.mount_point);
        rel = d[d.size() - 2] + "/" + d.back();
    }
    if (!root || root->empty()) {
        errno = root ? ENOENT : EINVAL;
        return std::nullopt;
    }
    zel::Fd top(zel::open_trusted_dir(*root));
    if (!top) return std::nullopt;
    ArchiveFolder f;
    f.dir = zel::Fd(zel::open_dir_beneath(top.get(), rel, true));
    if (!f.dir) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        f.sub[i] = zel::Fd(zel::open_dir_beneath(f.dir.get(), kCopyFolders[i], true));
        if (!f.sub[i]) return std::nullopt;
    }
    f.path = (*root == "/" ? std::string() : *root) + "/" + rel;
    return f;
}

zel::Fd open_copy_file(const ArchiveFolder& f, int sub, std::string_view name) {
    if (!copy_name(name) || sub < 0 || sub > 2) {
        errno = EINVAL;
        return zel::Fd();
    }
    const std::string n(name);
    return zel::regular_only(zel::Fd(zel::retry_eintr(
        [&] { return ::openat(f.sub[sub].get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); })));
}

std::optional<zel::ArchivedRecord> read_copy_record(const ArchiveFolder& f, std::string_view name) {
    zel::Fd fd = open_copy_file(f, kQueues, name);
    std::string text;
    if (!fd || zel::read_fd(fd.get(), text, kRecordRead) != 0) return std::nullopt;
    zel::ArchivedRecord rec;
    if (!zel::parse_archived_record(text, rec)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return rec;
}

int rename_copy(const ArchiveFolder& f, std::string_view from, std::string_view to) {
    if (!copy_name(from) || !copy_name(to) || from == to) {
        errno = EINVAL;
        return -1;
    }
    const std::string a(from), b(to);
    bool present[3] = {};
    for (int i = 0; i < 3; ++i) {
        int r = regular_at(f.sub[i].get(), a);
        if (r < 0) return -1;
        present[i] = r == 1;
        struct stat st {};
        if (::fstatat(f.sub[i].get(), b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT) return -1;
    }
    for (int i = 0; i < 3; ++i) {
        if (!present[i]) continue;
        if (rename_free(f.sub[i].get(), a, b) != 0) {
            int e = errno;
            for (int j = 0; j < i; ++j)
                if (present[j]) (void)rename_free(f.sub[j].get(), b, a);
            errno = e;
            return -1;
        }
    }
    return 0;
}

int remove_copy(const ArchiveFolder& f, std::string_view name) {
    if (!copy_name(name)) {
        errno = EINVAL;
        return -1;
    }
    const std::string n(name);
    bool present[3] = {};
    for (int i = 0; i < 3; ++i) {
        int r = regular_at(f.sub[i].get(), n);
        if (r < 0) return -1;
        present[i] = r == 1;
    }
    int rc = 0;
    for (int i = 0; i < 3; ++i) {
        if (!present[i]) continue;
        if (::unlinkat(f.sub[i].get(), n.c_str(), 0) != 0 && errno != ENOENT) rc = -1;
    }
    return rc;
}

}  // namespace zelview
