// Printer definition arguments as the status server splits them: a text the
// splitter takes gives words without quotes, control characters or ';', and
// words made only of values that may travel unquoted split back to themselves.
#include "fuzz_support.h"

#include "zeldefargs.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zel_fuzz::text_of(data, size);
    auto words = zel::split_definition_args(text);
    if (!words) return 0;
    std::string joined;
    bool plain = true;
    for (const std::string& w : *words) {
        ZEL_FUZZ_CHECK(w.find(';') == std::string::npos && w.find('"') == std::string::npos);
        for (char c : w) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
        plain = plain && !w.empty() && zel::definition_value_ok(w, false);
        joined += (joined.empty() ? "" : " ") + w;
    }
    if (plain) {
        auto again = zel::split_definition_args(joined);
        ZEL_FUZZ_CHECK(again && *again == *words);
    }
    return 0;
}
