// Remote and web users read whole and rewritten whole under the tables'
// locks; the security lock; the host's users. Every value is checked before
// it enters a record.
#include "zelsecadm.h"

#include "zelfd.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelshared.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeladm {
namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

bool printable_word(std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

std::string sys_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string check_remote(const zel::RemoteEntry& e) {
    if (!printable_word(e.host, zel::kHostNameMax)) return "the remote host must be 1 to 32 characters without blanks";
    if (!printable_word(e.ruser, zel::kUserNameMax)) return "the remote user must be 1 to 8 characters without blanks";
    if (!valid_local_user(e.luser)) return "the local user must be 1 to 8 letters and digits";
    return {};
}

std::string check_web(const zel::InternetEntry& e) {
    if (!printable_word(e.login, zel::kWebLoginMax))
        return "the login must be 1 to " + std::to_string(zel::kWebLoginMax) + " characters without blanks";
    if (!printable_word(e.password, zel::kWebPasswordMax)) return "the password must be 1 to 8 characters without blanks";
    if (!valid_local_user(e.luser)) return "the local user must be 1 to 8 letters and digits";
    return {};
}

void sort_remote(std::vector<zel::RemoteEntry>& v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.host != b.host ? a.host < b.host : a.ruser < b.ruser;
    });
}

void sort_web(std::vector<zel::InternetEntry>& v) {
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.login < b.login; });
}

}  // namespace

SecurityLock::~SecurityLock() {
    if (fd_ >= 0) ::close(fd_);
}

SecurityLock::Result SecurityLock::take(const std::string& home, SecurityLock& out, int& err) {
    std::string path = home + "/security/lock";
    // Writable by root alone: a user able to open it could take its lock and
    // keep every administrator out of the security screens.
    int fd = zel::open_system_file(path, O_RDWR | O_CLOEXEC, zel::kModeDaemonLock);
    if (fd < 0) {
        err = errno;
        return Result::OpenFailed;
    }
    if (::lockf(fd, F_TLOCK, 0) != 0) {
        err = errno;
        ::close(fd);
        return err == EACCES || err == EAGAIN ? Result::Busy : Result::OpenFailed;
    }
    if (out.fd_ >= 0) ::close(out.fd_);
    out.fd_ = fd;
    return Result::Held;
}

namespace {

// Letters, digits, '_' and '-', not first.
bool local_user_chars(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

}  // namespace

namespace {

// A value of login.defs as the host's tools read it: decimal, "0x" hex or
// a leading 0 octal, the whole word; nullopt otherwise or past the range
// of a uid.
std::optional<unsigned long> defs_number(std::string_view v) {
    int base = 10;
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    } else if (v.size() > 1 && v[0] == '0') {
        base = 8;
        v.remove_prefix(1);
    }
    if (v.empty() || v.size() > 12) return std::nullopt;
    unsigned long n = 0;
    for (char c : v) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (d >= base) return std::nullopt;
        n = n * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (n > 0xffffffffUL) return std::nullopt;
    return n;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

UidRange parse_login_defs(std::string_view text) {
    UidRange r;
    UidRange found = r;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t k = 0;
        while (k < line.size() && !blank(line[k])) ++k;
        std::string_view key = line.substr(0, k);
        std::string_view value = line.substr(k);
        while (!value.empty() && blank(value.front())) value.remove_prefix(1);
        while (!value.empty() && blank(value.back())) value.remove_suffix(1);
        if (key != "UID_MIN" && key != "UID_MAX") continue;
        if (auto n = defs_number(value)) (key == "UID_MIN" ? found.min : found.max) = *n;
    }
    if (found.min <= found.max) r = found;
    return r;
}

UidRange login_defs_range(const std::string& path) {
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return {};
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (1u << 20)) return {};  // no login.defs is this long
    }
    return parse_login_defs(text);
}

