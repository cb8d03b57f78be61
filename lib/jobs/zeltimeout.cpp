// get_open_timeout, get_tcdrain_timeout: device time-outs from the constants.
#include "zelbackend.h"

#include "zelconst.h"

namespace zel {

int get_open_timeout() { return const_opentimeout(); }

int get_tcdrain_timeout() { return const_tcdraintimer(); }

}  // namespace zel
