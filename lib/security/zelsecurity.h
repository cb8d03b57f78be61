// Who may do what: the acting user of the process (secure), the right slots
// (cmd_table), the answer for one right on one destination and request owner
// (authority), refusals (violation), the administrator flag and the web
// login check. The tables themselves are read through zelsectab.
//
// Identity environment: TVXSECURED, TVXRUSER, TVXCALLER and TVXRHOST are
// honoured only when the real user id is 0, so a program installed
// set-user-id gives an ordinary user nothing for setting them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel {

// Right slots of the permission models.
enum Slot : int {
    S_ENAB_DISAB = 0,
    S_ACPT_RJCT = 1,
    S_MOUNT = 2,
    S_VIEW = 3,
    S_CANCEL = 4,
    S_SUSPEND = 5,
    S_SWITCH = 6,
    S_RANGE = 7,
    S_DATA_TYPE = 8,
    S_DEST = 10,
    S_TITLE = 11,
    S_COPIES = 12,
    S_HOLD = 13,
    S_PRTY = 14,
    S_FORM = 15,
    S_PRT_CNTL = 16,
    S_CHAR_SET = 17,
    S_TIMED = 18,
    S_FLEXFORM = 19,
    S_DEST_CHG = 20,
    S_ATTACH = 21,
    S_TRAN = 22,
    S_REMOTE = 23,
    S_PURGE = 28,
    S_BANNER = 29,
    S_FILEBREAK = 30,
    S_COPYBREAK = 31,
    S_RESTART = 32,
    S_LFC = 33,
    S_ARCHIVE_OPT = 34,
    S_ARCHIVE_SYS = 35,
    S_ARCHIVE_DEL = 36,
    S_P_STATUS = 40,
    S_STATUS = 41,
};
inline constexpr int kNamedSlots = 42;

// The right names of slots 0..41 ("UNUSED" for the free ones).
extern const char* const cmd_table[kNamedSlots];

// The name of a slot in a static 15-byte buffer the next call overwrites
// (empty for a slot outside 0..41).
const char* cmd_tab(int slot);

// The value of an identity variable (TVXSECURED, TVXRUSER, TVXCALLER,
// TVXRHOST) when the real user id is 0, else nullptr: only root-started
// programs are handed an identity.
const char* trusted_env(const char* name);

// Fixes the acting user for `host` (the local node name, or the host of a
// remote user), loads the tables it needs and puts TVXRGROUP into the
// environment. 0, or -1 after logging system message 515, 516, 517, 518, 519
// or 575.
int secure(std::string_view host);
// The name the security tables give the superuser.
inline constexpr const char* kRootUser = "root";

// The same with the running user's name given by `runner` (asked only when
// the name is needed) instead of the host's user database.
int secure_as(std::string_view host, const std::string& (*runner)());

// 1 when the acting user may use `slot` on `dest` for a request of `owner`
// that came from `owner_host`, else 0.
int authority(int slot, std::string_view dest, std::string_view owner, std::string_view owner_host);

// 1 when the acting user holds `slot` for `dest` whoever owns what it is
// used on: root, a process TVXSECURED from root, or level '3' (always); 0
// otherwise. For what belongs to no single owner, where levels '1' and '2'
// (the caller's own requests, its group's) have nothing to judge.
int authority_all(int slot, std::string_view dest);

// Logs system message 522 for a refusal and prints its text on `to`
// (standard output, where the submission command prints its messages; the
// other commands say their errors on standard error). Returns 0.
int violation(int slot, std::string_view dest, std::string_view user, std::FILE* to = stdout);

// 1 for an administrator (root, TVXSECURED from root, or a group flagged
// 'y'); otherwise logs system message 528 and answers 0.
int admin_yes_no();

// admin_yes_no for a program an administrator alone may run: a refusal is
// also said on standard error ("program: User NAME is not an administrator"),
// so the caller can end at once with its status. True for an administrator.
bool admin_or_say(std::string_view program);

// The level 0..3 of slot for dest as `user` of `host` would have it; -1 when
// the node name cannot be had.
int contents(int slot, std::string_view dest, std::string_view user, std::string_view host);

// 1 when both users have the same group in the user table (no record: guest).
int group_same(std::string_view a, std::string_view b);

// Replaces user by the local user of the first remote user table record for
// host and user; unchanged when none matches. Returns 0.
int rname_tran(std::string_view host, std::string& user);

// Web login: the administrator flag of the local user's group followed by
// the local user's name, in a static buffer; nullptr when refused. Login
// and password must each have 1 to 8 characters.
const char* internet_pass(std::string_view login, std::string_view password);

// Whether `user` is the local user of a web login record.
bool web_login_user(std::string_view user);

// The same answer for a local user; nullptr when its group file cannot be read.
const char* i_get_flag(std::string_view user);

// The name of the user running the program: the real user's, or the
// effective user's when the real user is root ("" for a real user without a
// name, whatever the effective user).
// Looked up once for the process's pair of ids: every later call answers
// from memory, without a trip to the name service.
const std::string& running_user();

// The name of any user id by the same look-up ("" when the host knows none):
// a program linked whole asks it instead of the C library's getpwnam.
std::string user_name_of(uid_t uid);

// The answer the files source gives for a user id under a name-service
// configuration (the text of nsswitch.conf) and a passwd file: Found with the
// name of the first line of that id, Absent when files is the only source
// and no line has the id, AskService when only the name service can tell.
struct FilesUser {
    enum Answer { Found, Absent, AskService } answer;
    std::string name;
};
FilesUser user_from_files(uid_t uid, std::string_view nsswitch_conf, std::string_view passwd);

// Root acting for itself on this host: the real user is root and no caller
// handed over another identity (TVXRUSER, TVXCALLER) or its own (TVXSECURED):
// lpadmin or zeldefprt run by root, not by a server for a client, whose
// peer may be anybody the remote users table maps to root.
bool root_in_person();

// What secure established.
const std::string& acting_user();
const std::string& acting_group();
bool secured();
// True when secure found a user of another host that the remote user table
// does not map: the guest identity, never root or a local user.
bool remote_unmapped();

}  // namespace zel
