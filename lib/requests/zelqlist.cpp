// The queue listing of lpstat: the selection by the peer's list and the text.
#include "zelqlist.h"

#include "zelcatalogs.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelreqrec.h"

#include <algorithm>

namespace zel {

namespace {

// The record's value of `key` (its first line with it), empty when absent.
std::string value_of(std::string_view text, std::string_view key) {
    // Walks the text line by line over a view without copying; the last line may lack its newline,
    // which ends the loop after it has been tested.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A line counts only with a blank after its two-letter key, so "CR" alone is passed over
        // while "CR " gives an empty value.
        if (line.size() >= 3 && line.substr(0, 2) == key && line[2] == ' ') return std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The request id a list word names, or empty when it names a user.
std::string rid_of_word(std::string_view w) {
    if (valid_rid(w)) return std::string(w);
    // Five or more digits make no request number, so such a word is later matched as a user name.
    if (!all_digits(w) || w.size() > 4) return {};
    return "RID" + std::string(4 - w.size(), '0') + std::string(w);
}

std::string status_word(const std::string& st, const std::string& hold) {
    // Indexed directly by the ST number: the order must follow the kSt codes, and kStTimed may not
    // exceed the last index, 10.
    static const StatusText words[] = {StatusText::ready, StatusText::prntd, StatusText::intrd, StatusText::proc,
                                       StatusText::activ, StatusText::cancelled, StatusText::fpend,
                                       StatusText::susp,  StatusText::xfer,  StatusText::spool, StatusText::timed};
    std::string w;
    // A hold wins over any state. The two-digit limit keeps std::stoi in range, and an ST that is
    // no known number is shown as it stands.
    if (hold.starts_with("hold")) w = catalog_text(StatusText::held_state);
    else if (all_digits(st) && st.size() <= 2 && std::stoi(st) <= kStTimed) w = catalog_text(words[std::stoi(st)]);
    else w = st;
    while (!w.empty() && w.back() == ' ') w.pop_back();
    return w;
}

// `text` padded with blanks to `width`, or cut there.
std::string column(std::string text, std::size_t width) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    // Counts bytes and both pads and cuts: "ab" at width 4 gains two blanks, "abcdef" becomes
    // "abcd".
    text.resize(width, ' ');
    return text;
}

}  // namespace

std::vector<ListedRequest> select_requests(std::string_view queue, const std::vector<std::string>& words,
                                           const std::vector<TableRequest>& requests,
                                           const std::function<long long(const std::string& rid)>& size_of) {
    // Without this, a record that has no DT line would equal the empty queue name and be listed.
    if (queue.empty()) return {};
    std::vector<std::string> rids, users;
    for (const auto& w : words) {
        std::string rid = rid_of_word(w);
        if (!rid.empty()) rids.push_back(rid);
        else users.push_back(w);
    }
    std::vector<ListedRequest> rows;
    for (const auto& req : requests) {
        if (value_of(req.text, "DT") != queue) continue;
        const std::string st = value_of(req.text, "ST");
        // ST is compared as decimal text; a record without ST passes here and ends up with rank 2.
        if (st == std::to_string(kStPrinted) || st == std::to_string(kStCancelled) ||
            st == std::to_string(kStTransferred))
            continue;
        ListedRequest r;
        r.rid = req.rid;
        r.owner = value_of(req.text, "US");
        const std::string ho = value_of(req.text, "HO");
        // "alpha!bob" gives host "alpha" and user "bob"; without a '!' the whole value is the host
        // and the user stays empty.
        const std::size_t bang = ho.find('!');
        r.host = ho.substr(0, bang);
        if (bang != std::string::npos) r.user = ho.substr(bang + 1);
        bool wanted = words.empty();
        for (const auto& id : rids) wanted = wanted || id == r.rid;
        // The user is compared only when there is one, so an empty word cannot match a missing
        // user.
        for (const auto& u : users) wanted = wanted || u == r.owner || (!r.user.empty() && u == r.user);
        if (!wanted) continue;
        r.status = status_word(st, value_of(req.text, "HD"));
        r.copies = value_of(req.text, "CR");
        r.title = value_of(req.text, "TT");
        // Asked only for requests already selected, so size_of does no work for the rest.
        r.size = size_of(r.rid);
        const bool held = value_of(req.text, "HD").starts_with("hold");
        // Printing is tested before the hold, so a held request that is being printed still gets
        // rank 0 although its status reads held.
        r.rank = st == std::to_string(kStProcessing) || st == std::to_string(kStActive) ? 0
                 : !held && (st == std::to_string(kStReady) || st == std::to_string(kStFormPending)) ? 1
                                                                                                      : 2;
        const std::string pr = value_of(req.text, "PR");
        // Anything but one or two digits keeps the default of 20, and std::stol cannot overflow.
        if (all_digits(pr) && pr.size() <= 2) r.priority = std::stol(pr);
        r.queued = value_of(req.text, "TL");
        rows.push_back(std::move(r));
    }
    // Within a rank, priority 5 goes before 20 even when queued later. Comparing TL and the
    // request id as text is sound because both have a fixed width.
    std::stable_sort(rows.begin(), rows.end(), [](const ListedRequest& a, const ListedRequest& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.priority != b.priority) return a.priority < b.priority;
        if (a.queued != b.queued) return a.queued < b.queued;
        return a.rid < b.rid;
    });
    return rows;
}

std::string queue_listing(std::string_view queue, const std::vector<ListedRequest>& rows) {
    if (rows.empty()) return {};
    std::string out = lpd_text(LpdMsg::lpstat_heading, {std::string(queue), std::to_string(rows.size())}) + "\n";
    out += lpd_text(LpdMsg::lpstat_columns, {}) + "\n";
    for (const ListedRequest& r : rows) {
        // Right-aligned in ten places, so 2048 gets six leading blanks; a longer number is not cut
        // and pushes the title right.
        std::string size = std::to_string(r.size);
        if (size.size() < 10) size.insert(0, 10 - size.size(), ' ');
        // The title starts after 61 characters; the column names are a separate catalogue text, so
        // a changed width must be matched there.
        std::string line = column(r.rid, 9) + column(r.owner, 9) + column(r.host, 17) + column(r.status, 7) +
                           column(r.copies, 7) + size + "  " + column(r.title, 20);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

}  // namespace zel
