// zelattach (stand-in for the outside command): the printer's record of
// attach/attachfile, which says where its attention messages go.
//   zelattach -dPRINTER [-tDEVICE] [-uUSER] [-xTABLE]
// -t the alert device: a terminal or device under /dev, or a host, '!' and
//    an optional user for the desktop notifier (needs S_ATTACH);
// -u the user told of attention messages (needs S_ATTACH);
// -x the translation table under tran/ applied to the printer's data
//    (needs S_TRAN).
// The fields not named stay as they were. The record is changed under the
// file's lock; the back-ends read it at the start of each job.
#include "zelbackend.h"
#include "zelcmd.h"
#include "zelhome.h"
#include "zelprtconf.h"
#include "zelsecurity.h"
#include "zelsectab.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage =
    "usage: zelattach -dPRINTER [-tDEVICE | -tHOST!USER] [-uUSER] [-xTABLE]\n"
    "Sets where the printer's attention messages go: -t a terminal or device under\n"
    "/dev, or a host and user for the desktop notifier; -u the user told of them;\n"
    "-x the translation table under tran/ applied to its data. Fields not given\n"
    "stay as they are. -t and -u need the right S_ATTACH, -x the right S_TRAN.\n";

// The alert device is written to by root when the printer needs attention,
// so only a device path (no way out of /dev) or a notifier address is taken.
constexpr std::size_t kAlertMax = 51;

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A user, host or table name: letters, digits, '.', '-', '_'; not beginning
// with '.' or '-'.
bool plain_word(std::string_view w, std::size_t max) {
    if (w.empty() || w.size() > max || w[0] == '.' || w[0] == '-') return false;
    for (char c : w)
        if (!word_char(c)) return false;
    return true;
}

bool valid_alert(std::string_view v) {
    if (v.empty() || v.size() > kAlertMax) return false;
    std::size_t bang = v.find('!');
    if (bang != std::string_view::npos) {
        std::string_view user = v.substr(bang + 1);
        return plain_word(v.substr(0, bang), zel::kHostNameMax) &&
               (user.empty() || plain_word(user, zel::kUserNameMax));
    }
    if (!v.starts_with("/dev/")) return false;
    std::string_view rest = v.substr(5);
    // Each component a plain word: no "..", no empty component.
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        if (!plain_word(rest.substr(0, slash), kAlertMax)) return false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
        if (rest.empty()) return false;
    }
    return v.size() > 5;
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = "zelattach";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    zel::CmdOptions opt;
    std::string why;
    if (!zel::parse_cmd_options(argc, argv, "dtux", "", opt, why) || !opt.has('d') ||
        !(opt.has('t') || opt.has('u') || opt.has('x'))) {
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", self, why.c_str());
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string printer = opt.value('d');
    if (!zel::valid_printer_name(printer)) {
        std::fprintf(stderr, "%s: not a printer name: '%s'\n", self, zel::shown(printer).c_str());
        return 1;
    }
    if (opt.has('t') && !valid_alert(opt.value('t'))) {
        std::fprintf(stderr, "%s: -t takes a device under /dev or HOST!USER, not '%s'\n", self,
                     zel::shown(opt.value('t')).c_str());
        return 1;
    }
    if (opt.has('u') && !plain_word(opt.value('u'), zel::kUserNameMax)) {
        std::fprintf(stderr, "%s: -u takes a user name, not '%s'\n", self, zel::shown(opt.value('u')).c_str());
        return 1;
    }
    if (opt.has('x') && !plain_word(opt.value('x'), zel::kPrinterNameMax)) {
        std::fprintf(stderr, "%s: -x takes a translation table name, not '%s'\n", self,
                     zel::shown(opt.value('x')).c_str());
        return 1;
    }
    if (!zel::cmd_start(self)) return 1;
    const std::string home = zel::home_dir();
    zel::PrinterConfig cfg;
    if (zel::read_prt_config(home, printer, cfg)) {
        std::fprintf(stderr, "%s: no printer %s\n", self, printer.c_str());
        return 1;
    }
    if (opt.has('x')) {
        struct stat st {};
        std::string table = home + "/tran/" + opt.value('x');
        if (::lstat(table.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "%s: no translation table %s under tran/\n", self, opt.value('x').c_str());
            return 1;
        }
    }
    if ((opt.has('t') || opt.has('u')) && !zel::cmd_allowed_on_printer(zel::S_ATTACH, printer)) return 1;
    if (opt.has('x') && !zel::cmd_allowed_on_printer(zel::S_TRAN, printer)) return 1;

    int rc = zel::update_attach_record(home, printer, [&](zel::AttachRecord& r) {
        if (opt.has('t')) r.alert_device = opt.value('t');
        if (opt.has('u')) r.user = opt.value('u');
        if (opt.has('x')) r.tran_table = opt.value('x');
    });
    if (rc != 0) {
        std::fprintf(stderr, "%s: attach/attachfile: %s\n", self, zel::errno_text(errno).c_str());
        return 1;
    }
    return 0;
}
