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
#include <bitset>
#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace zel {
namespace {

// The values of the keys a count looks at: of each, the first line of the
// text that starts with the key and a blank. One pass over the text, which
// ends once all four are found.
struct RecordKeys {
    std::optional<std::string_view> st, op, ho, us;
};

RecordKeys record_keys(std::string_view text) {
    RecordKeys k;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.size() > 2 && line[2] == ' ') {
            std::optional<std::string_view>* slot = nullptr;
            if (line[0] == 'S' && line[1] == 'T') slot = &k.st;
            else if (line[0] == 'O' && line[1] == 'P') slot = &k.op;
            else if (line[0] == 'H' && line[1] == 'O') slot = &k.ho;
            else if (line[0] == 'U' && line[1] == 'S') slot = &k.us;
            if (slot != nullptr && !*slot) {
                *slot = line.substr(3);
                if (k.st && k.op && k.ho && k.us) break;
            }
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return k;
}

std::optional<RequestHolder> holder_of(const RecordKeys& k, std::string_view node) {
    if (k.ho) {
        std::string_view host = k.ho->substr(0, k.ho->find('!'));
        if (host != node) return RequestHolder{true, std::string(host)};
    }
    if (!k.us) return std::nullopt;
    return RequestHolder{false, std::string(*k.us)};
}

bool gives_way(const RecordKeys& k) { return k.st && k.op && zel::gives_way(*k.st, *k.op); }

// The scheduler's table, kept for the life of the process: a submission
// counts twice, and its second count finds the table's pages mapped by the
// first. Root reads it where it lies under the semaphore (LiveTable); a
// caller that may not operate the semaphore, or did not get it, reads
// copies of it (RequestReader), whose room is kept alike. Never freed: the
// process's end takes them.
LiveTable& live_table() {
    static LiveTable* table = new LiveTable;
    return *table;
}

RequestReader& table_reader() {
    static RequestReader* reader = new RequestReader;
    return *reader;
}

// The scheduler's table as it was made: its key, and its size taken from the
// segment itself, so a constants/reqmax changed since the scheduler's start
// (read by it at start only) neither hides the table nor is logged at every
// submission. False when there is no table of a sound size.
bool read_live_table(RequestReader& reader, bool with_semaphore) {
    const int key = sched_queue_key();
    int shmid = ::shmget(key, 0, 0);
    struct shmid_ds ds {};
    if (shmid == -1 || ::shmctl(shmid, IPC_STAT, &ds) != 0 || ds.shm_segsz < kRequestTableHeader) return false;
    std::size_t slots = (ds.shm_segsz - kRequestTableHeader) / kRequestSlotSize;
    if (slots < 1 || slots > static_cast<std::size_t>(kReqmaxLimit) || request_table_size(slots) != ds.shm_segsz)
        return false;
    return reader.read_table(key, static_cast<int>(slots), with_semaphore) == 0;
}

// Counts the request into `out` when it counts against `holder`; true then.
bool count_for(std::string_view text, const RequestHolder& holder, std::string_view node, HeldCount& out) {
    const RecordKeys k = record_keys(text);
    if (gives_way(k)) return false;
    std::optional<RequestHolder> h = holder_of(k, node);
    if (!h || *h != holder) return false;
    ++out.held;
    if (k.st && (*k.st == "1" || *k.st == "5" || *k.st == "8")) ++out.done;
    return true;
}

// The number of a sound request id ("RID" and four digits).
std::size_t rid_number(std::string_view rid) {
    return static_cast<std::size_t>((rid[3] - '0') * 1000 + (rid[4] - '0') * 100 + (rid[5] - '0') * 10 +
                                    (rid[6] - '0'));
}

}  // namespace

std::optional<RequestHolder> request_holder(std::string_view text, std::string_view node) {
    return holder_of(record_keys(text), node);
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

bool gives_way(std::string_view text) { return gives_way(record_keys(text)); }

bool counts_against_share(std::string_view text) { return !gives_way(text); }

int request_share(int reqmax, std::optional<long> value) {
    const int most = std::max(1, reqmax / 2);
    if (!value || *value < 1) return std::max(1, reqmax / kReqshareDivisor);
    return static_cast<int>(std::min<long>(*value, most));
}

int const_reqshare() { return request_share(const_reqmax(), const_number("reqshare")); }

HeldCount count_held(const RequestHolder& holder, std::string_view node, std::span<const std::string> skip,
                     std::optional<int> limit, bool table_alone) {
    HeldCount out;
    // The requests already counted or left out, by number (an id that is no
    // sound request id names no table entry and no queue file).
    std::bitset<10000> known;
    for (const std::string& rid : skip)
        if (valid_rid(rid)) known.set(rid_number(rid));
    if (isitup() == 1) {
        auto count = [&](std::string_view rid, std::string_view text) {
            const std::size_t n = rid_number(rid);
            if (known.test(n)) return;
            known.set(n);
            (void)count_for(text, holder, node, out);
        };
        // Counted where it lies under the semaphore; else from copies (taken
        // without the semaphore once it was waited for in vain).
        enum class From { none, live, copies } from = From::none;
        if (::geteuid() == 0) {
            LiveTable::Read r = live_table().visit(sched_queue_key(), count);
            if (r == LiveTable::Read::done) from = From::live;
            else if (r == LiveTable::Read::no_semaphore && read_live_table(table_reader(), false)) from = From::copies;
        } else if (read_live_table(table_reader(), true)) {
            from = From::copies;
        }
        if (from == From::copies)
            for (const RequestRef& r : table_reader().requests()) count(r.rid, r.text);
        if (from != From::none) {
            out.source = RequestSource::table;
            if (table_alone) return out;
        }
    }
    DIR* d = ::opendir(home_path("queues").c_str());
    if (d == nullptr) return out;
    std::vector<std::string> rest;
    while (struct dirent* e = ::readdir(d))
        if (valid_rid(e->d_name) && !known.test(rid_number(e->d_name))) rest.emplace_back(e->d_name);
    ::closedir(d);
    // Whether the count passes the limit is known without reading them.
    if (limit && static_cast<long>(out.held) + static_cast<long>(rest.size()) <= *limit) {
        out.held += static_cast<int>(rest.size());
        return out;
    }
    for (const std::string& rid : rest) {
        std::string text;
        if (read_shared(queue_path(rid), text, 4096, kShareReadWaitMs) != 0) continue;
        (void)count_for(text, holder, node, out);
        if (limit && out.held > *limit) break;
    }
    return out;
}

}  // namespace zel
