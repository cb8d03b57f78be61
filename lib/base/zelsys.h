// Small system routines with System V names: sigset, sigsend, pathfind and
// basename (in namespace zel, apart from the C library's own).
#pragma once

#include <csignal>
#include <sys/stat.h>

namespace zel {

// Installs a handler (or SIG_IGN / SIG_DFL) that stays installed after it has
// run; interrupted system calls are restarted.
void sigset(int sig, void (*handler)(int));

// Installs a handler without restart of interrupted calls, for time-outs that
// must break a blocking call (the call then fails with EINTR).
void sigset_interrupt(int sig, void (*handler)(int));

// Sends a signal: id type 2 addresses the process group `id`, any other id
// type the process `id`. Returns kill's result; ids below 1 (and group 1)
// are refused with EINVAL.
inline constexpr int kSigsendGroup = 2;
int sigsend(int idtype, int id, int sig);

// dir + "/" + name (just name when dir is null or empty) when that file
// exists, else nullptr; the result lives in a static 256-byte buffer and the
// file's status in pathfind_stat().
const char* pathfind(const char* dir, const char* name);
const struct stat& pathfind_stat();

// The text after the last '/' of path (the whole path without one).
const char* basename(const char* path);

}  // namespace zel
