// Counting one holder's requests for its share of the request table.
//
// The count is taken from what the scheduler already publishes: one copy of
// the request table (zelreqread: read-only, never holding the scheduler up)
// and, besides it, only the queue files the table does not hold, which are
// the requests waiting for a free entry or being spooled. So a submission
// reads a few files at most while the scheduler runs, and every queue file
// only when it does not. The table is copied before the directory is listed:
// a request that enters the table in between is then read from its file, and
// one purged in between is counted once more, never left out.
#include "zelreqshare.h"

#include "zelconst.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unordered_set>

namespace zel {
namespace {

// The value of the first line of `text` that starts with the key and a blank.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return line.substr(key.size() + 1);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The scheduler's table as it was made: its key, and its size taken from the
// segment itself, so a constants/reqmax changed since the scheduler's start
// (read by it at start only) neither hides the table nor is logged at every
// submission. False when there is no table of a sound size.
bool read_live_table(TableSnapshot& out) {
    const int key = sched_queue_key();
    int shmid = ::shmget(key, 0, 0);
    struct shmid_ds ds {};
    if (shmid == -1 || ::shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < kRequestTableHeader) return false;
    std::size_t slots = (ds.shm_segsz - kRequestTableHeader) / kRequestSlotSize;
    if (slots < 1 || slots > static_cast<std::size_t>(kReqmaxLimit) || request_table_size(slots) != ds.shm_segsz)
        return false;
    return read_request_table(key, static_cast<int>(slots), out) == 0;
}

bool counts_for(std::string_view text, const RequestHolder& holder, std::string_view node) {
    if (!counts_against_share(text)) return false;
    std::optional<RequestHolder> h = request_holder(text, node);
    return h && *h == holder;
}

}  // namespace

std::optional<RequestHolder> request_holder(std::string_view text, std::string_view node) {
    std::optional<std::string_view> ho = first_value(text, "HO");
    if (ho) {
        std::string_view host = ho->substr(0, ho->find('!'));
        if (host != node) return RequestHolder{true, std::string(host)};
    }
    std::optional<std::string_view> us = first_value(text, "US");
    if (!us) return std::nullopt;
    return RequestHolder{false, std::string(*us)};
}

bool asks_purge(std::string_view op) {
    for (std::size_t at = 0; at <= op.size();) {
        std::size_t end = op.find(' ', at);
        if (end == std::string_view::npos) end = op.size();
        if (op.substr(at, end - at).starts_with("purge")) return true;
        at = end + 1;
    }
    return false;
}

bool gives_way(std::string_view st, std::string_view op) {
    return (st == "1" || st == "5" || st == "8") && asks_purge(op);
}

bool gives_way(std::string_view text) {
    std::optional<std::string_view> st = first_value(text, "ST");
    std::optional<std::string_view> op = first_value(text, "OP");
    return st && op && gives_way(*st, *op);
}

bool counts_against_share(std::string_view text) { return !gives_way(text); }

int request_share(int reqmax, std::optional<long> value) {
    const int most = std::max(1, reqmax / 2);
    if (!value || *value < 1) return std::max(1, reqmax / kReqshareDivisor);
    return static_cast<int>(std::min<long>(*value, most));
}

int const_reqshare() { return request_share(const_reqmax(), const_number("reqshare")); }

HeldCount count_held(const RequestHolder& holder, std::string_view node, std::span<const std::string> skip) {
    HeldCount out;
    std::unordered_set<std::string> known(skip.begin(), skip.end());
    if (isitup() == 1) {
        TableSnapshot table;
        if (read_live_table(table)) {
            out.source = RequestSource::table;
            for (const TableRequest& r : table.requests) {
                if (!known.insert(r.rid).second) continue;
                if (counts_for(r.text, holder, node)) ++out.held;
            }
        }
    }
    DIR* d = ::opendir(home_path("queues").c_str());
    if (d == nullptr) return out;
    std::vector<std::string> rest;
    while (struct dirent* e = ::readdir(d))
        if (valid_rid(e->d_name) && known.count(e->d_name) == 0) rest.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& rid : rest) {
        std::string text;
        if (read_shared(queue_path(rid), text, 4096, kShareReadWaitMs) != 0) continue;
        if (counts_for(text, holder, node)) ++out.held;
    }
    return out;
}

}  // namespace zel
