// The values the configuration editors take apart: the stty line of
// constants/stty (split into its parts and rebuilt) and the archive age of
// constants/archive_age (split into number and unit). A rebuilt line splits
// into parts that rebuild to the same line; the age fields stay in bounds.
#include "fuzz_support.h"

#include "zelarcvals.h"
#include "zeldefvals.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    zeldef::SttyParts parts = zeldef::split_stty(text);
    ZEL_FUZZ_CHECK(zeldef::is_baud(parts.baud));
    ZEL_FUZZ_CHECK(parts.data == "7" || parts.data == "8");
    ZEL_FUZZ_CHECK(parts.stop == "1" || parts.stop == "2");
    std::string line = zeldef::build_stty(parts);
    ZEL_FUZZ_CHECK(line.find('\n') == std::string::npos);
    ZEL_FUZZ_CHECK(zeldef::build_stty(zeldef::split_stty(line)) == line);

    std::string number, unit;
    zelarc::split_age(text, number, unit);
    ZEL_FUZZ_CHECK(number.size() <= 3);
    ZEL_FUZZ_CHECK(unit == "D" || unit == "M" || unit == "Y");
    return 0;
}
