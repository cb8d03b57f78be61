// Configuration and list replies of the status server: the class table read
// at the daemon's start, and the replies that show printers, names, defaults,
// attach records, hosts, the scheduler's state, the caller's administrator
// right and a pending form mount.
#include "zelbkst.h"

#include "zelhome.h"
#include "zellog.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>

namespace zelbkst {

namespace {

constexpr std::size_t kClassesMax = 100;
constexpr std::size_t kMembersMax = 100;
constexpr std::size_t kNameKept = 14;
constexpr std::size_t kClassRead = 1000;
constexpr std::size_t kClassLineMax = 256;

std::vector<ClassEntry> g_classes;

// The members of a class text: lines end at any byte below 26; lines that
// begin with '.' (the state line) are skipped; an empty line is kept.
std::vector<std::string> class_members(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size() && out.size() < kMembersMax) {
        std::size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 26) ++end;
        if (end == text.size()) break;  // a last line without its end is not whole
        std::string_view line = text.substr(at, std::min(end - at, kClassLineMax));
        if (!line.starts_with(".")) out.emplace_back(line.substr(0, kNameKept));
        at = end + 1;
    }
    return out;
}

}  // namespace

const std::vector<ClassEntry>& class_table() { return g_classes; }

int load_class_table() {
    trace("load_class_table");
    g_classes.clear();
    std::string dir = zel::home_path("classes");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        zel::error_msg(95, dir, errno, 'n', "", "");
        return -1;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // Name order, so the table does not depend on the directory's.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (g_classes.size() >= kClassesMax) break;
        std::string text;
        if (zel::read_shared(dir + "/" + name, text, kClassRead) != 0) continue;
        g_classes.push_back({name.substr(0, kNameKept), class_members(text)});
    }
    return 0;
}

}  // namespace zelbkst
