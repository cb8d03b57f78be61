// The request table reader.
//
// Why no semaphore: the table's semaphore is open to root alone, and a reader
// holding it holds the scheduler, which must wait for it before every change
// of the table. A reader of any user instead attaches the segment read-only,
// copies it at once and lets it go, so nothing a reader does (stopping,
// being slow, dying) can make the scheduler wait. The price is that a copy
// may meet a change half made: the copy is taken again until two in a row
// agree (kTableCopyTries at most), and every slot is checked on its own (list
// links inside the table and free of cycles, a record text that ends within
// the slot and begins with a sound "RI" line), so a torn or forged slot is
// left out rather than believed.
#include "zelreqread.h"

#include "zelconst.h"
#include "zelnames.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace zel {
namespace {

// Copies the segment; false with errno when it cannot be attached.
bool copy_segment(int shmid, std::size_t size, std::vector<char>& out) {
    void* at = ::shmat(shmid, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return false;
    out.resize(size);
    std::memcpy(out.data(), at, size);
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
    for (int i = head.used_head; i >= 0 && i < reqmax && !seen[static_cast<std::size_t>(i)];) {
        seen[static_cast<std::size_t>(i)] = 1;
        RequestSlot s = slot(i);
        std::string rid = sound_rid(s);
        bool twice = false;
        for (const auto& r : out.requests) twice = twice || r.rid == rid;
        if (rid.empty() || twice) {
            ++out.bad_slots;
        } else {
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

}  // namespace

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

}  // namespace zel
