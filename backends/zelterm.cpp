// Terminfo set-up of the printer on descriptor 1: the init strings is1, is2
// and is3 with their padding, and the printer character sets named by csnm
// and loaded from the files that scs names, all looked up for TERM in the
// compiled terminfo entry (zelterminfo reads it in one open, read and close;
// the terminfo library's own set-up costs some twenty system calls per job).
// The library still instantiates the parameterised strings.
#include "zelprint.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelterminfo.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace zel {

namespace {

// 1 loaded, -1 failed; the description is loaded once per process.
int terminal_state = 0;
TermEntry terminal;

const TermEntry* current_terminal() {
    if (terminal_state == 0) {
        const char* term = std::getenv("TERM");
        std::optional<TermEntry> e;
        if (term != nullptr) e = load_term_entry(term, term_folders_of_this_process());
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
