// zelacctrep: the accounting report. Without -c it writes the report of the
// accounting log into the report file and exits; with -c (or no argument at
// all) it runs the screens of zelacctscr over the same engine.
#include "zelacctrpt.h"
#include "zelacctscr.h"
#include "zelcmd.h"
#include "zelcurses.h"
#include "zelhome.h"
#include "zellog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zelacctrep [-c] [raw] [sf=FILE] [df=FILE] [pw=32..255] [pl=10..90]\n"
    "                  [FIELD[=0..32] [pb] [+]]...\n"
    "Writes the report of the accounting log messages/acctlog into\n"
    "messages/acctlog.rep (or df=FILE); -c, or no argument, sets it up on screen.\n"
    "FIELD: line day date time year rid host user dest title form pages bytes\n"
    "seconds exit group; pb breaks pages on the field before it, + totals it.\n";

void say(const acctrep::Message& m) {
    std::string t = m.text + "\n";
    if (!m.second.empty()) t += m.second + "\n";
    if (m.err) t += std::string(std::strerror(m.err)) + "\n";
    std::fputs(t.c_str(), stderr);
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // -c is the one option; any other is refused before a screen opens or
    // the log is written (the exit of every invalid argument).
    for (int i = 1; i < argc; ++i) {
        if (zel::is_option_word(argv[i]) && std::strncmp(argv[i], "-c", 2) != 0) {
            (void)zel::unknown_option("zelacctrep", argv[i], kUsage);
            return 1;
        }
    }
    const char* lp = std::getenv("LPHOME");
    bool home_set = lp && *lp;
    std::string home = home_set ? lp : "/usr/tovrix";
    std::vector<std::string> args(argv + 1, argv + argc);
    acctrep::ParsedArgs parsed = acctrep::parse_args(args, home);
    if (parsed.interactive) {
        zel::require_terminal("zelacctrep");
        // Before its first page of text, as before any screen.
        zel::require_screen_size("zelacctrep");
    }
    if (parsed.interactive) return acctrep::run_screens(std::move(parsed), home, home_set);

    if (!home_set) std::fputs("LPHOME not set!  /usr/tovrix will be assumed.\n", stderr);
    if (parsed.invalid) {
        zel::error_msg(SysMsg::zelacctrep_invalid_argument_no_report, parsed.bad, 0, 'n', "", "");
        std::fprintf(stderr, "zelacctrep: invalid argument %s\n", zel::shown(parsed.bad).c_str());
        return 1;
    }
    const acctrep::Settings& s = parsed.settings;
    int fd = ::open(s.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (s.source_given)
            say({base_name(s.source) + " not found.", {}, e});
        else if (e == ENOENT)
            say({"acctlog file not found.", "Check defaults in zeladmin to be sure logging is enabled.", 0});
        else
            say({"Error opening file.", {}, e});
        return 1;
    }
    acctrep::Reader reader(fd);
    int r = acctrep::write_report_file(reader, s, say);
    ::close(fd);
    return r == 0 ? 0 : 1;
}
