// Finding the home tree from the environment.
#include "zelhome.h"

#include "zeltypes.h"

#include <cstdlib>

namespace zel {

std::string lphome_dir;

std::string home_dir() {
    const char* env = std::getenv("LPHOME");
    if (env == nullptr || *env == '\0') return kDefaultHome;
    return env;
}

std::string home_path(std::string_view rel) {
    std::string p = home_dir();
    p += '/';
    p += rel;
    return p;
}

}  // namespace zel
