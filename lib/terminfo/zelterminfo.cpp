// The compiled terminfo entry reader: the folder search in the terminfo
// library's order and the parse of the entry's standard part. The library
// itself only names the capabilities here (its name lists follow the order
// of the compiled entry's sections).
#include "zelterminfo.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace zel {
namespace {

// The position of capability `name` in one of the library's name lists, or
// -1.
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
// The largest entry the format allows.
constexpr std::size_t kMaxEntry = 32768;

}  // namespace

bool TermEntry::flag(std::string_view name) const {
    int i = cap_index(boolnames, name);
    return i >= 0 && static_cast<std::size_t>(i) < flags.size() && flags[static_cast<std::size_t>(i)];
}

long TermEntry::number(std::string_view name) const {
    int i = cap_index(numnames, name);
    return i >= 0 && static_cast<std::size_t>(i) < numbers.size() ? numbers[static_cast<std::size_t>(i)] : -1;
}

const std::string* TermEntry::string(std::string_view name) const {
    int i = cap_index(strnames, name);
    if (i < 0 || static_cast<std::size_t>(i) >= strings.size()) return nullptr;
    const auto& s = strings[static_cast<std::size_t>(i)];
    return s ? &*s : nullptr;
}

TermFolders term_folders_of_this_process() {
    return ::getauxval(AT_SECURE) == 0 ? TermFolders::with_caller : TermFolders::system_only;
}

std::vector<std::string> term_search_folders(TermFolders which) {
    constexpr const char* kSystem[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
    std::vector<std::string> dirs;
    auto add = [&](std::string d) {
        if (d.empty()) return;
        for (const auto& have : dirs)
            if (have == d) return;
        dirs.push_back(std::move(d));
    };
    if (which == TermFolders::with_caller) {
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

// Header of six 16-bit little-endian counts, names, booleans (padded to an
// even offset), numbers, string offsets, string table; the extended
// capabilities that may follow are not read.
std::optional<TermEntry> parse_term_entry(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    if (size < 12) return std::nullopt;
    const int magic = le16(p);
    if (magic != kLegacyMagic && magic != kExtNumbersMagic) return std::nullopt;
    const int name_size = le16(p + 2), bools = le16(p + 4), nums = le16(p + 6), strs = le16(p + 8),
              table = le16(p + 10);
    if (name_size <= 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return std::nullopt;
    const std::size_t num_width = magic == kLegacyMagic ? 2 : 4;
    std::size_t at = 12 + static_cast<std::size_t>(name_size);
    const std::size_t bool_at = at;
    at += static_cast<std::size_t>(bools);
    if (at % 2 != 0) ++at;
    const std::size_t num_at = at;
    at += static_cast<std::size_t>(nums) * num_width;
    const std::size_t str_at = at;
    at += static_cast<std::size_t>(strs) * 2;
    const std::size_t table_at = at;
    if (table_at + static_cast<std::size_t>(table) > size) return std::nullopt;
    if (p[bool_at - 1] != '\0') return std::nullopt;

    TermEntry out;
    out.names.assign(data.data() + 12, static_cast<std::size_t>(name_size) - 1);
    out.flags.reserve(static_cast<std::size_t>(bools));
    for (int i = 0; i < bools; ++i) out.flags.push_back(p[bool_at + static_cast<std::size_t>(i)] == 1);
    out.numbers.reserve(static_cast<std::size_t>(nums));
    for (int i = 0; i < nums; ++i) {
        const unsigned char* n = p + num_at + static_cast<std::size_t>(i) * num_width;
        long v = num_width == 2 ? le16(n) : le32(n);
        out.numbers.push_back(v < 0 ? -1 : v);
    }
    const std::string_view tbl(data.data() + table_at, static_cast<std::size_t>(table));
    out.strings.reserve(static_cast<std::size_t>(strs));
    for (int i = 0; i < strs; ++i) {
        const int off = le16(p + str_at + static_cast<std::size_t>(i) * 2);
        // -1 absent, -2 cancelled; an offset outside the table, or a string
        // without its end in the table, is absent too, as the library
        // holds it.
        if (off < 0 || off >= table) {
            out.strings.emplace_back();
            continue;
        }
        const std::size_t from = static_cast<std::size_t>(off), end = tbl.find('\0', from);
        if (end == std::string_view::npos) out.strings.emplace_back();
        else out.strings.emplace_back(std::string(tbl.substr(from, end - from)));
    }
    return out;
}

std::optional<TermEntry> load_term_entry(std::string_view name, TermFolders which) {
    // The name becomes one path component.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == ".." ||
        name.size() > 255)
        return std::nullopt;
    for (const auto& dir : term_search_folders(which)) {
        std::string path = dir + "/" + name[0] + "/" + std::string(name);
        Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
        if (!fd) continue;
        // One read takes a whole entry (a regular file's read is short only
        // at its end): the largest the format allows, and one byte more to
        // tell a longer file, which is no entry. Static: only the pages the
        // entry fills are touched.
        static char buf[kMaxEntry + 1];
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n <= 0 || static_cast<std::size_t>(n) > kMaxEntry) continue;
        if (auto e = parse_term_entry(std::string_view(buf, static_cast<std::size_t>(n)))) return e;
    }
    return std::nullopt;
}

}  // namespace zel
