// The scheduler daemon's shared state and the routines its modules offer one
// another: the main loop (zelsched), the command switch (zelqmaint), the
// request table (zelreqtab, zelreqinit, zelreqsave, zelexpcon, zelsemop),
// start of day (zelsod), the report-file probe (zelfuser), printers and
// classes (zelprt), form mounts (zelform), the dispatcher (zelgetit) and the
// deferred removals of the start (zelgone).
#pragma once

#include "zelcatalogs.h"
#include "zelclsfrm.h"
#include "zelprtconf.h"
#include "zelreqrec.h"
#include "zelspawn.h"
#include "zeltypes.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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
// The first field a command uses that is not as it must be ("rid", "name",
// "form"), or nullptr for a sound message: a pure check of the bytes that
// came off the queue.
const char* msg_fault(const sched_msg& msg);
// Checks the fields a command uses (msg_fault); logs system message 491 and
// returns false for a bad message.
bool valid_msg(const sched_msg& msg);

// ---------------------------------------------------------------------------
// Semaphore (zelsemop.cpp). The lock waits at most kTableSemWaitMs, then
// takes the semaphore over (system message 651) and holds it all the same;
// the unlock never waits. Neither fails: whatever holds the semaphore, the
// scheduler's change of the table is made. The scheduler holds it with the
// value kSchedulerHold, which no release of another process brings to 0.
inline constexpr int kTableSemWaitMs = 2000;
inline constexpr short kSchedulerHold = 4096;
void sem_lock();
void sem_unlock();

