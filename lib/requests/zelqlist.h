// The queue listing of the queue lister lpstat: which requests of one queue
// an LPD peer's list of users and request numbers selects, and the text of
// the listing. Reading the requests (zelreqread) and writing the text are
// lpstat's (standins/lpstat.cpp).
#pragma once

#include "zelreqread.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// One request as the listing shows it.
struct ListedRequest {
    std::string rid;
    std::string owner;   // US
    std::string host;    // HO before its '!'
    std::string user;    // HO after its '!'
    std::string status;  // the status monitor's word ("held" for a held request)
    std::string copies;  // CR
    std::string title;   // TT
    long long size = 0;  // bytes of its spooled data
    // Its place in the print order (select_requests).
    int rank = 0;          // 0 printing now, 1 ready to print, 2 waiting otherwise
    long priority = 20;    // PR: the smaller prints first
    std::string queued;    // TL: twelve digits, so the oldest sorts first
};

// The requests of `queue` (their DT) that `words` select, in the order they
// print (none for an empty queue name): those printing now, then those
// ready to print as the scheduler's dispatcher takes them (the smaller
// priority first, then the oldest, then the lower request id), then the
// others (held, timed, suspended, ...) in the same order. Requests printed,
// cancelled or transferred are left out. With no
// words every request is taken; otherwise those that any word names: a word
// of one to four digits, or a request id, names that request ("12" is
// RID0012); any other word names the requests whose owner, or whose
// host!user's user, it is. `size_of` answers the bytes of a request's data.
std::vector<ListedRequest> select_requests(std::string_view queue, const std::vector<std::string>& words,
                                           const std::vector<TableRequest>& requests,
                                           const std::function<long long(const std::string& rid)>& size_of);

// The listing's text: a heading line with the queue and the count, a line
// of column names and one line per request (control characters of a value
// shown as blanks, each value cut to its column). Empty for no request.
std::string queue_listing(std::string_view queue, const std::vector<ListedRequest>& rows);

}  // namespace zel
