// Shared files: every file that one program rewrites while another may read
// it is read and written through this module, so that no reader ever sees a
// file half-written. The file kinds' own modules parse and build the bytes;
// how the bytes reach the disk and come back is decided here, by one rule:
//
// - Locked in place. A file whose lockf lock is part of the system's contract
//   (other programs lock it, or its writers are said to rewrite it under
//   lockf) stays one inode. A writer opens it, takes the whole-file lock
//   (the lockf lock: the same POSIX record lock), truncates, writes all,
//   fsyncs and closes (rewrite_shared, update_shared, rewrite_fd). A reader
//   takes a shared read lock (F_RDLCK) on its own descriptor for the time of
//   its read (read_shared, lock_for_read); the writer's lock excludes it, so
//   the reader sees the old text or the new one, never a part and never the
//   empty file between the truncation and the write. A file that does not
//   exist yet is written aside and linked into place whole, so a reader
//   never meets it empty either. These kinds: printers/<p>/configuration,
//   classes/<class>, queues/RIDnnnn, the security tables security/* (user.U,
//   <group>.G, <model>.M, remote.R, internet.I), attach/attachfile, and
//   constants/number (zellp's request counter, changed in place by pwrite
//   under its lock; nobody else reads it).
// - Replaced whole. A file nobody locks is never changed in place: the
//   writer writes a hidden temporary beside it, fsyncs it and renames it over
//   the file (replace_whole); a reader opens and reads without a lock and
//   sees the old file or the new one. These kinds: constants/<key>, the
//   fan-out lists ffeconfig/<name> and their options ffe/<ffe>.ext, and the
//   files the definition tools write whole (printers/<p>/accessories,
//   interfaces/<p>, forms/<f>/lines, copies of administrator files).
// - Waits are bounded. A lock wait ends when the holder lets go, or after
//   its bound: a reader never waits longer than the writer's own hold, and a
//   lock left held for ever does not hang a program. A reader past
//   kSharedLockWaitMs fails with EAGAIN. A writer of the system's state past
//   kStateLockWaitMs writes without the lock and logs message 482: ordinary
//   users may read these files and so hold read locks, and nothing they do
//   may keep the system from recording its state. While a contended wait lasts, a periodic timer
//   delivers kLockWaitSignal to this process (through a handler of our own,
//   the program's handler restored afterwards), so no alarm() is touched.
// - A lockf lock vanishes when its process closes ANY descriptor of the
//   file. A lock holder reads and rewrites only through its locked
//   descriptor (update_shared, rewrite_fd) and never calls read_shared or
//   rewrite_shared on the file it holds.
// - A retry "because the file is being rewritten" is a sign this rule was
//   broken; retries remain only where a file found damaged may be repaired.
// Files changed by single bytes in place (printers/<p>/lock, indices/Pnnnn)
// and append-only logs keep their own rules (zellock, zelchkpag, zelerrmsg).
#pragma once

#include "zelfd.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel {

// Bounds of the waits for locks, in milliseconds. Legitimate holders keep
// these locks for one read or one rewrite; a holder past the bound is stuck
// or hostile (an ordinary user can open the readable files and take a read
// lock), and the waiter goes on.
// The longest a reader waits for a writer.
inline constexpr int kSharedLockWaitMs = 10000;
// The system's writers of queue files, printer files, class files and the
// other locked-in-place files: past the bound the rewrite is done without
// the lock (its holder can only be a reader), with system message 482.
inline constexpr int kStateLockWaitMs = 2000;
// Appends to the logs: a writer holds the lock for one write; past the bound
// the line is appended anyway (one O_APPEND write is never interleaved).
inline constexpr int kLogLockWaitMs = 100;
// A command a user runs (zellp) waiting for a queue file or the counter.
inline constexpr int kCommandLockWaitMs = 10000;

enum class LockWait { locked, timed_out, stopped, failed };

// A whole-file lock of `type` (F_RDLCK, or F_WRLCK: the lock lockf takes) on
// fd: taken at once when free, else waited for at most `wait_ms`. `stop` is
// asked at every step of the wait (a signal's arrival ends a step at once);
// when it answers true the wait ends with `stopped`. No alarm() of the
// caller is touched. `failed` carries errno.
LockWait wait_lock(int fd, short type, int wait_ms, bool (*stop)() = nullptr);

