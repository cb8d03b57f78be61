// Filter lines as the approved list and the printer definitions hold them
// (filter_words): no word is empty or holds a blank, tab or "$LPHOME"; a
// line rebuilt from its words with single blanks splits into the same
// words, so two spellings of one line are one line.
#include "fuzz_support.h"

#include "zelprtconf.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string home = "/h";
    std::string_view text = zel_fuzz::text_of(data, size);
    const std::vector<std::string> words = zel::filter_words(text, home);
    std::string joined;
    for (const std::string& w : words) {
        ZEL_FUZZ_CHECK(!w.empty());
        ZEL_FUZZ_CHECK(w.find_first_of(" \t") == std::string::npos);
        ZEL_FUZZ_CHECK(w.find("${LPHOME}") == std::string::npos);
        joined += (joined.empty() ? "" : " ") + w;
    }
    ZEL_FUZZ_CHECK(zel::filter_words(joined, "/h") == words);
    return 0;
}
