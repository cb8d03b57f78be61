// Queue files as the scheduler reads them: the text cut into lines, the
// repair of missing keys, the rewritten text and key changes. A repaired
// record is complete: read back and repaired again it gains nothing and its
// text stays the same (a value that reads like a missing key must not make
// it grow).
#include "fuzz_support.h"

#include "zelreqrec.h"
#include "zeltypes.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    zel::RequestRecord rec = zel::new_record("RID0001");
    if (zel::parse_queue_text(text, rec, zel::kRecordLines - 1) < 0) return 0;
    for (const auto& line : rec.lines) ZEL_FUZZ_CHECK(line.find('\n') == std::string::npos);

    zel::repair_record(rec, "node", 1);
    for (const auto& vk : zel::valid_table) ZEL_FUZZ_CHECK(zel::find_req(rec, vk.key).has_value());
    const std::string once = zel::queue_file_text(rec);

    zel::RequestRecord again = zel::new_record("RID0001");
    ZEL_FUZZ_CHECK(zel::parse_queue_text(once, again, 1000) >= 0);
    ZEL_FUZZ_CHECK(zel::repair_record(again, "node", 2) == 0);
    ZEL_FUZZ_CHECK(zel::queue_file_text(again) == once);

    // A value the record takes is the value its key then reads.
    std::string_view value = text.substr(0, std::min<std::size_t>(text.size(), 300));
    for (const char* key : {"TT", "OP", "ZZ"}) {
        if (zel::set_req_keyword(again, key, value) == 0) {
            ZEL_FUZZ_CHECK(zel::find_req(again, key) == value);
        }
    }
    (void)zel::table_text(again);
    return 0;
}
