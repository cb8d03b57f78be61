// Sending commands to the scheduler: one sched_msg of type 1 on the queue
// whose key getqn gives, opened with create-if-missing and mode 0666.
#pragma once

#include "zeltypes.h"

#include <string_view>

namespace zel {

// A message body with each text cut to its field (always NUL-terminated).
sched_msg make_sched_msg(int code, int value, std::string_view rid, std::string_view name,
                         std::string_view form = {}, char flag = 0);

// Sends `m` with type `type` (1: the scheduler). A full queue is waited on
// for at most `wait_ms` milliseconds (0: not at all), never for ever.
// Returns 0, or -1 with errno set.
int send_sched_msg(const sched_msg& m, int wait_ms = 30000, long type = kSchedulerMsgType);

}  // namespace zel
