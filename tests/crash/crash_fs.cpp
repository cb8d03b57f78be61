// The replay of traced file-system calls and the trees a crash leaves.
#include "crash_fs.h"

#include "zelfiles.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace crashfs {

const char* model_name(Model m) {
    // There is no default case, so a compiler with switch warnings can point out a model added
    // without a name. The "?" is for a value outside the enumeration.
    switch (m) {
    case Model::ordered: return "ordered";
    case Model::synced_only: return "synced-only";
    case Model::names_kept: return "names-kept";
    case Model::size_kept: return "size-kept";
    }
    return "?";
}

namespace {

// A path is skipped when the set holds the path itself or its first component. With "log" in the
// set, "log/a/b" is skipped and "x/log" is not; with "a/b" in the set, "a/b" is skipped but
// "a/b/c" is not matched by this test.
bool skipped(const std::string& rel, const std::set<std::string>& skip) {
    if (skip.contains(rel)) return true;
    std::size_t slash = rel.find('/');
    return slash != std::string::npos && skip.contains(rel.substr(0, slash));
}

}  // namespace

// Keys are paths relative to `root`, and the root itself has no entry. Regular files and
// directories are recorded; links, sockets, devices and files that cannot be read are left out
// without a message. A root that cannot be opened gives an empty tree.
Tree read_tree(const std::string& root, const std::set<std::string>& skip) {
    Tree t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string rel = fs::relative(it->path(), root).string();
        if (skipped(rel, skip)) {
            // Skipping the entry alone would still let the iterator go down into it, and paths
            // below a skipped "a/b" would then be recorded.
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        Entry e;
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.dir = true;
        } else if (S_ISREG(st.st_mode)) {
            // The limit passed is 64 << 20, or 67108864 bytes. A file for which the read reports
            // an error gets no entry at all, rather than one with partial data.
            if (zel::read_file(it->path(), e.data, 64 << 20) != 0) continue;
        } else {
            continue;
        }
        t.emplace(rel, std::move(e));
    }
    return t;
}

// Changes what is under `root` into `want` in two passes: first it removes what is not wanted or
// is of the wrong kind, then it writes what differs. Since `have` comes from read_tree with the
// same `skip`, skipped paths are not removed. `want` should hold none of them, as the second pass
// does not look at `skip`.
void write_tree(const std::string& root, const Tree& want, const std::set<std::string>& skip, long age) {
    Tree have = read_tree(root, skip);
    // The tree is sorted by path, so going backwards reaches "a/b" before "a". A file that should
    // be a directory, or the reverse, goes here too, because neither mkdir nor open could replace
    // it later.
    for (auto it = have.rbegin(); it != have.rend(); ++it) {
        auto w = want.find(it->first);
        if (w != want.end() && w->second.dir == it->second.dir) continue;
        std::error_code ec;
        fs::remove_all(root + "/" + it->first, ec);
    }
    // Forwards, "a" comes before "a/b", so a folder is made before its contents.
    for (const auto& [rel, e] : want) {
        std::string p = root + "/" + rel;
        auto h = have.find(rel);
        bool same = h != have.end() && h->second == e;
        if (same) continue;
        // For a folder that exists with another mode, mkdir fails and chmod does the work. For a
        // new one chmod restores the bits that the umask took from mkdir.
        if (e.dir) {
            ::mkdir(p.c_str(), e.mode);
            ::chmod(p.c_str(), e.mode);
            continue;
        }
        ::unlink(p.c_str());
        // The old name was unlinked, so this is a new file and another hard link to the old one
        // keeps its text. It starts as 0600 and gets its mode after the writing, which makes the
        // result independent of the umask.
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || zel::write_all(fd, e.data) != 0) throw std::runtime_error("cannot write " + p);
        ::fchmod(fd, e.mode);
        ::close(fd);
    }
    // `age` is in seconds: 3600 makes the files look an hour old. Both access and modification
    // time are set, also on files that were already right and were not rewritten. Folders keep
    // their times, and 0 or less changes none.
    if (age <= 0) return;
    struct timespec when[2];
    ::clock_gettime(CLOCK_REALTIME, &when[0]);
    when[0].tv_sec -= age;
    when[1] = when[0];
    for (const auto& [rel, e] : want)
        if (!e.dir) ::utimensat(AT_FDCWD, (root + "/" + rel).c_str(), when, AT_SYMLINK_NOFOLLOW);
}

