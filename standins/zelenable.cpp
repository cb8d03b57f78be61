// zelenable and zeldisable (stand-ins for the outside commands):
//   zelenable -dPRINTER   sets "Enabled: y" and has the scheduler read the
//                         printer again (command 8);
//   zeldisable -dPRINTER  has the scheduler disable it (command 16; a busy
//                         printer is disabled when its job ends).
// With no scheduler running, zelenable only changes the file (the scheduler
// reads it at its start) and zeldisable writes "Enabled: n". Both need the
// right S_ENAB_DISAB on the printer. Exit 0 only once the file says so and
// is synced; 1 with the reason otherwise (zeldisable: the printer is still
// printing, the scheduler did not answer within the wait, no space).
#include "zelcmd.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// How long zeldisable waits for the scheduler's change to show in the
// printer's file (a printer printing shows it only when its job ends).
constexpr int kEffectWaitMs = 5000;
}  // namespace

int main(int argc, char** argv) {
    bool enable = std::strcmp(zel::basename(argv[0]), "zeldisable") != 0;
    const char* self = enable ? "zelenable" : "zeldisable";
    std::string usage = std::string("usage: ") + self + " -dPRINTER\n" +
                        (enable ? "Enables the printer: it prints the requests queued for it.\n"
                                : "Disables the printer: it prints no more requests (a job printing ends first).\n") +
                        "Needs the right S_ENAB_DISAB on the printer.\n";
    std::string name;
    if (int rc = zel::dest_command_start(argc, argv, self, usage, "printer", name); rc >= 0) return rc;
    const std::string home = zel::home_dir();
    zel::PrinterConfig cfg;
    if (zel::read_prt_config(home, name, cfg)) {
        std::fprintf(stderr, "%s: no printer %s\n", self, name.c_str());
        return 1;
    }
    if (!zel::cmd_allowed_on_printer(zel::S_ENAB_DISAB, name)) return 1;
    bool up = zel::isitup() == 1;
    if (enable || !up) {
        // Only the Enabled line changes, under one lock from the read to the
        // write: the scheduler marks the printer busy and idle in the same
        // file, and a rewrite from an older copy would undo that.
        zel::FileError e = zel::update_prt_config(home, name, [&](zel::PrinterConfig& c) {
            c[zel::PrtKey::Enabled] = enable ? "y" : "n";
            c.present.set(static_cast<std::size_t>(zel::PrtKey::Enabled));
        });
        if (e) {
            std::fprintf(stderr, "%s: %s\n", self, e.what.c_str());
            return 1;
        }
    }
    if (up && zel::send_sched_msg(zel::make_sched_msg(enable ? 8 : 16, 0, "xxx", name)) != 0) {
        std::fprintf(stderr, "%s: %s\n", self, zel::sched_send_failure(errno).c_str());
        return 1;
    }
    if (!up || enable) return 0;
    // A disable the scheduler made shows in the file, and is put on the
    // disk before the answer (see cmd_make_durable). One that does not
    // show within the wait is no success: the printer still prints.
    zel::PrinterConfig now;
    bool shown = zel::cmd_wait_for(
        [&] {
            now = zel::PrinterConfig{};
            return !zel::read_prt_config(home, name, now) && now[zel::PrtKey::Enabled] == "n";
        },
        kEffectWaitMs);
    if (!shown) {
        const std::string seconds = std::to_string(kEffectWaitMs / 1000);
        std::string why;
        if (now[zel::PrtKey::Active] == "y")
            why = "it is printing " + now[zel::PrtKey::Filename] + ", and is disabled when that job ends";
        else if (zel::cmd_no_space(zel::config_path(home, name)))
            why = "no space is left on the file system of its configuration to write it";
        else why = "the scheduler did not answer within " + seconds + " seconds";
        std::fprintf(stderr, "%s: %s is not disabled: %s\n", self, name.c_str(), why.c_str());
        return 1;
    }
    if (zel::cmd_make_durable(zel::config_path(home, name)) != 0) {
        std::fprintf(stderr, "%s: %s is disabled, but its configuration cannot be synced: %s\n", self, name.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
