// The request table reader.
//
// Root (the status server, a set-user-id command) copies the table under its
// semaphore: the lock waits at most kReaderSemWaitMs, covers one copy of the
// table's head and of the slots of its used list (its requests; the free
// slots are never copied) and nothing else, and is given back before a
// single slot is looked at, so the scheduler is never held while a reader
// parses. The lock carries the undo flag, so a reader killed while it holds
// it gives it back; and the scheduler bounds its own wait and takes over a
// semaphore held past it, so even a stopped root reader cannot freeze it.
//
// Why no semaphore for the others: the semaphore is open to root alone
// (kModeReqTableSem), since any holder holds the scheduler, which waits for
// it before every change of the table. A reader of any other user attaches
// the segment read-only, copies it at once and lets it go, so nothing it does
// (stopping, being slow, dying) can make the scheduler wait. The price is
// that a copy may meet a change half made: the copy is taken again until two
// in a row agree (kTableCopyTries at most). Every slot of every copy, locked
// or not, is checked on its own (list links inside the table and free of
// cycles, checked before they are followed; a record text that ends within
// the slot and begins with a sound "RI" line), so a torn or forged slot is
// left out rather than believed.
//
// Why a reader falls back to the queue files (a constants file it cannot
// read, a segment it cannot attach) and why root copies without the
// semaphore are logged with the reader's system messages (95, 363 to 368).
// A status reader asks again at every refresh, so each cause is logged when
// it begins, not at every call: a note per kind of trouble keeps the cause
// last logged, and a read that goes well ends it.
#include "zelreqread.h"

#include "zeldeadline.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmem.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace zel {
namespace {

// The kinds of trouble a reader reports, each with its own note.
enum class Trouble {
    table,      // the table was not read: the queue files instead
    semaphore,  // root copies without the semaphore
    release,    // the semaphore or the segment was not given back
    count_
};

struct Cause {
    SysMsg msg;
    std::string path;
    int err;
    bool operator==(const Cause&) const = default;
};

std::optional<Cause>& note(Trouble t) {
    static std::optional<Cause> notes[static_cast<int>(Trouble::count_)];
    return notes[static_cast<int>(t)];
}

// Logs the cause unless it is the one this kind of trouble logged last.
void report(Trouble t, SysMsg msg, std::string_view path, int err) {
    Cause c{msg, std::string(path), err};
    auto& last = note(t);
    if (last == c) return;
    last = c;
    error_msg(msg, path.empty() ? std::string_view(" ") : path, err, 'n', " ", " ");
}

void trouble_over(Trouble t) { note(t).reset(); }

// The table attached read-only for one read, detached at the end (a
// segment not given back is logged).
class Attached {
public:
    explicit Attached(int shmid) : at_(::shmat(shmid, nullptr, SHM_RDONLY)) {}
    ~Attached() {
        if (ok() && ::shmdt(at_) != 0) report(Trouble::release, SysMsg::request_table_cannot_detach, "", errno);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    bool ok() const { return at_ != reinterpret_cast<void*>(-1); }
    const char* bytes() const { return static_cast<const char*>(at_); }

private:
    void* at_;
};

// Copies the table's head and the slots of its used list (the requests), in
// list order, into `copy` (the head, then the slots one after another) and
// their indices into `order`. The free slots are not copied: a reader wants
// the requests, and a table of thousands of entries holding a few requests
// then costs a few slots, not the whole segment. Every link is checked
// before it is followed (inside the table, not met before in this walk), so
// a list torn by a change made meanwhile or forged ends the walk instead of
// leading it astray. The room is the caller's, reserved before any
// semaphore is taken: nothing is allocated here.
void copy_used_list(const char* at, int reqmax, RequestReader::TableCopy& copy, std::vector<char>& seen) {
    copy.bytes.clear();
    copy.order.clear();
    std::fill(seen.begin(), seen.end(), 0);
    copy.bytes.insert(copy.bytes.end(), at, at + kRequestSlotsOffset);
    RequestTableHead head;
    std::memcpy(&head, at, sizeof head);
    for (std::int32_t i = head.used_head; i >= 0 && i < reqmax && !seen[static_cast<std::size_t>(i)];) {
        seen[static_cast<std::size_t>(i)] = 1;
        const char* slot = at + kRequestSlotsOffset + static_cast<std::size_t>(i) * kRequestSlotSize;
        copy.bytes.insert(copy.bytes.end(), slot, slot + kRequestSlotSize);
        copy.order.push_back(i);
        std::memcpy(&i, slot + offsetof(RequestSlot, next), sizeof i);
    }
}

// The number a constants file of the reader holds (its first word), with no
// default: a file that cannot be opened (95) or read (368) is logged; a
// file without a number is told by the attach that cannot follow (365,
// EINVAL). Nothing, errno set, in every such case.
std::optional<long> reader_constant(const char* key) {
    const std::string path = home_path(std::string("constants/") + key);
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        report(Trouble::table, SysMsg::queue_directory_cannot_read, path, errno);
        return std::nullopt;
    }
    std::string text;
    if (read_fd(fd.get(), text, 4096) != 0) {
        report(Trouble::table, SysMsg::file_read_failed, path, errno);
        return std::nullopt;
    }
    const std::string line = text.substr(0, text.find('\n'));
    std::string_view w = first_word(line);
    long value = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size()) {
        report(Trouble::table, SysMsg::request_table_cannot_attach, "", EINVAL);
        errno = EINVAL;
        return std::nullopt;
    }
    return value;
}

