// zelwinnotify (stand-in for the desktop notifier): "zelwinnotify host!user
// TEXT" appends the destination and the text to tmp/winnotify of the home
// tree.
#include "zelhome.h"
#include "zellog.h"

#include <cstdio>

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelwinnotify host!user text\n"
        "Appends the destination and the text to tmp/winnotify of the home tree.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zelwinnotify", argv[1], kUsage);
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!zel::check_home_tree("zelwinnotify")) return 1;
    std::string line = std::string(argv[1]) + " " + argv[2];
    if (line.empty() || line.back() != '\n') line += '\n';
    return zel::append_locked(zel::home_path("tmp/winnotify"), line, 0, true) == 0 ? 0 : 1;
}
