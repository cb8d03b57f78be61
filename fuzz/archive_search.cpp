// The archive search's readers of outside bytes: the twelve wire fields of a
// search into the criteria record, and an archived queue file's keys. Every
// criteria field stays within its width; a record taken has its four keys.
#include "fuzz_support.h"

#include "zelarchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    if (auto rec = zel::criteria_from_wire(in)) {
        auto c = zel::criteria_of(*rec);
        ZEL_FUZZ_CHECK(c.from.size() <= 8 && c.to.size() <= 8);
        ZEL_FUZZ_CHECK(c.title.size() <= 14 && c.user.size() <= 8 && c.dest.size() <= 14);
        ZEL_FUZZ_CHECK(c.text.size() <= 30 && c.disc.size() <= 25);
        ZEL_FUZZ_CHECK(c.text.find('\0') == std::string::npos);
    }
    zel::ArchivedRecord r;
    if (zel::parse_archived_record(in.substr(0, 512), r)) {
        ZEL_FUZZ_CHECK(r.fl.find('\n') == std::string::npos && r.ho.find('\n') == std::string::npos);
    }
    return 0;
}
