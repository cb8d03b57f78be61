// Threads that take no signal. A process's handlers, and the waits those
// signals are meant to interrupt, stay with its main thread: a helper thread
// (a background sync, a reader, a clearer) is started with every signal
// blocked, which it inherits and keeps.
#pragma once

#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>

namespace zel {

// Runs `f` in a new thread with every signal blocked; the thread returned is
// not joinable when none could be made (the caller then does the work
// itself or goes without).
template <class F>
std::thread quiet_thread(F&& f) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread t;
    try {
        t = std::thread(std::forward<F>(f));
    } catch (...) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

}  // namespace zel
