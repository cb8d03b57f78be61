// The caller of a set-user-id run while its real user id is lent to root:
// the lock helpers (zelshared) set it for the time a system lock is held, so
// that whoever asks for the real user meanwhile (zelids, zelspawn) still gets
// the caller.
#pragma once

#include <sys/types.h>

namespace zel {

// The caller's real user id while the real id is root's for a held lock;
// (uid_t)-1 at every other time.
inline uid_t& lent_real_uid() {
    static uid_t uid = static_cast<uid_t>(-1);
    return uid;
}

}  // namespace zel
