// Test probe: establishes the acting user on the local node and answers
// rights, so tests can ask as another user or as a set-user-id program.
// Usage: zel_secure_probe [SLOT DEST OWNER]...
// Prints "secure <rc>", "user <name>", "euid <id>", one "authority <n>" per
// triple and "admin <n>".
#include "zelsecurity.h"

#include <cstdio>
#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

int main(int argc, char** argv) {
    struct utsname u;
    if (uname(&u) != 0) return 2;
    int rc = zel::secure(u.nodename);
    std::printf("secure %d\nuser %s\neuid %d\n", rc, zel::acting_user().c_str(),
                static_cast<int>(geteuid()));
    for (int i = 1; i + 2 < argc; i += 3)
        std::printf("authority %d\n", zel::authority(std::atoi(argv[i]), argv[i + 1], argv[i + 2], u.nodename));
    std::printf("admin %d\n", zel::admin_yes_no());
    return 0;
}
