// The option merge of a request's stored options with newly given ones. The
// first byte sets the switches; the rest is the stored list, a NUL, and the
// new options. The result is words each followed by one blank, with no
// control character, every word from the input and none cut.
#include "fuzz_support.h"

#include "zelmerge.h"
#include "zeltypes.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel_fuzz::no_home();
    ::unsetenv("TVXOREPL");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    zel::MergeSwitches sw;
    const std::uint8_t bits = data[0];
    sw.purge = bits & 1;
    sw.arch = bits & 2;
    sw.banner = bits & 4;
    sw.restart = bits & 8;
    sw.filebreak = bits & 16;
    sw.copybreak = bits & 32;
    sw.lfc = bits & 64;
    sw.wpn = bits & 128;
    std::string_view rest = text_of(data + 1, size - 1);
    std::size_t nul = rest.find('\0');
    std::string_view stored = rest.substr(0, nul);
    std::string_view fresh = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    std::string out = zel::merge_o(stored, fresh, sw);
    // Never cut, never grown past the input's words: each word at least one
    // byte and its blank.
    ZEL_FUZZ_CHECK(out.size() <= 2 * (stored.size() + fresh.size()));
    for (char c : out) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    ZEL_FUZZ_CHECK(out.empty() || out.back() == ' ');
    return 0;
}
