// rmail (stand-in for a host without a mail transport): "rmail -tw USER"
// reads one message from standard input and appends it to the mailbox
// tmp/mail.USER of the home tree, where an operator can read it.
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"

#include <cstdio>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: rmail [-tw] user\n"
        "Appends the message on standard input to the mailbox tmp/mail.user of the home tree.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    std::string user;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.empty() || a[0] != '-') {
            user = a;
        } else if (a.size() < 2 || a.find_first_not_of("tw", 1) != std::string_view::npos) {
            return zel::unknown_option("rmail", a, kUsage);
        }
    }
    if (!zel::valid_name(user, 64)) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (!zel::check_home_tree("rmail")) return 1;
    std::string text = "From zelspool " + zel::ctime24(std::time(nullptr)) + "\n";
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (1u << 20)) break;
    }
    if (text.back() != '\n') text += '\n';
    text += '\n';
    return zel::append_locked(zel::home_path("tmp/mail.") + user, text, 0, true) == 0 ? 0 : 1;
}
