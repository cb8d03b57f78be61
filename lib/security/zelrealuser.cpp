// The scoped switch to the real user's ids (zelrealuser.h).
#include "zelrealuser.h"

#include "zelids.h"

#include <cerrno>
#include <unistd.h>

namespace zel {

AsRealUser::AsRealUser() : euid_(effective_uid()), egid_(effective_gid()) {
    if (euid_ == real_uid() && egid_ == real_gid()) return;
    int saved = errno;
    bool gid_ok = ::setegid(real_gid()) == 0;
    if (gid_ok) note_effective_ids(euid_, real_gid());
    ok_ = gid_ok && ::seteuid(real_uid()) == 0;
    if (ok_) note_effective_ids(real_uid(), real_gid());
    errno = saved;
}

AsRealUser::~AsRealUser() {
    int saved = errno;
    // The saved set-user-id brings the effective ids back; a run that
    // cannot take them back must not go on half as the user.
    if (effective_uid() != euid_ && ::seteuid(euid_) != 0) ::_exit(1);
    note_effective_ids(euid_, effective_gid());
    if (effective_gid() != egid_ && ::setegid(egid_) != 0) ::_exit(1);
    note_effective_ids(euid_, egid_);
    errno = saved;
}

}  // namespace zel
