// Who runs the process, by the host's user database. Apart from the rest of
// the security module so that a program that never asks (the supervisor,
// which starts for every job and is linked whole) carries no name-service
// code.
#include "zelsecurity.h"

#include "zelids.h"

#include <cerrno>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel {

namespace {

std::string user_of(uid_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(4096);
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found ? std::string(found->pw_name) : std::string();
}

}  // namespace

const std::string& running_user() {
    static uid_t known_uid = static_cast<uid_t>(-1), known_euid = static_cast<uid_t>(-1);
    static std::string name;
    uid_t uid = real_uid(), euid = effective_uid();
    if (uid == known_uid && euid == known_euid) return name;
    name = user_of(uid);
    // A second look-up of the same id would give the same answer.
    if ((name.empty() || name == kRootUser) && euid != uid) name = user_of(euid);
    known_uid = uid;
    known_euid = euid;
    return name;
}

int secure(std::string_view host) { return secure_as(host, running_user); }

}  // namespace zel
