// What the sources of a request's life in the scheduler share among
// themselves (zelreqlife, zelreqwait, zelreqwrite, zelreqend, zelreqcan,
// zelreqrem): the tags of their table look-ups, the opening of a queue file,
// the requests waiting for an entry and the queue files not written for want
// of space. The rest of the scheduler sees zelsched.h alone.
#pragma once

#include "zelfd.h"
#include "zelsched.h"
#include "zelshared.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace zel::sched::detail {

constexpr int kTagTerm = 1, kTagCancel = 2, kTagIncPage = 3, kTagSetPage = 4, kTagZeroPage = 5,
              kTagIncCopy = 6, kTagSuspend = 7, kTagSuspended = 8, kTagChange = 9, kTagAdd = 99;
constexpr const char* kRemoveNow = "000000000001";

// A message's fields, a keyword set in a record, and a queue file opened
// under its writers' lock (zelreqlife).
std::string_view rid_of(const sched_msg& m);
std::string_view name_of(const sched_msg& m);
void set_key(RequestRecord& rec, std::string_view key, std::string_view value);

// The queue file of a request, opened read-write and locked.
struct OpenQueue {
    StateLock lock;  // let go after the descriptor's last use
    Fd fd;
    std::string path;
    std::size_t size = 0;
    bool size_known = false;
};

bool open_queue(std::string_view rid, OpenQueue& q, bool wait = true);

// Command 11, or the entry of a request that waits (zelreqlife).
int enter_request(const sched_msg& msg, bool keep_status, bool retaking, bool* full);

// The requests waiting for a free entry, and the early purge of a done one
// that frees an entry for them (zelreqwait).
extern std::set<std::string, std::less<>> waiting_ids;
extern std::set<std::string, std::less<>> waiting_done;
int give_way(bool for_number);

// The queue files not written for want of space (zelreqwrite).
extern std::set<std::string> unwritten_reqs;

}  // namespace zel::sched::detail
