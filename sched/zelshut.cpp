// zelshut: stops the scheduler. Sends command 5 (with "immediate" in the name
// field for an immediate stop) and waits until the scheduler has let go of
// system/lock.
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelschedq.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: zelshut [-i | immediate]\n"
    "Stops the print scheduler of the home tree that LPHOME names (by default /usr/tovrix):\n"
    "it starts no new job and ends when the jobs printing have ended; -i (or immediate)\n"
    "suspends the jobs printing instead of waiting for them.\n";

}  // namespace

int main(int argc, char** argv) {
    bool immediate = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-i" || a == "immediate") {
            immediate = true;
        } else if (zel::help_asked(argc, argv)) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!zel::check_home_tree("zelshut")) return 1;
    if (zel::isitup() == 0) {
        std::fprintf(stderr, "zelshut: the scheduler is not running\n");
        return 1;
    }
    if (zel::send_sched_msg(zel::make_sched_msg(5, 0, "", immediate ? "immediate" : "")) != 0) {
        std::fprintf(stderr, "zelshut: %s\n", zel::sched_send_failure(errno).c_str());
        return 1;
    }
    while (zel::isitup() == 1) ::usleep(100 * 1000);
    return 0;
}
