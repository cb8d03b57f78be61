// Records and limits shared by the programs of the spooler: every byte layout
// that crosses a process boundary is defined here once, with its size checked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

// Home tree used when LPHOME is not set.
inline constexpr const char* kDefaultHome = "/usr/tovrix";

// Sub-directories of the home tree. "output" is the one folder made for
// directory printers' output; every other one holds the system's state.
inline constexpr const char* kHomeSubdirs[] = {
    "attach",  "bin",     "classes", "constants", "event",      "ffe",
    "ffeconfig", "forms", "help",    "indices",   "interfaces", "messages",
    "model",   "output",  "pcap",    "printers",  "prtcntl",    "queues",
    "reports", "save",    "security", "shells",   "system",     "tmp",
    "tran"};

// ---------------------------------------------------------------------------
// Message catalogs: a file of fixed 100-byte records, record n at (n-1)*100.
inline constexpr std::size_t kCatalogRecordSize = 100;
inline constexpr std::size_t kCatalogTextSize = 80;

struct CatalogRecord {
    char text[kCatalogTextSize];  // ends at its first NUL or fills all 80 bytes
    char unused[17];
    unsigned char attr[2];        // passed through to the caller
    unsigned char length;         // text length, passed through (clamped to 80)
};
static_assert(sizeof(CatalogRecord) == kCatalogRecordSize);
static_assert(offsetof(CatalogRecord, text) == 0);
static_assert(offsetof(CatalogRecord, attr) == 97);
static_assert(offsetof(CatalogRecord, length) == 99);

// The system messages catalog.
inline constexpr const char* kSystemCatalog = "ZELmsgfile2";

// ---------------------------------------------------------------------------
// Scheduler queue: the kernel's long mtype, then the 64-byte body.
inline constexpr long kSchedulerMsgType = 1;
inline constexpr std::size_t kSchedMsgSize = 64;
inline constexpr int kDefaultIpcKey = 22222;

struct sched_msg {
    std::int32_t code;   // command number 1..19
    std::int32_t value;  // meaning depends on the command
    char rid[15];        // request id or a text argument, NUL-terminated
    char name[20];       // printer, destination, class or a tag
    char form[20];       // form name
    char flag;           // 'n', 'y' or 's'
};
static_assert(sizeof(sched_msg) == kSchedMsgSize);
static_assert(offsetof(sched_msg, code) == 0);
static_assert(offsetof(sched_msg, value) == 4);
static_assert(offsetof(sched_msg, rid) == 8);
static_assert(offsetof(sched_msg, name) == 23);
static_assert(offsetof(sched_msg, form) == 43);
static_assert(offsetof(sched_msg, flag) == 63);

// What msgsnd/msgrcv move: the type followed by the body.
struct SchedMsgBuf {
    long mtype;
    sched_msg body;
};
static_assert(offsetof(SchedMsgBuf, body) == sizeof(long));

// ---------------------------------------------------------------------------
// Request records and queue files.
inline constexpr std::size_t kRidLength = 7;          // "RID" and four digits
inline constexpr std::size_t kQueueFileMin = 50;      // smallest sound queue file
inline constexpr std::size_t kQueueFileMax = 391;     // largest sound queue file
inline constexpr std::size_t kQueueFileMaxLines = 28; // a 29th line is corrupt
inline constexpr std::size_t kRecordLines = 30;       // RI line, file lines, end line
inline constexpr std::size_t kRecordLineMax = 255;    // characters per line
inline constexpr std::size_t kOptionListMax = 251;    // OP value
inline constexpr std::size_t kTitleMax = 20;          // TT value

// Request table in shared memory: reqmax slots of 400 bytes plus 12 bytes,
// the two list heads before the slots and 4 unused bytes after them.
inline constexpr std::size_t kRequestSlotSize = 400;
inline constexpr std::size_t kRequestTableHeader = 12;
inline constexpr std::size_t kRequestSlotText = 391;

// The two list heads at the start of the segment (indices, -1 for none).
struct RequestTableHead {
    std::int32_t used_head;  // first slot of the used list
    std::int32_t free_head;  // first slot of the free list
};
static_assert(sizeof(RequestTableHead) == 8);
static_assert(offsetof(RequestTableHead, used_head) == 0);
static_assert(offsetof(RequestTableHead, free_head) == 4);

// One request slot; slot i lies at kRequestSlotsOffset + 400 * i.
struct RequestSlot {
    std::int32_t time;                    // end time (TE), 0 while not ended
    std::int32_t next;                    // next slot of the same list, -1 at the end
    char text[kRequestSlotText + 1];      // "EMPTY", or the record's lines, NUL-terminated
};
static_assert(sizeof(RequestSlot) == kRequestSlotSize);
static_assert(offsetof(RequestSlot, time) == 0);
static_assert(offsetof(RequestSlot, next) == 4);
static_assert(offsetof(RequestSlot, text) == 8);

inline constexpr std::size_t kRequestSlotsOffset = sizeof(RequestTableHead);
inline constexpr int kReqmaxLimit = 9999;

// Bytes of the segment for reqmax slots.
inline constexpr std::size_t request_table_size(std::size_t reqmax) {
    return reqmax * kRequestSlotSize + kRequestTableHeader;
}
static_assert(request_table_size(500) == 200012);

// ---------------------------------------------------------------------------
// Page index indices/RIDnnnn: pairs of page number and byte offset.
struct PageIndexEntry {
    std::int32_t page;
    std::int32_t offset;
};
static_assert(sizeof(PageIndexEntry) == 8);
static_assert(offsetof(PageIndexEntry, offset) == 4);

}  // namespace zel
