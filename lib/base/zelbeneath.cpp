#include "zelbeneath.h"

#include "zelfd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zel {

namespace {

// The names of a relative path; false for an empty path, a leading '/' or a
// "..". Empty names and "." (from "a//b" or "./a") are dropped.
bool split_names(std::string_view rel, std::vector<std::string>& names) {
    if (rel.empty() || rel.front() == '/') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        std::string_view name = rel.substr(start, end - start);
        if (name == "..") return false;
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    return !names.empty();
}

// Opens the folder `name` beneath `dirfd` with O_PATH, never through a link,
// and checks its trust when asked. The descriptor or -1 with errno.
int step_into(int dirfd, const std::string& name, bool trusted) {
    Fd fd(retry_eintr([&] {
        return ::openat(dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!fd) {
        // O_PATH|O_NOFOLLOW on a link gives the link itself only without
        // O_DIRECTORY; with it a link fails with ENOTDIR: say it is a link.
        if (errno == ENOTDIR) {
            struct stat st{};
            if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        }
        return -1;
    }
    if (trusted) {
        struct stat st{};
        if (::fstat(fd.get(), &st) == -1) return -1;
        if (!folder_trusted(st)) {
            errno = EPERM;
            return -1;
        }
    }
    return fd.release();
}

// Walks `names` from `dirfd` and returns the folder reached (a new
// descriptor), or -1 with errno.
int walk(int dirfd, const std::vector<std::string>& names, std::size_t count, bool trusted) {
    Fd cur(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (!cur) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        int next = step_into(cur.get(), names[i], trusted);
        if (next == -1) return -1;
        cur.reset(next);
    }
    return cur.release();
}

}  // namespace

bool folder_trusted(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & S_ISVTX) != 0) return true;
    if ((st.st_mode & S_IWOTH) != 0) return false;
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) return false;
    return true;
}

int open_trusted_dir(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return -1;
    }
    Fd root(retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!root) return -1;
    struct stat st{};
    if (::fstat(root.get(), &st) == -1) return -1;
    if (!folder_trusted(st)) {
        errno = EPERM;
        return -1;
    }
    std::string_view rel(path);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (rel.empty()) return root.release();
    return open_dir_beneath(root.get(), rel, true);
}

int open_dir_beneath(int dirfd, std::string_view rel, bool trusted) {
    std::vector<std::string> names;
    if (!split_names(rel, names)) {
        errno = EINVAL;
        return -1;
    }
    return walk(dirfd, names, names.size(), trusted);
}

int open_beneath(int dirfd, std::string_view rel, int flags, mode_t mode, bool trusted) {
    std::vector<std::string> names;
    if (!split_names(rel, names)) {
        errno = EINVAL;
        return -1;
    }
    Fd parent(walk(dirfd, names, names.size() - 1, trusted));
    if (!parent) return -1;
    return retry_eintr([&] {
        return ::openat(parent.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    });
}

namespace {

std::string octal_mode(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

bool owned_by_root_or_self(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

}  // namespace

namespace {
// The walk of program_refusal and open_program. With `opened`, the program
// itself is handed back (O_PATH, close-on-exec) and a missing program is
// refused; without it, a missing program under folders only root can change
// passes.
std::string judge_program(const std::string& path, bool executable, Fd* opened, JudgedFolder* shared) {
    const std::string named = "program " + path;
    if (path.empty() || path.front() != '/') return named + " is not a path from /";
    std::vector<std::string> names;
    std::string_view rel(path);
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    if (!split_names(rel, names)) return named + " is no program (a folder, or a path through \"..\")";
    // A folder kept by the judgement's walk before, when it lies above the
    // program's own folder: the walk goes on from it.
    std::size_t first = 0;
    if (shared != nullptr && shared->fd && shared->path.size() > 1 && path.starts_with(shared->path) &&
        path[shared->path.size()] == '/') {
        const std::size_t depth = static_cast<std::size_t>(std::count(shared->path.begin(), shared->path.end(), '/'));
        if (depth + 2 <= names.size()) first = depth;
    }
    // `cur` is the folder the walk stands in: one of its own (`owned`) or
    // the kept one.
    Fd owned;
    int cur = -1;
    struct stat st{};
    std::string at;
    if (first > 0) {
        cur = shared->fd.get();
        at = shared->path;
    } else {
        owned.reset(retry_eintr([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        if (!owned) return named + ": / cannot be opened: " + std::strerror(errno);
        cur = owned.get();
        if (::fstat(cur, &st) == -1 || !folder_trusted(st)) return named + ": / can be changed by other users";
    }
    for (std::size_t i = first; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        at += "/" + names[i];
        Fd next(retry_eintr([&] { return ::openat(cur, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        if (!next) {
            // A missing folder could be made by whoever may write the one
            // above it (a sticky folder such as /tmp lets anybody): refused.
            // A missing program in its folder, which only root can change,
            // runs nothing.
            if (errno == ENOENT && !last) return named + ": its folder " + at + " does not exist";
            if (errno == ENOENT && opened == nullptr) return {};
            if (errno == ENOENT) return named + " does not exist";
            return named + ": " + at + ": " + std::strerror(errno);
        }
        if (::fstat(next.get(), &st) == -1) return named + ": " + at + ": " + std::strerror(errno);
        if (S_ISLNK(st.st_mode))
            return (last ? named : named + ": " + at) + " is a symbolic link (name the program by its own path)";
        if (!last) {
            if (!S_ISDIR(st.st_mode)) return named + ": " + at + " is not a folder";
            if (!folder_trusted(st))
                return named + ": its folder " + at + " can be changed by a user other than root (owner " +
                       std::to_string(st.st_uid) + ", mode " + octal_mode(st.st_mode) + ")";
            if (i + 2 == names.size() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                return named + ": its folder " + at + " is writable by group or others (mode " +
                       octal_mode(st.st_mode) + ")";
            // The folder above the program's own, judged: kept for the next
            // program of the judgement.
            if (shared != nullptr && first == 0 && i + 3 == names.size()) {
                shared->fd = std::move(next);
                shared->path = at;
                cur = shared->fd.get();
            } else {
                owned = std::move(next);
                cur = owned.get();
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) return named + " is not a plain file";
        if (!owned_by_root_or_self(st))
            return named + " is owned by user " + std::to_string(st.st_uid) + ", not by root";
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return named + " is writable by group or others (mode " + octal_mode(st.st_mode) + ")";
        if (executable && (st.st_mode & S_IXUSR) == 0)
            return named + " is not executable (mode " + octal_mode(st.st_mode) + ")";
        if (opened != nullptr) *opened = std::move(next);
    }
    return {};
}
}  // namespace

std::string program_refusal(const std::string& path, bool executable, JudgedFolder* shared) {
    return judge_program(path, executable, nullptr, shared);
}

std::string open_program(const std::string& path, bool executable, Fd& opened) {
    opened.reset();
    return judge_program(path, executable, &opened, nullptr);
}

std::string program_on_path(std::string_view word, std::string_view search) {
    if (word.empty()) return {};
    if (word.find('/') != std::string_view::npos) return std::string(word);
    std::size_t b = 0;
    for (;;) {
        std::size_t e = search.find(':', b);
        std::string_view dir = search.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        std::string full = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(word);
        struct stat st{};
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
        if (e == std::string_view::npos) return {};
        b = e + 1;
    }
}

}  // namespace zel
