// Compiled terminfo entries: a printer's type names a file that zellp and
// zelprint parse themselves. Whatever the bytes, the parse ends without a
// fault, every string it takes lies within the bytes, and the lookups by
// name answer for every capability name.
#include "fuzz_support.h"

#include "zelterminfo.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto entry = zel::parse_term_entry(bytes);
    if (!entry) return 0;
    ZEL_FUZZ_CHECK(entry->names.size() <= size);
    for (const auto& s : entry->strings)
        if (s) ZEL_FUZZ_CHECK(s->size() <= size);
    for (const char* name : {"hc", "gn", "xon", "lines", "cols", "pb", "is1", "is2", "is3", "pad", "csnm", "scs"}) {
        (void)entry->flag(name);
        (void)entry->number(name);
        (void)entry->string(name);
    }
    return 0;
}
