// The scheduler's global state and the printing of start messages, shared by
// the daemon's modules.
#include "zelsched.h"

#include "gettxt.h"
#include "zelfiles.h"
#include "zellog.h"

namespace zel::sched {

Daemon g;
volatile std::sig_atomic_t alarm_switch = 0;
volatile std::sig_atomic_t alarm_period = 15;

void print_msg(SysMsg number, std::string_view text1, int num, std::string_view text2, std::string_view text3) {
    std::string text = fill_message(catalog_text(number), number, text1, num, text2, text3);
    text += '\n';
    (void)write_all(1, text);
}

}  // namespace zel::sched
