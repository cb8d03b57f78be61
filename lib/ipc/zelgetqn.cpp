// getqn: the key of the scheduler queue, request table and semaphore.
#include "zeldaemon.h"

#include "zelconst.h"
#include "zelhome.h"
#include "zellog.h"
#include "zeltypes.h"

#include <cerrno>
#include <charconv>

namespace zel {

int getqn() {
    std::optional<std::string> value = const_value("msgqnumb");
    if (!value) {
        error_msg(SysMsg::cannot_open_constants_msgqnumb_ipc, " ", errno, 'n', " ", " ");
        return kDefaultIpcKey;
    }
    std::string_view word = *value;
    int key = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), key);
    // A key of 0 is the private key under which no two processes meet.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size() || key == 0) {
        error_msg(SysMsg::constants_msgqnumb_holds_no_key, " ", 0, 'n', " ", " ");
        return kDefaultIpcKey;
    }
    return key;
}

}  // namespace zel