// Starts the model from a tree taken as fully on disk: what is current and what is synced are the
// same. An entry whose folder is not in the snapshot is dropped. This relies on the sorted order
// of the tree, which brings a folder before its contents.
Replay::Replay(std::string root, Tree snapshot, std::set<std::string> skip)
    : root_(std::move(root)), skip_(std::move(skip)) {
    // The root must be made first, because lookup and walk take inode 0 as the root.
    new_inode(true, 0755);
    for (const auto& [rel, e] : snapshot) {
        std::string leaf;
        int parent = parent_of(rel, leaf);
        if (parent < 0) continue;
        int ino = new_inode(e.dir, e.mode);
        inodes_[static_cast<std::size_t>(ino)].data = e.data;
        inodes_[static_cast<std::size_t>(ino)].synced = e.data;
        inodes_[static_cast<std::size_t>(ino)].kept = e.data.size();
        inodes_[static_cast<std::size_t>(parent)].entries[leaf] = ino;
        inodes_[static_cast<std::size_t>(parent)].synced_entries[leaf] = ino;
    }
}

// An inode number is an index into inodes_. Inodes are not taken out when their last name goes, so
// numbers held in fds_ and in folder entries stay valid. References do not: push_back may move the
// vector, so take them after this call. A new inode has nothing synced yet.
int Replay::new_inode(bool dir, mode_t mode) {
    Inode i;
    i.dir = dir;
    i.mode = mode;
    inodes_.push_back(std::move(i));
    return static_cast<int>(inodes_.size() - 1);
}

