// The kept ids and node name (zelids.h).
#include "zelids.h"

#include "zelcaller.h"

#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

namespace zel {
namespace {

struct Kept {
    bool on = false;
    bool ids = false;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    bool node = false;
    std::string node_name;
};
Kept kept;

void load_ids() {
    if (kept.ids) return;
    // Real and effective ids of each kind in one call; the saved ones are
    // not used.
    uid_t saved_uid;
    gid_t saved_gid;
    if (::getresuid(&kept.uid, &kept.euid, &saved_uid) != 0) {
        kept.uid = ::getuid();
        kept.euid = ::geteuid();
    }
    if (::getresgid(&kept.gid, &kept.egid, &saved_gid) != 0) {
        kept.gid = ::getgid();
        kept.egid = ::getegid();
    }
    kept.ids = true;
}

}  // namespace

void keep_process_ids() { kept.on = true; }

uid_t real_uid() {
    // A held system lock lends the real id to root: the caller stays who he is.
    if (lent_real_uid() != static_cast<uid_t>(-1)) return lent_real_uid();
    if (!kept.on) return ::getuid();
    load_ids();
    return kept.uid;
}

uid_t effective_uid() {
    if (!kept.on) return ::geteuid();
    load_ids();
    return kept.euid;
}

gid_t real_gid() {
    if (!kept.on) return ::getgid();
    load_ids();
    return kept.gid;
}

gid_t effective_gid() {
    if (!kept.on) return ::getegid();
    load_ids();
    return kept.egid;
}

void note_effective_ids(uid_t euid, gid_t egid) {
    if (!kept.on || !kept.ids) return;
    kept.euid = euid;
    kept.egid = egid;
}

std::string host_node_name() {
    if (kept.on && kept.node) return kept.node_name;
    struct utsname u;
    if (::uname(&u) == -1) return {};
    std::string name(u.nodename, strnlen(u.nodename, sizeof u.nodename));
    if (kept.on) {
        kept.node_name = name;
        kept.node = true;
    }
    return name;
}

}  // namespace zel
