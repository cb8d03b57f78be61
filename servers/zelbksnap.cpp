// Queue snapshot replies of the status server: 0x02 (the requests of a list
// of destinations), 'W' (the same for one user) and 0x03 (requests by id).
// The requests come from the request table while the scheduler runs (copied
// under its semaphore, which is given back before any file is looked at) or
// from the queue files; every entry is taken before the first frame goes out.
#include "zelbkst.h"

#include "zelchkpag.h"
#include "zelframe.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqread.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelbkst {

namespace {

constexpr std::size_t kDestListMax = 2000;
constexpr std::size_t kQueueFileRead = 400;

// Pages spooled: the page index's entries of 8 bytes, less the prologue's
// entry of page-described data.
long pages_spooled(std::string_view rec, const std::string& rid) {
    struct stat st {};
    long pages = ::stat(zel::home_path("indices/" + rid).c_str(), &st) == 0 ? st.st_size / 8 : 0;
    std::string ft;
    if (record_value(rec, "FT", '\n', ft) && (ft.starts_with("post-DSC") || ft.starts_with("igp-vgl")) && pages > 0)
        --pages;
    return pages;
}

// "PP " and the pages printed as 7 digits, when the page-count file holds
// 8 bytes or more; no newline.
std::string pages_printed(const std::string& rid) {
    auto count = zel::read_pages_printed(rid);
    if (!count) return {};
    char line[24];
    std::snprintf(line, sizeof line, "PP %7.7ld", *count);
    return line;
}

long byte_size(const std::string& rid) {
    struct stat st {};
    return ::stat(zel::home_path("reports/" + rid).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The lines added to a record: pages spooled, the size of the report when
// no page is spooled, and the pages printed. The pages printed come last,
// since their line has no newline: a line after it would run into it.
std::string added_lines(std::string_view rec, const std::string& rid) {
    long pages = pages_spooled(rec, rid);
    char line[32];
    std::snprintf(line, sizeof line, "PT %07ld\n", pages);
    std::string out = line;
    if (pages == 0) {
        std::snprintf(line, sizeof line, "KB %ld\n", byte_size(rid));
        out += line;
    }
    out += pages_printed(rid);
    return out;
}

// Whether a request is shown to the caller: its destination in the list,
// its owner the user asked for ('W'), and the caller's S_STATUS right.
// Names are compared whole: a destination or user asked for is never cut,
// so a printer of 14 characters and one sharing its first 13 are two.
bool visible(std::string_view rec, const std::vector<std::string>& dests, const std::string* user) {
    std::string dt, us, ho;
    if (!record_value(rec, "DT", '\n', dt) || !record_value(rec, "US", '\n', us) || !record_value(rec, "HO", '!', ho))
        return false;
    bool listed = false;
    for (const auto& d : dests)
        if (dt == d) listed = true;
    if (!listed) return false;
    if (user != nullptr && us != *user) return false;
    return zel::authority(zel::S_STATUS, dt, us, ho) == 1;
}

}  // namespace

[[noreturn]] void queue_list(Connection& conn, std::string_view text) {
    trace("queue_list");
    std::string user;
    bool by_user = text[0] == 'W';
    std::string_view list = text.substr(1);
    if (by_user) {
        auto sep = list.find(zel::kFieldSeparator);
        if (sep == std::string_view::npos) {
            conn.send(zel::kEndOfList);
            conn.end(0);
        }
        user = std::string(list.substr(0, sep));
        list.remove_prefix(sep + 1);
    }
    auto names = zel::split_list(list, kDestListMax);
    if (!names) {
        conn.send(zel::kFailureByte);
        conn.end(-1);
    }
    std::vector<std::string> dests;
    for (auto n : *names) dests.emplace_back(n);

    zel::RequestList reqs;
    if (zel::read_requests(reqs) != 0) {
        conn.send(zel::kSchedDown);
        conn.end(0);
    }
    bool from_table = reqs.source == zel::RequestSource::table;
    std::vector<std::string> entries;
    for (const auto& r : reqs.requests) {
        if (!visible(r.text, dests, by_user ? &user : nullptr)) continue;
        std::string e = r.text;
        if (from_table) e += added_lines(r.text, r.rid);
        else if (settings().new_pp) e += pages_printed(r.rid);
        entries.push_back(std::move(e));
    }
    for (const auto& e : entries) conn.send(e);
    conn.send(zel::kEndOfList);
    conn.end(0);
}

[[noreturn]] void queue_by_id(Connection& conn, std::string_view text) {
    trace("queue_by_id");
    std::vector<std::string> frames;
    std::string_view ids = text.substr(1);
    while (!ids.empty() && ids[0] == 'R') {
        std::string rid(ids.substr(0, 7));
        ids.remove_prefix(std::min<std::size_t>(7, ids.size()));
        std::string rec;
        // Read until two reads agree, as every reader of a queue file: a
        // writer may be changing it where it lies.
        if (zel::valid_rid(rid) && zel::read_shared(zel::home_path("queues/" + rid), rec, kQueueFileRead) != 0)
            rec.clear();
        frames.push_back(rec.empty() ? std::string("purged") : rec + added_lines(rec, rid));
    }
    for (const auto& f : frames) conn.send(f);
    conn.send(zel::kEndOfList);
    conn.end(0);
}

}  // namespace zelbkst