// True when the text holds a byte no record line may hold (a control
// character other than the newline and the tab, or DEL). Every slot of
// every copy is judged, so the bytes are taken 16 at a time (the compiler
// does not vectorise the byte loop at the optimisation level of the build),
// the last ones one by one.
bool unsound_bytes(std::string_view text) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    constexpr std::size_t kStep = sizeof(Bytes);
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    Bytes bad_lanes = {};
    for (; i + kStep <= n; i += kStep) {
        Bytes c;
        std::memcpy(&c, p + i, kStep);
        bad_lanes |= reinterpret_cast<Bytes>((c < 0x20) & (c != '\n') & (c != '\t')) | reinterpret_cast<Bytes>(c == 0x7f);
    }
    unsigned char bad = 0;
    for (std::size_t k = 0; k < kStep; ++k) bad |= bad_lanes[k];
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        bad |= static_cast<unsigned char>((c < 0x20) & (c != '\n') & (c != '\t')) | static_cast<unsigned char>(c == 0x7f);
    }
    return bad != 0;
}

// The record text of a sound slot (NUL-terminated within the slot, a sound
// "RI" line first, no unsound byte), or an empty view.
std::string_view sound_text(const char* slot_text) {
    const char* end = static_cast<const char*>(std::memchr(slot_text, '\0', kRequestSlotText + 1));
    if (end == nullptr) return {};
    std::string_view text(slot_text, static_cast<std::size_t>(end - slot_text));
    if (text.size() < 11 || text.substr(0, 3) != "RI " || text[10] != '\n') return {};
    if (unsound_bytes(text) || !valid_rid(text.substr(3, 7))) return {};
    return text;
}

// What a walk of the table found besides its requests.
struct TableFacts {
    std::int32_t used_head = -1, free_head = -1;
    int bad_slots = 0;
    bool steady = false, locked = false;
};

