// log_lpd_error: ready-made texts of the network parts into the system log.
#include "zellog.h"

#include "gettxt.h"
#include "zelhome.h"

#include <fcntl.h>

namespace zel {

void log_lpd_error(std::string_view text) {
    std::string line = log_line(text, 123);
    (void)append_locked(home_path("messages/messages"), line, O_SYNC, false);
}

std::string lpd_text(LpdMsg number, std::initializer_list<std::string> args, ArgBytes bytes) {
    std::string text = catalog_text(number, "");
    if (text.size() > 79) text.resize(79);
    std::string out = fill_args(text, args, bytes);
    if (out.empty()) out = "LPD record " + std::to_string(msg_number(number));
    return out;
}

void lpd_log(LpdMsg number, std::initializer_list<std::string> args) {
    log_lpd_error(lpd_text(number, args, ArgBytes::raw));
}

}  // namespace zel
