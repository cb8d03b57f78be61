// What the system's small command programs share (zelcancel, zelsuspend,
// zelenable, zeldisable, zelaccept, zelreject, zelattach): their arguments,
// the acting user and the test of one right with its refusal, the request
// or printer they act on. Each program keeps its own action; the scheduler
// and the printer files are reached through zelschedq and zelprtconf.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel {

// Options of a command line: each letter of `with_value` takes a value,
// attached ("-dlp1") or as the next argument ("-d lp1"; a next argument that
// begins with '-' is no value, so "-i -k" gives -i an empty value); each
// letter of `flags` takes none. The last value given for a letter counts.
struct CmdOptions {
    std::map<char, std::string> values;
    std::set<char> flags;
    bool has(char letter) const { return values.count(letter) != 0; }
    const std::string& value(char letter) const;
};

// False for any other argument; `why` then names it (control characters
// shown as '?').
bool parse_cmd_options(int argc, char** argv, std::string_view with_value, std::string_view flags,
                       CmdOptions& out, std::string& why);

// The start every command makes after its usage test: a set-user-id run
// takes its installed tree (settle_setuid_home), the home tree is checked,
// and the acting user is fixed (secure, for TVXRHOST from a root caller or
// the local node). False after saying why on standard error.
bool cmd_start(std::string_view program);

// True when the acting user holds `slot` for `dest` on a request of `owner`
// from `owner_host` (for a printer: the acting user and the local node).
// A refusal is logged and shown as system message 522 (violation) and
// answers false; the command then exits 1 and changes nothing.
bool cmd_allowed(int slot, std::string_view dest, std::string_view owner, std::string_view owner_host);
// The same for a printer or class.
bool cmd_allowed_on_printer(int slot, std::string_view name);

// The user id of the caller for what it may name as its own (a terminal):
// the real user, or for a root caller the local user it acts for as
// cmd_start fixed it (a daemon's TVXRUSER, a remote user as the remote users
// table maps it). Root (0) for a root caller acting for itself or for the
// system (TVXSECURED), and for an acting user who is no local user (an
// unmapped user of another host, a name the user database does not know):
// root's own is all such a caller may name.
uid_t cmd_caller_uid();

// The local node name as the security module takes it.
std::string cmd_local_node();

// The fields of a queued request that a command needs, read from
// queues/<rid> under its shared lock.
struct QueuedRequest {
    std::string rid;
    std::string dest;        // DT
    std::string owner;       // US
    std::string owner_host;  // HO up to its '!'
    std::string status;      // ST
};

// False after saying why on standard error: no such request, or a queue
// file that is no sound record (no DT, US or HO).
bool read_queued_request(std::string_view program, std::string_view rid, QueuedRequest& out);

// Printable: control characters and bytes above 0x7e as '?', cut at 60.
std::string shown(std::string_view text);

// The start of a command whose one argument is -dNAME: -h or --help shows
// `usage` on standard output (exit 0); any other command line shows it on
// standard error (exit 2); a NAME that cannot be a printer's or a class's is
// refused (exit 1, `what` naming what it should be); then cmd_start (exit 1
// when it fails). -1 when the command goes on with `name`, else the exit
// code.
int dest_command_start(int argc, char** argv, const char* program, const std::string& usage,
                       std::string_view what, std::string& name);

}  // namespace zel

namespace zel {
// Polls `done` every 50 ms until `wait_ms` have passed on the monotonic
// clock (however long each look takes): a command waits a short while for
// its effect to show in the files its caller reads next. True when it
// showed; `done` is asked once more at the deadline.
bool cmd_wait_for(const std::function<bool()>& done, int wait_ms);

// Puts on the disk a change that another process (the scheduler) made to
// the file at `path` and that the command saw in cmd_wait_for: the file's
// data and its name in the folder (or, for a file that is gone, its removal)
// are synced before the command answers, so that no crash of the machine
// undoes what the answer told. The scheduler makes the change visible
// before it syncs it (a rename, then the folder's sync, which it may
// batch); this sync does not wait for that. 0, or -1 with errno.
int cmd_make_durable(const std::string& path);

// True when the file system that holds `path` has no block or no inode left
// that even root could take: a change the scheduler made in its memory then
// cannot reach the file (it writes it once space is back). The reason a
// command gives when the change it waited for did not show.
bool cmd_no_space(const std::string& path);
}  // namespace zel
