// zelattach (stand-in for the outside command): the printer's record of
// attach/attachfile, which says where its attention messages go.
//   zelattach -dPRINTER [-tDEVICE] [-uUSER] [-xTABLE]
// -t the alert device: an existing terminal under /dev that is root's or
//    the caller's own (the real user, or the user a daemon runs it for),
//    reached without a link and through folders no ordinary user can
//    change, or a host, '!' and an optional user for the desktop notifier
//    (needs S_ATTACH). Root writes the attention messages there, so any
//    other path, and another user's terminal, is refused (said on standard
//    error and in the system log, message 834) and the record stays as it
//    was;
// -u the user told of attention messages (needs S_ATTACH);
// -x the translation table under tran/ applied to the printer's data
//    (needs S_TRAN).
// The fields not named stay as they were. The record is changed under the
// file's lock; the back-ends read it at the start of each job.
#include "zelbackend.h"
#include "zelcmd.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zellog.h"
#include "zelmail.h"
#include "zelprtconf.h"
#include "zelsecurity.h"
#include "zelsectab.h"

#include <cerrno>
#include <cstdio>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: zelattach -dPRINTER [-tDEVICE | -tHOST!USER] [-uUSER] [-xTABLE]\n"
    "Sets where the printer's attention messages go: -t an existing terminal under\n"
    "/dev (no link on its path) that is root's or your own, or /dev/null, or a host\n"
    "and user for the desktop notifier; -u the user told of them;\n"
    "-x the translation table under tran/ applied to its data. Fields not given\n"
    "stay as they are. -t and -u need the right S_ATTACH, -x the right S_TRAN.\n";

// The longest alert device the record takes.
constexpr std::size_t kAlertMax = 51;

// The longest user name the host's tools make; the record's fields are
// blank-separated and take any length.
constexpr std::size_t kAttachUserMax = 32;

bool local_user(const std::string& name) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    return ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* self = "zelattach";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // attach/attachfile is made 0644 for its readers whatever mask the
    // caller left.
    ::umask(022);
    zel::CmdOptions opt;
    std::string why;
    if (!zel::parse_cmd_options(argc, argv, "dtux", "", opt, why) || !opt.has('d') ||
        !(opt.has('t') || opt.has('u') || opt.has('x'))) {
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", self, why.c_str());
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string printer = opt.value('d');
    if (!zel::valid_printer_name(printer)) {
        std::fprintf(stderr, "%s: not a printer name: '%s'\n", self, zel::shown(printer).c_str());
        return 1;
    }
    if (opt.has('t') && (opt.value('t').size() > kAlertMax || !zel::alert_device_shape(opt.value('t')))) {
        std::fprintf(stderr, "%s: -t takes a device under /dev or HOST!USER, not '%s'\n", self,
                     zel::shown(opt.value('t')).c_str());
        return 1;
    }
    if (opt.has('u') && !zel::plain_word(opt.value('u'), kAttachUserMax)) {
        std::fprintf(stderr, "%s: -u takes a user name (at most %zu letters, digits, '.', '-' and '_'), not '%s'\n", self,
                     kAttachUserMax, zel::shown(opt.value('u')).c_str());
        return 1;
    }
    if (opt.has('x') && !zel::plain_word(opt.value('x'), zel::kPrinterNameMax)) {
        std::fprintf(stderr, "%s: -x takes a translation table name, not '%s'\n", self,
                     zel::shown(opt.value('x')).c_str());
        return 1;
    }
    if (!zel::cmd_start(self)) return 1;
    // The user is told by mail and on the user's terminal: a name the host
    // does not know would be told nothing.
    if (opt.has('u') && !local_user(opt.value('u'))) {
        std::fprintf(stderr, "%s: there is no user '%s' on this host\n", self, opt.value('u').c_str());
        return 1;
    }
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
    // Judged once the right is granted, so the system looks at no path for a
    // caller who may not attach.
    if (opt.has('t')) {
        if (std::string why = zel::alert_device_refusal(opt.value('t'), zel::cmd_caller_uid()); !why.empty()) {
            std::fprintf(stderr, "%s: alert device '%s' refused: %s\n", self, zel::shown(opt.value('t')).c_str(),
                         why.c_str());
            zel::error_msg(SysMsg::alert_device_refused, opt.value('t'), 0, 'n', printer, why);
            return 1;
        }
    }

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
