// pathfind: does a file exist in one directory?
#include "zelsys.h"

#include <cstdio>

namespace zel {
namespace {
// The next call overwrites a returned path, so copy it to keep it.
char g_path[256];
struct stat g_stat;
}  // namespace

const char* pathfind(const char* dir, const char* name) {
    if (name == nullptr) return nullptr;
    int n = (dir == nullptr || *dir == '\0') ? std::snprintf(g_path, sizeof g_path, "%s", name)
                                              : std::snprintf(g_path, sizeof g_path, "%s/%s", dir, name);
    // 255 characters fit with the terminator; a longer path was cut and is refused.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof g_path) return nullptr;
    if (::stat(g_path, &g_stat) != 0) return nullptr;
    return g_path;
}

// Meaningful only after pathfind has returned a path; a later call may replace it.
const struct stat& pathfind_stat() { return g_stat; }

}  // namespace zel