// ---------------------------------------------------------------------------
// Request table (zelreqtab.cpp, zelreqinit.cpp, zelreqsave.cpp, zelexpcon.cpp).
struct ReqTable {
    int semid = -1;
    int shmid = -1;
    char* base = nullptr;  // attached segment
    int reqmax = 0;
    std::size_t size = 0;
    int used = 0;  // slots on the used list (link_used, release_slot)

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
// The keys of slot i read in place, with the answers find_req gives on
// expand(i), without copying the record: the dispatcher's scan looks at a
// few keys of every queued request on every pass. Valid while the slot is
// not written.
class SlotView {
public:
    explicit SlotView(int slot);
    std::optional<std::string_view> find(std::string_view key) const;
    std::string_view get(std::string_view key) const;  // "NotFound" when missing
    std::string_view rid() const;

private:
    std::array<std::string_view, kRecordLines - 1> lines_ {};
    std::size_t count_ = 0;
};
// Writes the record into slot i. With repair, missing keys are completed
// (appended to the record too) and repeated keys are left out of the slot;
// when that changed anything the queue file is rewritten from the record,
// through `held_fd` when the caller holds that file open and locked, else by
// update_req. Returns 0, or -1 when the text does not fit in a slot (the slot
// and the queue file are then left as they were). With `unsynced` a rewrite
// through `held_fd` is not synced and sets *unsynced (the start syncs all
// its rewrites at once).
int contract(RequestRecord& rec, int slot, bool repair, int held_fd = -1, bool* unsynced = nullptr);
// True when slot i holds the record (its time and text) as it stands.
bool slot_holds(const RequestRecord& rec, int slot);
// The slot text of a record under the repair rules; `changed` tells whether
// a key was appended to the record or a repeated line was left out.
std::string repaired_text(RequestRecord& rec, bool& changed);
// Whether the record, completed as the repair would complete it, fits a
// request slot at its largest (record_fits): the test of every load.
bool fits_repaired(const RequestRecord& rec);
// Rewrites a queue file from the record through a descriptor whose lock the
// caller holds: truncate, write, fsync (none with `sync` false). 0 or -1.
int rewrite_queue_fd(int fd, const RequestRecord& rec, bool sync = true);

// Slot lists; callers hold the semaphore.
int take_free_slot();            // unlinks the free head, -1 when full
void link_used(int slot);        // puts a slot at the head of the used list
void release_slot(int slot);     // unlinks from the used list, "EMPTY", free head
// Marks a slot empty ("EMPTY", time 0); its link is left as it is.
void set_empty(RequestSlot& s);
// Enters a record: takes the free head, writes the record with repair (see
// contract) and puts the slot at the head of the used list. Returns the slot,
// -1 when the table is full, -2 when the record does not fit in a slot (the
// table is then as it was). The caller holds the semaphore. `unsynced` as
// for contract.
int enter_req(RequestRecord& rec, int held_fd = -1, bool* unsynced = nullptr);

// Request-id cache.
void clear_cache();
void size_cache(int printers);
int check_cache(std::string_view rid);
void add_cache(std::string_view rid, int slot);
int remove_cache(std::string_view rid);
// Tags of find_req_mem: 99 looks up a request that may well be missing
// (nothing logged); any other logs a missing request with the tag.
inline constexpr int kTagQuiet = 99;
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
// Creates an IPC object that nobody else made: `create` is called with
// IPC_CREAT | IPC_EXCL | mode; an object found under the key (made by
// someone between the start of day and now, perhaps with a mode of its own)
// is removed by `remove` and the creation tried again. The id or -1.
int create_own(const std::function<int(int flags)>& create, const std::function<void()>& remove, int mode);

// Whether a process other than this one holds any of the files open (a
// missing file is held by nobody); `unknown` when some process's descriptors
// could not be read. `proc` is the process file system's mount point.
enum class Held { no, yes, unknown };
Held held_elsewhere(const std::vector<std::string>& paths, const char* proc = "/proc");

// The files that processes other than this one held open at one moment, for
// many probes made from one walk of the descriptor tables (the start asks
// for every request in status 9).
class HeldSnapshot {
public:
    explicit HeldSnapshot(const char* proc = "/proc");
    // As held_elsewhere, for the moment the snapshot was taken (a file is
    // known by its identity now).
    Held held(const std::vector<std::string>& paths) const;
    // The same for files known by their identities already.
    Held held(const std::vector<std::pair<dev_t, ino_t>>& ids) const;

private:
    std::set<std::pair<dev_t, ino_t>> open_;
    bool unknown_ = false;  // some table could not be read, or no /proc
};

// The requests in status 9 whose submission ended without finishing them:
// one whose queue file still says 9 is removed with its partial files, one
// whose file holds its final status is taken in; each is logged. A request
// whose queue file or report a process still holds is left alone.
void sweep_spooling();
// Takes the commands waiting in the scheduler queue now, without blocking.
void drain_commands();
// The queue, report, page index and page-count files of a request.
std::vector<std::string> request_paths(std::string_view rid);
void remove_request_files(std::string_view rid);

// Files the start removes (zelgone.cpp). put_aside takes a file out of its
// place at once by a rename into tmp/.gone (unlinking it at once when that
// cannot be done; a missing file is left alone); clear_put_aside starts a
// thread that unlinks everything in tmp/.gone, leftovers of an interrupted
// clearing included.
void put_aside(const std::string& path);
// The same for `name` in the directory `dir`.
void put_aside_at(int dir, const std::string& name);
// Hand-over marks whose requests' ends are on disk, by request id: that
// thread moves them out of tmp/ first. drop_spent_mark removes one of them
// at once (the dispatcher's step before it starts that request again).
void put_marks_aside_later(const std::vector<std::string>& rids);
void drop_spent_mark(std::string_view rid);
void clear_put_aside();

// ---------------------------------------------------------------------------
// The end's text `text` (the table's record) as the queue file holding
// `file` is to get it: with the file's options when the table's differ from
// them only by the banner word merged for the print.
std::string end_text_for_file(std::string_view file, std::string text);

// ---------------------------------------------------------------------------
// Dispatcher (zelgetit.cpp).
struct Printer;
// The next request to start, as a slot index, or -1 for none. Rebuilds the
// dispatcher's printer list when g.ap_mod_sw asks for it; the first call of a
// pass (g.counting_toggle 0) scans the table, turns due timed requests into
// ready ones, purges finished ones and orders the candidates.
int select_next_request();
// Takes the printers' active and enabled states anew from the printer table.
void refresh_active_printers();
// Starts the selected request: zelprint with its 29 arguments.
void start_request(int slot);
// Whether the options `merged` are `stored` with nothing changed but the
// banner word the dispatcher merges in for a print ("ban " or "nob ", when
// `stored` names no banner itself).
bool only_banner_merged(std::string_view stored, std::string_view merged);

// The zelprints running, each with its request and printer, from their
// start until their end status (command 1) comes in. A child that ends
// while still listed died without its report: fail_job puts its request in
// status 2 with a log line and frees its printer for the next request.
// A job whose start is still with the start thread is listed with pid 0
// and its start's number.
struct RunningJob {
    pid_t pid = 0;
    std::string rid;
    std::string printer;
    std::uint64_t start = 0;
};
const std::vector<RunningJob>& running_jobs();
// Takes in the starts that came back from the start thread (all of those
// handed over, waiting for them, when `wait`): each job gets its pid, or,
// when no process could be made, its request goes back to ready or ends as
// the supervisor's failure. A job whose zelprint was reaped before its pid
// came back joins `ended` with that wait status, to be failed as any other.
// True when a start failed (its printer may be free again).
bool take_back_starts(std::vector<std::pair<pid_t, int>>& ended, bool wait = false);
// A reaped child that no listed job owns: it may be a start's still to
// come back (see StartBook).
void child_unowned(pid_t pid, int status);
// Command 1 came in for the request: its zelprint is no longer waited for.
void job_reported(std::string_view rid);
// The running job of a reaped child, or nullptr when the child was not a
// zelprint still owing its end status.
const RunningJob* unreported_job(pid_t pid);
// Ends the job of a zelprint that ended (wait status `status`) without its
// end status, as told above; the job leaves the list.
void fail_job(pid_t pid, int status);
// Puts right what says a job runs where none does (a state change that was
// lost must not stop a printer for good): a request marked printing in the
// table without a running job takes its state anew from its queue file, or,
// when the file too says printing, ends in status 2 (needs attention); a
// printer marked active without a running job is freed. Each is logged
// (system messages 860 to 862). Run on the scheduler's regular sweep.
void repair_job_states();
// Suspends up to 11 printing printers for an immediate stop; the count.
int immediate_suspend_pass();
// Sets or clears the dispatcher's active flag of a printer.
int mark_act_flg(const Printer* p, int active);
// The 29 arguments of zelprint for a request on a printer (argv[1] on; the
// program path is not among them). `copies` is the copies argument.
std::vector<std::string> zelprint_args(const Printer& p, const RequestRecord& req, const std::string& copies);
// $NAME and ${NAME} replaced by their values in the scheduler's environment
// (empty when unset); nothing else of the text is interpreted.
std::string expand_vars(std::string_view text);
// The copies argument; with "restart" in the options also resets PP (queue
// file and table).
std::string calc_copies(RequestRecord& req, int slot);
// Purge wait for destinations outside the printer table (constants/purgetime).
inline constexpr int kDefaultPurgeWait = 300;

// ---------------------------------------------------------------------------
// Request lifecycle (zelreqlife, zelreqwait, zelreqwrite, zelreqend,
// zelreqcan, zelreqrem): commands 11, 12, 1, 2, 10, 9, 13, 14, 15 and the
// removal of a request.
// A request whose record does not fit a request table entry at its largest
// (record_fits) is not loaded: it is logged and its files stay as they are.
// One that finds the table full waits (wait_for_slot).
int add_req(const sched_msg& msg, bool keep_status = false);
// A change whose record would no longer fit is refused: the entry stays as
// it was and the queue file is written back from it.
int chg_req(const sched_msg& msg);
// Requests whose queue files wait for a free entry of a full request table,
// in the order they came (at the start, those beyond its size).
// take_in_waiting loads as many as there are free entries and returns how
// many it took in; the main loop calls it on every turn, so a request waits
// only until a purge frees an entry, never for a restart.
// True when the request was not waiting yet.
bool wait_for_slot(std::string_view rid);
int take_in_waiting();
// Whether a request waits and an entry is free for it, or a done entry can
// give way to it: the command step then goes back to the top of the loop,
// which takes it in at once (an entry freed by a command, a cancel of a
// request still spooled, or a job's end, must not wait for the next tick).
bool waiting_can_enter();
// Done requests give way (gives_way in zelreqshare.h: printed, sent or
// cancelled, with purge in their options): when a live request finds the
// table full, the done request that ended first is purged before its purge
// time, through event/purge.sh as the scan's purge does, and the live one
// takes its entry (message 870). A done request that finds the table full
// waits and makes nobody give way. The numbers likewise: while more than
// kRequestNumbers - kNumbersKeptFree numbers are held by the requests of the
// table and of the waiting list, the oldest done ones give their numbers up
// (message 871), so that a submission always finds one while done requests
// remain. Requests kept on purpose (nopurge) and live ones never give way.
inline constexpr int kRequestNumbers = 9999;
inline constexpr int kNumbersKeptFree = 100;
// After a give way whose purge script could not be started, none is tried
// for this long (the scan's own purge tries again meanwhile).
inline constexpr int kGiveWayPauseSeconds = 5;
void keep_numbers_free();
// The start's changes of a queue file (the lines of `now_text` that `old`,
// the file as the start read it, lacks or holds with another value) put on
// top of `current`, what another writer left in the file meanwhile: that
// writer's changes stay, and the start's recovered keys win.
std::string start_changes_on(std::string_view rid, std::string_view current, std::string_view old,
                             std::string_view now_text);
// The end of a request's job. `reported` false: its zelprint died without an
// end status, so EX keeps its value and the printer stays enabled (the
// failure was the supervisor's, not the printer's). `after_dispatch`: the
// table takes the end at once, but the queue file is written by
// write_deferred_ends, after the dispatcher's next pass, so that the
// printer's next job starts before the end's write and its data sync (the
// end status a job's zelprint reports; zelprint's end mark keeps the end for
// a start after a kill meanwhile).
int term_req(std::string_view rid, int end_status, bool reported = true, bool after_dispatch = false);
// Gives the queue files of the ends term_req left for after the
// dispatcher's pass to the writer threads, with their text from the table
// as it stands then (a request purged meanwhile has no file left to write);
// each thread hands its written ends to the end syncer. The main loop calls
// it after every pass; flush_ends and sync_ends call it first.
void write_deferred_ends();
// The ends of requests are written at once but synced in batches: flush_ends
// hands the queue files of every end written since its last call to a
// thread that syncs them, and returns at once. The main loop calls it
// whenever no command waits, so the ends that came in together go to the
// disk together, and no sync ever holds the main loop; the thread gathers
// the ends of a short moment for one sync of their folder. sync_ends returns
// once every end given so far is written and synced, at once (the orderly
// stop).
void flush_ends();
void sync_ends();
// The writer threads (zelwriter.cpp): writes the main loop need not wait
// for, each made by a thread under its file's writers' lock. `key` names the
// file within the home tree ("queues/RIDnnnn", "printers/<p>"); the writes
// of one key are made in the order given. settle_writes returns once every
// write given for `key` is done, settle_all_writes once every write given is.
// A write that fails tells background_write_failed; the main loop takes
// those failures (take_write_failures) in write_again.
struct WriteFailure {
    std::string key;
    int err = 0;           // 0: written, but without the lock (below)
    bool lock_passed = false;  // its lock stayed held past the bound
};
void write_in_background(const std::string& key, std::function<void()> work);
// A writer thread's write of a printer's job keys failed with `err`: logged
// as update_prt logs it, the keys written again by write_again.
void printer_write_failed(const std::string& name, int err);
void settle_writes(const std::string& key);
void settle_all_writes();
void background_write_failed(const std::string& key, int err);
// A writer thread's write went on without its file's lock (the holder kept
// it past kStateLockWaitMs): the main loop logs message 652 for it.
void background_lock_passed(const std::string& key);
std::vector<WriteFailure> take_write_failures();

// From now on the last descriptor of a file whose name a replacement took
// is closed by the end syncer's thread: freeing its blocks (a discard on
// some disks) costs the main loop nothing.
void close_replaced_in_background();
// The scheduler's rewrite of a request's queue file from its record
// (update_req). A rewrite that fails for want of space (ENOSPC, EDQUOT) is
// logged once (message 920) and remembered: write_again writes the request
// from its table entry, and every printer whose configuration failed so,
// as soon as the disk takes them. 0, or -1 with errno.
int write_req(const RequestRecord& rec, bool durable = true, Fd* unsynced = nullptr);
// The same for a job's start, whose status digit zelprint's sync of the file
// makes durable (update_req_before_file_sync).
int write_req_before_file_sync(const RequestRecord& rec);
// Writes what failed for want of space (see write_req), when anything
// did: called on every turn of the main loop and after each command. Each
// request or printer written at last is logged (message 921).
void write_again();
// Set when a printer's configuration could not be written for want of
// space (Printer::unwritten); write_again clears it once all are written.
extern bool printers_unwritten;
int cancel_req(const sched_msg& msg);
int susp_req(const sched_msg& msg);
int inc_page(std::string_view rid);
int set_page(const sched_msg& msg);
int zero_page(std::string_view rid);
int inc_copy(std::string_view rid);
// Removes a request from the table: with `script` through event/purge.sh
// (which archives or removes its files), else its files are removed here
// (`remove_files` false keeps them). 0 when removed, -1 when not in the table
// or the purge script could not be started for lack of a process.
int rem_req(std::string_view rid, bool script, bool remove_files = true);
// Writes a record into its slot under the semaphore. 0 or -1.
int write_slot(RequestRecord& rec, int slot, bool repair = false, int held_fd = -1);
// Type-1 messages waiting in the scheduler queue, counted up to `limit`
// (messages waiting for a zelprint are not commands).
long waiting_commands(long limit);
// A corrupt queue file: the report is copied to save/RIDnnnn.MMDD, then the
// queue file, page index and report are removed and system message 110 is
// logged. A missing or empty report is no report: nothing is copied and
// message 824 says so. When the copy fails every file stays and system
// message 493 is logged. 0 when removed, -1 when kept.
int save_corrupt(const std::string& rid);

// ---------------------------------------------------------------------------
// Printer table and classes (zelprt.cpp).
//
// Each printer record holds the scheduler's copy of the printer's
// configuration; every state change (job start and end, disable, accept and
// reject, form mounts) rewrites the whole file from that copy, keeping only
// the keys the file held plus the state keys the scheduler set. A printer
// whose configuration could not be read is kept disabled and its file is
// never rewritten, so the scheduler cannot overwrite a definition it did not
// understand.
inline constexpr int kIdleBusy = 2147483647;  // idle-since while printing

struct Printer {
    std::string name;
    int number = 0;                // printer number: zelprint's message type
    std::time_t idle_since = 0;    // 0 until the first job; kIdleBusy while printing
    bool disable_pending = false;  // disable when the current job ends
    bool loaded = true;            // the configuration was read
    bool unwritten = false;        // its last rewrite failed for want of space
    bool state_unwritten = false;  // a job's end not yet in the file (prtfn)
    std::uint64_t state_pass = 0;  // dispatch_passes when that end came in
    std::int64_t state_due_ms = 0; // when it is written (monotonic ms) unless a start comes first
    PrinterConfig cfg;
    // Keys the scheduler has set since it read or last wrote the file: the
    // only lines its rewrite changes.
    std::bitset<kConfigKeyCount> unsaved;

