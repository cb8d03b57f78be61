// Catalog records and look-up keys as gettxt reads them: the first bytes
// are a record (as many as were read, up to 100), the rest a key. The text
// always ends within its 80 positions and its length byte never says more.
#include "fuzz_support.h"

#include "gettxt.h"

#include <cstring>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unsigned char raw[zel::kCatalogRecordSize] = {};
    std::size_t count = std::min(size, zel::kCatalogRecordSize);
    if (count > 0) std::memcpy(raw, data, count);
    unsigned char result[zel::kGettxtResultSize];
    zel::decode_catalog_record(raw, count, result);
    ZEL_FUZZ_CHECK(result[zel::kCatalogTextSize] == 0);
    std::size_t len = ::strnlen(reinterpret_cast<const char*>(result), zel::kGettxtResultSize);
    ZEL_FUZZ_CHECK(len <= zel::kCatalogTextSize);
    if (count < zel::kCatalogRecordSize) ZEL_FUZZ_CHECK(result[99] == len);

    zel::CatalogKey key = zel::parse_catalog_key(text_of(data + count, size - count));
    ZEL_FUZZ_CHECK(key.number >= 0 && key.number <= 999999);
    if (zel::sound_catalog_name(key.catalog)) {
        ZEL_FUZZ_CHECK(key.catalog.find('/') == std::string::npos && key.catalog[0] != '.');
    }
    return 0;
}
