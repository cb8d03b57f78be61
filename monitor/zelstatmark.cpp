// Marked requests (zelstatmark.h).
#include "zelstatmark.h"

#include "zelstattrace.h"

#include <algorithm>
#include <unordered_set>

namespace zelstat {

void Marks::toggle(std::vector<Row>& rows, std::size_t index) {
    trace("toggle_mark");
    if (index >= rows.size()) return;
    Row& r = rows[index];
    if (r.mark == '1') {
        r.mark = '0';
        ids.erase(std::remove(ids.begin(), ids.end(), r.rid), ids.end());
    } else if (ids.size() < static_cast<std::size_t>(kMaxRows)) {
        r.mark = '1';
        ids.push_back(r.rid);
    }
}

void Marks::mark_all(std::vector<Row>& rows) {
    trace("mark_all_rids");
    ids.clear();
    for (Row& r : rows) {
        r.mark = '1';
        ids.push_back(r.rid);
    }
}

void Marks::unmark_all(std::vector<Row>& rows) {
    trace("unmark_all_rids");
    for (Row& r : rows) r.mark = '0';
    ids.clear();
}

void Marks::reset(std::vector<Row>& rows) {
    trace("reset_rid_marks");
    std::unordered_set<std::string> marked(ids.begin(), ids.end());
    ids.clear();
    for (Row& r : rows) {
        r.mark = marked.count(r.rid) != 0 ? '1' : '0';
        if (r.mark == '1') ids.push_back(r.rid);
    }
}

BulkResult bulk(Act a, bool cancel_k, std::vector<Row>& rows, const Marks& marks, const std::string& value,
                const std::string& local_host, const std::string& home, const RightCheck& may,
                const Runner& run, const std::function<void(int, bool)>& progress) {
    return bulk_with(a, cancel_k, rows, marks, value, local_host,
                     [&](Act act, const Target& t) { return perform(act, t, home, may, run); }, progress);
}

BulkResult bulk_with(Act a, bool cancel_k, std::vector<Row>& rows, const Marks& marks, const std::string& value,
                     const std::string& local_host, const std::function<bool(Act, const Target&)>& one,
                     const std::function<void(int, bool)>& progress) {
    trace("bulk");
    BulkResult res;
    const int total = static_cast<int>(marks.count());
    for (Row& r : rows) {
        if (r.mark != '1') continue;
        Target t;
        t.rid = r.rid;
        t.dest = r.dest;
        t.owner = r.owner;
        std::string::size_type bang = r.host.find('!');
        t.host = bang == std::string::npos ? local_host : r.host.substr(0, bang);
        t.value = value;
        t.cancel_k = cancel_k;
        if (!one(a, t)) res.refused = true;
        ++res.handled;
        bool last = res.handled >= total;
        if (progress && (res.handled % 10 == 0 || last)) progress(res.handled, last);
        if (last) break;
    }
    return res;
}

}  // namespace zelstat
