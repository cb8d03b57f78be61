// zelalert (stand-in for the form-mount alert program): "zelalert printer
// form rid times interval" tells the scheduler its process id (command 18),
// then asks the printer's attached operator to mount the form, `times` times
// `interval` seconds apart, until the scheduler ends it with SIGTERM.
#include "gettxt.h"
#include "zelbackend.h"
#include "zeldaemon.h"
#include "zelschedq.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmail.h"
#include "zelnames.h"
#include "zeltypes.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

bool number(const char* text, int& out) {
    std::string_view s = text;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= 0;
}

int send_pid(std::string_view rid) {
    return zel::send_sched_msg(zel::make_sched_msg(18, static_cast<int>(::getpid()), rid, ""));
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelalert printer form request times interval\n"
        "Started by the scheduler: asks the printer's operator to mount the form.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    for (int i = 1; i < argc; ++i)
        if (zel::is_option_word(argv[i])) return zel::unknown_option("zelalert", argv[i], kUsage);
    int times = 0, interval = 0;
    if (argc != 6 || !zel::valid_name(argv[1], 14) || !zel::valid_name(argv[2], 19) ||
        !zel::valid_rid(argv[3]) || !number(argv[4], times) || !number(argv[5], interval)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!zel::check_home_tree("zelalert")) return 1;
    std::string printer = argv[1], form = argv[2], rid = argv[3];
    if (send_pid(rid) != 0) return 1;

    zel::TranTable tran;
    zel::AttachInfo attach = zel::chkattach(printer, tran, zel::home_dir());
    for (int i = 0; i < times; ++i) {
        if (i > 0) ::sleep(static_cast<unsigned>(interval));
        zel::error_msg(SysMsg::mount_form_printer_request, form, 0, 'n', printer, rid);
        std::string text = zel::fill_message(zel::catalog_text(SysMsg::mount_form_printer_request), SysMsg::mount_form_printer_request, form, 0,
                                             printer, rid);
        zel::notifgal(zel::ctime24(std::time(nullptr)) + " " + text, attach.alert_device, attach.user);
    }
    return 0;
}
