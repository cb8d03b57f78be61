// Reading the scheduler's request table from another process (status
// readers of any user): a read-only attach, one copy taken under the table's
// semaphore by a caller that may operate it (else copies taken without it),
// and a check of every slot before anything of it is believed; and the
// requests as a status reader sees them, from the table while the scheduler
// runs and from the queue files when it does not or its table cannot be
// read. What a reader does with the requests is its own; the table itself
// belongs to the scheduler (sched/zelreqtab.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

enum class RequestSource { table, queue_files };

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
    int bad_slots = 0;                   // slots of the used list left out as unsound
    bool steady = false;                 // locked, or two copies in a row were the same
    bool locked = false;                 // copied under the semaphore
};

// How many copies are taken at most while the scheduler changes the table.
inline constexpr int kTableCopyTries = 5;

// How long a reader that may operate the semaphore waits for it: less than
// the scheduler's own bound (2 s), past which it takes a held semaphore over.
// A reader that gets no semaphore in time copies without it.
inline constexpr int kReaderSemWaitMs = 1000;

// The table's semaphore held by a reader: wait for 0 then add 1, both with
// undo (a reader killed while holding it gives it back), the wait bounded by
// `wait_ms`; the destructor subtracts 1 without waiting.
class TableSemLock {
public:
    TableSemLock(int semid, int wait_ms);
    ~TableSemLock();
    TableSemLock(const TableSemLock&) = delete;
    TableSemLock& operator=(const TableSemLock&) = delete;
    bool held() const { return held_; }
    int error() const { return error_; }  // errno of a lock not taken

private:
    int semid_;
    bool held_ = false;
    int error_ = 0;
};

// Copies the table of `key` holding `reqmax` slots. The segment must exist
// with exactly that size (a scheduler with another reqmax fails the read);
// nothing is created. A caller that may operate the semaphore (root) copies
// once under it and lets it go before the slots are checked; any other
// caller, or one that does not get the semaphore within kReaderSemWaitMs,
// copies without it. 0, or -1 with errno set; on -1 the caller reads the
// queue files instead.
// Each cause is logged once, when it begins (the same cause met again at
// the next call is not, until a read has gone well): a table that cannot be
// attached, system message 365 with the error; for root, a semaphore that
// cannot be opened (367) or taken (363), after which it copies without it;
// a semaphore or segment not given back, 364 and 366.
int read_request_table(int key, int reqmax, TableSnapshot& out);

// The same with the key and reqmax of the home tree (constants/msgqnumb and
// constants/reqmax, no defaults: a file that cannot be opened fails the
// read with system message 95, one that cannot be read with 368, one
// without a number with 365 and EINVAL; each logged as above).
int read_request_table(TableSnapshot& out);

// Whether the scheduler's table under `key` is full and holds no entry for
// `rid`: the request then waits for a free entry (the scheduler takes it in
// as soon as one is freed). A look at one moment, without the semaphore, for
// telling the submitter; false when the table cannot be read.
bool waits_for_table_entry(int key, std::string_view rid);

// The scheduler's table read where it lies, for a caller that may operate
// its semaphore (root) and reads it more than once in a short run (a
// submission counts its owner's requests twice): the segment is attached
// read-only at the first read and stays attached, so its pages are mapped
// once, and nothing is copied. Each read walks the used list once without
// the semaphore (touching the pages of its slots, so the scheduler never
// waits for a page fault of ours), then again under the semaphore, handing
// every sound slot to the caller while it is held: the caller's work per
// slot must be short and take no lock. The semaphore is waited for at most
// kReaderSemWaitMs.
class LiveTable {
public:
    enum class Read {
        done,          // every sound slot was handed over
        no_table,      // no segment of a table's size under the key (one that cannot be attached is logged)
        no_semaphore,  // the semaphore could not be taken (logged for root); nothing was handed over
    };
    LiveTable() = default;
    ~LiveTable();
    LiveTable(const LiveTable&) = delete;
    LiveTable& operator=(const LiveTable&) = delete;
    // Calls each(rid, text) for the sound slots of the table under `key`
    // (its size taken from the segment itself), in list order; the views
    // are valid during the call alone. A slot is sound as for
    // read_request_table; a request id met twice is handed over twice.
    Read visit(int key, const std::function<void(std::string_view rid, std::string_view text)>& each);

private:
    void detach();
    int shmid_ = -1;
    const char* at_ = nullptr;
    std::size_t slots_ = 0;
    std::vector<char> mapped_;  // the stretches of the segment mapped so far
};

struct RequestList {
    RequestSource source = RequestSource::queue_files;
    std::vector<TableRequest> requests;  // table order, or by request id (slot -1, time 0)
    int bad = 0;                         // unsound slots or queue files left out
};

// The requests as a status reader sees them: the table's while the scheduler
// runs (isitup) and its table can be read with the key and reqmax of the
// home tree; otherwise, and when reqmax does not match the scheduler's table,
// the queue files under queues/ (each read under its shared lock; a file
// that is no sound record is left out). 0, or -1 with errno when neither
// can be read. While the scheduler runs, why its table was not read is
// logged as read_request_table says; a scheduler that does not run is no
// failure and logs nothing.
int read_requests(RequestList& out);

// A request as a RequestReader holds it: views into the reader's buffers,
// valid until its next read or its end.
struct RequestRef {
    std::string_view rid;  // "RIDnnnn"
    std::int32_t time = 0;
    int slot = 0;          // -1 for a queue file
    std::string_view text; // as TableRequest::text
};

// The requests of read_requests for a reader that asks again and again (the
// monitor's updates): the same sources, checks, fall-back and logging, but
// the requests stay in buffers the reader keeps from one read to the next,
// the table's texts where its copy holds them, so that a read copies no
// text a second time and a re-read neither allocates nor faults its pages
// afresh.
class RequestReader {
public:
    // 0, or -1 with errno as read_requests; the earlier requests are gone.
    int read();
    // The requests of the table of `key` with `reqmax` slots alone, copied
    // and checked as read_request_table does (and its failures logged
    // alike), for a caller that knows the scheduler's table and reads the
    // queue files itself: 0, or -1 with errno and no requests. Without
    // `with_semaphore` the copies are taken as a caller that may not operate
    // the semaphore takes them (for one that has just waited for it in vain).
    int read_table(int key, int reqmax, bool with_semaphore = true);
    RequestSource source() const { return source_; }
    const std::vector<RequestRef>& requests() const { return refs_; }
    int bad() const { return bad_; }  // unsound slots or queue files left out

    // A copy of the table's head and used list: the head, then the slots
    // one after another in list order, and their indices in the table.
    struct TableCopy {
        std::vector<char> bytes;
        std::vector<std::int32_t> order;
        bool operator==(const TableCopy&) const = default;
    };
    // The table's copies and the marks of its walk (the reader's own).
    struct TableRoom {
        TableCopy copy, check;
        std::vector<char> seen, listed;
    };

private:
    TableRoom room_;
    std::vector<TableRequest> files_;  // the queue files' requests
    std::vector<RequestRef> refs_;
    RequestSource source_ = RequestSource::queue_files;
    int bad_ = 0;
};

}  // namespace zel
