// The ids of a user of this host, asked of the host's user database through
// getent: zelprint starts for every job and is linked whole, without the
// name-service modules a look-up of its own would need.
#include "zelprint.h"

#include "zelgetent.h"
#include "zelnames.h"

#include <cerrno>
#include <string_view>
#include <sys/wait.h>

namespace zel {

namespace {

// A decimal id of a user database line, or nullopt.
std::optional<unsigned long> id_field(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 0xfffffffeUL) return std::nullopt;
    return v;
}

}  // namespace

std::optional<HostIds> host_user_ids(const std::string& user, int& run_error) {
    run_error = 0;
    if (user.empty() || user.front() == '-' || has_control(user)) return std::nullopt;
    std::string out;
    int status = getent_passwd(user, out, false);
    // getent ends 0 with the user's line and 2 for a user it does not know;
    // anything else is a look-up that failed.
    if (status == -1) run_error = errno;
    else if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) run_error = EIO;
    // name:password:uid:gid:...
    std::string_view line(out);
    line = line.substr(0, line.find('\n'));
    std::string_view f[4];
    for (auto& field : f) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        field = line.substr(0, colon);
        line.remove_prefix(colon + 1);
    }
    auto uid = id_field(f[2]), gid = id_field(f[3]);
    if (f[0] != user || !uid || !gid) return std::nullopt;
    return HostIds{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

}  // namespace zel
