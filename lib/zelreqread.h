// Reading the scheduler's request table from another process (status
// readers of any user): a read-only attach, a copy, and a check of every slot
// before anything of it is believed. What a reader does with the requests is
// its own; the table itself belongs to the scheduler (sched/zelreqtab.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

struct TableRequest {
    std::string rid;      // "RIDnnnn"
    std::int32_t time = 0;
    int slot = 0;
    std::string text;     // the slot's record text: "RI RIDnnnn\n" and the lines
};

struct TableSnapshot {
    std::int32_t used_head = -1;
    std::int32_t free_head = -1;
    std::vector<TableRequest> requests;  // in used-list order
    int free_slots = 0;
    int bad_slots = 0;                   // slots of the used list left out as unsound
    bool steady = false;                 // two copies in a row were the same
};

// How many copies are taken at most while the scheduler changes the table.
inline constexpr int kTableCopyTries = 5;

// Copies the table of `key` holding `reqmax` slots. The segment must exist
// with exactly that size (a scheduler with another reqmax fails the read);
// nothing is created, no semaphore is taken. 0, or -1 with errno set; on -1
// the caller reads the queue files instead.
int read_request_table(int key, int reqmax, TableSnapshot& out);

// The same with the key and reqmax of the home tree (constants/msgqnumb and
// constants/reqmax, no defaults: a missing file fails the read).
int read_request_table(TableSnapshot& out);

}  // namespace zel
