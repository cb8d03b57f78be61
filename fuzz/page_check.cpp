// Page boundaries: the matcher must find the same pages at the same offsets
// however the data is cut into reads. The first byte chooses the rules and
// the lines per page, the second the size of the reads; the rest is data.
#include "fuzz_support.h"

#include "zelchkpag.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const char* const types[] = {"simple", "postscript", "igp", "post-igp"};
    const char* type = types[data[0] & 3];
    const int lpp = (data[0] >> 2) % 8;  // 0: pages end only at form feeds
    const std::size_t step = 1 + data[1] % 17;
    std::span<const unsigned char> bytes(data + 2, size - 2);

    zel::PageMatcher whole;
    whole.set_data_type(type);
    std::vector<zel::PageIndexEntry> a;
    int pages_a = whole.feed(bytes, lpp, &a);

    zel::PageMatcher pieces;
    pieces.set_data_type(type);
    std::vector<zel::PageIndexEntry> b;
    int pages_b = 0;
    for (std::size_t at = 0; at < bytes.size(); at += step)
        pages_b += pieces.feed(bytes.subspan(at, std::min(step, bytes.size() - at)), lpp, &b);

    ZEL_FUZZ_CHECK(pages_a == pages_b && a.size() == b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ZEL_FUZZ_CHECK(a[i].page == b[i].page && a[i].offset == b[i].offset);
        // Every page holds a byte: none begins at the end of the data.
        ZEL_FUZZ_CHECK(a[i].offset >= 0 && static_cast<std::size_t>(a[i].offset) < bytes.size());
    }
    ZEL_FUZZ_CHECK(whole.character_count() == static_cast<std::int64_t>(bytes.size()));

    // A second copy of the same data begins as many pages again.
    whole.restart_stream();
    ZEL_FUZZ_CHECK(whole.feed(bytes, lpp, nullptr) == pages_a);
    return 0;
}
