// sigsend: a signal to a process or a process group.
#include "zelsys.h"

#include <cerrno>
#include <sys/types.h>

namespace zel {

int sigsend(int idtype, int id, int sig) {
    // An id of 0 or below would address our own group or every process, and
    // group 1 would be kill(-1): such ids come from bad data, never from a
    // process we started.
    if (id <= 0 || (idtype == kSigsendGroup && id == 1)) {
        errno = EINVAL;
        return -1;
    }
    if (idtype == kSigsendGroup) return ::kill(-static_cast<pid_t>(id), sig);
    return ::kill(static_cast<pid_t>(id), sig);
}

}  // namespace zel
