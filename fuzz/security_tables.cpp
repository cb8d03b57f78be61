// Security tables record by record: the user table, the group rows, the
// remote table and the enciphered internet table. The first byte chooses the
// table; the rest is cut into its records. A record read as an entry is
// written back to one that reads as the same entry.
#include "fuzz_support.h"

#include "zelsectab.h"

#include <cstring>

namespace {

// Decode, encode and same are passed in per table, so one loop serves all four record layouts.
// Encode also receives the record just read, for a table whose entry alone is not enough to write
// it back.
template <typename Rec, typename Entry, typename Decode, typename Encode, typename Same>
void each_record(const std::uint8_t* data, std::size_t size, Decode decode, Encode encode, Same same) {
    // Only whole records are read: with 4-byte records and 10 bytes, the loop runs at 0 and 4 and
    // leaves the last 2 bytes unread.
    for (std::size_t at = 0; at + sizeof(Rec) <= size; at += sizeof(Rec)) {
        Rec rec;
        // Copied out because the input at this offset need not be aligned for Rec.
        std::memcpy(&rec, data + at, sizeof rec);
        Entry e;
        if (decode(rec, e) != zel::RecordKind::entry) continue;
        Rec again{};
        // An entry the encoder declines is skipped, not counted as a failure.
        if (!encode(e, rec, again)) continue;
        Entry back;
        ZEL_FUZZ_CHECK(decode(again, back) == zel::RecordKind::entry);
        // Entries are compared, not record bytes, so a record may come back with different bytes
        // as long as the fields in same match.
        ZEL_FUZZ_CHECK(same(e, back));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // A first byte of 6 gives 2, the remote table; default is reached only by 3.
    const std::uint8_t kind = data[0] % 4;
    ++data;
    --size;
    switch (kind) {
    case 0:
        each_record<zel::UserRecord, zel::UserEntry>(
            data, size, zel::decode_user,
            [](const zel::UserEntry& e, const zel::UserRecord&, zel::UserRecord& out) { return zel::encode_user(e, out); },
            [](const zel::UserEntry& a, const zel::UserEntry& b) { return a.user == b.user && a.group == b.group; });
        break;
    case 1:
        each_record<zel::GroupRow, zel::GroupEntry>(
            data, size, zel::decode_group_row,
            [](const zel::GroupEntry& e, const zel::GroupRow&, zel::GroupRow& out) { return zel::encode_group_row(e, out); },
            [](const zel::GroupEntry& a, const zel::GroupEntry& b) { return a.dest == b.dest && a.model == b.model; });
        break;
    case 2:
        each_record<zel::RemoteRecord, zel::RemoteEntry>(
            data, size, zel::decode_remote,
            [](const zel::RemoteEntry& e, const zel::RemoteRecord&, zel::RemoteRecord& out) {
                return zel::encode_remote(e, out);
            },
            [](const zel::RemoteEntry& a, const zel::RemoteEntry& b) {
                return a.host == b.host && a.ruser == b.ruser && a.luser == b.luser;
            });
        break;
    default:
        each_record<zel::InternetRecord, zel::InternetEntry>(
            data, size, zel::decode_internet,
            [](const zel::InternetEntry& e, const zel::InternetRecord& rec, zel::InternetRecord& out) {
                // The key comes from the record that was read, so the entry is written back under
                // the same key.
                return zel::encode_internet(e, rec.key, out);
            },
            [](const zel::InternetEntry& a, const zel::InternetEntry& b) {
                return a.login == b.login && a.password == b.password && a.luser == b.luser;
            });
        break;
    }
    return 0;
}
