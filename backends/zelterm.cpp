// Terminfo set-up of the printer on descriptor 1: the init strings is1, is2
// and is3 and the printer character sets named by csnm and loaded from the
// files that scs names, all looked up for TERM through ncurses.
#include "zelprint.h"

#include "zelfd.h"
#include "zelfiles.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace zel {

namespace {

// 1 set up, -1 failed; the description is loaded once per process.
int terminal_state = 0;

bool setup_terminal() {
    if (terminal_state == 0) {
        int err = 0;
        const char* term = std::getenv("TERM");
        if (term == nullptr || *term == '\0') terminal_state = -1;
        else terminal_state = ::setupterm(const_cast<char*>(term), 1, &err) == OK ? 1 : -1;
    }
    return terminal_state == 1;
}

const char* string_cap(const char* name) {
    char* s = ::tigetstr(const_cast<char*>(name));
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
    return s;
}

}  // namespace

int my_putchar(int c) {
    unsigned char b = static_cast<unsigned char>(c);
    retry_eintr([&] { return ::write(1, &b, 1); });
    return c;
}

int zel_term(int action, int number) {
    if (action < 1 || (action > 3 && action != 5)) return 0;
    if (!setup_terminal()) return -1;
    if (action != 5) {
        static const char* const caps[] = {"is1", "is2", "is3"};
        if (const char* s = string_cap(caps[action - 1])) ::tputs(s, 1, my_putchar);
        return 0;
    }
    const char* scs = string_cap("scs");
    if (scs == nullptr) return 0;
    const char* file = ::tiparm(scs, number);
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
    if (!setup_terminal()) return -1;
    const char* csnm = string_cap("csnm");
    if (csnm == nullptr) return -1;
    for (int n = 0; n <= 9; ++n) {
        const char* s = ::tiparm(csnm, n);
        if (s == nullptr || *s == '\0') return -1;
        if (wanted == s) return n;
    }
    return -1;
}

}  // namespace zel
