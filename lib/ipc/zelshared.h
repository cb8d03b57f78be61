// Shared files: every file that one program rewrites while another may read
// it is read and written through this module, so that no reader ever sees a
// file half-written and nothing an ordinary user does can hold the system
// up. The file kinds' own modules parse and build the bytes; how the bytes
// reach the disk and come back, and who may hold which lock, is decided
// here, by one rule:
//
// - No lock lives on a file a user may read. A descriptor open for reading
//   is enough to take an fcntl read lock, so a lock on a readable file could
//   be held by anyone. The writers of a shared file serialise instead on the
//   file's writers' lock (StateLock): one byte of the home tree's lock
//   registry system/filelocks (root's alone, kModeFileLocks), at an offset
//   derived from the file's path within the tree, taken through one
//   process-wide descriptor of the registry that is never closed.
// - Replaced whole. A writer holding the file's writers' lock reads the file,
//   writes the new text to a hidden temporary beside it (the old file's owner
//   and mode, data synced), and renames it over the file; a durable change
//   syncs the folder too. A reader opens and reads without any lock and sees
//   the old file or the new one, never a part (read_shared; lock_for_read is
//   kept for its callers and takes nothing). These kinds:
//   printers/<p>/configuration, classes/<class>, queues/RIDnnnn (through
//   zelreqrec), the security tables security/*, attach/attachfile,
//   constants/<key>, the fan-out lists ffeconfig/<name> and ffe/<ffe>.ext,
//   and the files the definition tools write whole. A file that does not
//   exist yet is written aside and linked into place whole (create_shared).
// - Fixed-width fields in place. A change that keeps every line's length (a
//   status digit, a time or a counter of a queue file, a printer's job keys)
//   is written over the old bytes by a holder of the writers' lock
//   (change_bytes_held): a crash leaves each byte old or new and every line
//   whole; the write is marked while it is made (InPlaceChange), and a
//   reader, who reads until two reads agree with no change marked
//   (read_settled), sees the old text or the new one.
// - Appends to the logs take the log's writers' lock in the registry too,
//   for one write (zelerrmsg).
// - A holder cannot be stopped by its caller. While a set-user-id process
//   (real user not root, effective user root) holds any writers' lock, its
//   real user id is root's (the caller can then send it no signal), the
//   terminal's job-control signals SIGTSTP, SIGTTIN and SIGTTOU are blocked,
//   and whoever asks for the real user meanwhile still gets the caller
//   (zelcaller.h). Its first lock also undoes what the caller handed down to
//   slow it: a positive nice value, an idle or batch scheduling policy, an
//   idle I/O priority. A holder never writes to the caller's terminal or
//   pipes, reads the caller's input, or starts a program.
// - Waits are bounded. The holders are the system's own processes for one
//   read and one rewrite, so a wait past its bound means a stuck holder (or
//   a set-user-id run its caller froze with the cgroup freezer, which no
//   signal rule keeps out): a system writer past kStateLockWaitMs goes on
//   without the lock (message 652), a command gives up (message 653). Its
//   first lock also lifts the caller's file-size limit for the run.
// - A process that cannot open the registry (a submission command run
//   without its set-user-id bit, as an ordinary user) writes without the
//   writers' lock: its replacements stay whole, only a change made by
//   another writer at the same instant may be overwritten.
// - A retry "because the file is being rewritten" is a sign this rule was
//   broken; retries remain only where a file found damaged may be repaired.
// Files changed by single bytes in place (printers/<p>/lock, indices/Pnnnn,
// constants/number) are root's alone or never read by users, and keep their
// own rules (zellock, zelchkpag, zellp: the counter's lock only spreads the
// runs over the numbers; a number is made one run's by try_claim).
#pragma once

#include "zelfd.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel {

// Bounds of the waits for locks, in milliseconds. Legitimate holders keep
// these locks for one read and one rewrite; a holder past the bound is stuck.
// The longest a waiter outside the system's writers waits.
inline constexpr int kSharedLockWaitMs = 10000;
// The system's writers of queue files, printer files, class files and the
// other shared files: past the bound the rewrite is done without the lock,
// with system message 652.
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

