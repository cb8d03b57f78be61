// The stty words of a printer's serial line: the word table, how each word
// changes the line settings, and their application to the output descriptor.
#include "zelprint.h"

#include "zelbackend.h"
#include "zelfd.h"
#include "zellog.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace zel {

namespace {

enum class Flags { Input, Output, Control, Local };

struct SttyWord {
    const char* name;
    Flags flags;
    tcflag_t bits;
    bool speed;  // a speed value of the control modes
};

#ifndef XCASE
#define XCASE 0
#endif

const std::array<SttyWord, 89> kWords{{
    {"ignbrk", Flags::Input, IGNBRK, false},   {"brkint", Flags::Input, BRKINT, false},
    {"ignpar", Flags::Input, IGNPAR, false},   {"parmrk", Flags::Input, PARMRK, false},
    {"inpck", Flags::Input, INPCK, false},     {"istrip", Flags::Input, ISTRIP, false},
    {"inlcr", Flags::Input, INLCR, false},     {"igncr", Flags::Input, IGNCR, false},
    {"icrnl", Flags::Input, ICRNL, false},     {"iuclc", Flags::Input, IUCLC, false},
    {"ixon", Flags::Input, IXON, false},       {"ixany", Flags::Input, IXANY, false},
    {"ixoff", Flags::Input, IXOFF, false},     {"imaxbel", Flags::Input, IMAXBEL, false},

    {"opost", Flags::Output, OPOST, false},    {"olcuc", Flags::Output, OLCUC, false},
    {"onlcr", Flags::Output, ONLCR, false},    {"ocrnl", Flags::Output, OCRNL, false},
    {"onocr", Flags::Output, ONOCR, false},    {"onlret", Flags::Output, ONLRET, false},
    {"ofill", Flags::Output, OFILL, false},    {"ofdel", Flags::Output, OFDEL, false},
    {"nldly", Flags::Output, NLDLY, false},    {"nl0", Flags::Output, NL0, false},
    {"nl1", Flags::Output, NL1, false},        {"crdly", Flags::Output, CRDLY, false},
    {"cr0", Flags::Output, CR0, false},        {"cr1", Flags::Output, CR1, false},
    {"cr2", Flags::Output, CR2, false},        {"cr3", Flags::Output, CR3, false},
    {"tabdly", Flags::Output, TABDLY, false},  {"tab0", Flags::Output, TAB0, false},
    {"tab1", Flags::Output, TAB1, false},      {"tab2", Flags::Output, TAB2, false},
    {"tab3", Flags::Output, TAB3, false},      {"bsdly", Flags::Output, BSDLY, false},
    {"bs0", Flags::Output, BS0, false},        {"bs1", Flags::Output, BS1, false},
    {"vtdly", Flags::Output, VTDLY, false},    {"vt0", Flags::Output, VT0, false},
    {"vt1", Flags::Output, VT1, false},        {"ffdly", Flags::Output, FFDLY, false},
    {"ff0", Flags::Output, FF0, false},        {"ff1", Flags::Output, FF1, false},

    {"cbaud", Flags::Control, CBAUD, false},   {"0", Flags::Control, B0, true},
    {"50", Flags::Control, B50, true},         {"75", Flags::Control, B75, true},
    {"110", Flags::Control, B110, true},       {"134", Flags::Control, B134, true},
    {"150", Flags::Control, B150, true},       {"200", Flags::Control, B200, true},
    {"300", Flags::Control, B300, true},       {"600", Flags::Control, B600, true},
    {"1200", Flags::Control, B1200, true},     {"1800", Flags::Control, B1800, true},
    {"2400", Flags::Control, B2400, true},     {"4800", Flags::Control, B4800, true},
    {"9600", Flags::Control, B9600, true},     {"19200", Flags::Control, B19200, true},
    {"38400", Flags::Control, B38400, true},   {"exta", Flags::Control, EXTA, true},
    {"extb", Flags::Control, EXTB, true},      {"csize", Flags::Control, CSIZE, false},
    {"cs5", Flags::Control, CS5, false},       {"cs6", Flags::Control, CS6, false},
    {"cs7", Flags::Control, CS7, false},       {"cs8", Flags::Control, CS8, false},
    {"cstopb", Flags::Control, CSTOPB, false}, {"cread", Flags::Control, CREAD, false},
    {"parenb", Flags::Control, PARENB, false}, {"parodd", Flags::Control, PARODD, false},
    {"hupcl", Flags::Control, HUPCL, false},   {"clocal", Flags::Control, CLOCAL, false},

    {"isig", Flags::Local, ISIG, false},       {"icanon", Flags::Local, ICANON, false},
    {"xcase", Flags::Local, XCASE, false},     {"echo", Flags::Local, ECHO, false},
    {"echoe", Flags::Local, ECHOE, false},     {"echok", Flags::Local, ECHOK, false},
    {"echonl", Flags::Local, ECHONL, false},   {"noflsh", Flags::Local, NOFLSH, false},
    {"tostop", Flags::Local, TOSTOP, false},   {"echoctl", Flags::Local, ECHOCTL, false},
    {"echoprt", Flags::Local, ECHOPRT, false}, {"echoke", Flags::Local, ECHOKE, false},
    {"flusho", Flags::Local, FLUSHO, false},   {"pendin", Flags::Local, PENDIN, false},
    {"iexten", Flags::Local, IEXTEN, false},
}};

tcflag_t& flag_word(struct termios& t, Flags f) {
    switch (f) {
        case Flags::Input: return t.c_iflag;
        case Flags::Output: return t.c_oflag;
        case Flags::Control: return t.c_cflag;
        case Flags::Local: break;
    }
    return t.c_lflag;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Delay and size fields that a word clears before its own bits are applied.
void clear_field(struct termios& t, std::string_view name) {
    if (starts(name, "cs") && !starts(name, "cst")) t.c_cflag &= ~CSIZE;
    if (starts(name, "nl")) t.c_oflag &= ~NLDLY;
    if (starts(name, "cr") && !starts(name, "crt")) t.c_oflag &= ~CRDLY;
    if (starts(name, "tab")) t.c_oflag &= ~TABDLY;
    if (starts(name, "bs")) t.c_oflag &= ~BSDLY;
    if (starts(name, "vt")) t.c_oflag &= ~VTDLY;
    if (starts(name, "ff")) t.c_oflag &= ~FFDLY;
}

void stty_alarm(int) {}

}  // namespace

void apply_stty_words(struct termios& t, std::string_view text, std::vector<std::string>* ignored) {
    std::size_t count = 0, i = 0;
    while (count < kSttyMaxWords) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        if (i >= text.size()) break;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n' && text[j] != '\r') ++j;
        std::string_view word = text.substr(i, j - i);
        i = j;
        ++count;

        bool set = true;
        std::string_view name = word;
        if (auto dash = word.find('-'); dash != std::string_view::npos) {
            name = word.substr(dash + 1);
            set = false;
        }
        const SttyWord* entry = nullptr;
        if (word.size() <= kSttyWordMax)
            for (const auto& w : kWords)
                if (name == w.name) {
                    entry = &w;
                    break;
                }
        // An unknown word changes nothing; a speed is only ever set, never
        // cleared by a '-' (which would hang the line up).
        if (entry == nullptr || (entry->speed && !set)) {
            if (ignored != nullptr) ignored->emplace_back(word);
            continue;
        }
        clear_field(t, name);
        if (entry->speed) {
            speed_t sp = entry->bits;
            t.c_cflag &= ~CBAUD;
            t.c_cflag |= sp;
            ::cfsetospeed(&t, sp);
            ::cfsetispeed(&t, sp);
            continue;
        }
        tcflag_t& f = flag_word(t, entry->flags);
        if (set) f |= entry->bits;
        else f &= ~entry->bits;
    }
}

int set_stty(int fd, std::string_view text) {
    struct sigaction sa {}, old {};
    sa.sa_handler = stty_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the alarm must break a blocked call
    ::sigaction(SIGALRM, &sa, &old);
    auto restore = [&] { ::sigaction(SIGALRM, &old, nullptr); };

    struct termios t {};
    int limit = get_open_timeout();
    if (limit > 0) ::alarm(static_cast<unsigned>(limit));
    int rc = ::tcgetattr(fd, &t);
    int err = errno;
    ::alarm(0);
    if (rc == -1) {
        restore();
        errno = err;
        return -1;
    }
    std::vector<std::string> ignored;
    apply_stty_words(t, text, &ignored);
    for (const auto& w : ignored) debug1("set_stty", w, 0, 0);

    ::alarm(30);
    rc = ::tcsetattr(fd, TCSADRAIN, &t);
    err = errno;
    ::alarm(0);
    if (rc == -1) {
        restore();
        errno = err;
        return -1;
    }
    retry_eintr([&] { return ::tcdrain(fd); });
    restore();
    return 0;
}

}  // namespace zel