// Follows the current names, not the synced ones. "a/b" looks up "a" in the root and then "b" in
// what it found; a missing part, or a file in the place of a folder, gives -1. So does an empty
// path, which lets callers pass the result of rel_of straight in.
int Replay::lookup(const std::string& rel) const {
    if (rel == ".") return 0;
    int ino = 0;
    std::size_t at = 0;
    while (at <= rel.size()) {
        std::size_t slash = rel.find('/', at);
        std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const Inode& d = inodes_[static_cast<std::size_t>(ino)];
        auto it = d.entries.find(part);
        if (!d.dir || it == d.entries.end()) return -1;
        ino = it->second;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return ino;
}

// For "q/x" the leaf is "q"'s entry name "x" and the result is the inode of "q"; a name without a
// slash has the root as its parent. `leaf` is set even when the result is -1. The leaf itself need
// not exist.
int Replay::parent_of(const std::string& rel, std::string& leaf) const {
    std::size_t slash = rel.rfind('/');
    leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    int p = slash == std::string::npos ? 0 : lookup(rel.substr(0, slash));
    if (p < 0 || !inodes_[static_cast<std::size_t>(p)].dir) return -1;
    return p;
}

// An empty result means that the path is not followed: it is outside the tree, skipped, or marked
// as deleted. The slash in the comparison keeps "/t/home2" from counting as part of "/t/home".
std::string Replay::rel_of(const std::string& abs) const {
    if (abs == root_) return ".";
    if (!abs.starts_with(root_ + "/")) return {};
    std::string rel = abs.substr(root_.size() + 1);
    if (rel.ends_with(" (deleted)") || skipped(rel, skip_)) return {};
    return rel;
}

// An absolute path makes the directory descriptor irrelevant, as it does for the *at calls. When
// the trace shows no path for the descriptor the result is empty, and rel_of then treats it as
// outside the tree.
std::string Replay::resolve(const std::string& dirfd_arg, const std::string& path_arg) const {
    std::string path = zeltest::trace_string(path_arg);
    if (path.starts_with("/")) return path;
    std::string dir = zeltest::trace_fd_path(dirfd_arg);
    if (dir.empty()) return {};
    return path == "." ? dir : dir + "/" + path;
}

// Only threads are entered in tgid_, so a pid without an entry stands for its own process.
long Replay::tgid(long pid) const {
    auto it = tgid_.find(pid);
    return it == tgid_.end() ? pid : it->second;
}

std::string Replay::program_of(long pid) const {
    auto it = program_.find(tgid(pid));
    return it == program_.end() ? std::string() : it->second;
}

// A write past the end leaves a gap of zero bytes: "Z" at offset 5 of "abc" gives "abc", two zeros
// and "Z", six bytes in all. `at` must not be negative. `synced` and `kept` stay as they were,
// which is how later crash states tell these bytes from flushed ones.
void Replay::write_at(int ino, long long at, const std::string& bytes) {
    std::string& d = inodes_[static_cast<std::size_t>(ino)].data;
    std::size_t pos = static_cast<std::size_t>(at);
    if (d.size() < pos + bytes.size()) d.resize(pos + bytes.size(), '\0');
    d.replace(pos, bytes.size(), bytes);
}

// Feeds one call of the trace into the model; calls must come in trace order, since descriptors,
// offsets and names build on each other. The result tells the caller whether file contents, names
// or their synced copies were affected. Failed calls, bookkeeping for processes and descriptors,
// and mode changes give false. A call on the tree that cannot be followed is recorded in problems_
// and also gives false.
bool Replay::apply(const zeltest::TraceCall& c) {
    const std::string& n = c.name;
    const auto& a = c.args;
    // strace prints "?" when a call did not return a value. Such a call is treated like one that
    // failed.
    bool failed = c.result.starts_with("-1") || c.result.empty() || c.result.starts_with("?");
    long proc = tgid(c.pid);
    auto arg = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < a.size() ? a[i] : none;
    };
    // The file of a descriptor: by the path strace shows; a name removed
    // since the open (a temporary linked in under another name, then
    // unlinked) by the file the descriptor was opened on.
    auto file_of_fd = [&](const std::string& fd_arg) {
        // A file made without a name keeps the path of its making ("#"
        // and a number, deleted) whatever names it was given since.
        if (auto it = fds_.find({proc, zeltest::trace_number(fd_arg)}); it != fds_.end() && it->second.nameless)
            return it->second.ino;
        std::string path = zeltest::trace_fd_path(fd_arg);
        if (path.ends_with(" (deleted)") && path.starts_with(root_ + "/")) {
            auto it = fds_.find({proc, zeltest::trace_number(fd_arg)});
            return it == fds_.end() ? -1 : it->second.ino;
        }
        std::string rel = rel_of(path);
        return rel.empty() ? -1 : lookup(rel);
    };
    auto problem = [&](const std::string& why) { problems_.push_back(why + ": " + c.call); };

    // Processes: threads share descriptors; a child starts with its
    // parent's offsets; a program is known by the last file it ran.
    if (n == "clone" || n == "clone3" || n == "fork" || n == "vfork") {
        if (failed) return false;
        long child = static_cast<long>(zeltest::trace_number(c.result));
        // A thread is mapped to its process, so both use the same keys in fds_. Another child gets
        // copies under its own pid, and a close in one then leaves the other's record alone.
        if (c.call.find("CLONE_THREAD") != std::string::npos) {
            tgid_[child] = proc;
        } else {
            // The loop runs over a copy because its body adds keys to fds_.
            for (const auto& [key, open] : std::map(fds_))
                if (key.first == proc) fds_[{child, key.second}] = open;
            if (program_.contains(proc)) program_[child] = program_[proc];
        }
        return false;
    }
    if (n == "execve") {
        if (failed) return false;
        program_[proc] = fs::path(zeltest::trace_string(arg(0))).filename().string();
        // Descriptors opened with O_CLOEXEC are closed by the kernel without a close in the trace,
        // so their records have to go here. The others stay usable in the new program.
        std::erase_if(fds_, [&](const auto& kv) { return kv.first.first == proc && kv.second.cloexec; });
        return false;
    }
    if (failed) return false;
    if (n == "close") {
        fds_.erase({proc, zeltest::trace_number(arg(0))});
        return false;
    }
    if (n == "dup" || n == "dup2" || n == "dup3") {
        auto it = fds_.find({proc, zeltest::trace_number(arg(0))});
        long long to = zeltest::trace_number(c.result);
        // With an unknown source the target's old record must go as well, or writes through the
        // reused number would be charged to the earlier file.
        if (it != fds_.end()) fds_[{proc, to}] = it->second;
        else fds_.erase({proc, to});
        return false;
    }
    if (n == "lseek") {
        // lseek returns the new offset from the start of the file, so the kind of seek need not be
        // looked at.
        fds_[{proc, zeltest::trace_number(arg(0))}].pos = zeltest::trace_number(c.result);
        return false;
    }

    if (n == "openat" || n == "open" || n == "creat") {
        std::string flags = n == "openat" ? arg(2) : n == "open" ? arg(1) : "O_CREAT|O_WRONLY|O_TRUNC";
        std::string mode_arg = n == "openat" ? arg(3) : n == "open" ? arg(2) : arg(1);
        long long fd = zeltest::trace_number(c.result);
        // Recorded even for a file outside the tree, with -1 as its inode: the number may have
        // been used before, and the old record must not survive.
        fds_[{proc, fd}] = Open{0, flags.find("O_APPEND") != std::string::npos, flags.find("O_CLOEXEC") != std::string::npos, -1};
        if (flags.find("O_TMPFILE") != std::string::npos) {
            // A file without a name, in the folder opened: named later by a
            // link through /proc/self/fd.
            std::string folder = n == "openat" ? resolve(arg(0), arg(1)) : zeltest::trace_string(arg(0));
            if (rel_of(folder).empty()) return false;
            long long mode = zeltest::trace_number(mode_arg);
            // The mask 0755 acts like a umask of 022: 0666 becomes 0644 and 0600 stays. A mode
            // that the trace does not give falls back to 0600.
            fds_[{proc, fd}].ino = new_inode(false, static_cast<mode_t>(mode < 0 ? 0600 : mode & 0755));
            fds_[{proc, fd}].nameless = true;
            return false;
        }
        // The path comes from the returned descriptor, not from the argument, so a relative name
        // needs no resolving here.
        std::string rel = rel_of(zeltest::trace_fd_path(c.result));
        if (rel.empty()) return false;
        int ino = lookup(rel);
        bool changed = false;
        if (ino < 0 && flags.find("O_CREAT") != std::string::npos) {
            std::string leaf;
            int parent = parent_of(rel, leaf);
            if (parent < 0) {
                problem("created in an unknown folder");
                return false;
            }
            long long mode = zeltest::trace_number(mode_arg);
            ino = new_inode(false, static_cast<mode_t>(mode < 0 ? 0644 : mode & 0755));
            // The name goes into the current entries alone. Under synced_only the file does not
            // exist until its folder is synced.
            inodes_[static_cast<std::size_t>(parent)].entries[leaf] = ino;
            changed = true;
        }
        fds_[{proc, fd}].ino = ino;
        // Emptying a file that is empty already counts as no change. `synced` keeps the old text,
        // but `kept` drops to 0, so under size_kept whatever is written next reads as zeros until
        // an fsync.
        if (ino >= 0 && flags.find("O_TRUNC") != std::string::npos && !inodes_[static_cast<std::size_t>(ino)].data.empty()) {
            inodes_[static_cast<std::size_t>(ino)].data.clear();
            inodes_[static_cast<std::size_t>(ino)].kept = 0;
            changed = true;
        }
        return changed;
    }
    if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2") {
        int ino = file_of_fd(arg(0));
        if (ino < 0) return false;
        long long done = zeltest::trace_number(c.result);
        std::string bytes;
        bool cut = false;
        if (n == "write" || n == "pwrite64") {
            bytes = zeltest::trace_string(arg(1), &cut);
        } else {
            // The vector's buffers in order.
            const std::string& v = arg(1);
            // The offset 9 is the length of iov_base= and lands on the opening quote, where
            // trace_string expects to start.
            for (std::size_t at = v.find("iov_base=\""); at != std::string::npos; at = v.find("iov_base=\"", at + 1)) {
                bool part_cut = false;
                bytes += zeltest::trace_string(std::string_view(v).substr(at + 9), &part_cut);
                cut = cut || part_cut;
            }
        }
        // Contents built from a shortened string would produce crash states that could not have
        // happened, so the write is reported and left out.
        if (cut || static_cast<long long>(bytes.size()) < done) {
            problem("written bytes not all shown");
            return false;
        }
        // After a short write the trace shows more bytes than were written; the result of the call
        // decides how many count.
        bytes.resize(static_cast<std::size_t>(done));
        long long at;
        if (n == "pwrite64" || n == "pwritev" || n == "pwritev2") {
            at = zeltest::trace_number(arg(n == "pwrite64" ? 3 : 3));
        } else {
            auto it = fds_.find({proc, zeltest::trace_number(arg(0))});
            // A descriptor this process did not open (inherited): its
            // writes go to the end.
            if (it == fds_.end() || it->second.append) at = static_cast<long long>(inodes_[static_cast<std::size_t>(ino)].data.size());
            else at = it->second.pos;
            fds_[{proc, zeltest::trace_number(arg(0))}].pos = at + done;
        }
        write_at(ino, at, bytes);
        return done > 0;
    }
    if (n == "ftruncate" || n == "truncate") {
        int ino = n == "ftruncate" ? file_of_fd(arg(0)) : lookup(rel_of(zeltest::trace_string(arg(0))));
        if (ino < 0) return false;
        Inode& i = inodes_[static_cast<std::size_t>(ino)];
        i.data.resize(static_cast<std::size_t>(zeltest::trace_number(arg(1))), '\0');
        // `kept` can shrink here but not grow. If 100 synced bytes are cut to 40 and the file is
        // extended to 100 again, `kept` stays 40 and the last 60 bytes are zeros under size_kept.
        i.kept = std::min(i.kept, i.data.size());
        return true;
    }
    if (n == "fchmod" || n == "chmod" || n == "fchmodat") {
        int ino = n == "fchmod" ? file_of_fd(arg(0))
                  : n == "chmod" ? lookup(rel_of(zeltest::trace_string(arg(0))))
                                 : lookup(rel_of(resolve(arg(0), arg(1))));
        if (ino < 0) return false;
        long long mode = zeltest::trace_number(n == "fchmodat" ? arg(2) : arg(1));
        // There is no synced copy of the mode, so each model shows the new one at once, and the
        // call is not counted as a change.
        if (mode >= 0) inodes_[static_cast<std::size_t>(ino)].mode = static_cast<mode_t>(mode);
        return false;
    }
    if (n == "rename" || n == "renameat" || n == "renameat2" || n == "link" || n == "linkat") {
        bool two = n == "rename" || n == "link";
        std::string from = two ? zeltest::trace_string(arg(0)) : resolve(arg(0), arg(1));
        std::string to = two ? zeltest::trace_string(arg(1)) : resolve(arg(2), arg(3));
        if (n == "renameat2" && arg(4).find("RENAME_EXCHANGE") != std::string::npos) {
            problem("exchange not followed");
            return false;
        }
        std::string rf = rel_of(from), rt = rel_of(to);
        // A link through /proc/self/fd names the file of that descriptor
        // (a file made without a name).
        int by_fd = -1;
        if (n.starts_with("link") && from.starts_with("/proc/self/fd/")) {
            // 14 is the length of "/proc/self/fd/"; what follows is the descriptor number.
            auto it = fds_.find({proc, zeltest::trace_number(from.substr(14))});
            if (it != fds_.end()) by_fd = it->second.ino;
        }
        if (rf.empty() && rt.empty()) return false;
        if (by_fd >= 0 && !rt.empty()) {
            std::string lt;
            int pt = parent_of(rt, lt);
            if (pt < 0) {
                problem("linked into an unknown folder");
                return false;
            }
            inodes_[static_cast<std::size_t>(pt)].entries[lt] = by_fd;
            return true;
        }
        std::string lf, lt;
        int pf = rf.empty() ? -1 : parent_of(rf, lf);
        int ino = rf.empty() ? -1 : lookup(rf);
        // The source is inside the tree but the model has no such name, so its contents are
        // unknown and the call is reported.
        if (!rf.empty() && ino < 0) {
            problem("renamed a file never seen");
            return false;
        }
        if (rt.empty()) {  // moved out of the tree
            if (n.starts_with("rename")) inodes_[static_cast<std::size_t>(pf)].entries.erase(lf);
            return true;
        }
        int pt = parent_of(rt, lt);
        if (pt < 0 || ino < 0) {
            problem("moved into the tree from outside it");
            return false;
        }
        // The folder entry now points to the moved inode, and a file that had this name loses it.
        // A moved folder keeps its contents, since they hang on its inode. The synced entries
        // still show the old state until the folders are synced.
        inodes_[static_cast<std::size_t>(pt)].entries[lt] = ino;
        // Renaming a name to itself must not erase it, as the entry just set is the same one.
        if (n.starts_with("rename") && !(pf == pt && lf == lt)) inodes_[static_cast<std::size_t>(pf)].entries.erase(lf);
        return true;
    }
    if (n == "unlink" || n == "unlinkat" || n == "rmdir") {
        std::string path = n == "unlinkat" ? resolve(arg(0), arg(1)) : zeltest::trace_string(arg(0));
        std::string rel = rel_of(path), leaf;
        if (rel.empty()) return false;
        int p = parent_of(rel, leaf);
        if (p < 0) return false;
        // The inode and the folder's synced entry remain, so under synced_only the name comes back
        // after a crash unless the folder was synced since.
        return inodes_[static_cast<std::size_t>(p)].entries.erase(leaf) > 0;
    }
    if (n == "mkdir" || n == "mkdirat") {
        std::string path = n == "mkdirat" ? resolve(arg(0), arg(1)) : zeltest::trace_string(arg(0));
        std::string rel = rel_of(path), leaf;
        if (rel.empty() || lookup(rel) >= 0) return false;
        int p = parent_of(rel, leaf);
        if (p < 0) return false;
        long long mode = zeltest::trace_number(n == "mkdirat" ? arg(2) : arg(1));
        int ino = new_inode(true, static_cast<mode_t>(mode < 0 ? 0755 : mode & 0755));
        inodes_[static_cast<std::size_t>(p)].entries[leaf] = ino;
        return true;
    }
    if (n == "fsync" || n == "fdatasync") {
        int ino = file_of_fd(arg(0));
        if (ino < 0) return false;
        Inode& i = inodes_[static_cast<std::size_t>(ino)];
        // Compared before the copies below, which would make both sides equal. A file has no
        // entries and a folder no data, so the same lines serve both. Syncing a file does not save
        // its name: that belongs to the folder's inode.
        bool changed = i.synced != i.data || i.synced_entries != i.entries;
        i.synced = i.data;
        i.kept = i.data.size();
        i.synced_entries = i.entries;
        return changed;
    }
    if (n == "syncfs" || n == "sync") {
        bool changed = false;
        // Applies to each inode, including those without a name, whichever file system the call
        // was given.
        for (Inode& i : inodes_) {
            changed = changed || i.synced != i.data || i.synced_entries != i.entries;
            i.synced = i.data;
            i.kept = i.data.size();
            i.synced_entries = i.entries;
        }
        return changed;
    }
    return false;
}

