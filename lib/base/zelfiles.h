// Small file helpers shared by every program: values read by lines, whole
// files read and written, and copies made with system calls. Files that
// another program may rewrite while they are read go through zelshared.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zel {

// Reads the first line of a file; only a trailing newline is stripped.
// Returns 0, or -1 with errno set when the file cannot be opened or read.
int read_first_line(const std::string& path, std::string& line);

// What a descriptor holds from its position to its end, in `out`; at most
// `limit` bytes are read (the rest ignored). 0, or -1 with errno set.
int read_fd(int fd, std::string& out, std::size_t limit);

// What a descriptor of a regular file holds from its start, in `out` (at
// most `limit` bytes), read again and again until two reads agree: a writer
// that changes bytes in place while it is read is never seen half way, nor
// while its change is marked (InPlaceChange). When the text has not settled
// in a second (a file changed without pause), -1 with EAGAIN and `out`
// empty. A descriptor that cannot seek is read once from its
// position. 0, or -1 with errno set.
int read_settled(int fd, std::string& out, std::size_t limit);

// Marks a change written over a file's bytes where they lie (the file's
// descriptor, open for writing) while the object lives: a write lock of the
// open file description over the whole file, taken without waiting. It
// holds back no one: a writer that cannot take it (a user's read lock on
// the file) writes all the same. read_settled reads again while a change
// is marked.
class InPlaceChange {
public:
    // `till_close`: the mark is let go by the close of the descriptor (its
    // open file description's only one, closed right after the change)
    // rather than by a call of its own.
    explicit InPlaceChange(int fd, bool till_close = false);
    ~InPlaceChange();
    InPlaceChange(const InPlaceChange&) = delete;
    InPlaceChange& operator=(const InPlaceChange&) = delete;

private:
    int fd_ = -1;
    bool till_close_ = false;
};
// Whether a change in place of the file of `fd` is marked now.
bool in_place_change_under_way(int fd);

// The whole file in `out`; at most `limit` bytes are read (the rest ignored).
int read_file(const std::string& path, std::string& out, std::size_t limit = 1 << 20);

// The lines of a text: split at newlines, a last line without one kept whole.
std::vector<std::string> split_lines(std::string_view text);

// The names in a directory of one kind (directories with `dirs`, regular
// files without; a link is neither) that `keep` takes, never one beginning
// with '.', sorted byte-wise, at most `max`, in `out`. 0, or -1 with errno
// when the directory cannot be opened.
int list_names(const std::string& dir, bool dirs, std::size_t max,
               const std::function<bool(std::string_view)>& keep, std::vector<std::string>& out);

// The first blank-separated word of a text.
std::string_view first_word(std::string_view text);

// Writes all of data to fd (repeating short writes and EINTR). 0 or -1.
int write_all(int fd, std::string_view data);

// Removes a file that is seldom there. An unlink takes its folder's write
// lock even for a name that is missing, and so waits for (and holds up)
// every other name made or removed in that folder; a look-up of a name the
// kernel already knows to be missing takes no lock. So the name is looked
// up first and unlinked only when it is there.
void unlink_if_present(const std::string& path);

// openat without touching the file's access time when this process may
// (it owns the file, or is root): reading a file then leaves its inode
// clean, which saves a write of it for each file read. Falls back to a plain
// open otherwise. Returns the descriptor or -1 with errno set.
int open_noatime(int dir, const char* path, int flags);

// Copies a regular file with a read/write loop to a new file `to` (created
// exclusively with `mode`). 0, or -1 with errno (a partial copy is removed).
int copy_file(const std::string& from, const std::string& to, mode_t mode);

}  // namespace zel
