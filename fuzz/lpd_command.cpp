// The LPD server's readers of command and subcommand lines: lines taken one
// after the other from received bytes stay within the input and the line
// bound; a subcommand's count never exceeds its limit and its file name, when
// taken, is in its RFC form with no path in it.
#include "fuzz_support.h"

#include "zellpdjob.h"

namespace lpd = zel::lpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    while (!in.empty()) {
        auto l = lpd::take_line(in);
        if (l.state != lpd::LineState::Complete) {
            ZEL_FUZZ_CHECK(l.state == lpd::LineState::TooLong ? in.size() >= lpd::kLineMax : in.size() < lpd::kLineMax);
            break;
        }
        ZEL_FUZZ_CHECK(l.consumed == l.text.size() + 1 && l.consumed <= lpd::kLineMax && l.consumed <= in.size());
        ZEL_FUZZ_CHECK(l.text.find('\n') == std::string_view::npos);
        for (std::uint64_t limit : {lpd::kControlFileMax, lpd::kDataFileMax}) {
            auto h = lpd::parse_file_header(l.text, limit);
            if (h.error != lpd::HeaderError::None) continue;
            ZEL_FUZZ_CHECK(h.count <= limit && !h.name.empty());
            ZEL_FUZZ_CHECK(h.name.data() + h.name.size() == l.text.data() + l.text.size());
            if (auto fn = lpd::parse_file_name(h.name)) {
                ZEL_FUZZ_CHECK(fn->number.size() == 3 && !fn->host.empty() && fn->host.size() <= 63);
                ZEL_FUZZ_CHECK(h.name.find('/') == std::string_view::npos);
                ZEL_FUZZ_CHECK(h.name.find("..") == std::string_view::npos);
            }
        }
        in.remove_prefix(l.consumed);
    }
    return 0;
}
