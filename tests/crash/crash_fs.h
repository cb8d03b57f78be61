// The file system as a crash leaves it: the file-system calls of a traced
// run (strace) replayed over a snapshot of a tree, and the tree rebuilt as it
// would be found after a crash that falls after any one of those calls, under
// four models of what reaches the disk.
#pragma once

#include "zelstrace.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace crashfs {

// What survives a crash.
enum class Model {
    ordered,      // every call up to the crash, in order (a crash of every process at once)
    synced_only,  // only synced data and synced folder entries
    names_kept,   // every name change up to the crash, each file's data as of its last sync
    size_kept,    // as names_kept, but each file keeps its new size: bytes written since its
                  // last sync are lost, read back as zeros (what an in-place rewrite whose
                  // size reached the journal before its data leaves on ext4)
};
inline constexpr Model kModels[] = {Model::ordered, Model::synced_only, Model::names_kept, Model::size_kept};
const char* model_name(Model m);

// One entry of a tree: a folder or a file with its bytes.
struct Entry {
    bool dir = false;
    std::string data;
    mode_t mode = 0644;
    bool operator==(const Entry&) const = default;
};
// A tree by path relative to its root ("queues/RID0001").
using Tree = std::map<std::string, Entry>;

// Reads the tree under `root`, leaving out the paths (relative, first
// component or whole) in `skip`.
Tree read_tree(const std::string& root, const std::set<std::string>& skip);
// Makes the tree under `root` exactly `want` (outside `skip`): removes what
// `want` lacks, writes what differs. With `age` > 0 every file of `want` is
// then dated that many seconds back (the tree a machine finds when it comes
// back some time after the crash).
void write_tree(const std::string& root, const Tree& want, const std::set<std::string>& skip, long age = 0);

// The replay of one traced run over its snapshot.
class Replay {
public:
    // `root`: the tree the run worked in; `snapshot`: the tree before it
    // (every byte of it taken as on the disk); calls to paths outside
    // `root` or under `skip` are left out.
    Replay(std::string root, Tree snapshot, std::set<std::string> skip);

    // Applies one call (in the order they were done). Returns true when it
    // changed the tree or what is on the disk.
    bool apply(const zeltest::TraceCall& c);
    // The tree a crash right now leaves under the model.
    Tree crash_state(Model m) const;
    // Calls that could not be followed (a string cut short, an unknown
    // descriptor): a replay with any is not to be trusted.
    const std::vector<std::string>& problems() const { return problems_; }
    // The program (its last exec'd name) of a process or thread.
    std::string program_of(long pid) const;

private:
    struct Inode {
        bool dir = false;
        std::string data, synced;
        // How much of `synced` still lies in place: a truncation since the
        // last sync frees the blocks past its length.
        std::size_t kept = 0;
        std::map<std::string, int> entries, synced_entries;
        mode_t mode = 0644;
    };
    int lookup(const std::string& rel) const;  // -1 when missing
    int parent_of(const std::string& rel, std::string& leaf) const;
    std::string rel_of(const std::string& abs) const;  // "" outside the tree; "." for the root
    std::string resolve(const std::string& dirfd_arg, const std::string& path_arg) const;
    int new_inode(bool dir, mode_t mode);
    void write_at(int ino, long long at, const std::string& bytes);
    void walk(int ino, const std::string& prefix, Model m, Tree& out) const;
    long tgid(long pid) const;

    std::string root_;
    std::set<std::string> skip_;
    std::vector<Inode> inodes_;
    struct Open {
        long long pos = 0;
        bool append = false;
        bool cloexec = false;
        int ino = -1;  // the file it was opened on, in the tree
        bool nameless = false;  // made without a name (O_TMPFILE): found by descriptor alone
    };
    std::map<std::pair<long, long long>, Open> fds_;  // by process and descriptor
    std::map<long, long> tgid_;
    std::map<long, std::string> program_;
    std::vector<std::string> problems_;
};

}  // namespace crashfs