// The writers' lock of one shared file: its byte in the home tree's lock
// registry (see above). Move-only; the lock ends with release() or the
// object's end. Locks of one process nest (two locks of one file, or of two
// files whose bytes meet, are counted, never let go early). A thread other
// than the process's first may take one too (the scheduler's writer
// thread): through a descriptor of the registry of its own, as a lock of
// its open file description, which waits for every other holder, the first
// thread included, and is waited for by them; such a thread holds one lock
// at a time, and its wait polls (no signal, no timer).
class StateLock {
public:
    StateLock() = default;
    StateLock(StateLock&& other) noexcept;
    StateLock& operator=(StateLock&& other) noexcept;
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    ~StateLock() { release(); }

    // Takes the lock of the file at `path` (absolute, or relative to the
    // working folder), waiting at most `wait_ms`; `stop` as for wait_lock.
    // `locked` also when the registry cannot be opened by this process
    // (then nothing is held: see above; held() says false, unlocked() true).
    LockWait take(const std::string& path, int wait_ms, bool (*stop)() = nullptr);
    // True while a byte of the registry is held.
    bool held() const { return offset_ >= 0; }
    // True after a take that found no registry this process may open.
    bool unlocked() const { return unlocked_; }
    void release();

private:
    int registry_ = -1;
    long long offset_ = -1;
    bool unlocked_ = false;
    bool side_ = false;  // taken by a thread other than the first (see take)
};

// The writers' locks of many files of one home tree held at once, for a
// holder that reads and rewrites them one after another in quick
// succession (the scheduler's start): the registry's bytes from the lowest
// of theirs to the highest, as one lock, taken without waiting and only on
// a process's first thread. While it is held, a StateLock of this process
// for a file whose byte lies in the span is taken and let go without a
// system call (the span holds it already). It holds back every other writer
// whose byte lies in the span, so it is held for a short batch only; a
// byte another StateLock still holds when the span is let go stays locked.
// Move-free; its end lets go.
class StateLockSpan {
public:
    StateLockSpan() = default;
    StateLockSpan(const StateLockSpan&) = delete;
    StateLockSpan& operator=(const StateLockSpan&) = delete;
    ~StateLockSpan() { release(); }

    // Takes the bytes from `first` to `last` (lock_offset_of) of the
    // registry of the tree that holds `path`. False when nothing was taken:
    // a byte in the span is another process's, the caller is not the first
    // thread, a span is held already, or there is no registry to lock (then
    // each file is locked as it comes).
    bool take(const std::string& path, long long first, long long last);
    bool held() const { return registry_ >= 0; }
    void release();

private:
    int registry_ = -1;
};

// Marks the time a process holds a lock that others wait for and that is
// not a StateLock (zellp's request counter): the holder is protected as a
// StateLock's holder is (see above). Nests with StateLocks.
class SystemLockHold {
public:
    SystemLockHold();
    ~SystemLockHold();
    SystemLockHold(const SystemLockHold&) = delete;
    SystemLockHold& operator=(const SystemLockHold&) = delete;
};

// A claim that nobody waits for: the byte of `path` (a name that need not
// exist) in the lock registry, taken without waiting and without the
// holder's protection, since no process is held up by it: another process
// that finds it held passes it by. 1 when claimed (held until release_claim
// or the process's end: a claim cannot outlive its holder), 0 when another
// process holds it, -1 with errno when the lock failed. A process that
// cannot open the registry holds nothing and gets 1.
int try_claim(const std::string& path);
void release_claim(const std::string& path);
// Whether this process's claims of `path` are real (it may open the
// registry).
bool claims_hold(const std::string& path);

// The registry file of the home tree that holds `path`, and the byte of
// the file in it (exposed for the tests and the health checks).
std::string lock_registry_of(const std::string& path);
long long lock_offset_of(const std::string& path);

// Whether this process holds any writers' lock now.
bool holds_state_lock();

