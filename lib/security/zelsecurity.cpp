// The security module: the acting user and group of the process, the group
// table with its cache, and the rights answered from it.
#include "zelsecurity.h"

#include "gettxt.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zelids.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsectab.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace zel {

const char* const cmd_table[kNamedSlots] = {
    "S_ENAB_DISAB", "S_ACPT_RJCT",   "S_MOUNT",       "S_VIEW",      "S_CANCEL",
    "S_SUSPEND",    "S_SWITCH",      "S_RANGE",       "S_DATA_TYPE", "UNUSED",
    "S_DEST",       "S_TITLE",       "S_COPIES",      "S_HOLD",      "S_PRTY",
    "S_FORM",       "S_PRT_CNTL",    "S_CHAR_SET",    "S_TIMED",     "S_FLEXFORM",
    "S_DEST_CHG",   "S_ATTACH",      "S_TRAN",        "S_REMOTE",    "UNUSED",
    "UNUSED",       "UNUSED",        "UNUSED",        "S_PURGE",     "S_BANNER",
    "S_FILEBREAK",  "S_COPYBREAK",   "S_RESTART",     "S_LFC",       "S_ARCHIVE_OPT",
    "S_ARCHIVE_SYS", "S_ARCHIVE_DEL", "UNUSED",       "UNUSED",      "UNUSED",
    "S_P_STATUS",   "S_STATUS",
};

