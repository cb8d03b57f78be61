// The status server's replies that the monitor takes apart: the list of a
// host's printer names and a printer configuration reply. Names stay
// within their width and hold no comma; a configuration text, its classes
// and their count stay within their bounds.
#include "fuzz_support.h"

#include "zelstatrm.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    for (const std::string& n : zelstat::parse_printer_names(text)) {
        ZEL_FUZZ_CHECK(!n.empty() && n.size() <= 14);
        ZEL_FUZZ_CHECK(n.find(',') == std::string::npos);
    }
    zelstat::RemotePrinter p;
    if (zelstat::parse_config_reply(text, p)) {
        ZEL_FUZZ_CHECK(p.name.size() <= 14);
        ZEL_FUZZ_CHECK(p.kind >= 0 && p.kind <= 2);
        ZEL_FUZZ_CHECK(p.attention == '0' || p.attention == '1');
        ZEL_FUZZ_CHECK(p.kind != 0 || p.config.size() <= 1000);
        ZEL_FUZZ_CHECK(p.classes.size() <= 100);
        for (const std::string& c : p.classes) ZEL_FUZZ_CHECK(!c.empty() && c.size() <= 14 && c.find(',') == std::string::npos);
    }
    return 0;
}