// Kept for the readers that called it: a shared file is replaced whole, so
// a reader needs no lock, and none is taken (a read lock on a file users may
// read would only let a user's lock be mistaken for a writer's). 0, or -1
// with EBADF for a negative descriptor (a failed open); no system call.
int lock_for_read(int fd, int wait_ms = kSharedLockWaitMs);

// Takes the whole-file lockf lock on a descriptor open for writing, waiting
// at most `wait_ms`: only for a file no user can open (a lock file of
// root's). 0, or -1 with errno.
int lock_for_write(int fd, int wait_ms = kSharedLockWaitMs);

// The whole file in `out` (at most `limit` bytes), opened with O_NOFOLLOW and
// read without a lock (read_settled: the writers replace it whole or change
// fixed-width fields in place). `wait_ms` is not used.
// 0, or -1 with errno.
int read_shared(const std::string& path, std::string& out, std::size_t limit,
                int wait_ms = kSharedLockWaitMs);

// Rewrites a shared file: under its writers' lock (past kStateLockWaitMs
// the rewrite goes on without, logged with message 652) the file (a
// non-regular one is refused with EINVAL; O_NOFOLLOW) is replaced whole by
// `data`, keeping its owner and mode, data and folder synced. With `create`
// a missing file is written aside and linked into place whole with `mode`
// (the process umask applies, as for open). With `force_mode` an existing
// file gets `mode` too. 0, or -1 with errno.
int rewrite_shared(const std::string& path, std::string_view data, bool create, mode_t mode,
                   bool force_mode = false);

// Changes a shared file under its writers' lock held from the read to the
// end of the write, so that no other writer's change falls between them:
// lock, open (O_NOFOLLOW, regular files only), read at most `limit` bytes,
// let `change` turn the text into the new one (returning false leaves the
// file as it is, with errno as `change` set it), replace the file whole
// (owner and mode kept; nothing written when the text is the same). The new
// data is synced before its rename in any case (a crash never finds the name
// on an empty file); `durable` syncs the folder too, so the change itself
// survives a crash of the machine. Without `durable` (a change whose loss in
// a crash costs nothing: the scheduler's job keys of a printer, which its
// next start resets) a change of fixed-width fields is written in place
// instead (change_bytes_held), without any sync. 0, or -1 with errno.
int update_shared(const std::string& path, std::size_t limit,
                  const std::function<bool(std::string&)>& change, bool durable = true);

// Makes a new shared file whole: written aside and linked in under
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

// A shared file's text as a crash of the machine can leave a file that was
// rewritten in place (as writers of older releases did): its new length
// reached the disk before its new bytes, which read back as zeros. Cuts
// `text` at its first NUL byte and back to the end of the last whole line
// before it (a line the cut fell into is no line). Returns the number of
// bytes cut, 0 when the text holds no NUL (it is left as it is). Every reader
// of printer and class files takes the text so cut; the scheduler, reading
// one so at its start, logs it and writes the file again without the tail.
std::size_t cut_torn_tail(std::string& text);

// The mkstemp template of a hidden temporary beside `path`: its folder,
// then "." and its name with ".XXXXXX" after it.
std::string hidden_temp_template(const std::string& path);

// A file made without a name (O_TMPFILE, read-write, 0600) in the folder
// of `path`: its inode is found and taken without the folder's lock, which
// the file system holds through that search when a file is made with a
// name, and every look-up, listing and change of the folder waits for it.
// -1 with errno where the file system cannot make one.
int open_nameless(const std::string& path);

// Gives the nameless file of `fd` the name `path`, never over a file that
// has it (EEXIST). 0, or -1 with errno (ENOENT too where /proc is missing).
int link_nameless(int fd, const std::string& path);

// Syncs the directory that holds `path`, so that a name made there survives
// a crash of the machine. 0, or -1 with errno.
int sync_dir_of(const std::string& path);

// Writes `data` over the start of a shared file, under its writers' lock,
// without shortening it (what lies beyond stays): the file is replaced
// whole, owner and mode kept; a missing file is made whole with `mode`
// (umask applied). 0, or -1 with errno.
int overwrite_shared(const std::string& path, std::string_view data, mode_t mode);


