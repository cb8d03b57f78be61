// sigset: signal handlers that stay installed.
#include "zelsys.h"

namespace zel {
namespace {
void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}
}  // namespace

void sigset(int sig, void (*handler)(int)) { install(sig, handler, SA_RESTART); }
void sigset_interrupt(int sig, void (*handler)(int)) { install(sig, handler, 0); }

}  // namespace zel
