// Opening paths for, or on behalf of, a caller so that nothing the caller can
// change decides what is opened. A path is taken one name at a time, each
// opened relative to the folder before it with O_NOFOLLOW: no symbolic link
// is followed anywhere on it, ".." is refused, and a name swapped for a link
// after a check is refused when it is opened rather than followed. The
// trusted forms also refuse to pass through a folder another user can write,
// since whoever can write a folder can change what its names lead to.
#pragma once

#include "zelfd.h"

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

// Why root may not run the program at `path`, in words naming the program
// or the folder at fault; empty when it may. Root runs only what no other
// user can change: the path is walked from "/" one name at a time, never
// through a symbolic link; every folder on it is trusted (folder_trusted),
// the program's own folder writable by its owner alone (not even with the
// sticky bit), and the program a plain file owned by root (or this
// process's effective user), writable by its owner alone and, with
// `executable`, executable by its owner. A missing folder on the way is
// refused (whoever may write the folder above could make it, as anybody
// can in /tmp); a program missing in its folder passes: nothing is there to
// run, and only root could put it there.
//
// `shared`, when given, keeps a folder this walk judged (the folder above
// the program's own) for the next program_refusal of the same judgement: a
// program beneath that folder is walked from it instead of from "/" (the
// interface script and the back-end of a job share the home tree's
// folders). Every folder below it is judged as ever, the program's own
// folder included; a `shared` lives only as long as one judgement.
struct JudgedFolder {
    std::string path;  // the folder's path from "/"; empty: none kept
    Fd fd;             // the folder, O_PATH
};
std::string program_refusal(const std::string& path, bool executable = true, JudgedFolder* shared = nullptr);

// program_refusal that also opens what it judged: on success `opened`
// holds the program (O_PATH, close-on-exec), to be started from that
// descriptor (SpawnOptions::exec_fd) so that what runs is what was judged.
// A missing program is refused here.
std::string open_program(const std::string& path, bool executable, Fd& opened);

// The program a command word names: the word itself when it holds a '/',
// else the first folder of `search` (folders separated by ':'; an empty
// one is the current folder, so the result is then no path from "/")
// holding an executable file of that name, as execvp looks for it. Empty
// when no folder holds one.
std::string program_on_path(std::string_view word, std::string_view search);

}  // namespace zel
