// Printer lock files printers/<p>/lock and the writers' lock of queue files.
//
// A lockf lock belongs to the process and vanishes when the process closes
// ANY descriptor of the locked file. A holder must therefore never open and
// close a second descriptor of its lock file (open_prt_lock is for the
// back-ends, which run in other processes).
#pragma once

#include "zelshared.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace zel {

// Takes the lockf lock (the whole file) on fd, waiting at most `limit_ms`
// (the bounds and the wait itself are zelshared's); `stop` as there.
LockWait lock_bounded(int fd, int limit_ms, bool (*stop)() = nullptr);

// The process id holding a conflicting lock on fd, or 0.
int lock_blocker(int fd);

std::string prt_lock_path(std::string_view printer);

// Opens and locks the printer's lock file, waiting while another process
// holds it. A missing file is made with kModePrinterLock; an existing one is
// taken as it is (the printer's definition and each start of the scheduler
// put it right). A free lock is taken without touching the pending alarm;
// for a wait the alarm is suspended and re-armed afterwards with what it had
// left. Never returns descriptor 2. Returns the descriptor or -1.
int lock_prt(std::string_view printer);

// Closes the descriptor, releasing the lock. -1 for descriptor -1.
int unlock_prt(int fd);

// Opens the existing lock file read-write without creating or locking it.
int open_prt_lock(std::string_view printer);

// Write '0' or '1' at offset 0 (nothing else in the file changes). For a
// descriptor from lock_prt or open_prt_lock the same byte is also published
// in printers/<p>/attention (kModePrinterAttention, made when missing): the
// lock file is root's alone, and the status readers of ordinary users learn
// from that file that a printer needs attention.
int zero_prt(int fd);
int one_prt(int fd);

// Whether the printer needs attention: the published byte, or for a printer
// that has none yet the lock byte itself (readable by root only). A name that
// that cannot be a file name answers false.
bool printer_needs_attention(std::string_view printer);

// Takes the writers' lock of a queue file (its byte in the lock registry,
// zelshared: no user can hold it) for a rewrite, into `lock`, waiting for
// another writer for at most kStateLockWaitMs; `name` is the file's path.
// A lock that is free is taken at once, the pending alarm left alone; for a
// wait the alarm is suspended and re-armed with its seconds when they were 1
// to 15, else with 15 (the scheduler's tick). Under the lock `fd` is made a
// descriptor of the file that has the name now (a writer may have replaced
// it since the caller opened it). A holder past the bound logs system
// message 652 and the caller goes on without the lock (returns 1); a failing
// lock logs system message 37 and returns -1; 0 when locked. `now`, when
// given, gets the stat of what `fd` names once it followed the name (st_mode
// 0 when not known), so the caller needs no stat of its own.
int lock_queues(int fd, std::string_view name, StateLock& lock, struct stat* now = nullptr);
// lock_queues for a caller that opens the file once it holds the lock (and
// so has the file the name holds then): the lock of `name` alone, with the
// same bounded wait, messages and results.
int lock_queue_name(std::string_view name, StateLock& lock);
// lock_queues without a wait: 0 with the lock taken (and `fd` made to name
// the file as it is now), 1 when another writer holds it (nothing taken,
// nothing logged), -1 when the lock call failed (logged, as there).
int try_lock_queues(int fd, std::string_view name, StateLock& lock, struct stat* now = nullptr);

}  // namespace zel
