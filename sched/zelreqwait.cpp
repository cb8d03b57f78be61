// Requests waiting for a free entry of a full request table: the order they
// came in, the done requests that give way to them (purged early, as the
// scan's purge would), and their entry once there is room.
#include "zelreqint.h"

#include "zellog.h"
#include "zelreqshare.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <sys/stat.h>

namespace zel::sched {
using namespace detail;

namespace detail {

std::set<std::string, std::less<>> waiting_ids;
// The waiting requests whose record was done (gives_way) when last read:
// with the table full they wait for a free entry and make nobody give way.
// Always a part of waiting_ids.
std::set<std::string, std::less<>> waiting_done;
}  // namespace detail

namespace {

std::deque<std::string> waiting;
std::time_t give_way_paused_until = 0;

// The used slot that gives way first: of the done requests the purge will
// take, the one that ended first (the slot's time: its end, or 1 for a
// cancel that asked for removal at the next scan), then the one submitted
// first. -1 when none.
int first_to_give_way() {
    if (table.base == nullptr) return -1;
    int best = -1;
    std::uint32_t best_time = 0;
    std::string best_order;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next) {
        SlotView view(i);
        if (!gives_way(view.get("ST"), view.get("OP"))) continue;
        auto time = static_cast<std::uint32_t>(table.slot(i).time);
        std::string order = std::string(view.get("TL")) + std::string(view.rid());
        if (best < 0 || time < best_time || (time == best_time && order < best_order)) {
            best = i;
            best_time = time;
            best_order = std::move(order);
        }
    }
    return best;
}

bool can_give_way() { return std::time(nullptr) >= give_way_paused_until && first_to_give_way() >= 0; }

}  // namespace

namespace detail {

// Purges the first done request early, as the scan's purge does, and says
// why. 0 when its entry and number are free.
int give_way(bool for_number) {
    std::time_t now = std::time(nullptr);
    if (now < give_way_paused_until) return -1;
    int slot = first_to_give_way();
    if (slot < 0) return -1;
    std::string rid(SlotView(slot).rid());
    if (rem_req(rid, true) != 0) {
        give_way_paused_until = now + kGiveWayPauseSeconds;
        return -1;
    }
    error_msg(for_number ? SysMsg::request_purged_early_number : SysMsg::request_purged_early_entry, rid, 0, 'n',
              " ", " ");
    return 0;
}

}  // namespace detail

namespace {

void leave_waiting(std::size_t i) {
    std::string rid = std::move(waiting[i]);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    waiting_ids.erase(rid);
    waiting_done.erase(rid);
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests waiting for a free entry.

bool wait_for_slot(std::string_view rid) {
    if (!waiting_ids.insert(std::string(rid)).second) return false;
    waiting.emplace_back(rid);
    return true;
}

bool waiting_can_enter() {
    if (waiting.empty() || table.base == nullptr) return false;
    if (table.head().free_head >= 0) return true;
    return waiting.size() > waiting_done.size() && can_give_way();
}

int take_in_waiting() {
    int taken = 0;
    std::size_t i = 0;
    while (i < waiting.size() && table.base != nullptr) {
        if (table.head().free_head < 0) {
            // Full: the first live request in the order they came, when a
            // done entry can give way to it.
            while (i < waiting.size() && waiting_done.count(waiting[i]) != 0) ++i;
            if (i >= waiting.size() || !can_give_way()) break;
        }
        std::string rid = waiting[i];
        struct stat st;
        if (find_req_mem(rid, kTagAdd) >= 0 || ::stat(queue_path(rid).c_str(), &st) != 0) {
            leave_waiting(i);  // came in, or was removed, meanwhile
            continue;
        }
        sched_msg m {};
        m.code = 12;
        std::memcpy(m.rid, rid.data(), std::min(rid.size(), sizeof m.rid - 1));
        m.flag = 'n';
        bool full = false;
        int rc = enter_request(m, true, true, &full);
        if (full) {
            ++i;  // still waiting, in its place
            continue;
        }
        leave_waiting(i);
        if (rc == 0) {
            error_msg(SysMsg::request_taken_into_table, rid, 0, 'n', " ", " ");
            ++taken;
        }
    }
    keep_numbers_free();
    return taken;
}

void keep_numbers_free() {
    constexpr std::size_t most = kRequestNumbers - kNumbersKeptFree;
    if (table.base == nullptr || static_cast<std::size_t>(table.reqmax) + waiting.size() <= most) return;
    while (static_cast<std::size_t>(table.used) + waiting.size() > most && give_way(true) == 0) {
    }
}

}  // namespace zel::sched
