// Class files and the lines file of a form. A class text the parser takes
// is rebuilt to one that parses to the same state and members.
#include "fuzz_support.h"

#include "zelclsfrm.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    int lines = zel::parse_form_lines(text);
    ZEL_FUZZ_CHECK(lines >= 0 && lines <= 999999999);

    zel::ClassFile cls;
    if (zel::parse_class(text, cls)) return 0;
    std::string built;
    if (zel::build_class(cls, built)) return 0;
    zel::ClassFile back;
    ZEL_FUZZ_CHECK(!zel::parse_class(built, back));
    ZEL_FUZZ_CHECK(back.accept == cls.accept && back.members == cls.members);
    return 0;
}
