// Values of constants/<key> files. The first byte picks a key of the table;
// the rest is the file. The value taken by the key's form stays within the
// form's bound and holds no newline (but for a table or raw bytes), and the
// installation check's verdict never depends on more than the file's bytes.
#include "fuzz_support.h"

#include "zelconst.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = (zel_fuzz::no_home(), true);
    (void)once;
    if (size == 0) return 0;
    auto table = zel::const_table();
    const zel::ConstKey& key = table[data[0] % table.size()];
    std::string raw(text_of(data + 1, size - 1));

    std::string value = zel::const_take(key.form, key.limit, raw);
    ZEL_FUZZ_CHECK(value.size() <= raw.size());
    if (key.form == zel::ConstForm::bytes) {
        ZEL_FUZZ_CHECK(key.limit == 0 || value.size() <= key.limit);
        ZEL_FUZZ_CHECK(raw.starts_with(value));
    } else if (key.form != zel::ConstForm::table) {
        ZEL_FUZZ_CHECK(value.find('\n') == std::string::npos);
        ZEL_FUZZ_CHECK(key.limit == 0 || key.form == zel::ConstForm::word || value.size() <= key.limit);
    }
    zel::ConstVerdict v = zel::check_constant(key, raw, "/nonexistent/zel-fuzz-home");
    ZEL_FUZZ_CHECK(v != zel::ConstVerdict::missing);
    if (key.size_rule && raw.size() >= 21) ZEL_FUZZ_CHECK(v == zel::ConstVerdict::too_long);
    return 0;
}
