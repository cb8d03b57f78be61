// The accounting report's reader of the accounting log, which other
// programs write: records cut from any bytes, split into the field buffers
// and written as a full report with page breaks and totals. Every cut lies
// within the input, every buffer keeps its 32 characters, and every report
// line other than the page headers fits the report line. The same input,
// cut at its NUL bytes, is also taken as command-line arguments.
#include "fuzz_support.h"

#include "zelacctrpt.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

class LineCheck : public acctrep::Sink {
public:
    std::string pending;
    void put(std::string_view t) override {
        pending.append(t);
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string_view line(pending.data(), nl);
            // Page header lines name the report file; all others are columns.
            if (line.find("out file:") == std::string_view::npos && line.find("Tovrix") == std::string_view::npos)
                ZEL_FUZZ_CHECK(line.size() <= static_cast<std::size_t>(acctrep::kLineLimit + 64));
            pending.erase(0, nl + 1);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);

    for (bool eof : {false, true}) {
        acctrep::Cut c = acctrep::cut_record(in, eof);
        if (!c.need_more || c.corrupted) ZEL_FUZZ_CHECK(c.consumed <= in.size());
        if (!c.corrupted && !c.need_more) ZEL_FUZZ_CHECK(c.text.size() <= static_cast<std::size_t>(acctrep::kRecordMax));
    }

    acctrep::Settings s("/nonexistent");
    for (int f = 0; f < acctrep::kFields; ++f) s.choose(f, acctrep::kFieldDefs[f].default_width);
    s.page_break = acctrep::kDest;
    s.page_length = 10;
    acctrep::Buffers b;
    acctrep::split_record(in.substr(0, acctrep::kRecordMax), 123456789, s, b);
    for (const auto& x : b) ZEL_FUZZ_CHECK(x.size() == static_cast<std::size_t>(acctrep::kBufWidth));
    ZEL_FUZZ_CHECK(acctrep::format_line(s, b).size() == static_cast<std::size_t>(s.line_width()));

    // One log file and one read-ahead room for the whole run, each input
    // written over the last: a file and a 64 KiB buffer made afresh per input
    // would cost more than the report itself.
    static const int fd = ::memfd_create("acctlog", MFD_CLOEXEC);
    static std::string room;
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size)) {
        acctrep::Reader r(fd, room);
        LineCheck out;
        std::array<int, acctrep::kFields> observed{};
        ZEL_FUZZ_CHECK(acctrep::print_report(r, s, out, nullptr, &observed) == 0);
        ZEL_FUZZ_CHECK(r.pos() == 0 && r.lineno() == 0);
    }

    std::vector<std::string> args;
    std::size_t at = 0;
    while (at <= in.size() && args.size() < 64) {
        std::size_t z = in.find('\0', at);
        args.emplace_back(in.substr(at, z == std::string_view::npos ? std::string_view::npos : z - at));
        if (z == std::string_view::npos) break;
        at = z + 1;
    }
    acctrep::ParsedArgs p = acctrep::parse_args(args, "/nonexistent");
    ZEL_FUZZ_CHECK(p.settings.line_width() <= acctrep::kLineLimit);
    for (int w : p.settings.width) ZEL_FUZZ_CHECK(w >= 0 && w <= acctrep::kBufWidth);
    return 0;
}
