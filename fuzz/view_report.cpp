// The viewer's parsers of outside bytes: the queue entry, the page index,
// the pages of a report without an index, the layout of a page and the
// history file's record. The first byte splits the rest into a queue
// entry, an index and page bytes; every layout stays inside its page table
// and every span inside its bound.
#include "fuzz_support.h"

#include "zelvwrep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::string_view all(reinterpret_cast<const char*>(data + 3), size - 3);
    std::size_t a = std::min<std::size_t>(data[0], all.size());
    std::size_t b = std::min<std::size_t>(a + data[1] * 8u, all.size());
    zelview::QueueEntry q = zelview::parse_queue_entry(all.substr(0, a));
    // The owner is kept whole (it is compared with the caller), one line at most.
    ZEL_FUZZ_CHECK(q.user.size() <= a && q.user.find('\n') == std::string::npos && q.dest.size() <= 14 &&
                   q.title.size() <= 20);
    int lpp = zelview::lines_per_page(q.lines);
    ZEL_FUZZ_CHECK(lpp >= 1 && lpp <= zelview::kMaxLines);
    if (auto offsets = zelview::parse_index(all.substr(a, b - a))) {
        for (std::size_t i = 0; i < offsets->size(); ++i)
            ZEL_FUZZ_CHECK(zelview::record_span(*offsets, i).size <= zelview::kPageBytesMax);
    }
    // The history record: what parses writes back the same.
    if (auto h = zelview::parse_history(all.substr(0, std::min<std::size_t>(all.size(), zelview::kHistorySize)))) {
        auto again = zelview::parse_history(zelview::history_record(*h));
        ZEL_FUZZ_CHECK(again && again->name == h->name && again->rid == h->rid &&
                       again->dir == h->dir.substr(0, 255));
    }
    // A report without an index: its pages begin inside it, in order.
    zelview::PageOffsets counted((data[2] & 1) ? "post-NR" : "simple", lpp);
    counted.feed(all.substr(b));
    const auto& starts = counted.offsets();
    ZEL_FUZZ_CHECK(!starts.empty() && starts[0] == 0);
    for (std::size_t i = 1; i < starts.size(); ++i)
        ZEL_FUZZ_CHECK(starts[i] >= starts[i - 1] && starts[i] < static_cast<std::int64_t>(all.size() - b));
    int cols = 1 + data[2];
    zelview::PageTable t = zelview::layout_page(all.substr(b), lpp, cols);
    ZEL_FUZZ_CHECK(static_cast<int>(t.lines.size()) == lpp && t.longest <= cols);
    for (const auto& l : t.lines) ZEL_FUZZ_CHECK(static_cast<int>(l.size()) == cols);
    return 0;
}
