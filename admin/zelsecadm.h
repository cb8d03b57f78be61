// The security tables as the security screens of zeladmin change them,
// without curses: the remote user table and the internet user table read
// whole, checked and rewritten whole under their locks (zelsectab), so that
// no record is lost however many the file holds; the security lock; the
// host's user names for the local-user picker.
#pragma once

#include "zelsectab.h"

#include <array>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace zeladm {

// ---- The security lock security/lock (mode 0600): held by the process
// that has a security screen open.
class SecurityLock {
public:
    SecurityLock() = default;
    SecurityLock(SecurityLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    SecurityLock& operator=(SecurityLock&&) = delete;
    ~SecurityLock();
    bool held() const { return fd_ >= 0; }

    enum class Result { Held, Busy, OpenFailed };
    // Tries the lock without waiting. Busy when another process holds it.
    static Result take(const std::string& home, SecurityLock& out, int& err);

private:
    int fd_ = -1;
};

// ---- The users of the host: the password database's names cut to 8
// characters, without "tovrix" (and root unless asked), sorted, at most 4999.
// With `whole` the names are kept as they are (up to kLoginNameMax
// characters), so that a picker shows the user it names and not a cut name
// that may belong to another user or to none.
inline constexpr std::size_t kLoginNameMax = 32;
std::vector<std::string> host_users(bool with_root, bool whole = false);

// ---- The people of the host, whom the local-user picker offers: root and
// the accounts whose uid lies in the host's range for people (UID_MIN to
// UID_MAX of login.defs, 1000 to 60000 when not set there) and that can log
// in (a shell that is not nologin or false). Daemons' and system accounts
// are left out; a name may still be typed.
struct UidRange {
    unsigned long min = 1000;
    unsigned long max = 60000;
};
// UID_MIN and UID_MAX of the text of a login.defs file (decimal, 0x hex or
// 0 octal, as the host's tools read them); a key missing, unreadable or
// giving an empty range keeps its default.
UidRange parse_login_defs(std::string_view text);
// The range of the file at `path` (the defaults when it cannot be read).
UidRange login_defs_range(const std::string& path = "/etc/login.defs");
bool is_person(unsigned long uid, std::string_view shell, const UidRange& range);
// As host_users(true, true), keeping only root and the people.
std::vector<std::string> host_people(const UidRange& range);

// A local user name as the screens take it: 1 to 8 letters and digits.
bool valid_local_user(std::string_view name);

// ---- Remote users: security/remote.R.
std::string remote_path(const std::string& home);
// All records, sorted by host then remote user. Empty `why` on success; a
// missing file is an empty table.
std::string load_remote(const std::string& home, std::vector<zel::RemoteEntry>& out);
// Adds a record; refused (with why) for an empty or oversized field, a
// control character, or a host and remote user that have a record already.
std::string add_remote(const std::string& home, const zel::RemoteEntry& e);
// Replaces the record of (host, ruser) by `e`, with the same checks (the
// record itself excluded from the duplicate test).
std::string change_remote(const std::string& home, const std::string& host, const std::string& ruser,
                          const zel::RemoteEntry& e);
// Removes the record of (host, ruser); the others are kept, in host order.
std::string delete_remote(const std::string& home, const std::string& host, const std::string& ruser);

// ---- Web users: security/internet.I (mode 0600).
std::string internet_path(const std::string& home);
std::string load_web(const std::string& home, std::vector<zel::InternetEntry>& out);
// Logins of 1 to 19 and passwords of 1 to 8 printable characters without
// blanks, the local user a valid local user. A login may have several records, each with
// its own password (and local user): a record is named by its login and its
// password, and only a second record of the same login and password is
// refused.
std::string add_web(const std::string& home, const zel::InternetEntry& e);
// Replaces the record of (login, password) by `e`; the login's other
// records stay as they are.
std::string change_web(const std::string& home, const std::string& login, const std::string& password,
                       const zel::InternetEntry& e);
std::string delete_web(const std::string& home, const std::string& login, const std::string& password);

// ---- Permission models: security/<model>.M, 50 level digits.
using Levels = std::array<char, zel::kModelSlots>;
std::string model_path(const std::string& home, std::string_view model);
// A model or group name: 2 (models) or 1 (groups) to 12 letters and digits.
bool valid_model_name(std::string_view name);
bool valid_group_name(std::string_view name);
// The names before ".M" (models) or ".G" (groups) of security/, sorted.
std::vector<std::string> list_models(const std::string& home);
std::vector<std::string> list_groups(const std::string& home);
// The levels of a model ('0' for what the file lacks); `exists` tells
// whether the file is there. Empty `why` on success (also for a new model).
std::string load_model(const std::string& home, std::string_view model, Levels& levels, bool& exists);
// The level a typed digit stores in `slot`: the rights that are all or
// nothing take '3' for '1' and '2'.
char level_for(int slot, char digit);
// The slots the editor shows and changes; the slots after them are kept.
inline constexpr std::size_t kEditedSlots = 42;
// Writes the 50 levels over the start of the file (made whole when the file
// is new or short): slots 0 to 41 must hold '0' to '3'; slots 42 to 49 are
// written as they are, so what a load read there is kept exactly.
std::string save_model(const std::string& home, std::string_view model, const Levels& levels);
// How many group files have a row naming the model.
int models_using(const std::string& home, std::string_view model);
// Removes a model that no group row names; refused (with why) otherwise.
std::string delete_model(const std::string& home, std::string_view model);

// ---- Groups: security/<group>.G, and their members in security/user.U.
std::string group_path(const std::string& home, std::string_view group);
bool group_exists(const std::string& home, std::string_view group);
// Makes a group file holding the flag 'n' and no rows.
std::string create_group(const std::string& home, std::string_view group);
std::string load_group(const std::string& home, std::string_view group, zel::GroupFile& out);
std::string set_admin_flag(const std::string& home, std::string_view group, char flag);
// Gives `dest` the model (replacing its row or adding one). Refused for a
// destination that cannot be one and for a model without its file: a row
// naming a missing model would lock every member of the group out.
std::string set_dest_model(const std::string& home, std::string_view group, const std::string& dest,
                           const std::string& model);
std::string remove_dests(const std::string& home, std::string_view group, const std::vector<std::string>& dests);
// Removes the group's members' records and the group file; never guest.
std::string delete_group(const std::string& home, std::string_view group);
// "default", "archive", then the printers and classes, sorted.
std::vector<std::string> destination_choices(const std::string& home);

// The group of a user's record, or none.
std::optional<std::string> group_of_user(const std::string& home, std::string_view user);
// The users whose record names the group, in file order.
std::vector<std::string> group_members(const std::string& home, std::string_view group);
// Every user that has a record, sorted.
std::vector<std::string> users_with_group(const std::string& home);
// Gives each user (none of which may have a record yet, nor be root) a
// record naming the group.
std::string add_members(const std::string& home, std::string_view group, const std::vector<std::string>& users);
// Removes the users' records.
std::string remove_members(const std::string& home, const std::vector<std::string>& users);

}  // namespace zeladm