    bool has(PrtKey k) const { return cfg.present[static_cast<std::size_t>(k)]; }
    // The value, or "" when the file held no such key.
    std::string_view value(PrtKey k) const { return has(k) ? std::string_view(cfg[k]) : std::string_view(); }
    // Sets a value; a key the file lacked is added.
    void set(PrtKey k, std::string_view v) {
        cfg[k] = std::string(v);
        cfg.present.set(static_cast<std::size_t>(k));
        unsaved.set(static_cast<std::size_t>(k));
    }
    bool busy() const { return value(PrtKey::Active).starts_with('y'); }
};

// The printers in loading order; printers added later go at the end. Records
// are stable in memory until deleted (command 7) or the table is reloaded;
// every change of the table sets g.ap_mod_sw so that the dispatcher rebuilds
// its own list of printers before its next pass.
extern std::vector<std::unique_ptr<Printer>> prt_tab;

// Shared devices: the text of a Device value before "(", at most four
// registered; busy_port is set and cleared by the dispatcher (0: free).
inline constexpr std::size_t kSharedDeviceMax = 4;
struct SharedDevice {
    std::string name;
    int busy_port = 0;
};
extern std::vector<SharedDevice> shared_devices;
// The index of a registered shared device, or -1 (also for a fifth device,
// which is never registered).
int find_shared_device(std::string_view device);

// Loads the table: the printer directories in sorted name order numbered 3,
// 4, ... (a directory whose configuration cannot be read, or is not 50 to
// 750 bytes, uses up its number and logs system message 35). Sizes the
// request-id cache. 0.
int init_prt_tab();
int empty_prt_tab();
// Commands 6, 7 and 8; -1 for an unknown printer (7, 8).
int add_prt(std::string_view name);
int del_prt(std::string_view name);
int chg_prt(std::string_view name);
Printer* get_dest_ptr(std::string_view name);
// The hidden file of request `rid` in the folder of directory printer
// `printer`, left by a job that could not finish it (its zelprint was
// killed, or a crash caught the request printing): removed, nothing else
// (remove_unfinished_folder_file). Nothing for a printer of another mode.
void drop_unfinished_output(std::string_view printer, std::string_view rid);
bool is_it_enabled(std::string_view name);
// Command 16: disables an idle printer now (disable.sh runs), a busy one at
// the end of its job. -1 and system message 431 for an unknown printer.
int set_disable(std::string_view name);
// The dispatcher's hook for a job's start (start true, the request's report
// file name) and its end or failed start (start false, "none"): Active,
// Filename and idle-since; at the end a pending disable takes effect and a
// pending form is mounted (426, formmount.sh). Rewrites the configuration.
// -1 (and system message 70) without a printer. An end that changes only
// the job keys is written by flush_printer_states, after the dispatcher's
// next pass: a printer that pass starts again is written once, busy with
// its next job.
int prtfn(Printer* p, std::string_view file, bool start);
// The dispatcher's passes so far (the main loop counts them).
inline std::uint64_t dispatch_passes = 0;
// How long an end prtfn left to write waits for the printer's next job: a
// job started meanwhile is written over it, busy with the next request (a
// change of fixed width, in place), instead of idle and then busy again,
// each a new file.
inline constexpr std::int64_t kPrinterIdleGraceMs = 1000;
// Writes the ends prtfn left to write: with `all`, every one (before the
// scheduler stops); else those whose grace is over.
void flush_printer_states(bool all = false);
// Whether an end prtfn left to write waits for a dispatcher pass, which may
// start the printer's next job: while commands keep coming the main loop
// leaves its pass out, and one that finds none waiting runs it first.
bool printer_states_waiting();
// When (monotonic ms) the first end left to write is due; 0 when none waits.
// The main loop has its alarm ring by then.
std::int64_t printer_states_due_ms();
// Milliseconds on the monotonic clock.
std::int64_t monotonic_ms();
// Rewrites the printer's configuration from its record under the file's lock.
// The rewrite is synced unless it changes only the job keys (Active,
// Filename), which the next start resets from the queue files' word.
int update_prt(Printer& p);
// Start of day for the printers: lock byte '0', Active n and Filename none.
void reset_printers_at_start();

struct ClassEntry {
    std::string name;
    bool loaded = false;  // the class file was read
    ClassFile file;
};
extern std::vector<ClassEntry> class_tab;
// Loads every class (start and command 17); an unreadable class logs system
// message 303 and has no members.
int load_classes();
int empty_class_tab();
ClassEntry* get_class_ptr(std::string_view name);
// True when classes/<name> is a readable regular file (the file is asked).
bool in_class_dir(std::string_view name);
// Command 19: a printer's Status, else a class's state line. The word is
// exactly "accept" or "reject" (checked on receipt too). -1 when neither a
// printer nor a loaded class has the name.
int accept_reject(std::string_view name, std::string_view word);
int update_class(const ClassEntry& cls);

// Starts event/<script> in the background with `extra` ("NAME=value")
// added to the environment; the main loop reaps it. The pid or -1.
pid_t run_event(const char* script, const Env& extra);

// ---------------------------------------------------------------------------
// Form mounts and the alert program (zelform.cpp).
struct FormMount {
    std::string form;
    std::string printer;
    std::string rid;
    pid_t pid = 0;  // reported by the alert program (command 18); 0 until then
    std::time_t time = 0;
};
extern std::vector<FormMount> frm_list;

// The dispatcher's form check of a request on a printer: 0 when it may print
// there (a request waiting in status 6 becomes 0), -1 when its form is not
// mounted (status 6; the first such request for the printer and form starts
// an alert). Rewrites the queue file when the status changes; the caller
// writes the record into the table.
int form_match(Printer& p, RequestRecord& req);
// Command 4: mounts the form on an idle printer (formmount.sh, 426), makes it
// pending on a busy one (425; 401 when another form is pending and not
// forced), 309 when it is mounted already; ends the alert of that printer and
// form. -1 when nothing changed.
int mount_form(std::string_view printer, std::string_view form, bool force);
// Command 3 (and the request lifecycle): ends the alert of that request.
int mntcan(std::string_view rid);
// Command 18: the alert program's process id for the request's alert.
int zero_mount_pid(std::string_view rid, int pid);
// The orderly end: ends every alert.
int cancel_mnt_msgs();
// True when pid is above 1 and runs the installation's bin/zelalert.
bool is_alert_process(pid_t pid);

// ---------------------------------------------------------------------------
// Small helpers (zelstate.cpp).
// Prints the filled text of a system message on standard output (what the
// start reports) or, with print_err, on standard error (why it failed), so
// that a caller that keeps standard error alone (cron) sees every failure.
void print_msg(SysMsg number, std::string_view text1, int num, std::string_view text2 = " ",
               std::string_view text3 = " ");
void print_err(SysMsg number, std::string_view text1, int num, std::string_view text2 = " ",
               std::string_view text3 = " ");

}  // namespace zel::sched
