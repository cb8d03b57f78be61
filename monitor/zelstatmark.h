// Marked requests of the request list: the mark table that outlives the
// re-reading of the rows, and the walk of a bulk operation over the marked
// rows with each one's right checked and the progress counted. No curses.
#pragma once

#include "zelstatact.h"
#include "zelstatq.h"

#include <functional>
#include <string>
#include <vector>

namespace zelstat {

struct Marks {
    std::vector<std::string> ids;  // request ids, in the order marked (list order after reset)

    // The space key: an unmarked row is marked and its id appended; a
    // marked one is unmarked and its id removed.
    void toggle(std::vector<Row>& rows, std::size_t index);
    void mark_all(std::vector<Row>& rows);
    void unmark_all(std::vector<Row>& rows);
    // After the rows were read again: a row is marked when its id is in the
    // table; the table becomes the marked rows' ids in row order (marks of
    // requests that left the list disappear).
    void reset(std::vector<Row>& rows);
    std::size_t count() const { return ids.size(); }
};

struct BulkResult {
    int handled = 0;
    bool refused = false;  // some request's right was refused (some_requests_were_not_changed)
};

// Runs `a` on every marked row in list order (a cancel with -k when
// cancel_k). The right is tested per row
// with its destination, owner and host; a refusal skips the row. `progress`
// is called with the count after every tenth handled row and after the last.
BulkResult bulk(Act a, bool cancel_k, std::vector<Row>& rows, const Marks& marks, const std::string& value,
                const std::string& local_host, const std::string& home, const RightCheck& may,
                const Runner& run, const std::function<void(int count, bool last)>& progress);

// The same walk with the action on each row done by `one` (a remote host's
// server): `one` answers false when the row's action was refused.
BulkResult bulk_with(Act a, bool cancel_k, std::vector<Row>& rows, const Marks& marks, const std::string& value,
                     const std::string& local_host, const std::function<bool(Act, const Target&)>& one,
                     const std::function<void(int count, bool last)>& progress);

}  // namespace zelstat
