// zelmount (stand-in for the form mount command): "zelmount [-f] printer
// form" asks the running scheduler to mount the form on the printer (command
// 4); -f replaces a form already pending on a busy printer. The status
// programs give it as "zelmount [-u] -dprinter -fform", -u as -f.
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
#include <string>
#include <string_view>
#include <sys/ipc.h>
#include <sys/msg.h>

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelmount [-f] printer form\n"
        "       zelmount [-u] -dprinter -fform\n"
        "Mounts the form on the printer; -f replaces a form waiting for a busy printer.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    bool force = false;
    std::string printer, form;
    bool keyed = false, bad = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-d", 2) == 0 && argv[i][2] != '\0') keyed = true;
    if (keyed) {
        for (int i = 1; i < argc; ++i) {
            std::string_view a = argv[i];
            if (a == "-u") force = true;
            else if (a.size() > 2 && a.substr(0, 2) == "-d" && printer.empty()) printer = a.substr(2);
            else if (a.size() > 2 && a.substr(0, 2) == "-f" && form.empty()) form = a.substr(2);
            else bad = true;
        }
    } else {
        int arg = 1;
        if (arg < argc && std::string_view(argv[arg]) == "-f") {
            force = true;
            ++arg;
        }
        for (int i = arg; i < argc; ++i)
            if (zel::is_option_word(argv[i])) return zel::unknown_option("zelmount", argv[i], kUsage);
        if (argc - arg == 2) printer = argv[arg], form = argv[arg + 1];
    }
    if (bad || !zel::valid_name(printer, 19) || !zel::valid_name(form, 19)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!zel::check_home_tree("zelmount")) return 1;
    if (zel::isitup() != 1) {
        std::string text = zel::fill_message(zel::catalog_text(SysMsg::print_scheduler_not_running_nothing), SysMsg::print_scheduler_not_running_nothing, " ", 0, " ", " ");
        std::printf("%s\n", text.c_str());
        return 1;
    }
    if (zel::send_sched_msg(zel::make_sched_msg(4, force ? 1 : 0, "", printer, form)) != 0) {
        std::fprintf(stderr, "zelmount: %s\n", zel::sched_send_failure(errno).c_str());
        return 1;
    }
    return 0;
}
