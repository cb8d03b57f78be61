// The request table's slots and the request-id cache: the used and free slot
// lists, the cache before the walk of the used list, and the SIGUSR1 dump.
//
// Every change of the segment is made while the scheduler holds the table
// semaphore; the cache and its statistics are private to the scheduler.
#include "zelsched.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/shm.h>

namespace zel::sched {

ReqTable table;
CacheStats cache_stats;

namespace {

constexpr const char* kEmpty = "EMPTY";

struct CacheEntry {
    char rid[8];
    int slot;
};
std::vector<CacheEntry> ct(9);  // lid + 1 entries, newest first
std::size_t last_hit = 0;

// The request id of a slot's text ("RI RIDnnnn" first line), or empty.
std::string_view slot_rid(const RequestSlot& s) {
    std::string_view t(s.text, strnlen(s.text, sizeof s.text));
    if (t.size() < 10 || t.substr(0, 3) != "RI ") return {};
    return t.substr(3, 7);
}

bool slot_is(const RequestSlot& s, std::string_view rid) {
    return std::strncmp(s.text, "RI ", 3) == 0 && rid.size() == kRidLength &&
           std::memcmp(s.text + 3, rid.data(), rid.size()) == 0;
}

}  // namespace

void set_empty(RequestSlot& s) {
    s.time = 0;
    std::memset(s.text, 0, sizeof s.text);
    std::memcpy(s.text, kEmpty, std::strlen(kEmpty));
}

// ---------------------------------------------------------------------------
// Slot lists.

int take_free_slot() {
    RequestTableHead& h = table.head();
    int i = h.free_head;
    if (i < 0 || i >= table.reqmax) return -1;
    h.free_head = table.slot(i).next;
    table.slot(i).next = -1;
    return i;
}

void link_used(int slot) {
    RequestTableHead& h = table.head();
    table.slot(slot).next = h.used_head;
    h.used_head = slot;
    ++table.used;
}

void release_slot(int slot) {
    RequestTableHead& h = table.head();
    std::string rid(slot_rid(table.slot(slot)));
    if (!rid.empty()) remove_cache(rid);
    if (h.used_head == slot) {
        h.used_head = table.slot(slot).next;
    } else {
        int steps = 0;
        for (int i = h.used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax; i = table.slot(i).next) {
            if (table.slot(i).next == slot) {
                table.slot(i).next = table.slot(slot).next;
                break;
            }
        }
    }
    set_empty(table.slot(slot));
    table.slot(slot).next = h.free_head;
    h.free_head = slot;
    if (table.used > 0) --table.used;
}

int enter_req(RequestRecord& rec, int held_fd, bool* unsynced) {
    int slot = take_free_slot();
    if (slot < 0) return -1;
    if (contract(rec, slot, true, held_fd, unsynced) != 0) {
        table.slot(slot).next = table.head().free_head;
        table.head().free_head = slot;
        return -2;
    }
    link_used(slot);
    return slot;
}

// ---------------------------------------------------------------------------
// Request-id cache.

void clear_cache() {
    for (auto& e : ct) {
        std::memset(e.rid, 0, sizeof e.rid);
        e.slot = -1;
    }
    last_hit = 0;
}

void size_cache(int printers) {
    int lid = printers > 5 ? printers + printers / 2 : 8;
    lid = std::min(lid, 1000);
    ct.assign(static_cast<std::size_t>(lid) + 1, CacheEntry{});
    clear_cache();
}

int check_cache(std::string_view rid) {
    auto matches = [&](const CacheEntry& e) {
        return rid.size() == kRidLength && std::memcmp(e.rid, rid.data(), rid.size()) == 0;
    };
    auto hit = [&](std::size_t pos) {
        ++cache_stats.hits;
        cache_stats.hit_positions += static_cast<long>(pos);
        last_hit = pos;
        return ct[pos].slot;
    };
    if (last_hit < ct.size() && matches(ct[last_hit])) return hit(last_hit);
    for (std::size_t i = 0; i < ct.size(); ++i)
        if (matches(ct[i])) return hit(i);
    ++cache_stats.misses;
    return -1;
}

void add_cache(std::string_view rid, int slot) {
    for (std::size_t i = ct.size() - 1; i > 0; --i) ct[i] = ct[i - 1];
    std::memset(ct[0].rid, 0, sizeof ct[0].rid);
    std::memcpy(ct[0].rid, rid.data(), std::min(rid.size(), kRidLength));
    ct[0].slot = slot;
}

int remove_cache(std::string_view rid) {
    for (auto& e : ct) {
        if (rid.size() == kRidLength && std::memcmp(e.rid, rid.data(), rid.size()) == 0) {
            std::memset(e.rid, 0, sizeof e.rid);
            e.slot = -1;
            return 0;
        }
    }
    return -1;
}

int find_req_mem(std::string_view rid, int tag) {
    int c = check_cache(rid);
    if (c >= 0 && c < table.reqmax && slot_is(table.slot(c), rid)) return c;
    if (c >= 0) remove_cache(rid);  // a stale entry
    long steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps < table.reqmax;
         i = table.slot(i).next) {
        ++steps;
        if (slot_is(table.slot(i), rid)) {
            cache_stats.miss_steps += steps;
            add_cache(rid, i);
            return i;
        }
    }
    if (tag != 99) error_msg(SysMsg::request_not_found_request_table, rid, tag, 'n', "", "");
    return -1;
}

