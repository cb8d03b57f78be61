// The scheduler daemon's shared state and the routines its modules offer one
// another: the main loop (zelsched), the command switch (zelqmaint), the
// request table (zelreqtab, zelexpcon, zelsemop), start of day (zelsod), the
// report-file probe (zelfuser) and the dispatcher (zelgetit).
#pragma once

#include "zelreqrec.h"
#include "zeltypes.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/sem.h>
#include <sys/types.h>
#include <vector>

namespace zel::sched {

// ---------------------------------------------------------------------------
// Daemon state (zelstate.cpp; the main loop is zelsched.cpp).
inline constexpr int kCommandCounters = 21;  // codes 0..20

struct Daemon {
    int shutdown_pending = 0;
    int immediate_sw = 0;
    std::time_t immediate_time = 0;
    std::time_t current_time = 0;
    std::time_t last_scan = 0;
    int counting_toggle = 0;
    int queue_count = 0;
    int no_printers_active = 1;
    int ap_mod_sw = 1;
    long msg_com_count[kCommandCounters] = {};
    long total_message_count = 0;
    int msg_key = 0;
    int msg_q_handle = -1;
    int lock_fd = -1;
    int purgetime = 300;
    int formlength = 0;
    std::string release = "0.0.0";
    // Set by an immediate-stop turn that suspended at least one printer.
    int immediate_suspended = 0;
};
extern Daemon g;

// Set by the SIGALRM handler, cleared when a dispatch pass starts.
extern volatile std::sig_atomic_t alarm_switch;
// Seconds of the alarm tick (the handler re-arms with it): 15, and 2 once an
// immediate stop has been ordered.
extern volatile std::sig_atomic_t alarm_period;

// ---------------------------------------------------------------------------
// Command switch (zelqmaint.cpp). The main loop goes back to its start after
// the commands for which this returns true.
bool process_msg(const sched_msg& msg);
// The orderly stop command (also run by the main loop for an immediate stop
// without reading the queue).
void shut_sched(const sched_msg& msg);
// Checks the fields a command uses; logs and returns false for a bad message.
bool valid_msg(const sched_msg& msg);

// ---------------------------------------------------------------------------
// Semaphore (zelsemop.cpp).
int zelsemop(int semid, struct sembuf* ops, std::size_t nops);
int sem_lock();
int sem_unlock();

// ---------------------------------------------------------------------------
// Request table (zelreqtab.cpp, zelexpcon.cpp).
struct ReqTable {
    int semid = -1;
    int shmid = -1;
    char* base = nullptr;  // attached segment
    int reqmax = 0;
    std::size_t size = 0;

    RequestTableHead& head() const { return *reinterpret_cast<RequestTableHead*>(base); }
    RequestSlot& slot(int i) const {
        return reinterpret_cast<RequestSlot*>(base + kRequestSlotsOffset)[i];
    }
};
extern ReqTable table;

// Creates the semaphore and segment and rebuilds the table from queues/.
int init_req_tab();
// Detaches, removes the semaphore (after a sound detach) and the segment.
int empty_req_tab();

// The record of slot i (time, lines split at newlines, at most 30).
RequestRecord expand(int slot);
// Writes the record into slot i. With repair, missing keys are completed
// (appended to the record too) and repeated keys are left out of the slot;
// when that changed anything the queue file is rewritten from the record,
// through `held_fd` when the caller holds that file open and locked, else by
// update_req. Returns 0, or -1 when the text does not fit in a slot (the slot
// and the queue file are then left as they were).
int contract(RequestRecord& rec, int slot, bool repair, int held_fd = -1);
// The slot text of a record under the repair rules; `changed` tells whether
// a key was appended to the record or a repeated line was left out.
std::string repaired_text(RequestRecord& rec, bool& changed);
// Rewrites a queue file from the record through a descriptor whose lock the
// caller holds: truncate, write, fsync. 0 or -1.
int rewrite_queue_fd(int fd, const RequestRecord& rec);

// Slot lists; callers hold the semaphore.
int take_free_slot();            // unlinks the free head, -1 when full
void link_used(int slot);        // puts a slot at the head of the used list
void release_slot(int slot);     // unlinks from the used list, "EMPTY", free head
// Enters a record: takes the free head, writes the record with repair (see
// contract) and puts the slot at the head of the used list. Returns the slot,
// -1 when the table is full, -2 when the record does not fit in a slot (the
// table is then as it was). The caller holds the semaphore.
int enter_req(RequestRecord& rec, int held_fd = -1);

// Request-id cache.
void clear_cache();
void size_cache(int printers);
int check_cache(std::string_view rid);
void add_cache(std::string_view rid, int slot);
int remove_cache(std::string_view rid);
int find_req_mem(std::string_view rid, int tag);
struct CacheStats {
    long hits = 0, misses = 0, hit_positions = 0, miss_steps = 0;
};
extern CacheStats cache_stats;

// Appends the table dump to messages/mem_debug.
void mem_debug();

// ---------------------------------------------------------------------------
// Start of day (zelsod.cpp): removes the IPC objects of an earlier run and
// drains an old queue.
int sod(int key);

// Process ids (other than 0) holding a file open; -1 when the probe cannot run.
int fuser(const std::string& path, std::vector<pid_t>& pids);

// ---------------------------------------------------------------------------
// Dispatcher (zelgetit.cpp).
// The next request to start, as a slot index, or -1 for none.
int select_next_request();
// Starts the selected request.
void start_request(int slot);
// Suspends up to 11 printing printers for an immediate stop; the count.
int immediate_suspend_pass();

// ---------------------------------------------------------------------------
// Small helpers (zelstate.cpp).
// Prints the filled text of a system message on standard output.
void print_msg(int number, std::string_view text1, int num, std::string_view text2 = " ",
               std::string_view text3 = " ");

}  // namespace zel::sched
