// AsRealUser: the span of a set-user-id (or set-group-id) run in which a
// file the caller names is reached with the caller's own rights. Shared by
// the programs that judge access to a user's own files with the real ids.
#pragma once

#include <sys/types.h>

namespace zel {

// Takes the real user and group ids as the effective ones for its span when
// they differ; nothing changes in any other run. The destructor brings back
// every effective id that differs (the saved set-user-id allows it) and ends
// the process with exit 1 when it cannot: a run must not go on half as the
// user. ok() is false when the ids could not be taken. errno is kept across
// both.
class AsRealUser {
public:
    AsRealUser();
    ~AsRealUser();
    AsRealUser(const AsRealUser&) = delete;
    AsRealUser& operator=(const AsRealUser&) = delete;
    bool ok() const { return ok_; }

private:
    uid_t euid_;
    gid_t egid_;
    bool ok_ = true;
};

}  // namespace zel