// Walks the copy in room.copy (copy_used_list): its sound slots into `out`
// (views into the copy), in list order. Every slot is checked on its own:
// an unsound text or a request id already listed is left out.
void walk_table(RequestReader::TableRoom& room, std::vector<RequestRef>& out, TableFacts& facts) {
    const RequestReader::TableCopy& copy = room.copy;
    RequestTableHead head;
    std::memcpy(&head, copy.bytes.data(), sizeof head);
    facts.used_head = head.used_head;
    facts.free_head = head.free_head;
    // A request id met twice in the used list is a torn or forged slot; the
    // ids seen so far are kept by number (a sound id is "RID" and 4 digits).
    room.listed.assign(10000, 0);
    out.clear();
    const std::size_t n = copy.order.size();
    if (out.capacity() < n) {
        out.reserve(n);
        prefault_for_write(out.data(), out.capacity() * sizeof(RequestRef));
    }
    for (std::size_t k = 0; k < n; ++k) {
        const char* slot = copy.bytes.data() + kRequestSlotsOffset + k * kRequestSlotSize;
        std::string_view text = sound_text(slot + offsetof(RequestSlot, text));
        std::size_t number = 0;
        if (!text.empty())
            number = static_cast<std::size_t>((text[6] - '0') * 1000 + (text[7] - '0') * 100 + (text[8] - '0') * 10 +
                                              (text[9] - '0'));
        if (text.empty() || room.listed[number]) {
            ++facts.bad_slots;
            continue;
        }
        room.listed[number] = 1;
        std::int32_t time;
        std::memcpy(&time, slot + offsetof(RequestSlot, time), sizeof time);
        out.push_back({text.substr(3, 7), time, copy.order[k], text});
    }
}

// A queue file as a request of the list: its text as the table holds it.
bool queue_request(const std::string& rid, TableRequest& out) {
    std::string text;
    if (read_shared(queue_path(rid), text, 4096) != 0 || !queue_size_ok(text.size())) return false;
    RequestRecord rec = new_record(rid);
    if (parse_queue_text(text, rec, 64) < 0) return false;
    for (std::size_t i = 1; i < rec.lines.size(); ++i)
        if (has_control(rec.lines[i])) return false;
    out = {rid, 0, -1, table_text(rec)};
    return true;
}

int read_queue_files(RequestList& out) {
    std::string dir = home_path("queues");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    std::vector<std::string> rids;
    while (struct dirent* e = ::readdir(d))
        if (valid_rid(e->d_name)) rids.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(rids.begin(), rids.end());
    for (const auto& rid : rids) {
        TableRequest r;
        if (queue_request(rid, r)) out.requests.push_back(std::move(r));
        else ++out.bad;
    }
    return 0;
}

}  // namespace

