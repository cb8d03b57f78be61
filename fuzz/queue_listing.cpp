// The queue listing of lpstat, whose queue name and list words come from an
// LPD peer: the first line of the input is the queue, the second the words
// (split at blanks), and the rest request records separated by 0x1e. Every
// request listed is one of the queue's, once; the text has the heading, the
// column line and one line per request, with no control character but the
// line ends, whatever bytes the values hold.
#include "fuzz_support.h"

#include "zelqlist.h"

#include <set>
#include <string>

using zel_fuzz::text_of;

namespace {

std::string_view take_line(std::string_view& in) {
    std::size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf);
    in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel_fuzz::no_home();
    std::string_view in = text_of(data, size);
    const std::string queue(take_line(in));
    std::vector<std::string> words;
    std::string_view list = take_line(in);
    while (!list.empty()) {
        std::size_t b = list.find(' ');
        if (b != 0) words.emplace_back(list.substr(0, b));
        list.remove_prefix(b == std::string_view::npos ? list.size() : b + 1);
    }
    std::vector<zel::TableRequest> requests;
    int n = 0;
    while (!in.empty()) {
        std::size_t sep = in.find('\x1e');
        zel::TableRequest r;
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", ++n % 10000);
        r.rid = rid;
        r.text = std::string(in.substr(0, sep));
        requests.push_back(std::move(r));
        in.remove_prefix(sep == std::string_view::npos ? in.size() : sep + 1);
    }
    auto rows = zel::select_requests(queue, words, requests, [](const std::string&) { return 12345LL; });
    std::set<std::string> seen;
    ZEL_FUZZ_CHECK(rows.empty() || !queue.empty());
    for (const auto& r : rows) {
        ZEL_FUZZ_CHECK(seen.insert(r.rid).second);
        bool found = false;
        for (const auto& q : requests) found = found || (q.rid == r.rid && q.text.find("DT " + queue) != std::string::npos);
        ZEL_FUZZ_CHECK(found);
        ZEL_FUZZ_CHECK(r.size == 12345);
    }
    const std::string text = zel::queue_listing(queue, rows);
    if (rows.empty()) {
        ZEL_FUZZ_CHECK(text.empty());
        return 0;
    }
    std::size_t lines = 0;
    for (char c : text) {
        if (c == '\n') ++lines;
        else if (lines >= 2) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
    ZEL_FUZZ_CHECK(lines == rows.size() + 2 && text.back() == '\n');
    return 0;
}
