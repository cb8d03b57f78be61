// Sending commands to the scheduler: one sched_msg of type 1 on the queue
// whose key getqn gives. Only the scheduler creates the queue (mode
// kModeSchedQueue): a sender opens it as it is, so the kernel refuses a send
// by an ordinary user, and without a scheduler nothing is sent.
#pragma once

#include "zeltypes.h"

#include <string>
#include <string_view>

namespace zel {

// A message body with each text cut to its field (always NUL-terminated).
sched_msg make_sched_msg(int code, int value, std::string_view rid, std::string_view name,
                         std::string_view form = {}, char flag = 0);

// The scheduler queue's id, opened without creating it; -1 with errno
// (ENOENT when no scheduler made it).
int open_sched_queue();

// Sends `m` with type `type` (1: the scheduler). A full queue, or a queue
// not yet made by a scheduler that is starting, is waited on for at most
// `wait_ms` milliseconds (0: not at all), never for ever. The queue found is
// kept for the process's later sends; one that is gone meanwhile (a
// scheduler stopped or started since) has its key read and the queue looked
// up again, once.
// Returns 0, or -1 with errno set (EACCES: the caller may not send).
int send_sched_msg(const sched_msg& m, int wait_ms = 30000, long type = kSchedulerMsgType);

// What a command says when a send failed with `err`: the plain refusal of
// system message 484 for a caller the queue does not admit, else the
// error's own text.
std::string sched_send_failure(int err);

}  // namespace zel
