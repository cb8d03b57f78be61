// The scoped switch to the real user's ids (zelrealuser.h).
#include "zelrealuser.h"

#include <cerrno>
#include <unistd.h>

namespace zel {

AsRealUser::AsRealUser() : euid_(::geteuid()), egid_(::getegid()) {
    if (euid_ == ::getuid() && egid_ == ::getgid()) return;
    int saved = errno;
    ok_ = ::setegid(::getgid()) == 0 && ::seteuid(::getuid()) == 0;
    errno = saved;
}

AsRealUser::~AsRealUser() {
    int saved = errno;
    // The saved set-user-id brings the effective ids back; a run that
    // cannot take them back must not go on half as the user.
    if (::geteuid() != euid_ && ::seteuid(euid_) != 0) ::_exit(1);
    if (::getegid() != egid_ && ::setegid(egid_) != 0) ::_exit(1);
    errno = saved;
}

}  // namespace zel
