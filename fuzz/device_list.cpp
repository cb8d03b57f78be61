// Root's list of further printer devices (constants/devices). Every path
// taken is a whole line of the text, absolute, without a control character.
#include "fuzz_support.h"

#include "zelnames.h"
#include "zelprtconf.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(text_of(data, size));
    for (const std::string& path : zel::parse_device_list(text)) {
        ZEL_FUZZ_CHECK(!path.empty() && path.front() == '/');
        ZEL_FUZZ_CHECK(!zel::has_control(path));
        ZEL_FUZZ_CHECK(text.find(path) != std::string::npos);
    }
    return 0;
}