namespace {

constexpr const char* kGuestGroup = "guest";
// The owner given to requests of remote users that no remote.R record maps.
constexpr const char* kUnmappedOwner = "tovrix";
constexpr std::size_t kRightNameMax = 14;

struct GroupTableRow {
    std::string dest;
    std::string model;
    std::array<char, kModelSlots> digits;
};

// The rights of one group: its administrator flag and one row per
// destination with the model's digits.
struct GroupTable {
    std::string group;
    char admin_flag = 'n';
    std::vector<GroupTableRow> rows;
};

struct SecurityState {
    std::string user_name;
    std::string original_name;  // the adopted TVXRUSER before remote mapping
    std::string user_group;
    std::string qhost;
    std::string node;
    std::string home;
    bool secured_switch = false;
    // A user of another host that the remote user table does not map: the
    // guest identity, never root or the local user of the same name.
    bool remote_unmapped = false;
    // Set only when secure completed: a failed call leaves no rights behind,
    // not even those of the user a previous call established.
    bool ready = false;
    bool remote_loaded = false;
    bool users_loaded = false;
    std::vector<RemoteEntry> remote;
    std::vector<UserEntry> users;
    bool group_loaded = false;
    GroupTable loaded;
    std::vector<GroupTable> cache;  // every group loaded in this process
};

SecurityState& state() {
    static SecurityState s;
    return s;
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// The node name (its first 32 characters); false when it cannot be had.
bool node_name(std::string& out) {
    out = cut(host_node_name(), kHostNameMax);
    return !out.empty();
}

}  // namespace


namespace {

// The group of a user: that of the last user table record with the name.
std::string group_of(std::string_view user) {
    std::string group = kGuestGroup;
    for (const UserEntry& e : state().users)
        if (e.user == user) group = e.group;
    return group;
}

std::string security_path(std::string_view file) {
    std::string p = state().home;
    p += "/security/";
    p += file;
    return p;
}

// Logs the open (518) or read (519) failure of a security table.
void log_table_failure(const TableResult& r, std::string_view base, SysMsg open_msg, SysMsg read_msg) {
    SysMsg number = r.status == TableStatus::open_failed ? open_msg : read_msg;
    error_msg(number, base, r.error, 'n', "", "");
}

// Reads the group file and every model it names.
bool load_group(const std::string& group, GroupTable& out) {
    std::string base = group + ".G";
    GroupFile file;
    TableResult r = read_group_file(security_path(base), file);
    if (!r.ok()) {
        log_table_failure(r, base, SysMsg::cannot_open_security_table, SysMsg::cannot_read_security_table);
        return false;
    }
    GroupTable table;
    table.group = group;
    table.admin_flag = file.admin_flag;
    // Many rows name the same few models: each is read once.
    std::map<std::string, std::array<char, kModelSlots>> models;
    for (GroupEntry& e : file.rows) {
        GroupTableRow row{std::move(e.dest), std::move(e.model), {}};
        auto known = models.find(row.model);
        if (known != models.end()) {
            row.digits = known->second;
        } else {
            std::string model_base = row.model + ".M";
            TableResult m = read_model(security_path(model_base), row.digits);
            if (!m.ok()) {
                log_table_failure(m, model_base, SysMsg::cannot_open_security_table, SysMsg::cannot_read_security_table);
                return false;
            }
            models.emplace(row.model, row.digits);
        }
        table.rows.push_back(std::move(row));
    }
    out = std::move(table);
    return true;
}

const GroupTable* search_sp(const std::string& group) {
    for (const GroupTable& t : state().cache)
        if (t.group == group) return &t;
    return nullptr;
}

void add_sp(const GroupTable& table) { state().cache.push_back(table); }

// The row for a destination: its own, else the last `default` row.
const GroupTableRow* find_row(std::string_view dest) {
    const GroupTable& t = state().loaded;
    for (const GroupTableRow& row : t.rows)
        if (row.dest == dest) return &row;
    const GroupTableRow* fallback = nullptr;
    for (const GroupTableRow& row : t.rows)
        if (row.dest == "default") fallback = &row;
    return fallback;
}

char level_of(int slot, std::string_view dest) {
    if (slot < 0 || slot >= static_cast<int>(kModelSlots) || !state().group_loaded) return '0';
    const GroupTableRow* row = find_row(dest);
    return row ? row->digits[static_cast<std::size_t>(slot)] : '0';
}

// Maps a user of `host` through the remote user table; false when no record
// names them.
bool map_remote(std::string_view host, std::string& user) {
    for (const RemoteEntry& e : state().remote) {
        if (e.host == host && e.ruser == user) {
            user = e.luser;
            return true;
        }
    }
    return false;
}

int fail() {
    state().ready = false;
    return -1;
}

}  // namespace

const char* cmd_tab(int slot) {
    static char name[kRightNameMax + 1];
    name[0] = '\0';
    if (slot >= 0 && slot < kNamedSlots) {
        std::strncpy(name, cmd_table[slot], kRightNameMax);
        name[kRightNameMax] = '\0';
    }
    return name;
}

const char* trusted_env(const char* name) {
    if (real_uid() != 0) return nullptr;
    return std::getenv(name);
}

bool root_in_person() {
    if (real_uid() != 0) return false;
    for (const char* name : {"TVXRUSER", "TVXCALLER", "TVXSECURED", "TVXRHOST"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return false;
    return true;
}

int secure_as(std::string_view host, const std::string& (*runner)()) {
    SecurityState& s = state();
    // The identity variables are judged by one look at the real user id.
    const bool real_root = real_uid() == 0;
    auto trusted = [real_root](const char* name) -> const char* { return real_root ? std::getenv(name) : nullptr; };
    const char* secured_env = trusted("TVXSECURED");
    if (secured_env != nullptr && secured_env[0] == '1') {
        s.secured_switch = true;
        return 0;
    }
    s.secured_switch = false;
    s.remote_unmapped = false;
    s.ready = false;
    s.user_group.clear();
    s.original_name.clear();

    std::string name = runner();
    if (name.empty()) {
        error_msg(SysMsg::cannot_find_name_user_running, "", 0, 'n', "", "");
        return fail();
    }
    s.user_name = name;

    const char* ruser = trusted("TVXRUSER");
    if (ruser != nullptr && *ruser != '\0') {
        const char* caller = trusted("TVXCALLER");
        bool server = caller != nullptr &&
                      (std::strcmp(caller, "zellpdser") == 0 || std::strcmp(caller, "zelbkst") == 0);
        if (name == kRootUser || (server && effective_uid() == 0)) {
            // A trusted caller that hands over an unusable name must not
            // leave the process acting as root.
            if (!valid_name(ruser, kHostNameMax)) {
                error_msg(SysMsg::cannot_find_name_user_running, "", 0, 'n', "", "");
                return fail();
            }
            s.user_name = ruser;
            s.original_name = ruser;
        }
    }

    s.home = home_dir();

    if (!s.remote_loaded) {
        TableResult r = read_remote_table(security_path("remote.R"), s.remote);
        if (!r.ok()) {
            log_table_failure(r, "remote.R", SysMsg::cannot_open_security_table, SysMsg::cannot_read_security_table);
            return fail();
        }
        s.remote_loaded = true;
    }
    if (!s.users_loaded) {
        TableResult r = read_user_table(security_path("user.U"), s.users);
        if (!r.ok()) {
            log_table_failure(r, "user.U", SysMsg::cannot_open_user_table_security, SysMsg::cannot_read_user_table_security);
            return fail();
        }
        s.users_loaded = true;
    }

    s.qhost = cut(host, kHostNameMax);
    if (!node_name(s.node)) {
        error_msg(SysMsg::cannot_get_node_name_host, "", 0, 'n', "", "");
        return fail();
    }
    if (s.qhost != s.node) s.remote_unmapped = !map_remote(s.qhost, s.user_name);

    s.user_group = s.remote_unmapped ? std::string(kGuestGroup) : group_of(s.user_name);
    ::setenv("TVXRGROUP", s.user_group.c_str(), 1);

    if (!s.group_loaded || s.loaded.group != s.user_group) {
        s.group_loaded = false;
        if (const GroupTable* cached = search_sp(s.user_group)) {
            s.loaded = *cached;
        } else {
            GroupTable table;
            if (!load_group(s.user_group, table)) return fail();
            s.loaded = std::move(table);
            add_sp(s.loaded);
        }
        s.group_loaded = true;
    }
    s.ready = true;
    return 0;
}

int authority(int slot, std::string_view dest, std::string_view owner, std::string_view owner_host) {
    const SecurityState& s = state();
    if (s.secured_switch) return 1;
    if (!s.ready) return 0;
    if (s.user_name == kRootUser && !s.remote_unmapped) return 1;
    switch (level_of(slot, dest)) {
    case '3':
        return 1;
    case '1':
        // An unmapped user of another host owns only requests of its own
        // host (under its name or the unmapped owner); a request of the local
        // user who shares its name is not its.
        if (s.remote_unmapped)
            return (owner == kUnmappedOwner || owner == s.user_name) && cut(owner_host, kHostNameMax) == s.qhost ? 1 : 0;
        if (cut(owner_host, kHostNameMax) == s.node) return owner == s.user_name ? 1 : 0;
        if (owner == kUnmappedOwner) return s.original_name == s.user_name ? 1 : 0;
        return owner == s.user_name ? 1 : 0;
    case '2':
        return group_of(owner) == s.user_group ? 1 : 0;
    default:
        return 0;
    }
}

int authority_all(int slot, std::string_view dest) {
    const SecurityState& s = state();
    if (s.secured_switch) return 1;
    if (!s.ready) return 0;
    if (s.user_name == kRootUser && !s.remote_unmapped) return 1;
    return level_of(slot, dest) == '3' ? 1 : 0;
}

int violation(int slot, std::string_view dest, std::string_view user, std::FILE* to) {
    std::string who = state().qhost + ":" + std::string(user);
    std::string right = cmd_tab(slot);
    error_msg(SysMsg::permission_denied, right, 0, 'n', dest, who);
    std::string text = fill_message(catalog_text(SysMsg::permission_denied), SysMsg::permission_denied, right, 0, dest, who);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
    return 0;
}

int admin_yes_no() {
    const SecurityState& s = state();
    if (s.secured_switch) return 1;
    if (s.ready && ((s.user_name == kRootUser && !s.remote_unmapped) || s.loaded.admin_flag == 'y')) return 1;
    error_msg(SysMsg::user_not_administrator, s.user_name, 0, 'n', "", "");
    return 0;
}

bool admin_or_say(std::string_view program) {
    if (admin_yes_no() == 1) return true;
    std::string text(program);
    text += ": ";
    text += fill_message(catalog_text(SysMsg::user_not_administrator), SysMsg::user_not_administrator,
                         state().user_name, 0, "", "");
    text += '\n';
    std::fflush(stdout);
    (void)!::write(2, text.data(), text.size());
    return false;
}

int contents(int slot, std::string_view dest, std::string_view user, std::string_view host) {
    SecurityState& s = state();
    s.qhost = cut(host, kHostNameMax);
    if (!node_name(s.node)) return -1;
    std::string mapped(user);
    if (s.qhost != s.node) rname_tran(s.qhost, mapped);
    char level = level_of(slot, dest);
    return level >= '0' && level <= '3' ? level - '0' : 0;
}

int group_same(std::string_view a, std::string_view b) {
    return group_of(a) == group_of(b) ? 1 : 0;
}

int rname_tran(std::string_view host, std::string& user) {
    (void)map_remote(host, user);
    return 0;
}

const char* i_get_flag(std::string_view user) {
    static std::string answer;
    std::string group = group_of(user);
    Fd fd(retry_eintr([&] {
        return ::open(security_path(group + ".G").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }));
    if (!fd || lock_for_read(fd.get()) != 0) return nullptr;
    char flag;
    if (retry_eintr([&] { return ::read(fd.get(), &flag, 1); }) != 1) return nullptr;
    answer.assign(1, flag);
    answer += cut(user, kUserNameMax);
    return answer.c_str();
}

const char* internet_pass(std::string_view login, std::string_view password) {
    // A login is whatever the table holds and the login page takes (up to 19
    // characters): a login the administrator could store must sign in.
    if (login.empty() || password.empty() || login.size() > kWebLoginMax ||
        password.size() > kWebPasswordMax)
        return nullptr;
    SecurityState& s = state();
    if (s.home.empty()) s.home = home_dir();
    // Read under the shared read lock that the writer's lockf excludes.
    Fd fd(retry_eintr([&] {
        return ::open(security_path("internet.I").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }));
    if (!fd) {
        error_msg(SysMsg::cannot_open_internet_user_table, "", errno, 'n', "", "");
        return nullptr;
    }
    if (lock_for_read(fd.get()) == -1) {
        error_msg(SysMsg::cannot_read_internet_user_table, "", errno, 'n', "", "");
        return nullptr;
    }
    std::string luser;
    bool found = false;
    TableResult r = scan_internet_records(fd.get(), [&](const InternetEntry& e) {
        if (e.login != login || e.password != password) return false;
        luser = e.luser;
        found = true;
        return true;
    });
    fd.reset();  // the close ends the lock
    if (!r.ok()) {
        error_msg(SysMsg::cannot_read_internet_user_table, "", r.error, 'n', "", "");
        return nullptr;
    }
    if (!found || !valid_name(luser, kUserNameMax)) return nullptr;
    return i_get_flag(luser);
}

bool web_login_user(std::string_view user) {
    if (user.empty() || user.size() > kUserNameMax) return false;
    Fd fd(retry_eintr([&] {
        return ::open(home_path("security/internet.I").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }));
    if (!fd || lock_for_read(fd.get()) == -1) return false;
    bool found = false;
    TableResult r = scan_internet_records(fd.get(), [&](const InternetEntry& e) {
        found = e.luser == user;
        return found;
    });
    return r.ok() && found;
}

const std::string& acting_user() { return state().user_name; }
const std::string& acting_group() { return state().user_group; }
bool secured() { return state().secured_switch; }
bool remote_unmapped() { return state().remote_unmapped; }

}  // namespace zel
