// The process's user and group ids and the host's node name, asked of the
// kernel once for a program that says its ids change only through
// AsRealUser (which keeps the record right); any other program asks each
// time, as a program that changes its ids itself must.
#pragma once

#include <string>
#include <sys/types.h>

namespace zel {

// From now on the ids and the node name are asked once and kept. Only for a
// program that never changes its ids but through AsRealUser, and that does
// not mind a change of the host name during its run.
void keep_process_ids();

uid_t real_uid();
uid_t effective_uid();
gid_t real_gid();
gid_t effective_gid();

// AsRealUser's record of an effective id it has just set.
void note_effective_ids(uid_t euid, gid_t egid);

// The node name of uname (empty when uname fails).
std::string host_node_name();

}  // namespace zel