// Adds what is below one folder to `out`, going down into subfolders. synced_only takes the names
// of the last folder sync; the other models take the current names and differ in the file
// contents.
void Replay::walk(int ino, const std::string& prefix, Model m, Tree& out) const {
    const Inode& d = inodes_[static_cast<std::size_t>(ino)];
    const auto& entries = m == Model::synced_only ? d.synced_entries : d.entries;
    for (const auto& [name, child] : entries) {
        const Inode& i = inodes_[static_cast<std::size_t>(child)];
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        Entry e;
        e.dir = i.dir;
        e.mode = i.mode;
        // Suppose "abcdef" was synced and four bytes were appended. ordered gives all ten bytes,
        // size_kept gives "abcdef" and four zeros, and the two remaining models give "abcdef". A
        // file that was never synced is empty under names_kept, and as many zeros as it is long
        // under size_kept.
        if (!i.dir && m == Model::ordered) e.data = i.data;
        else if (!i.dir && m == Model::size_kept)
            e.data = i.synced.substr(0, std::min(i.kept, i.data.size())) + std::string(i.data.size() - std::min(i.kept, i.data.size()), '\0');
        else if (!i.dir) e.data = i.synced;
        out.emplace(rel, std::move(e));
        if (i.dir) walk(child, rel, m, out);
    }
}

// Builds a new tree from the root and leaves the model unchanged, so it can be called for several
// models between two calls of apply. The keys have the form read_tree uses, relative and without
// the root, so write_tree can put the result on disk.
Tree Replay::crash_state(Model m) const {
    Tree t;
    walk(0, "", m, t);
    return t;
}

}  // namespace crashfs
