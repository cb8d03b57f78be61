// basename: the last component of a path, as a pointer into the path.
#include "zelsys.h"

#include <cstring>

namespace zel {

const char* basename(const char* path) {
    if (path == nullptr) return "";
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

}  // namespace zel
