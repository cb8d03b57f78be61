// zelenable and zeldisable (stand-ins for the outside commands):
//   zelenable -dPRINTER   sets "Enabled: y" and has the scheduler read the
//                         printer again (command 8);
//   zeldisable -dPRINTER  has the scheduler disable it (command 16; a busy
//                         printer is disabled when its job ends).
// With no scheduler running, zelenable only changes the file (the scheduler
// reads it at its start) and zeldisable writes "Enabled: n".
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsys.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    bool enable = std::strcmp(zel::basename(argv[0]), "zeldisable") != 0;
    const char* self = zel::basename(argv[0]);
    std::string usage = std::string("usage: ") + self + " -dPRINTER\n" +
                        (enable ? "Enables the printer: it prints the requests queued for it.\n"
                                : "Disables the printer: it prints no more requests (a job printing ends first).\n");
    if (zel::help_asked(argc, argv)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    std::string name;
    bool wrong = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("-d", 0) == 0)
            name = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
        else
            wrong = true;
    }
    if (wrong || !zel::valid_printer_name(name)) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    if (!zel::check_home_tree(self)) return 1;
    const std::string home = zel::home_dir();
    bool up = zel::isitup() == 1;
    if (enable || !up) {
        // Only the Enabled line changes, under one lock from the read to the
        // write: the scheduler marks the printer busy and idle in the same
        // file, and a rewrite from an older copy would undo that.
        zel::FileError e = zel::update_prt_config(home, name, [&](zel::PrinterConfig& cfg) {
            cfg[zel::PrtKey::Enabled] = enable ? "y" : "n";
            cfg.present.set(static_cast<std::size_t>(zel::PrtKey::Enabled));
        });
        if (e) {
            std::fprintf(stderr, "%s: %s\n", self, e.what.c_str());
            return 1;
        }
    }
    if (up && zel::send_sched_msg(zel::make_sched_msg(enable ? 8 : 16, 0, "xxx", name)) != 0) {
        std::fprintf(stderr, "%s: %s\n", zel::basename(argv[0]), zel::sched_send_failure(errno).c_str());
        return 1;
    }
    return 0;
}
