// The security tables under security/: user table, group files, permission
// models, remote user table and internet user table. Their byte layouts, one
// decoder and one encoder per record, and the file readers and writers that
// every program (and every test fixture) goes through. Deciding rights from
// them is zelsecurity's work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ---------------------------------------------------------------------------
// Byte layouts. Text fields are NUL-terminated within their width.

// security/user.U: which group a user belongs to.
struct UserRecord {
    char user[9];    // empty (first byte NUL): a free slot
    char group[15];
};
static_assert(sizeof(UserRecord) == 24);
static_assert(offsetof(UserRecord, user) == 0);
static_assert(offsetof(UserRecord, group) == 9);

// security/<group>.G: one flag byte, then rows of this layout.
inline constexpr std::size_t kGroupFlagSize = 1;
struct GroupRow {
    char dest[15];   // empty (first byte NUL): a hole
    char model[15];
};
static_assert(sizeof(GroupRow) == 30);
static_assert(offsetof(GroupRow, dest) == 0);
static_assert(offsetof(GroupRow, model) == 15);

// security/<model>.M: one level digit per right slot, no line end.
inline constexpr std::size_t kModelSlots = 50;

// security/remote.R: which local user a user of another host acts as.
struct RemoteRecord {
    char host[33];
    char ruser[9];
    char luser[9];
};
static_assert(sizeof(RemoteRecord) == 51);
static_assert(offsetof(RemoteRecord, host) == 0);
static_assert(offsetof(RemoteRecord, ruser) == 33);
static_assert(offsetof(RemoteRecord, luser) == 42);

// security/internet.I: web logins; the three text fields are enciphered as
// one stream under the record's key bytes, which are stored in clear.
struct InternetRecord {
    std::uint8_t login[20];
    std::uint8_t password[9];
    std::uint8_t luser[9];
    std::uint8_t key[5];
};
static_assert(sizeof(InternetRecord) == 43);
static_assert(offsetof(InternetRecord, login) == 0);
static_assert(offsetof(InternetRecord, password) == 20);
static_assert(offsetof(InternetRecord, luser) == 29);
static_assert(offsetof(InternetRecord, key) == 38);

// How many entries the readers take.
inline constexpr std::size_t kUserTableMax = 5000;    // non-empty records
inline constexpr std::size_t kGroupRowsMax = 2100;    // rows that are not holes
inline constexpr std::size_t kRemoteTableMax = 5000;

// Longest names the fields hold.
inline constexpr std::size_t kUserNameMax = 8;
inline constexpr std::size_t kGroupNameMax = 14;
inline constexpr std::size_t kDestNameMax = 14;
inline constexpr std::size_t kModelNameMax = 14;
inline constexpr std::size_t kHostNameMax = 32;
inline constexpr std::size_t kWebLoginMax = 19;
inline constexpr std::size_t kWebPasswordMax = 8;

// ---------------------------------------------------------------------------
// Decoded entries.

struct UserEntry {
    std::string user;
    std::string group;
};

struct GroupEntry {
    std::string dest;
    std::string model;
};

struct GroupFile {
    char admin_flag = 'n';  // 'y': the members are administrators
    std::vector<GroupEntry> rows;
};

struct RemoteEntry {
    std::string host;
    std::string ruser;
    std::string luser;
};

struct InternetEntry {
    std::string login;
    std::string password;
    std::string luser;
};

// What decoding one record found.
enum class RecordKind { entry, empty, corrupt };

// A name that may become part of a path under security/ (group and model
// names): valid_name within max and no '.', since a '.' starts the suffix.
bool valid_table_name(std::string_view name, std::size_t max);

// Decoders: a field without its NUL, a name that cannot be one, or an empty
// field where a value belongs makes the record corrupt.
RecordKind decode_user(const UserRecord& rec, UserEntry& out);
RecordKind decode_group_row(const GroupRow& rec, GroupEntry& out);
RecordKind decode_remote(const RemoteRecord& rec, RemoteEntry& out);
// Deciphers with the record's own key; corrupt when a deciphered field has
// no NUL.
RecordKind decode_internet(const InternetRecord& rec, InternetEntry& out);

// Encoders: false (nothing written) when a value is empty, holds a control
// character or does not fit its field; values are never cut. Unused bytes
// after a terminator are zero.
bool encode_user(const UserEntry& in, UserRecord& out);
bool encode_group_row(const GroupEntry& in, GroupRow& out);
bool encode_remote(const RemoteEntry& in, RemoteRecord& out);
bool encode_internet(const InternetEntry& in, const std::uint8_t key[5], InternetRecord& out);

// ---------------------------------------------------------------------------
// File readers. A file whose length is not whole records, or with a corrupt
// record, is a read failure with errno EINVAL; nothing is taken from it.

enum class TableStatus { ok, open_failed, read_failed };
struct [[nodiscard]] TableResult {
    TableStatus status = TableStatus::ok;
    int error = 0;  // errno of the failure
    bool ok() const { return status == TableStatus::ok; }
};

// security/user.U: non-empty records in file order, at most max of them.
TableResult read_user_table(const std::string& path, std::vector<UserEntry>& out,
                            std::size_t max = kUserTableMax);
// security/<group>.G: the flag and the rows that are not holes, at most max.
TableResult read_group_file(const std::string& path, GroupFile& out,
                            std::size_t max = kGroupRowsMax);
// security/<model>.M: the first 50 bytes; missing digits read as '0'.
TableResult read_model(const std::string& path, std::array<char, kModelSlots>& out);
// security/remote.R: records in file order, at most max.
TableResult read_remote_table(const std::string& path, std::vector<RemoteEntry>& out,
                              std::size_t max = kRemoteTableMax);
// security/internet.I, read from an open descriptor at its current offset
// (the caller holds the lock): each record deciphered and handed to on_entry
// in file order until it returns true. A corrupt record or a partial one at
// the end is a read failure (EINVAL) when the scan reaches it.
TableResult scan_internet_records(int fd, const std::function<bool(const InternetEntry&)>& on_entry);

// ---------------------------------------------------------------------------
// File writers. Each rewrites the whole table under an exclusive lockf lock
// (mode 0644 when created); -1 with errno EINVAL when an entry does not fit.

int write_user_table(const std::string& path, const std::vector<UserEntry>& entries);
int write_group_file(const std::string& path, char admin_flag,
                     const std::vector<GroupEntry>& rows);
// Writes the 50 digits at offset 0 without truncating; fewer digits are
// padded with '0'. EINVAL for more than 50 or a byte other than '0'..'3'.
int write_model(const std::string& path, std::string_view digits);
int write_remote_table(const std::string& path, const std::vector<RemoteEntry>& entries);
// The internet user table is kept with mode 0600 whatever it had before;
// every record gets freshly drawn key bytes.
int write_internet_table(const std::string& path, const std::vector<InternetEntry>& entries);

}  // namespace zel