bool is_person(unsigned long uid, std::string_view shell, const UidRange& range) {
    if (uid < range.min || uid > range.max) return false;
    std::string_view base = shell.substr(shell.find_last_of('/') == std::string_view::npos ? 0 : shell.find_last_of('/') + 1);
    return base != "nologin" && base != "false";
}

std::vector<std::string> host_people(const UidRange& range) {
    std::vector<std::string> people;
    for (const std::string& name : host_users(true, true)) {
        const struct passwd* pw = ::getpwnam(name.c_str());
        if (pw == nullptr) continue;
        if (pw->pw_uid == 0 ? name == "root" : is_person(pw->pw_uid, pw->pw_shell ? pw->pw_shell : "", range))
            people.push_back(name);
    }
    return people;
}

std::vector<std::string> host_users(bool with_root, bool whole) {
    std::vector<std::string> names;
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) {
        const std::size_t full = ::strnlen(pw->pw_name, kLoginNameMax + 1);
        if (whole && full > kLoginNameMax) continue;
        std::string name(pw->pw_name, whole ? full : std::min<std::size_t>(full, zel::kUserNameMax));
        if (name == "tovrix" || name == "--NEW---" || (!with_root && name == "root")) continue;
        // A whole name is checked by its characters; its length is the
        // caller's to judge against the field it fills.
        if (!(whole ? local_user_chars(name) : valid_local_user(name))) continue;
        names.push_back(name);
        if (names.size() == 4999) break;
    }
    ::endpwent();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

bool valid_local_user(std::string_view name) {
    return name.size() <= zel::kUserNameMax && local_user_chars(name);
}

// ---------------------------------------------------------------------------

std::string remote_path(const std::string& home) { return home + "/security/remote.R"; }

std::string load_remote(const std::string& home, std::vector<zel::RemoteEntry>& out) {
    out.clear();
    zel::TableResult r = zel::read_remote_table(remote_path(home), out, kAll);
    if (r.status == zel::TableStatus::open_failed && r.error == ENOENT) return {};
    if (!r.ok()) return sys_error(remote_path(home), r.error);
    sort_remote(out);
    return {};
}

std::string change_remote(const std::string& home, const std::string& host, const std::string& ruser,
                          const zel::RemoteEntry& e) {
    if (std::string why = check_remote(e); !why.empty()) return why;
    std::vector<zel::RemoteEntry> all;
    if (std::string why = load_remote(home, all); !why.empty()) return why;
    auto same = [](const zel::RemoteEntry& r, const std::string& h, const std::string& u) {
        return r.host == h && r.ruser == u;
    };
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return same(r, host, ruser); });
    if (!host.empty() && it == all.end()) return "no record for " + ruser + " of " + host;
    for (auto o = all.begin(); o != all.end(); ++o)
        if (o != it && same(*o, e.host, e.ruser)) return "a record for " + e.ruser + " of " + e.host + " exists already";
    if (it == all.end())
        all.push_back(e);
    else
        *it = e;
    sort_remote(all);
    if (zel::write_remote_table(remote_path(home), all) != 0) return sys_error(remote_path(home), errno);
    return {};
}

std::string add_remote(const std::string& home, const zel::RemoteEntry& e) { return change_remote(home, "", "", e); }

std::string delete_remote(const std::string& home, const std::string& host, const std::string& ruser) {
    std::vector<zel::RemoteEntry> all;
    if (std::string why = load_remote(home, all); !why.empty()) return why;
    auto end = std::remove_if(all.begin(), all.end(), [&](const auto& r) { return r.host == host && r.ruser == ruser; });
    if (end == all.end()) return "no record for " + ruser + " of " + host;
    all.erase(end, all.end());
    if (zel::write_remote_table(remote_path(home), all) != 0) return sys_error(remote_path(home), errno);
    return {};
}

// ---------------------------------------------------------------------------

std::string internet_path(const std::string& home) { return home + "/security/internet.I"; }