// ---------------------------------------------------------------------------
// The dump on SIGUSR1 (run from the main loop, never inside the handler).

void mem_debug() {
    if (table.base == nullptr) return;
    std::string path = home_path("messages/mem_debug");
    Fd fd(open_system_file(path, O_WRONLY | O_APPEND, kModeMemDump));
    if (!fd) {
        error_msg(SysMsg::cannot_open_messages_mem_debug, " ", errno, 'n', " ", " ");
        return;
    }
    std::string out;
    auto line = [&out](const std::string& s) {
        out += s;
        out += '\n';
    };
    const RequestTableHead& h = table.head();
    line("******" + ctime24(std::time(nullptr)) + "******");
    line("begin request chain = " + std::to_string(h.used_head));
    line("begin free chain = " + std::to_string(h.free_head));
    sem_lock();
    auto walk = [&](int start, bool with_rid) {
        int count = 0;
        for (int i = start; i >= 0 && i < table.reqmax && count < table.reqmax; i = table.slot(i).next) {
            std::string l = std::to_string(i);
            l += "  ";
            l += std::to_string(table.slot(i).next);
            if (with_rid) {
                l += ' ';
                l += slot_rid(table.slot(i));
            }
            line(l);
            ++count;
        }
        if (count == 0) line("NONE");
        return count;
    };
    line("*list used chain*");
    int used = walk(h.used_head, true);
    line("*list free chain*");
    int freed = walk(h.free_head, false);
    line("*total (free + used) = " + std::to_string(used + freed));
    line("*entries in order*");
    for (int i = 0; i < table.reqmax; ++i) {
        const RequestSlot& s = table.slot(i);
        line(std::to_string(i) + "  " + std::to_string(s.next) + " " +
             std::string(s.text, strnlen(s.text, sizeof s.text)));
    }
    line("*total entries = " + std::to_string(table.reqmax));
    struct shmid_ds ds {};
    if (::shmctl(table.shmid, IPC_STAT, &ds) == 0) {
        line("*seg size = " + std::to_string(ds.shm_segsz));
        line("*creator pid = " + std::to_string(ds.shm_cpid));
        line("*last pid = " + std::to_string(ds.shm_lpid));
        line("*no of attaches = " + std::to_string(ds.shm_nattch));
    }
    line("*cache entries* " + std::to_string(ct.size()));
    for (const auto& e : ct) line(std::string(e.rid, strnlen(e.rid, sizeof e.rid)) + " " + std::to_string(e.slot));
    sem_unlock();
    line(std::string(75, '*'));
    (void)write_all(fd.get(), out);
}

}  // namespace zel::sched
