// The printer editor's readers of stored bytes: the Stty line of a
// configuration read into the serial fields and built back, and a class file
// with a member added or removed. A built line reads back to the same fields,
// and building it again gives the same line; an added member is one, a
// removed one is gone, and every other line of the class stays.
#include "fuzz_support.h"

#include "zeldpstore.h"
#include "zelfiles.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view text = text_of(data + 1, size - 1);

    zeldefprt::Serial s;
    zeldefprt::parse_stty(text.substr(0, 255), s);
    std::string built = zeldefprt::build_stty(s, "x");
    zeldefprt::Serial back;
    zeldefprt::parse_stty(built, back);
    ZEL_FUZZ_CHECK(zeldefprt::build_stty(back, "x") == built);
    ZEL_FUZZ_CHECK(back.extra == s.extra);
    ZEL_FUZZ_CHECK(back.flow == (s.flow.empty() ? std::string() : s.flow));

    // The class text and a name from its first byte's length.
    std::size_t n = 1 + data[0] % 14;
    if (text.size() < n) return 0;
    std::string name(text.substr(0, n));
    if (name.find('\n') != std::string::npos) return 0;
    std::string_view cls = text.substr(n);
    std::string added = zeldefprt::class_with(cls, name, true);
    ZEL_FUZZ_CHECK(zeldefprt::class_has(added, name) || zel::split_lines(cls).empty());
    std::string removed = zeldefprt::class_with(added, name, false);
    ZEL_FUZZ_CHECK(!zeldefprt::class_has(removed, name));
    std::size_t others = 0, kept = 0;
    auto lines = zel::split_lines(cls);
    for (std::size_t i = 1; i < lines.size(); ++i) others += lines[i] != name;
    auto after = zel::split_lines(removed);
    for (std::size_t i = 1; i < after.size(); ++i) kept += after[i] != name;
    ZEL_FUZZ_CHECK(others == kept);
    return 0;
}
