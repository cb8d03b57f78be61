// The terminfo look-up of the submission command: the page length of a
// printer's terminal type, read from the compiled entry itself (the first
// readable one in the terminfo library's folder order: one open, read and
// close, where the library's set-up costs some twenty calls). Kept apart
// because the terminfo headers, which name the capabilities in the order of
// the compiled entry, define macros that clash with ordinary names.
#include "zellp.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

#include <curses.h>
#include <term.h>

namespace zel::lp {
namespace {

int cap_index(const char* const* names, std::string_view name) {
    for (int i = 0; names[i] != nullptr; ++i)
        if (name == names[i]) return i;
    return -1;
}

int le16(const unsigned char* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
long le32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

constexpr int kLegacyMagic = 0432;       // numbers of 16 bits
constexpr int kExtNumbersMagic = 01036;  // numbers of 32 bits
constexpr std::size_t kMaxEntry = 32768;

// The page length of a compiled entry: its "lines" number, 0 when it has
// none, or when the terminfo library's set-up would refuse the type (a
// generic or a hard-copy one), as it did when the library was asked. -1
// when the bytes are no sound entry.
int entry_lines(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    if (size < 12) return -1;
    const int magic = le16(p);
    if (magic != kLegacyMagic && magic != kExtNumbersMagic) return -1;
    const int name_size = le16(p + 2), bools = le16(p + 4), nums = le16(p + 6), strs = le16(p + 8),
              table = le16(p + 10);
    if (name_size <= 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return -1;
    const std::size_t num_width = magic == kLegacyMagic ? 2 : 4;
    const std::size_t bool_at = 12 + static_cast<std::size_t>(name_size);
    std::size_t num_at = bool_at + static_cast<std::size_t>(bools);
    if (num_at % 2 != 0) ++num_at;
    const std::size_t end = num_at + static_cast<std::size_t>(nums) * num_width + static_cast<std::size_t>(strs) * 2 +
                            static_cast<std::size_t>(table);
    if (end > size || p[bool_at - 1] != '\0') return -1;
    auto flag = [&](const char* name) {
        int i = cap_index(boolnames, name);
        return i >= 0 && i < bools && p[bool_at + static_cast<std::size_t>(i)] == 1;
    };
    if (flag("gn") || flag("hc")) return 0;
    int i = cap_index(numnames, "lines");
    if (i < 0 || i >= nums) return 0;
    const unsigned char* n = p + num_at + static_cast<std::size_t>(i) * num_width;
    long v = num_width == 2 ? le16(n) : le32(n);
    return v > 0 && v <= 1000000 ? static_cast<int>(v) : 0;
}

// The folders the terminfo library searches, in its order, each once:
// TERMINFO, ~/.terminfo and TERMINFO_DIRS (an empty member is the first
// system folder), not for a program run with ids that set-user-id or
// set-group-id gave it; then the system's folders.
std::vector<std::string> search_dirs() {
    constexpr const char* kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    std::vector<std::string> dirs;
    auto add = [&](std::string d) {
        if (d.empty()) return;
        for (const auto& have : dirs)
            if (have == d) return;
        dirs.push_back(std::move(d));
    };
    if (::getauxval(AT_SECURE) == 0) {
        if (const char* t = std::getenv("TERMINFO"); t != nullptr) add(t);
        if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') add(std::string(h) + "/.terminfo");
        if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
            std::string_view rest(list);
            for (;;) {
                std::size_t colon = rest.find(':');
                std::string_view d = rest.substr(0, colon);
                add(d.empty() ? std::string(kSystem[0]) : std::string(d));
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
        }
    }
    for (const char* d : kSystem) add(d);
    return dirs;
}

}  // namespace

int terminfo_lines(const std::string& term) {
    if (!valid_name(term, 64)) return 0;
    // The first folder with a readable, sound entry of the name decides.
    for (const std::string& dir : search_dirs()) {
        std::string path = dir + "/" + term[0] + "/" + term;
        Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (!fd) continue;
        // Static: only the pages the entry fills are touched.
        static char data[kMaxEntry + 1];
        std::size_t got = 0;
        while (got < sizeof data) {
            ssize_t n = retry_eintr([&] { return ::read(fd.get(), data + got, sizeof data - got); });
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > kMaxEntry) continue;
        int length = entry_lines(std::string_view(data, got));
        if (length >= 0) return length;
    }
    return 0;
}

}  // namespace zel::lp
