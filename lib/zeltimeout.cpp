// get_open_timeout, get_tcdrain_timeout: device time-outs from the constants.
#include "zelbackend.h"

#include "zelconst.h"

namespace zel {

int get_open_timeout() { return static_cast<int>(const_number("opentimeout").value_or(30)); }

int get_tcdrain_timeout() { return static_cast<int>(const_number("tcdraintimer").value_or(90)); }

}  // namespace zel
