// The host's user database asked through its getent command: for a program
// that cannot carry the C library's loadable name-service modules (one
// linked whole) or must not load them.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// Runs getent for one key (a name or a decimal id) of the passwd database,
// with an environment of its own and, with real_ids, the caller's real user
// and group ids. `out` gets what it printed (at most 64 KB). Returns its
// wait status (exit 0: the line is in `out`; exit 2: no such user), or -1
// with errno set when it could not be run.
int getent_passwd(std::string_view key, std::string& out, bool real_ids);

}  // namespace zel
