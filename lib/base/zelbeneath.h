// Opening paths for, or on behalf of, a caller so that nothing the caller can
// change decides what is opened. A path is taken one name at a time, each
// opened relative to the folder before it with O_NOFOLLOW: no symbolic link
// is followed anywhere on it, ".." is refused, and a name swapped for a link
// after a check is refused when it is opened rather than followed. The
// trusted forms also refuse to pass through a folder another user can write,
// since whoever can write a folder can change what its names lead to.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace zel {

// A folder whose names only root (or this process's effective user) can
// change: owned by root or by the effective user, and not writable by group
// or others (a folder with the sticky bit, such as /tmp, may be: nobody can
// rename or remove another's entry there). False for anything that is not a
// folder.
bool folder_trusted(const struct stat& st);

// Opens the folder at the absolute path `path` with O_PATH, walking from "/"
// one name at a time without following any link, and refusing a folder on
// the way (the last included) that is not trusted. The descriptor, or -1
// with errno: ELOOP when a name is a link, ENOTDIR when not a folder, EPERM
// when a folder is not trusted, EINVAL for a path that is not absolute or
// holds "..".
int open_trusted_dir(const std::string& path);

// Opens `rel` (names separated by '/', never "..", never absolute) beneath
// the folder `dirfd` with `flags` (O_NOFOLLOW and O_CLOEXEC added; `mode`
// when O_CREAT is among them): every folder passed on the way is opened
// without following a link and, with `trusted`, must be trusted; the last
// name is opened with O_NOFOLLOW. The descriptor, or -1 with errno as for
// open_trusted_dir.
int open_beneath(int dirfd, std::string_view rel, int flags, mode_t mode = 0, bool trusted = false);

// Opens the folder `rel` beneath `dirfd` the same way (O_PATH; with
// `trusted`, the folder itself must be trusted too).
int open_dir_beneath(int dirfd, std::string_view rel, bool trusted = false);

}  // namespace zel
