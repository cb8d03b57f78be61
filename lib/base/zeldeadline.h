// Deadlines on the monotonic clock for the bounded waits of semtimedop and
// the like: a deadline some milliseconds ahead, and the time left until it.
#pragma once

#include <ctime>

namespace zel {

inline struct timespec ms_from_now(int ms) {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

// The time left until `deadline`, never below zero.
inline struct timespec left_until(const struct timespec& deadline) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec left {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    if (left.tv_sec < 0) left = {0, 0};
    return left;
}

}  // namespace zel
