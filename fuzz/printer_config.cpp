// Printer configurations: the parser, the builder and the rewrite of some
// keys. A text the parser takes is rebuilt to one that parses to the same
// values; a rewrite of some keys changes just those keys' values, keeps the
// rest as the file held them, and changes nothing when it sets no key.
#include "fuzz_support.h"

#include "zelprtconf.h"

#include <bitset>
#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // The first three bytes choose the keys to rewrite.
    std::bitset<zel::kConfigKeyCount> keys(static_cast<unsigned long>(data[0]) |
                                           static_cast<unsigned long>(data[1]) << 8 |
                                           static_cast<unsigned long>(data[2]) << 16);
    std::string_view text = text_of(data + 3, size - 3);

    zel::PrinterConfig cfg;
    if (zel::parse_config(text, cfg)) return 0;
    (void)zel::config_key_index(text);

    std::string built;
    if (!zel::build_config(cfg, built, true)) {
        zel::PrinterConfig back;
        ZEL_FUZZ_CHECK(!zel::parse_config(built, back));
        ZEL_FUZZ_CHECK(back.present == cfg.present);
        for (std::size_t i = 0; i < zel::kConfigKeyCount; ++i)
            if (cfg.present[i]) ZEL_FUZZ_CHECK(back.values[i] == cfg.values[i]);
    }

    std::string same;
    ZEL_FUZZ_CHECK(!zel::merge_config(text, cfg, {}, same));
    ZEL_FUZZ_CHECK(same == text);

    // New values for the chosen keys: the old ones with a mark behind.
    zel::PrinterConfig changed = cfg;
    for (std::size_t i = 0; i < zel::kConfigKeyCount; ++i)
        if (keys[i]) changed.values[i] += "#" + std::to_string(i);
    std::string merged;
    if (zel::merge_config(text, changed, keys, merged)) return 0;
    zel::PrinterConfig back;
    ZEL_FUZZ_CHECK(!zel::parse_config(merged, back));
    for (std::size_t i = 0; i < zel::kConfigKeyCount; ++i) {
        if (keys[i]) {
            ZEL_FUZZ_CHECK(back.present[i] && back.values[i] == changed.values[i]);
        } else {
            ZEL_FUZZ_CHECK(back.present[i] == cfg.present[i]);
            if (cfg.present[i]) ZEL_FUZZ_CHECK(back.values[i] == cfg.values[i]);
        }
    }
    return 0;
}
