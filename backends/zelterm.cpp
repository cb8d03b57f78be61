// Terminfo set-up of the printer on descriptor 1: the init strings is1, is2
// and is3 and the printer character sets named by csnm and loaded from the
// files that scs names, all looked up for TERM in the compiled terminfo
// entry, read here in one open, read and close (the terminfo library's own
// set-up costs some twenty system calls per job). The library still names
// the capabilities (their order in the compiled entry) and instantiates the
// parameterised strings.
#include "zelprint.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace zel {

namespace {

// The position of capability `name` in one of the library's name lists
// (the order of the compiled entry's sections), or -1.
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

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtNumbersMagic = 01036;  // numbers of 32 bits
constexpr std::size_t kMaxEntry = 32768;

// Parses the standard part of a compiled entry: header of six 16-bit
// little-endian counts, names, booleans (padded to an even offset), numbers,
// string offsets, string table. False for anything that does not hold
// together.
bool parse_entry(std::string_view data, TermEntry& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    if (size < 12) return false;
    const int magic = le16(p);
    if (magic != kLegacyMagic && magic != kExtNumbersMagic) return false;
    const int name_size = le16(p + 2), bools = le16(p + 4), nums = le16(p + 6), strs = le16(p + 8),
              table = le16(p + 10);
    if (name_size <= 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return false;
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
    if (table_at + static_cast<std::size_t>(table) > size) return false;
    if (p[12 + name_size - 1] != '\0') return false;

    out = TermEntry{};
    out.names.assign(data.data() + 12, static_cast<std::size_t>(name_size) - 1);
    for (int i = 0; i < bools; ++i) out.flags.push_back(p[bool_at + static_cast<std::size_t>(i)] == 1);
    for (int i = 0; i < nums; ++i) {
        const unsigned char* n = p + num_at + static_cast<std::size_t>(i) * num_width;
        long v = num_width == 2 ? le16(n) : le32(n);
        out.numbers.push_back(v < 0 ? -1 : v);
    }
    const char* tbl = data.data() + table_at;
    for (int i = 0; i < strs; ++i) {
        int off = le16(p + str_at + static_cast<std::size_t>(i) * 2);
        if (off < 0) {  // -1 absent, -2 cancelled
            out.strings.emplace_back();
            continue;
        }
        if (off >= table) return false;
        std::string_view rest(tbl + off, static_cast<std::size_t>(table - off));
        std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) return false;
        out.strings.emplace_back(std::string(rest.substr(0, end)));
    }
    return true;
}

// The folders searched, in the terminfo library's order, each once: TERMINFO,
// ~/.terminfo and TERMINFO_DIRS (an empty member is the system folder),
// unless the program runs with ids it was given by set-user-id or
// set-group-id; then the system's folders.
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

// 1 loaded, -1 failed; the description is loaded once per process.
int terminal_state = 0;
TermEntry terminal;

const TermEntry* current_terminal() {
    if (terminal_state == 0) {
        const char* term = std::getenv("TERM");
        std::optional<TermEntry> e;
        if (term != nullptr) e = load_term_entry(term);
        // A generic type ("gn": a kind of line, not a device) describes
        // nothing to set up, as the terminfo library holds too. A hard-copy
        // type ("hc"), as a printer's entry is, is set up like any other
        // (the library's set-up, made for screens, refuses it).
        if (e && !e->flag("gn")) {
            terminal = std::move(*e);
            terminal_state = 1;
        } else {
            terminal_state = -1;
        }
    }
    return terminal_state == 1 ? &terminal : nullptr;
}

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

std::optional<TermEntry> load_term_entry(std::string_view name) {
    // The name becomes one path component.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == ".." ||
        name.size() > 255)
        return std::nullopt;
    for (const auto& dir : search_dirs()) {
        std::string path = dir + "/" + name[0] + "/" + std::string(name);
        Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
        if (!fd) continue;
        // One read takes a whole entry (a regular file's read is short only
        // at its end): the largest the format allows, and one byte more to
        // tell a longer file, which is not an entry.
        std::string buf(kMaxEntry + 1, '\0');
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf.data(), buf.size()); });
        if (n <= 0) continue;
        const std::size_t have = static_cast<std::size_t>(n);
        if (have > kMaxEntry) continue;
        TermEntry e;
        // A damaged file is passed over, as the library passes it over.
        if (parse_entry(std::string_view(buf.data(), have), e)) return e;
    }
    return std::nullopt;
}

