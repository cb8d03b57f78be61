// log_lpd_error: ready-made texts of the network parts into the system log.
#include "zellog.h"

#include "zelhome.h"

#include <fcntl.h>

namespace zel {

void log_lpd_error(std::string_view text) {
    std::string line = ctime24(std::time(nullptr));
    line += ' ';
    for (char c : text) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    if (line.size() > 122) line.resize(122);
    line += '\n';
    (void)append_locked(home_path("messages/messages"), line, O_SYNC, false);
}

}  // namespace zel