// The signal that cuts a contended lock wait into bounded steps.
int lock_wait_signal();

// Takes a whole-file shared read lock (F_RDLCK) on an open descriptor,
// waiting at most `wait_ms` for a writer's lock. 0, or -1 with errno
// (EAGAIN when the wait ran out). The lock ends with the descriptor's close.
int lock_for_read(int fd, int wait_ms = kSharedLockWaitMs);

// Takes the writer's whole-file lock (the lockf lock) on a descriptor open
// for writing, waiting at most `wait_ms`. 0, or -1 with errno.
int lock_for_write(int fd, int wait_ms = kSharedLockWaitMs);

// The whole file in `out` (at most `limit` bytes), read under a shared read
// lock (the file is opened with O_NOFOLLOW). For a replaced-whole file the
// lock costs one call and changes nothing. 0, or -1 with errno.
int read_shared(const std::string& path, std::string& out, std::size_t limit,
                int wait_ms = kSharedLockWaitMs);

// Rewrites a locked-in-place file whole: open read-write (O_NOFOLLOW; a
// non-regular file is refused with EINVAL), lock (past kStateLockWaitMs the
// rewrite goes on without, logged with message 482), write as rewrite_fd
// does, close. With `create` a missing file is written aside and linked into place
// whole with `mode` (the process umask applies, as for open). With
// `force_mode` an existing file gets `mode` too. 0, or -1 with errno.
int rewrite_shared(const std::string& path, std::string_view data, bool create, mode_t mode,
                   bool force_mode = false);

// Changes a locked-in-place file under one lock held from the read to the
// end of the write, so that no other writer's change falls between them:
// open read-write (O_NOFOLLOW), lock, read at most `limit` bytes, let
// `change` turn the text into the new one (returning false leaves the file
// as it is, with errno as `change` set it), truncate, write, fsync (only when
// `durable`: see rewrite_fd), close. 0, or -1 with errno.
int update_shared(const std::string& path, std::size_t limit,
                  const std::function<bool(std::string&)>& change, bool durable = true);

// Makes a new locked-in-place file whole: written aside and linked in under
// its name with `mode` (umask applied), so no reader meets it empty or short.
// -1 with EEXIST when the file exists already (as O_CREAT|O_EXCL), or with
// another errno; nothing is left behind on failure. With `held`, a read-only
// descriptor of the file is left there, open without a gap from before the
// name existed (a process that must be seen holding the file from its birth).
// Without `durable` neither the file nor its directory is synced: for a file
// whose loss in a crash of the machine costs nothing, whose writer syncs it
// and its directory (sync_dir_of) once it matters.
int create_shared(const std::string& path, std::string_view data, mode_t mode, Fd* held = nullptr,
                  bool durable = true);

// Syncs the directory that holds `path`, so that a name made there survives
// a crash of the machine. 0, or -1 with errno.
int sync_dir_of(const std::string& path);

// Writes `data` over the start of a locked-in-place file, under its lock,
// without truncating it (what lies beyond stays); a missing file is made
// whole with `mode` (umask applied). 0, or -1 with errno.
int overwrite_shared(const std::string& path, std::string_view data, mode_t mode);

// The write of a holder that already holds the file's lock on `fd`: the new
// text written over the old from the start, the file cut at its length
// (nothing written when the file holds the text already), fdatasync; the offset
// is left at the end. The descriptor stays open (its close ends the lock).
// With `sync` false there is no fsync: a caller that rewrites many files in
// one go syncs their file system once (syncfs) before anything counts on
// them being on disk; so does a change whose loss in a crash of the machine
// leaves nothing wrong (the next start resets it, or an earlier synced state
// says the same). 0, or -1 with errno.
// A text equal to the file's is synced again when `sync` asks for it (it
// may have been written without), unless `sync_same` is false: the caller
// synced that very text itself.
int rewrite_fd(int fd, std::string_view data, bool sync = true, bool sync_same = true);

// Replaces a file whole: writes `data` to a hidden temporary beside `path`
// (created 0600), gives it `mode` (the process umask applies, as for open),
// fsyncs it and renames it over `path`. A failure leaves the old file as it
// was and no temporary behind. 0, or -1 with errno.
int replace_whole(const std::string& path, std::string_view data, mode_t mode);

}  // namespace zel
