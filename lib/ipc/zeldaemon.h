// The IPC key of the scheduler's objects and the probes that tell whether a
// daemon runs (a daemon runs exactly while it holds a lockf lock on its file).
#pragma once

#include <string>

namespace zel {

// The key: the first word of constants/msgqnumb. A missing file logs system
// message 11, an empty or non-numeric one message 14; both give 22222.
int getqn();

// The key as this process's sends to the scheduler use it (zelschedq.h):
// read once with getqn, then kept with the queue it names for the process's
// later sends and look-ups (a sender lives for one command).
int sched_queue_key();

// Lock files of the three daemons, under system/ of the home tree.
inline constexpr const char* kSchedLockFile = "system/lock";
inline constexpr const char* kLpdLockFile = "system/lpdprocess";
inline constexpr const char* kBkstLockFile = "system/bkstprocess";

// 1 while some other process holds the lock of the daemon's lock file, else 0
// (also when the file is missing). The probes only test the lock and never
// take it, so a daemon starting at the same moment is never refused.
// The holder itself must not call its own probe: the probe's close of its
// descriptor would release the holder's lock.
int isitup();
int islpdup();
int isbkstup();

// Takes the lock of a server's lock file under the home tree (created with
// mode kModeDaemonLock) and writes the server's process id into it. The
// descriptor stays open for the server's life (closing any descriptor of the
// file would give the lock up). A lock held by another process leaves the
// server running unlocked, with the file untouched; its descriptor is
// returned all the same. A file that cannot be opened: `failed(errno)` and
// the process ends with -1; an id that cannot be written: `failed(errno)`,
// the descriptor closed and -1.
int take_server_lock(const char* rel_path, void (*failed)(int err));

// The process id holding the lock of a lock file under the home tree, or 0;
// -1 when it cannot be told (the caller may not open the file).
int lock_holder(const std::string& rel_path);

// Detaches a server from its starter: the starter's process ends with 0, the
// server goes on in a new session whose leader has ended (so it never gets a
// controlling terminal), in the directory `home`, with standard input,
// output and error on /dev/null. Returns 0 in the detached process; -1 with
// errno in the starter when it cannot fork, and in the detached process
// when it cannot enter `home` (a failed second fork ends that process with
// status 255).
int detach_daemon(const std::string& home);

}  // namespace zel