TableSemLock::TableSemLock(int semid, int wait_ms) : semid_(semid) {
    struct timespec deadline = ms_from_now(wait_ms);
    for (;;) {
        struct sembuf ops[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
        struct timespec left = left_until(deadline);
        if (::semtimedop(semid_, ops, 2, &left) == 0) {
            held_ = true;
            return;
        }
        if (errno == EINTR && (left.tv_sec > 0 || left.tv_nsec > 0)) continue;
        error_ = errno;
        return;
    }
}

TableSemLock::~TableSemLock() {
    if (!held_) return;
    int saved = errno;
    struct sembuf op = {0, -1, SEM_UNDO | IPC_NOWAIT};
    // EAGAIN: the scheduler took a semaphore held too long over; there is
    // nothing left to give back.
    int r;
    while ((r = ::semop(semid_, &op, 1)) == -1 && errno == EINTR) {
    }
    if (r == -1 && errno != EAGAIN) report(Trouble::release, SysMsg::request_table_semaphore_not_given, "", errno);
    errno = saved;
}

namespace {

// Copies the table of `key` holding `reqmax` slots into room.copy and walks
// it into `out` (see read_request_table). 0, or -1 with errno.
int copy_and_walk(int key, int reqmax, RequestReader::TableRoom& room, std::vector<RequestRef>& out,
                  TableFacts& facts, bool with_semaphore = true) {
    facts = TableFacts{};
    out.clear();
    // Every way out without a table says why (once per cause).
    auto fail = [](int err) {
        report(Trouble::table, SysMsg::request_table_cannot_attach, "", err);
        errno = err;
        return -1;
    };
    if (reqmax <= 0 || reqmax > kReqmaxLimit) return fail(EINVAL);
    std::size_t size = request_table_size(static_cast<std::size_t>(reqmax));
    int shmid = ::shmget(key, 0, 0);
    if (shmid == -1) return fail(errno);
    struct shmid_ds ds {};
    if (::shmctl(shmid, IPC_STAT, &ds) != 0) return fail(errno);
    if (ds.shm_segsz != size) return fail(EINVAL);  // the scheduler's table has another reqmax
    Attached table(shmid);
    if (!table.ok()) return fail(errno);
    // The room of a copy of every slot, made before any semaphore is taken;
    // the room of the check copy only where copies are compared (below, no
    // semaphore held): a copy under the semaphore is taken once.
    auto reserve = [&](RequestReader::TableCopy& c) {
        c.bytes.reserve(size);
        c.order.reserve(static_cast<std::size_t>(reqmax));
    };
    reserve(room.copy);
    room.seen.resize(static_cast<std::size_t>(reqmax));
    // Only root may operate the semaphore; for anyone else semget or the
    // lock fails at once and the copies below are taken without it (by
    // design: nothing is logged for them).
    const bool may_lock = ::geteuid() == 0;
    if (!with_semaphore) {
        // The caller has just waited for it in vain.
    } else if (int semid = ::semget(key, 0, 0); semid != -1) {
        TableSemLock lock(semid, kReaderSemWaitMs);
        if (lock.held()) {
            copy_used_list(table.bytes(), reqmax, room.copy, room.seen);
            facts.locked = facts.steady = true;
            trouble_over(Trouble::semaphore);
        } else if (may_lock) {
            report(Trouble::semaphore, SysMsg::request_table_semaphore_not_taken, "", lock.error());
        }
    } else if (may_lock) {
        report(Trouble::semaphore, SysMsg::request_table_semaphore_cannot_open, "", errno);
    }  // given back here, before any slot is looked at
    if (!facts.locked) {
        reserve(room.check);
        copy_used_list(table.bytes(), reqmax, room.copy, room.seen);
        for (int tries = 1; tries < kTableCopyTries; ++tries) {
            copy_used_list(table.bytes(), reqmax, room.check, room.seen);
            if (room.copy == room.check) {
                facts.steady = true;
                break;
            }
            std::swap(room.copy, room.check);
            struct timespec ts {0, 2 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
        }
    }
    walk_table(room, out, facts);
    trouble_over(Trouble::table);
    return 0;
}

// The key and reqmax of the home tree (see read_request_table); false with
// errno, logged.
bool table_params(int& key, int& reqmax) {
    std::optional<long> k = reader_constant("msgqnumb");
    if (!k) return false;
    std::optional<long> r = reader_constant("reqmax");
    if (!r) return false;
    if (*k < INT32_MIN || *k > INT32_MAX) {
        report(Trouble::table, SysMsg::request_table_cannot_attach, "", EINVAL);
        errno = EINVAL;
        return false;
    }
    key = static_cast<int>(*k);
    // Taken within the table's bounds as the scheduler takes it.
    reqmax = static_cast<int>(std::clamp<long>(*r, 1, kReqmaxLimit));
    return true;
}

}  // namespace

int read_request_table(int key, int reqmax, TableSnapshot& out) {
    out = TableSnapshot{};
    RequestReader::TableRoom room;
    std::vector<RequestRef> refs;
    TableFacts facts;
    if (copy_and_walk(key, reqmax, room, refs, facts) != 0) return -1;
    out.used_head = facts.used_head;
    out.free_head = facts.free_head;
    out.bad_slots = facts.bad_slots;
    out.steady = facts.steady;
    out.locked = facts.locked;
    out.requests.reserve(refs.size());
    for (const auto& r : refs) out.requests.push_back({std::string(r.rid), r.time, r.slot, std::string(r.text)});
    return 0;
}

int read_request_table(TableSnapshot& out) {
    out = TableSnapshot{};
    int key = 0, reqmax = 0;
    if (!table_params(key, reqmax)) return -1;
    return read_request_table(key, reqmax, out);
}

int read_requests(RequestList& out) {
    out = RequestList{};
    if (isitup() == 1) {
        TableSnapshot t;
        if (read_request_table(t) == 0) {
            out.source = RequestSource::table;
            out.requests = std::move(t.requests);
            out.bad = t.bad_slots;
            return 0;
        }
    }
    out.source = RequestSource::queue_files;
    return read_queue_files(out);
}

int RequestReader::read() {
    refs_.clear();
    files_.clear();
    bad_ = 0;
    int key = 0, reqmax = 0;
    TableFacts facts;
    if (isitup() == 1 && table_params(key, reqmax) && copy_and_walk(key, reqmax, room_, refs_, facts) == 0) {
        source_ = RequestSource::table;
        bad_ = facts.bad_slots;
        return 0;
    }
    source_ = RequestSource::queue_files;
    RequestList list;
    list.requests = std::move(files_);
    int rc = read_queue_files(list);
    files_ = std::move(list.requests);
    bad_ = list.bad;
    refs_.clear();
    refs_.reserve(files_.size());
    for (const auto& r : files_) refs_.push_back({r.rid, r.time, r.slot, r.text});
    return rc;
}

int RequestReader::read_table(int key, int reqmax, bool with_semaphore) {
    refs_.clear();
    files_.clear();
    bad_ = 0;
    TableFacts facts;
    if (copy_and_walk(key, reqmax, room_, refs_, facts, with_semaphore) != 0) {
        source_ = RequestSource::queue_files;
        return -1;
    }
    source_ = RequestSource::table;
    bad_ = facts.bad_slots;
    return 0;
}

LiveTable::~LiveTable() { detach(); }

void LiveTable::detach() {
    if (at_ != nullptr && ::shmdt(at_) != 0) report(Trouble::release, SysMsg::request_table_cannot_detach, "", errno);
    at_ = nullptr;
    shmid_ = -1;
    slots_ = 0;
    mapped_.clear();
}

LiveTable::Read LiveTable::visit(int key, const std::function<void(std::string_view, std::string_view)>& each) {
    // No segment of a table's size (a scheduler that is making its table,
    // or has just removed it) is no trouble to log: the caller reads the
    // queue files.
    auto no_table = [&](int err) {
        errno = err;
        return Read::no_table;
    };
    int shmid = ::shmget(key, 0, 0);
    if (shmid == -1) return no_table(errno);
    struct shmid_ds ds {};
    if (::shmctl(shmid, IPC_STAT, &ds) != 0) return no_table(errno);
    const std::size_t slots =
        ds.shm_segsz < kRequestTableHeader ? 0 : (ds.shm_segsz - kRequestTableHeader) / kRequestSlotSize;
    if (slots < 1 || slots > static_cast<std::size_t>(kReqmaxLimit) || request_table_size(slots) != ds.shm_segsz)
        return no_table(EINVAL);
    // A new scheduler made a new segment: the old one is let go.
    if (shmid != shmid_ || slots != slots_) {
        detach();
        void* at = ::shmat(shmid, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void*>(-1)) {
            const int err = errno;
            report(Trouble::table, SysMsg::request_table_cannot_attach, "", err);
            return no_table(err);
        }
        at_ = static_cast<const char*>(at);
        shmid_ = shmid;
        slots_ = slots;
        mapped_.clear();
    }
    const int reqmax = static_cast<int>(slots_);
    auto slot_at = [&](std::int32_t i) { return at_ + kRequestSlotsOffset + static_cast<std::size_t>(i) * kRequestSlotSize; };
    auto next_of = [&](const char* slot) {
        std::int32_t next;
        std::memcpy(&next, slot + offsetof(RequestSlot, next), sizeof next);
        return next;
    };
    RequestTableHead head;
    // The pages of the used list, mapped before the semaphore is taken: a
    // stretch of kMapStretch bytes around each slot met on a stretch not
    // mapped yet, in one call (a page fault each costs far more on a virtual
    // machine; slots are handed out lowest first, so the requests lie close
    // together). Where the call is not known the pages are touched. A list
    // changed meanwhile only makes this walk map other pages; a cycle ends
    // with the bound.
    constexpr std::size_t kMapStretch = 64 * 1024;
    const std::size_t size = request_table_size(slots_);
    const std::size_t stretches = (size + kMapStretch - 1) / kMapStretch;
    if (mapped_.size() != stretches) mapped_.assign(stretches, 0);
    auto map = [&](const char* from) {
        const std::size_t k = static_cast<std::size_t>(from - at_) / kMapStretch;
        if (mapped_[k]) return;
        mapped_[k] = 1;
        const std::size_t len = std::min(kMapStretch, size - k * kMapStretch);
#ifdef MADV_POPULATE_READ
        if (::madvise(const_cast<char*>(at_) + k * kMapStretch, len, MADV_POPULATE_READ) == 0) return;
#endif
        unsigned char touched = 0;
        for (std::size_t off = 0; off < len; off += 4096)
            touched ^= static_cast<unsigned char>(*static_cast<const volatile char*>(at_ + k * kMapStretch + off));
        asm volatile("" : : "r"(touched));
    };
    std::memcpy(&head, at_, sizeof head);
    map(at_);
    std::int32_t i = head.used_head;
    for (int steps = 0; i >= 0 && i < reqmax && steps < reqmax; ++steps) {
        const char* slot = slot_at(i);
        map(slot);
        map(slot + kRequestSlotSize - 1);
        i = next_of(slot);
    }
    int semid = ::semget(key, 0, 0);
    if (semid == -1) {
        if (::geteuid() == 0) report(Trouble::semaphore, SysMsg::request_table_semaphore_cannot_open, "", errno);
        return Read::no_semaphore;
    }
    TableSemLock lock(semid, kReaderSemWaitMs);
    if (!lock.held()) {
        if (::geteuid() == 0) report(Trouble::semaphore, SysMsg::request_table_semaphore_not_taken, "", lock.error());
        errno = lock.error();
        return Read::no_semaphore;
    }
    trouble_over(Trouble::semaphore);
    trouble_over(Trouble::table);
    // Under the semaphore the list holds still: every link is still checked
    // (a forged table), and the walk is bounded by the table's size.
    std::memcpy(&head, at_, sizeof head);
    i = head.used_head;
    for (int steps = 0; i >= 0 && i < reqmax && steps < reqmax; ++steps) {
        const char* slot = slot_at(i);
        std::string_view text = sound_text(slot + offsetof(RequestSlot, text));
        if (!text.empty()) each(text.substr(3, kRidLength), text);
        i = next_of(slot);
    }
    return Read::done;
}

bool waits_for_table_entry(int key, std::string_view rid) {
    int shmid = ::shmget(key, 0, 0);
    struct shmid_ds ds {};
    if (shmid == -1 || ::shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < kRequestTableHeader) return false;
    std::size_t reqmax = (ds.shm_segsz - kRequestTableHeader) / kRequestSlotSize;
    if (request_table_size(reqmax) != ds.shm_segsz) return false;
    void* at = ::shmat(shmid, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return false;
    const char* base = static_cast<const char*>(at);
    RequestTableHead head;
    std::memcpy(&head, base, sizeof head);
    bool waits = head.free_head < 0;
    std::string ri = "RI " + std::string(rid) + "\n";
    for (std::size_t i = 0; waits && i < reqmax; ++i) {
        const char* text = base + kRequestSlotsOffset + i * kRequestSlotSize + offsetof(RequestSlot, text);
        if (std::memcmp(text, ri.data(), ri.size()) == 0) waits = false;
    }
    ::shmdt(at);
    return waits;
}

}  // namespace zel
