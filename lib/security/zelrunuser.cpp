// Who runs the process, by the host's user database. Apart from the rest of
// the security module so that a program that never asks (the supervisor,
// which starts for every job and is linked whole) carries none of it.
//
// The name is read from /etc/passwd directly when the host's name-service
// configuration puts the files source first for users and the id is there:
// the C library's answer would be the same line, and the submission command,
// which starts for every job, can then be linked whole, without the loadable
// name-service modules a linked-in user lookup would need at run time.
// Any other case (another source first, an action on the files source's
// answer, an id the file lacks while other sources follow, a line the file
// reader could take otherwise) is asked of the name service through the
// host's getent, run with the caller's own ids.
#include "zelsecurity.h"

#include "zelfiles.h"
#include "zelgetent.h"
#include "zelids.h"
#include "zelnames.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

namespace zel {

namespace {

constexpr std::size_t kPasswdLimit = std::size_t{64} << 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The sources of the passwd line; false when there is none or more than one.
bool passwd_sources(std::string_view conf, std::vector<std::string_view>& sources) {
    int found = 0;
    for (std::size_t pos = 0; pos < conf.size();) {
        std::size_t nl = conf.find('\n', pos);
        std::string_view line = conf.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? conf.size() : nl + 1;
        line = line.substr(0, line.find('#'));
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!same_nocase(trim(line.substr(0, colon)), "passwd")) continue;
        if (++found > 1) return false;
        sources = blank_words(line.substr(colon + 1));
    }
    return found == 1;
}

bool whole_number(std::string_view s, unsigned long& value) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// The name in the first line of the file whose id is uid. Undecided when a
// line before it is one the files source could read another way (an entry
// of another database's syntax, an id that is not a plain number).
enum class InFile { Found, Absent, Undecided };
InFile find_in_passwd(uid_t uid, std::string_view passwd, std::string& name) {
    for (std::size_t pos = 0; pos < passwd.size();) {
        std::size_t nl = passwd.find('\n', pos);
        std::string_view line = passwd.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? passwd.size() : nl + 1;
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '+' || line.front() == '-') return InFile::Undecided;
        std::size_t c1 = line.find(':');
        std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        std::size_t c3 = c2 == std::string_view::npos ? c2 : line.find(':', c2 + 1);
        if (c3 == std::string_view::npos || c1 == 0) return InFile::Undecided;
        unsigned long id = 0;
        if (!whole_number(line.substr(c2 + 1, c3 - c2 - 1), id)) return InFile::Undecided;
        if (id == uid) {
            name.assign(line.substr(0, c1));
            return InFile::Found;
        }
    }
    return InFile::Absent;
}

// The name service's answer through getent, with the caller's own ids. ""
// when it knows no such user or cannot be run.
std::string ask_name_service(uid_t uid) {
    std::string out, name;
    if (getent_passwd(std::to_string(uid), out, true) != 0) return {};
    return find_in_passwd(uid, out, name) == InFile::Found ? name : std::string();
}

std::string user_of(uid_t uid) {
    std::string conf, passwd;
    FilesUser f = {FilesUser::AskService, {}};
    if (read_file("/etc/nsswitch.conf", conf, 1 << 20) == 0 && read_file("/etc/passwd", passwd, kPasswdLimit) == 0 &&
        passwd.size() < kPasswdLimit)
        f = user_from_files(uid, conf, passwd);
    if (f.answer == FilesUser::Found) return f.name;
    if (f.answer == FilesUser::Absent) return {};
    return ask_name_service(uid);
}

}  // namespace

FilesUser user_from_files(uid_t uid, std::string_view nsswitch_conf, std::string_view passwd) {
    std::vector<std::string_view> sources;
    if (!passwd_sources(nsswitch_conf, sources) || sources.empty() || sources[0] != "files")
        return {FilesUser::AskService, {}};
    // An action right after the files source changes what its answer means.
    if (sources.size() > 1 && sources[1].front() == '[') return {FilesUser::AskService, {}};
    std::string name;
    switch (find_in_passwd(uid, passwd, name)) {
    case InFile::Found:
        return {FilesUser::Found, name};
    case InFile::Absent:
        if (sources.size() == 1) return {FilesUser::Absent, {}};
        return {FilesUser::AskService, {}};
    case InFile::Undecided:
        break;
    }
    return {FilesUser::AskService, {}};
}

const std::string& running_user() {
    static uid_t known_uid = static_cast<uid_t>(-1), known_euid = static_cast<uid_t>(-1);
    static std::string name;
    uid_t uid = real_uid(), euid = effective_uid();
    if (uid == known_uid && euid == known_euid) return name;
    name = user_of(uid);
    // Root running a program set to another user acts as that user. A
    // user without a name gets none: taking the effective user's instead
    // would let any nameless id act as root through a set-user-id program.
    if (name == kRootUser && euid != uid) name = user_of(euid);
    known_uid = uid;
    known_euid = euid;
    return name;
}

std::string user_name_of(uid_t uid) { return user_of(uid); }

int secure(std::string_view host) { return secure_as(host, running_user); }

}  // namespace zel
