// What the sources of the shared-file module share among themselves
// (zelshared, zelshlock, zelshhold, zelshwait, zelshwhole): the clock and
// the bounded wait of a lock range, what this process holds of the writers'
// locks, and the making of whole files. The rest of the system sees
// zelshared.h alone.
#pragma once

#include "zelfd.h"
#include "zelshared.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace zel::detail {

// The monotonic clock in nanoseconds (zelshwait).
std::int64_t now_ns();
// A lock of `type` on `len` bytes from `start`, waited for up to `wait_ms`
// (zelshwait).
LockWait wait_lock_range(int fd, short type, off_t start, off_t len, int wait_ms, bool (*stop)());

// What this process holds of the writers' locks and how it is protected
// meanwhile (zelshhold).
struct Holder {
    int depth = 0;               // writers' locks held (each StateLock counts)
    bool lent = false;           // the real uid is root's for the time
    bool masked[3] = {};         // which job-control signals we blocked
    uid_t caller = 0;
    bool slowdown_undone = false;
    bool all_root = false;       // real, effective and saved uid were all 0
    std::map<std::pair<int, long long>, int> counts;  // held bytes per registry
    std::map<std::string, int> registries;            // open registries, never closed
    // The span of registry bytes held at once (StateLockSpan), none when
    // span_reg is -1.
    int span_reg = -1;
    long long span_first = 0, span_last = -1;
    bool spans(int reg, long long off) const { return reg == span_reg && off >= span_first && off <= span_last; }
};
Holder& holder();
void protect_enter(Holder& h);
void protect_leave(Holder& h);
bool on_first_thread();

// Files made whole (zelshwhole).
int create_whole(const std::string& path, std::string_view data, mode_t mode, Fd* held = nullptr,
                 bool durable = true);
int replace_with(const std::string& path, std::string_view data, const struct stat* old, mode_t mode,
                 bool dir_sync, Fd* out = nullptr);

}  // namespace zel::detail
