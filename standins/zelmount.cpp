// zelmount (stand-in for the form mount command): "zelmount [-f] printer
// form" asks the running scheduler to mount the form on the printer (command
// 4); -f replaces a form already pending on a busy printer.
#include "gettxt.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelschedq.h"
#include "zellog.h"
#include "zelnames.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/ipc.h>
#include <sys/msg.h>

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelmount [-f] printer form\n"
        "Mounts the form on the printer; -f replaces a form waiting for a busy printer.\n";
    if (zel::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int arg = 1;
    bool force = false;
    if (arg < argc && std::string_view(argv[arg]) == "-f") {
        force = true;
        ++arg;
    }
    if (argc - arg != 2 || !zel::valid_name(argv[arg], 19) || !zel::valid_name(argv[arg + 1], 19)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!zel::check_home_tree("zelmount")) return 1;
    if (zel::isitup() != 1) {
        std::string text = zel::fill_message(zel::catalog_text(SysMsg::print_scheduler_not_running_nothing), SysMsg::print_scheduler_not_running_nothing, " ", 0, " ", " ");
        std::printf("%s\n", text.c_str());
        return 1;
    }
    if (zel::send_sched_msg(zel::make_sched_msg(4, force ? 1 : 0, "", argv[arg], argv[arg + 1])) != 0) {
        std::fprintf(stderr, "zelmount: %s\n", zel::sched_send_failure(errno).c_str());
        return 1;
    }
    return 0;
}