int my_putchar(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    retry_eintr([&] { return ::write(1, &b, 1); });
    return c;
}

std::string strip_padding(std::string_view s, std::vector<PadDelay>* delays) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '<') {
            // "$<" milliseconds (one decimal at most) and '*' or '/' ">"
            std::size_t j = i + 2;
            double ms = 0;
            bool digits = false, mandatory = false;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ms = ms * 10 + (s[j++] - '0'), digits = true;
            if (j < s.size() && s[j] == '.') {
                ++j;
                // The tenths are read over: whole milliseconds count, as
                // in the library's output routine.
                if (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, digits = true;
                while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            }
            while (j < s.size() && (s[j] == '*' || s[j] == '/')) mandatory |= s[j++] == '/';
            if (digits && j < s.size() && s[j] == '>') {
                // Every delay is kept, mandatory or not, whatever xon and pb
                // say, as the terminfo library's output routine keeps them.
                if (delays != nullptr && ms > 0) delays->push_back({out.size(), ms, mandatory});
                i = j;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

namespace {

// Sends a capability string, its padding replaced by the delay it asks for:
// pad characters (pad, else NUL) at the line's output speed, nine bit times
// each, or a pause when the entry has no pad character (npc); as the
// terminfo library's output routine sends them. Nothing of the padding is
// sent on an output without a speed (not a terminal line) but the pause.
void send_string(const std::string& s, const TermEntry& entry) {
    std::vector<PadDelay> delays;
    std::string text = strip_padding(s, &delays);
    std::size_t sent = 0;
    for (const auto& d : delays) {
        write_all(1, std::string_view(text).substr(sent, d.at - sent));
        sent = d.at;
        if (entry.flag("npc")) {
            const long ns = static_cast<long>(d.ms * 1e6);
            struct timespec ts {static_cast<time_t>(ns / 1000000000L), ns % 1000000000L};
            while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
            }
            continue;
        }
        struct termios t {};
        if (::tcgetattr(1, &t) != 0) continue;
        static const struct { speed_t code; long bps; } kSpeeds[] = {
            {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
            {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
            {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
        long bps = 0;
        for (const auto& sp : kSpeeds)
            if (sp.code == ::cfgetospeed(&t)) bps = sp.bps;
        long count = static_cast<long>(d.ms * static_cast<double>(bps) / 9000.0);
        const std::string* pad = entry.string("pad");
        char pc = pad != nullptr && !pad->empty() ? (*pad)[0] : '\0';
        if (count > 0) write_all(1, std::string(static_cast<std::size_t>(count), pc));
    }
    if (sent < text.size()) write_all(1, std::string_view(text).substr(sent));
}

}  // namespace

int zel_term(int action, int number) {
    if (action < 1 || (action > 3 && action != 5)) return 0;
    const TermEntry* entry = current_terminal();
    if (entry == nullptr) return -1;
    if (action != 5) {
        static const char* const caps[] = {"is1", "is2", "is3"};
        if (const std::string* s = entry->string(caps[action - 1])) send_string(*s, *entry);
        return 0;
    }
    const std::string* scs = entry->string("scs");
    if (scs == nullptr) return 0;
    const char* file = ::tiparm(scs->c_str(), number);
    if (file == nullptr || *file == '\0') return 0;
    std::string name(file);
    const char* dir = std::getenv("CHARSETDIR");
    std::string path = std::string(dir != nullptr ? dir : "/usr/lib/charsets") + "/" + name;
    if (path.size() > 255) return -1;
    Fd in(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!in) return -1;
    char buf[128];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(in.get(), buf, sizeof buf); });
        if (n <= 0) break;
        write_all(1, std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return 0;
}

int zel_ver_set(std::string_view name) {
    std::string wanted(name.substr(0, 29));
    if (wanted.rfind("default", 0) == 0) return -1;
    const TermEntry* entry = current_terminal();
    if (entry == nullptr) return -1;
    const std::string* csnm = entry->string("csnm");
    if (csnm == nullptr) return -1;
    for (int n = 0; n <= 9; ++n) {
        const char* s = ::tiparm(csnm->c_str(), n);
        if (s == nullptr || *s == '\0') return -1;
        if (wanted == s) return n;
    }
    return -1;
}

}  // namespace zel
