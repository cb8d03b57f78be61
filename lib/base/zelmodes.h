// The modes of every IPC object and file that holds the system's own state,
// listed once: the programs create with them, the installation puts existing
// files right with them, and a health check compares against them.
//
// The rule: only the system (root, or a set-user-id root program) writes its
// state; ordinary users get read access at most, and none where even a read
// descriptor would let them hold the system up. A descriptor open for reading
// is enough to take an fcntl read lock, and that lock makes a writer's lockf
// wait: a lock file that ordinary users can open at all can be "taken".
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel {

// System V objects under the key of constants/msgqnumb.
// The scheduler queue: a message from an ordinary user fails in the kernel.
inline constexpr int kModeSchedQueue = 0600;
// The request table: attached read-only by status readers of any user.
inline constexpr int kModeReqTable = 0644;
// The table's semaphore: only root may operate it, so no ordinary user can
// hold the scheduler by taking it.
inline constexpr int kModeReqTableSem = 0600;

// Files, created with these modes whatever the caller's umask.
inline constexpr mode_t kModeLog = 0644;            // messages/messages, messages/debug
inline constexpr mode_t kModeMemDump = 0644;        // messages/mem_debug (the table, readable anyway)
inline constexpr mode_t kModeAcctLog = 0644;        // messages/acctlog
inline constexpr mode_t kModePageIndex = 0644;      // indices/RIDnnnn (the viewer reads it)
inline constexpr mode_t kModePageCount = 0644;      // indices/Pnnnn (status readers show it)
// printers/<p>/lock: zelprint's lockf serialises the jobs of a printer; a
// user able to open it could take a read lock and stop the printer for good.
inline constexpr mode_t kModePrinterLock = 0600;
// printers/<p>/attention: the lock's attention byte ('1' while the device
// does not answer) published for the status readers of every user, written
// by root alone whenever the lock byte changes.
inline constexpr mode_t kModePrinterAttention = 0644;
// system/lock, system/lpdprocess, system/bkstprocess: a read lock taken by a
// user would make a daemon refuse to start, and the probes answer "running".
inline constexpr mode_t kModeDaemonLock = 0600;
// system/filelocks: the writers' locks of every file users may read (one
// byte per file, zelshared); whoever could open it could stall every writer.
inline constexpr mode_t kModeFileLocks = 0600;
// tmp/lpddebug, the status server's trace: frames hold callers' data.
inline constexpr mode_t kModeTrace = 0600;
// constants/number: every zellp waits for its lock; only zellp reads it.
inline constexpr mode_t kModeRequestCounter = 0600;
inline constexpr mode_t kModeQueueFile = 0444;      // queues/RIDnnnn (zellp)
inline constexpr mode_t kModeReport = 0400;         // reports/RIDnnnn (zellp)

// Where each file mode applies, relative to the home tree; "*" stands for
// one path component. The installation and the health checks walk this.
struct ModeRule {
    const char* pattern;
    mode_t mode;
};
inline constexpr ModeRule kModeRules[] = {
    {"messages/messages", kModeLog},
    {"messages/debug", kModeLog},
    {"messages/mem_debug", kModeMemDump},
    {"messages/acctlog", kModeAcctLog},
    {"indices/RID*", kModePageIndex},
    {"indices/P*", kModePageCount},
    {"printers/*/lock", kModePrinterLock},
    {"printers/*/attention", kModePrinterAttention},
    {"system/lock", kModeDaemonLock},
    {"system/lpdprocess", kModeDaemonLock},
    {"system/bkstprocess", kModeDaemonLock},
    {"system/filelocks", kModeFileLocks},
    {"constants/number", kModeRequestCounter},
};
// Queue files and reports are made by zellp with kModeQueueFile and
// kModeReport; they are not walked here, since a site that runs zellp
// without its set-user-id bit keeps them under the submitting users.

// The web programs' session folder, inside the root-owned tmp/ of the home
// tree: one file per logged-in browser (0600), holding the session's local
// user. The web account (constants/webuser), as which the web server runs the
// programs, writes them, and no other ordinary user may: the folder is that
// account's with mode 0700, made by the installation, so nobody can make it
// first, plant a session in it or read the names of the sessions. The
// leading dot keeps it apart from every name a printer's holding file may
// take in tmp/.
inline constexpr const char* kWebSessionsDir = "tmp/.websessions";
inline constexpr mode_t kModeWebSessions = 0700;

// The web account named by the first word of `home`/constants/webuser; empty
// when the file is missing or names nobody.
std::string web_account_of(const std::string& home);

// Makes `home`/tmp/.websessions when it is missing and, run as root, gives it
// to the web account (when the host has that account) with kModeWebSessions;
// a folder of root's or the account's with another owner or mode is put
// right the same way. A folder of any other user, or anything there that is
// not a directory (a link, a file), is left alone: the web programs refuse it
// and say so. True when something was made or changed.
bool settle_web_sessions(const std::string& home);

// Opens a file of the system's state (O_CREAT added to `flags`), created with
// `mode`. An existing file is put right: a file of another owner is given to
// root (when running as root) and its mode set to `mode`, so a file that an
// older installation or another umask left open to everyone is closed again.
// Only a regular file is taken (O_NOFOLLOW is added). The descriptor or -1.
int open_system_file(const std::string& path, int flags, mode_t mode);

// Sets owner and mode of a descriptor's file as open_system_file does.
void settle_mode(int fd, mode_t mode);

// Puts every existing file of kModeRules under `home` right (owner root when
// run as root, the rule's mode) and settles the web session folder
// (settle_web_sessions). Returns the number of files changed; files changed
// go to `changed` when it is given, and so does the session folder when it
// was made or put right (a folder, not counted).
int fix_modes(const std::string& home, std::vector<std::string>* changed = nullptr);

}  // namespace zel
