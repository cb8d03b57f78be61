// The request table reader.
//
// Root (the status server, a set-user-id command) copies the table under its
// semaphore: the lock waits at most kReaderSemWaitMs, covers one memcpy of
// the segment and nothing else, and is given back before a single slot is
// looked at, so the scheduler is never held while a reader parses. The lock
// carries the undo flag, so a reader killed while it holds it gives it back;
// and the scheduler bounds its own wait and takes over a semaphore held past
// it, so even a stopped root reader cannot freeze it.
//
// Why no semaphore for the others: the semaphore is open to root alone
// (kModeReqTableSem), since any holder holds the scheduler, which waits for
// it before every change of the table. A reader of any other user attaches
// the segment read-only, copies it at once and lets it go, so nothing it does
// (stopping, being slow, dying) can make the scheduler wait. The price is
// that a copy may meet a change half made: the copy is taken again until two
// in a row agree (kTableCopyTries at most). Every slot of every copy, locked
// or not, is checked on its own (list links inside the table and free of
// cycles, a record text that ends within the slot and begins with a sound
// "RI" line), so a torn or forged slot is left out rather than believed.
#include "zelreqread.h"

#include "zelconst.h"
#include "zeldeadline.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace zel {
namespace {

// Copies the segment; false with errno when it cannot be attached. The
// attached pages are mapped in one call before the copy (a kernel without
// that call maps them one fault at a time, as the copy touches them): a
// table of thousands of slots would otherwise cost a page fault per 4 KiB
// inside the copy, the semaphore held.
bool copy_segment(int shmid, std::size_t size, std::vector<char>& out) {
    void* at = ::shmat(shmid, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return false;
#ifdef MADV_POPULATE_READ
    int saved = errno;
    (void)::madvise(at, size, MADV_POPULATE_READ);
    errno = saved;
#endif
    const char* from = static_cast<const char*>(at);
    out.assign(from, from + size);
    ::shmdt(at);
    return true;
}

// The request id of a sound slot text, or empty.
std::string sound_rid(const RequestSlot& s) {
    const char* end = static_cast<const char*>(std::memchr(s.text, '\0', sizeof s.text));
    if (end == nullptr) return {};
    std::string_view text(s.text, static_cast<std::size_t>(end - s.text));
    if (text.size() < 11 || text.substr(0, 3) != "RI " || text[10] != '\n') return {};
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return {};
    std::string rid(text.substr(3, 7));
    return valid_rid(rid) ? rid : std::string();
}

void take_snapshot(const std::vector<char>& bytes, int reqmax, TableSnapshot& out) {
    RequestTableHead head;
    std::memcpy(&head, bytes.data(), sizeof head);
    out.used_head = head.used_head;
    out.free_head = head.free_head;
    auto slot = [&](int i) {
        RequestSlot s;
        std::memcpy(&s, bytes.data() + kRequestSlotsOffset + static_cast<std::size_t>(i) * kRequestSlotSize,
                    sizeof s);
        return s;
    };
    std::vector<char> seen(static_cast<std::size_t>(reqmax), 0);
    // A request id met twice in the used list is a torn or forged slot; the
    // ids seen so far are kept by number (a sound id is "RID" and 4 digits).
    std::vector<char> listed(10000, 0);
    out.requests.reserve(static_cast<std::size_t>(reqmax));
    for (int i = head.used_head; i >= 0 && i < reqmax && !seen[static_cast<std::size_t>(i)];) {
        seen[static_cast<std::size_t>(i)] = 1;
        RequestSlot s = slot(i);
        std::string rid = sound_rid(s);
        std::size_t number = rid.empty() ? 0 : static_cast<std::size_t>(std::stoi(rid.substr(3)));
        if (rid.empty() || listed[number]) {
            ++out.bad_slots;
        } else {
            listed[number] = 1;
            out.requests.push_back({rid, s.time, i, std::string(s.text)});
        }
        i = s.next;
    }
    for (int i = head.free_head; i >= 0 && i < reqmax && !seen[static_cast<std::size_t>(i)];) {
        seen[static_cast<std::size_t>(i)] = 1;
        ++out.free_slots;
        i = slot(i).next;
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
    while (::semop(semid_, &op, 1) == -1 && errno == EINTR) {
    }
    errno = saved;
}

int read_request_table(int key, int reqmax, TableSnapshot& out) {
    out = TableSnapshot{};
    if (reqmax <= 0 || reqmax > kReqmaxLimit) {
        errno = EINVAL;
        return -1;
    }
    std::size_t size = request_table_size(static_cast<std::size_t>(reqmax));
    int shmid = ::shmget(key, 0, 0);
    if (shmid == -1) return -1;
    struct shmid_ds ds {};
    if (::shmctl(shmid, IPC_STAT, &ds) != 0) return -1;
    if (ds.shm_segsz != size) {
        errno = EINVAL;  // the scheduler's table has another reqmax
        return -1;
    }
    std::vector<char> a, b;
    // Only root may operate the semaphore; for anyone else semget or the
    // lock fails at once and the copies below are taken without it.
    if (int semid = ::semget(key, 0, 0); semid != -1) {
        TableSemLock lock(semid, kReaderSemWaitMs);
        if (lock.held()) {
            if (!copy_segment(shmid, size, a)) return -1;
            out.locked = out.steady = true;
        }
    }  // given back here, before any slot is looked at
    if (out.locked) {
        take_snapshot(a, reqmax, out);
        return 0;
    }
    if (!copy_segment(shmid, size, a)) return -1;
    for (int tries = 1; tries < kTableCopyTries; ++tries) {
        if (!copy_segment(shmid, size, b)) return -1;
        if (a == b) {
            out.steady = true;
            break;
        }
        a.swap(b);
        struct timespec ts {0, 2 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    take_snapshot(a, reqmax, out);
    return 0;
}

int read_request_table(TableSnapshot& out) {
    std::optional<long> key = const_number("msgqnumb");
    std::optional<int> reqmax = const_reqmax_file();
    if (!key || !reqmax) {
        errno = ENOENT;
        return -1;
    }
    return read_request_table(static_cast<int>(*key), *reqmax, out);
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

}  // namespace zel
