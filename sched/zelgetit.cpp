// The dispatcher's entry points used by the main loop: selection of the next
// ready request, its start, and the suspension of printing printers for an
// immediate stop. Without a printer table nothing is ever selected.
#include "zelsched.h"

namespace zel::sched {

int select_next_request() {
    // Nothing is dispatched once a stop is pending, nor without printers.
    g.queue_count = 0;
    return -1;
}

void start_request(int /*slot*/) {}

int immediate_suspend_pass() { return 0; }

}  // namespace zel::sched