std::string load_web(const std::string& home, std::vector<zel::InternetEntry>& out) {
    out.clear();
    std::string path = internet_path(home);
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? std::string() : sys_error(path, errno);
    if (zel::lock_for_read(fd.get()) != 0) return sys_error(path, errno);
    zel::TableResult r = zel::scan_internet_records(fd.get(), [&](const zel::InternetEntry& e) {
        out.push_back(e);
        return false;
    });
    if (!r.ok()) return sys_error(path, r.error);
    sort_web(out);
    return {};
}

std::string change_web(const std::string& home, const std::string& login, const std::string& password,
                       const zel::InternetEntry& e) {
    if (std::string why = check_web(e); !why.empty()) return why;
    std::vector<zel::InternetEntry> all;
    if (std::string why = load_web(home, all); !why.empty()) return why;
    auto same = [](const zel::InternetEntry& r, const std::string& l, const std::string& p) {
        return r.login == l && r.password == p;
    };
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& r) { return same(r, login, password); });
    if (!login.empty() && it == all.end()) return "no web user " + login + " with that password";
    for (auto o = all.begin(); o != all.end(); ++o)
        if (o != it && same(*o, e.login, e.password))
            return "the web user " + e.login + " has that password already";
    if (it == all.end())
        all.push_back(e);
    else
        *it = e;
    sort_web(all);
    if (zel::write_internet_table(internet_path(home), all) != 0) return sys_error(internet_path(home), errno);
    return {};
}

std::string add_web(const std::string& home, const zel::InternetEntry& e) { return change_web(home, "", "", e); }

std::string delete_web(const std::string& home, const std::string& login, const std::string& password) {
    std::vector<zel::InternetEntry> all;
    if (std::string why = load_web(home, all); !why.empty()) return why;
    auto end = std::remove_if(all.begin(), all.end(),
                              [&](const auto& r) { return r.login == login && r.password == password; });
    if (end == all.end()) return "no web user " + login + " with that password";
    all.erase(end, all.end());
    if (zel::write_internet_table(internet_path(home), all) != 0) return sys_error(internet_path(home), errno);
    return {};
}

// ---------------------------------------------------------------------------

