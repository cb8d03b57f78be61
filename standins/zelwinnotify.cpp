// zelwinnotify (stand-in for the desktop notifier): "zelwinnotify host!user
// TEXT" appends the destination and the text to tmp/winnotify of the home
// tree.
#include "zelhome.h"
#include "zellog.h"

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    std::string line = std::string(argv[1]) + " " + argv[2];
    if (line.empty() || line.back() != '\n') line += '\n';
    return zel::append_locked(zel::home_path("tmp/winnotify"), line, 0, true) == 0 ? 0 : 1;
}
