// zelshut: stops the scheduler. Sends command 5 (with "immediate" in the name
// field for an immediate stop) and waits until the scheduler has let go of
// system/lock.
#include "zeldaemon.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

int main(int argc, char** argv) {
    bool immediate = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-i" || a == "immediate") {
            immediate = true;
        } else {
            std::fprintf(stderr, "usage: zelshut [-i | immediate]\n");
            return 2;
        }
    }
    if (zel::isitup() == 0) {
        std::fprintf(stderr, "zelshut: the scheduler is not running\n");
        return 1;
    }
    int q = ::msgget(zel::getqn(), IPC_CREAT | 0666);
    if (q == -1) {
        std::fprintf(stderr, "zelshut: cannot open the scheduler queue: %s\n", std::strerror(errno));
        return 1;
    }
    zel::SchedMsgBuf buf {};
    buf.mtype = zel::kSchedulerMsgType;
    buf.body.code = 5;
    if (immediate) std::memcpy(buf.body.name, "immediate", 9);
    int rc;
    do {
        rc = ::msgsnd(q, &buf, sizeof buf.body, 0);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        std::fprintf(stderr, "zelshut: cannot send to the scheduler: %s\n", std::strerror(errno));
        return 1;
    }
    while (zel::isitup() == 1) ::usleep(100 * 1000);
    return 0;
}