// Replaces the file at `path`, open on `fd`, by `data` for a holder of its
// writers' lock. A change that keeps the length of every line (fields of
// fixed width: digits of a status, a time, a counter) is written over the
// old bytes (change_bytes_held) and its data synced; any other is written
// whole: a hidden temporary beside it gets the data and the owner and mode
// of the file on `fd`, its data synced, and is renamed over `path`, and
// `fd` is then made a descriptor of the new file (same number,
// close-on-exec, read-write), so its holder goes on through it. With `sync`
// the folder is synced too. With `unsynced`, a change written in place is
// not synced without `sync`: a descriptor of the file is left there for the
// caller's fdatasync (until then a crash finds the old text). A text equal
// to the file's is not written again: it is only synced when `sync` and
// `sync_same` ask for it (data and folder). A failure leaves the old file as
// it was and no temporary behind. 0, or -1 with errno.
int replace_held(int fd, const std::string& path, std::string_view data, bool sync = true,
                 bool sync_same = true, Fd* unsynced = nullptr);

// In a thread other than the process's first: whether a rewrite of this
// thread went on without the writers' lock since the last call (its holder
// kept it past kStateLockWaitMs; the first thread logs message 652 for its
// own, another thread leaves that to its caller). Asking clears it.
bool lock_passed_by();

// Who closes the last descriptor of a file whose name a replacement took
// (replace_held, update_shared): closing it frees the file's blocks, which
// can cost milliseconds on a busy disk (discards). Without a hook it is
// closed at once; a process with a thread to spare (the scheduler) sets one
// that closes it there. The hook is called from the writer's thread.
void set_replaced_file_hook(void (*hook)(Fd&&));

// A change of fixed-width fields, made in place for a holder of its
// writers' lock: when `data` has the length of the file open on `fd`
// (read-write) and of its text `old` (as just read under the lock), differs
// from it, and every line of it has the length of the same line of `old`
// (no newline moves), the bytes from the first that differs to the last are
// written over the old ones in one write, and nothing else is done. The
// file keeps its length and its blocks, so a crash of the machine leaves
// each byte old or new and every line whole; a reader that takes no lock
// reads until two reads agree with no change marked (a write of more than
// one byte is marked while it is made: InPlaceChange; read_settled; a
// single byte is never read half written) and so sees the old text or the
// new one. The change is not synced: the caller syncs the file's data
// (fdatasync of the file, or syncfs) where it must survive a crash; a sync
// of the folder does not keep it. `fd` is never one opened with O_APPEND.
// 1 when so written, 0 when the change is not of that kind or `fd` is not
// open for writing (nothing written), -1 with errno. `size`, when given, is
// the file's length as its caller found it under the lock (else it is asked).
// `till_close`: the caller closes `fd` (the only descriptor of its open
// file description) right after, and that close lets go of the change's
// mark (one system call fewer).
int change_bytes_held(int fd, std::string_view old, std::string_view data,
                      std::size_t size = std::string_view::npos, bool till_close = false);

// A replacement in two steps, for a writer that replaces many files at once
// and syncs their file system once (syncfs) instead of each file: the new
// text of the file at `path`, open on `fd`, written to a hidden temporary
// beside it (owner and mode of the file on `fd`; its name in `tmp`) without
// a sync; then, once a sync of the file system has put every temporary's
// data on the disk, each renamed over its file (put_replacement, which
// removes the temporary when the rename fails). The writer holds the files'
// writers' locks from the read to the rename. 0, or -1 with errno.
int write_replacement(int fd, const std::string& path, std::string_view data, std::string& tmp);
int put_replacement(const std::string& tmp, const std::string& path);

// Replaces a file whole: writes `data` to a hidden temporary beside `path`
// (created 0600), gives it `mode` (the process umask applies, as for open),
// fsyncs it and renames it over `path`. A failure leaves the old file as it
// was and no temporary behind. 0, or -1 with errno.
int replace_whole(const std::string& path, std::string_view data, mode_t mode);

}  // namespace zel