namespace {

bool letters_digits(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> list_suffixed(const std::string& home, std::string_view suffix, bool (*valid)(std::string_view)) {
    std::vector<std::string> names;
    DIR* d = ::opendir((home + "/security").c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!name.ends_with(suffix)) continue;
        std::string_view stem = name.substr(0, name.size() - suffix.size());
        if (!valid(stem)) continue;
        names.emplace_back(stem);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string model_path(const std::string& home, std::string_view model) {
    return home + "/security/" + std::string(model) + ".M";
}

bool valid_model_name(std::string_view name) { return letters_digits(name, 2, 12); }
bool valid_group_name(std::string_view name) { return letters_digits(name, 1, 12); }

std::vector<std::string> list_models(const std::string& home) { return list_suffixed(home, ".M", valid_model_name); }
std::vector<std::string> list_groups(const std::string& home) { return list_suffixed(home, ".G", valid_group_name); }

std::string load_model(const std::string& home, std::string_view model, Levels& levels, bool& exists) {
    levels.fill('0');
    exists = false;
    if (!valid_model_name(model)) return "a model name has 2 to 12 letters and digits";
    std::string path = model_path(home, model);
    zel::TableResult r = zel::read_model(path, levels);
    if (r.status == zel::TableStatus::open_failed && r.error == ENOENT) return {};
    if (!r.ok()) return sys_error(path, r.error);
    exists = true;
    return {};
}

char level_for(int slot, char digit) {
    static constexpr int kAllOrNothing[] = {0, 1, 2, 21, 22, 35, 36, 40};
    if (digit == '1' || digit == '2')
        for (int s : kAllOrNothing)
            if (s == slot) return '3';
    return digit;
}

std::string save_model(const std::string& home, std::string_view model, const Levels& levels) {
    if (!valid_model_name(model)) return "a model name has 2 to 12 letters and digits";
    std::string path = model_path(home, model);
    // The slots the editor shows must hold levels; the unused slots after
    // them are written back as they were read, whatever they hold (a
    // hand-made model may have a line end or anything there).
    for (std::size_t slot = 0; slot < kEditedSlots; ++slot) {
        char c = levels[slot];
        if (c < '0' || c > '3')
            return "slot " + std::to_string(slot) + " holds no level from 0 to 3; type one there first";
    }
    if (zel::overwrite_shared(path, std::string_view(levels.data(), levels.size()), 0644) != 0)
        return sys_error(path, errno);
    return {};
}

int models_using(const std::string& home, std::string_view model) {
    int n = 0;
    for (const std::string& g : list_groups(home)) {
        zel::GroupFile file;
        if (!zel::read_group_file(home + "/security/" + g + ".G", file).ok()) continue;
        for (const auto& row : file.rows)
            if (row.model == model) {
                ++n;
                break;
            }
    }
    return n;
}

std::string delete_model(const std::string& home, std::string_view model) {
    if (!valid_model_name(model)) return "a model name has 2 to 12 letters and digits";
    if (int n = models_using(home, model); n > 0)
        return "the model is named by " + std::to_string(n) + " group" + (n == 1 ? "" : "s");
    std::string path = model_path(home, model);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sys_error(path, errno);
    return {};
}

// ---------------------------------------------------------------------------

namespace {

std::string user_path(const std::string& home) { return home + "/security/user.U"; }

std::string load_users(const std::string& home, std::vector<zel::UserEntry>& out) {
    out.clear();
    zel::TableResult r = zel::read_user_table(user_path(home), out, kAll);
    if (!r.ok()) return sys_error(user_path(home), r.error);
    return {};
}

std::string bad_group(std::string_view group) {
    return "\"" + std::string(group) + "\" is no group name (1 to 12 letters and digits)";
}

}  // namespace

std::string group_path(const std::string& home, std::string_view group) {
    return home + "/security/" + std::string(group) + ".G";
}

bool group_exists(const std::string& home, std::string_view group) {
    struct stat st {};
    return valid_group_name(group) && ::stat(group_path(home, group).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string create_group(const std::string& home, std::string_view group) {
    if (!valid_group_name(group)) return bad_group(group);
    std::string path = group_path(home, group);
    if (zel::create_shared(path, "n", 0644) != 0 && errno != EEXIST) return sys_error(path, errno);
    return {};
}

std::string load_group(const std::string& home, std::string_view group, zel::GroupFile& out) {
    if (!valid_group_name(group)) return bad_group(group);
    zel::TableResult r = zel::read_group_file(group_path(home, group), out, kAll);
    if (!r.ok()) return sys_error(group_path(home, group), r.error);
    return {};
}

namespace {
std::string rewrite_group(const std::string& home, std::string_view group, const zel::GroupFile& g) {
    if (zel::write_group_file(group_path(home, group), g.admin_flag, g.rows) != 0)
        return sys_error(group_path(home, group), errno);
    return {};
}
}  // namespace

std::string set_admin_flag(const std::string& home, std::string_view group, char flag) {
    zel::GroupFile g;
    if (std::string why = load_group(home, group, g); !why.empty()) return why;
    g.admin_flag = flag == 'y' ? 'y' : 'n';
    return rewrite_group(home, group, g);
}

std::string set_dest_model(const std::string& home, std::string_view group, const std::string& dest,
                           const std::string& model) {
    if (!zel::valid_table_name(dest, zel::kDestNameMax) || dest.find(' ') != std::string::npos)
        return "\"" + dest + "\" is no destination name";
    struct stat st {};
    if (!valid_model_name(model) || ::stat(model_path(home, model).c_str(), &st) != 0)
        return "there is no model \"" + model + "\"";
    zel::GroupFile g;
    if (std::string why = load_group(home, group, g); !why.empty()) return why;
    auto it = std::find_if(g.rows.begin(), g.rows.end(), [&](const auto& r) { return r.dest == dest; });
    if (it == g.rows.end())
        g.rows.push_back({dest, model});
    else
        it->model = model;
    return rewrite_group(home, group, g);
}

std::string remove_dests(const std::string& home, std::string_view group, const std::vector<std::string>& dests) {
    zel::GroupFile g;
    if (std::string why = load_group(home, group, g); !why.empty()) return why;
    std::erase_if(g.rows, [&](const auto& r) { return std::find(dests.begin(), dests.end(), r.dest) != dests.end(); });
    return rewrite_group(home, group, g);
}

std::string delete_group(const std::string& home, std::string_view group) {
    if (!valid_group_name(group)) return bad_group(group);
    if (group == "guest") return "the group guest is kept";
    std::vector<zel::UserEntry> users;
    if (std::string why = load_users(home, users); !why.empty()) return why;
    std::size_t before = users.size();
    std::erase_if(users, [&](const auto& u) { return u.group == group; });
    if (users.size() != before && zel::write_user_table(user_path(home), users) != 0)
        return sys_error(user_path(home), errno);
    std::string path = group_path(home, group);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sys_error(path, errno);
    return {};
}

std::vector<std::string> destination_choices(const std::string& home) {
    std::vector<std::string> names;
    for (const char* dir : {"/printers", "/classes"}) {
        DIR* d = ::opendir((home + dir).c_str());
        if (d == nullptr) continue;
        while (struct dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name.starts_with('.') || name == "lmxnul" || name == "lmxnone") continue;
            if (!zel::valid_table_name(name, zel::kDestNameMax) || name.find(' ') != std::string_view::npos) continue;
            names.emplace_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    names.insert(names.begin(), {"default", "archive"});
    if (names.size() > 2102) names.resize(2102);
    return names;
}

std::optional<std::string> group_of_user(const std::string& home, std::string_view user) {
    std::vector<zel::UserEntry> users;
    if (!load_users(home, users).empty()) return std::nullopt;
    for (const auto& u : users)
        if (u.user == user) return u.group;
    return std::nullopt;
}

std::vector<std::string> group_members(const std::string& home, std::string_view group) {
    std::vector<zel::UserEntry> users;
    std::vector<std::string> out;
    if (!load_users(home, users).empty()) return out;
    for (const auto& u : users)
        if (u.group == group) out.push_back(u.user);
    return out;
}

std::vector<std::string> users_with_group(const std::string& home) {
    std::vector<zel::UserEntry> users;
    std::vector<std::string> out;
    if (!load_users(home, users).empty()) return out;
    for (const auto& u : users) out.push_back(u.user);
    std::sort(out.begin(), out.end());
    return out;
}

std::string add_members(const std::string& home, std::string_view group, const std::vector<std::string>& add) {
    if (!valid_group_name(group)) return bad_group(group);
    std::vector<zel::UserEntry> users;
    if (std::string why = load_users(home, users); !why.empty()) return why;
    for (const std::string& name : add) {
        if (!valid_local_user(name)) return "\"" + name + "\" is no user name";
        if (name == "root") return "root gets no group";
        for (const auto& u : users)
            if (u.user == name) return name + " is a member of " + u.group + " already";
        users.push_back({name, std::string(group)});
    }
    if (zel::write_user_table(user_path(home), users) != 0) return sys_error(user_path(home), errno);
    return {};
}

std::string remove_members(const std::string& home, const std::vector<std::string>& names) {
    std::vector<zel::UserEntry> users;
    if (std::string why = load_users(home, users); !why.empty()) return why;
    std::erase_if(users, [&](const auto& u) { return std::find(names.begin(), names.end(), u.user) != names.end(); });
    if (zel::write_user_table(user_path(home), users) != 0) return sys_error(user_path(home), errno);
    return {};
}

}  // namespace zeladm
