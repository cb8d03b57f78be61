// Small file helpers shared by every program: values read by lines, whole
// files rewritten under a lockf lock, files written aside and renamed into
// place, and copies made with system calls.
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

// The whole file in `out`; at most `limit` bytes are read (the rest ignored).
int read_file(const std::string& path, std::string& out, std::size_t limit = 1 << 20);

// The whole file in `out` (at most `limit` bytes), read under a whole-file
// read lock that waits for a writer holding its lockf lock. The file is
// opened with O_NOFOLLOW. 0, or -1 with errno set. The descriptor is the
// call's own: a process holding a lockf lock on the same file must not use it.
int read_file_locked(const std::string& path, std::string& out, std::size_t limit);

// The lines of a text: split at newlines, a last line without one kept whole.
std::vector<std::string> split_lines(std::string_view text);

// The first blank-separated word of a text.
std::string_view first_word(std::string_view text);

// Writes all of data to fd (repeating short writes and EINTR). 0 or -1.
int write_all(int fd, std::string_view data);

// Rewrites a shared file whole: open (creating with `mode` when `create`),
// lockf, truncate, write all, fsync, close. 0, or -1 with errno set.
int rewrite_locked(const std::string& path, std::string_view data, bool create, mode_t mode);

// Changes a shared file in place under one lockf lock held from the read to
// the end of the write, so that no other locked writer's change falls between
// them: open read-write (O_NOFOLLOW), lock, read at most `limit` bytes, let
// `change` turn the text into the new one (returning false leaves the file
// as it is, with errno as `change` set it), truncate, write, fsync, close.
// 0, or -1 with errno set.
int update_locked(const std::string& path, std::size_t limit,
                  const std::function<bool(std::string&)>& change);

// Writes a new file beside `path` under a temporary name (mode 0600 during
// the write), sets `mode`, then renames it into place. 0, or -1 with errno.
int write_file_atomic(const std::string& path, std::string_view data, mode_t mode);

// Copies a regular file with a read/write loop to a new file `to` (created
// exclusively with `mode`). 0, or -1 with errno (a partial copy is removed).
int copy_file(const std::string& from, const std::string& to, mode_t mode);

}  // namespace zel
