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

namespace {
void print_to(int fd, SysMsg number, std::string_view text1, int num, std::string_view text2,
              std::string_view text3) {
    std::string text = fill_message(catalog_text(number), number, text1, num, text2, text3);
    text += '\n';
    (void)write_all(fd, text);
}
}  // namespace

void print_msg(SysMsg number, std::string_view text1, int num, std::string_view text2, std::string_view text3) {
    print_to(1, number, text1, num, text2, text3);
}

void print_err(SysMsg number, std::string_view text1, int num, std::string_view text2, std::string_view text3) {
    print_to(2, number, text1, num, text2, text3);
}

}  // namespace zel::sched
