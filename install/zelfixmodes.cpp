// zelfixmodes: run by the installation over a home tree; puts the owner and
// mode of every existing state file right as lib/zelmodes.h lists them (an
// older installation created logs, page files and lock files open to all).
#include "zelmodes.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelfixmodes home\n");
        return 2;
    }
    std::vector<std::string> changed;
    zel::fix_modes(argv[1], &changed);
    for (const auto& path : changed) std::printf("-- Mode put right: %s\n", path.c_str());
    return 0;
}
