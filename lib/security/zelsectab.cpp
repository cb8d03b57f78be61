// Readers and writers of the security tables: fixed records decoded and
// encoded field by field, files read record by record under a shared read
// lock and rewritten whole under a lockf lock (zelshared's rule).
#include "zelsectab.h"

#include "zelcipher.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// A field's text when it is NUL-terminated within its width.
bool take_field(const char* field, std::size_t width, std::string& out) {
    if (!field_terminated(field, width)) return false;
    out.assign(field_text(field, width));
    return true;
}

// Copies a value into a zeroed field; false when it is empty, holds a control
// character or leaves no room for the NUL.
bool put_field(std::string_view value, char* field, std::size_t width) {
    if (value.empty() || value.size() >= width || has_control(value)) return false;
    if (value.find('\0') != std::string_view::npos) return false;
    std::memset(field, 0, width);
    std::memcpy(field, value.data(), value.size());
    return true;
}

// Reads fixed records from fd until the end of the file, handing each to
// on_record, which answers 1 to stop, 0 to go on and -1 for a corrupt record.
// A partial record at the end is corrupt. With `head`, the file's first
// head_len bytes go there before the records (a file shorter than that is
// corrupt). The caller holds the shared read lock, which keeps every writer
// out: a regular file is read to the size fstat gave, with no further read
// to find its end.
template <typename Rec, typename F>
TableResult read_records(int fd, F&& on_record, char* head = nullptr, std::size_t head_len = 0) {
    constexpr std::size_t kChunk = 64 * 1024 / sizeof(Rec) * sizeof(Rec);
    // A small table gets a buffer of its own size instead of a 64 KB one.
    std::size_t chunk = kChunk;
    struct stat st {};
    std::size_t size = 0;
    bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (sized) size = static_cast<std::size_t>(st.st_size);
    if (sized && size < kChunk + head_len) chunk = std::max<std::size_t>(size, 1);
    else chunk += head_len;
    std::vector<unsigned char> buf(chunk);
    std::size_t have = 0, total = 0;
    bool head_taken = head_len == 0;
    for (;;) {
        ssize_t n = 0;
        if (!sized || total < size) {
            n = retry_eintr([&] { return ::read(fd, buf.data() + have, buf.size() - have); });
            if (n < 0) return {TableStatus::read_failed, errno};
        }
        total += static_cast<std::size_t>(n);
        have += static_cast<std::size_t>(n);
        bool at_end = n == 0 || (sized && total >= size);
        std::size_t start = 0;
        if (!head_taken) {
            if (have < head_len) {
                if (at_end) return {TableStatus::read_failed, EINVAL};
                continue;
            }
            std::memcpy(head, buf.data(), head_len);
            head_taken = true;
            start = head_len;
        }
        std::size_t whole = start + (have - start) / sizeof(Rec) * sizeof(Rec);
        for (std::size_t off = start; off < whole; off += sizeof(Rec)) {
            Rec rec;
            std::memcpy(&rec, buf.data() + off, sizeof(Rec));
            int rc = on_record(rec);
            if (rc < 0) return {TableStatus::read_failed, EINVAL};
            if (rc > 0) return {};
        }
        std::memmove(buf.data(), buf.data() + whole, have - whole);
        have -= whole;
        if (at_end) {
            if (have != 0) return {TableStatus::read_failed, EINVAL};
            return {};
        }
        if (buf.size() - have < sizeof(Rec)) buf.resize(have + kChunk);
    }
}

// Opens a table for reading and takes the shared read lock that a writer's
// lockf excludes, held until the descriptor is closed.
Fd open_table(const std::string& path) {
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (fd && lock_for_read(fd.get()) != 0) return Fd();
    return fd;
}

// Rewrites a table whole under its lockf lock (a missing table is made
// whole). With force_mode the file gets `mode` also when it existed with
// another one.
int write_table(const std::string& path, std::string_view data, mode_t mode, bool force_mode) {
    return rewrite_shared(path, data, true, mode, force_mode);
}

template <typename Rec>
void append_record(std::string& data, const Rec& rec) {
    data.append(reinterpret_cast<const char*>(&rec), sizeof rec);
}

}  // namespace

bool valid_table_name(std::string_view name, std::size_t max) {
    return valid_name(name, max) && name.find('.') == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Decoders and encoders.

RecordKind decode_user(const UserRecord& rec, UserEntry& out) {
    if (rec.user[0] == '\0') return RecordKind::empty;
    if (!take_field(rec.user, sizeof rec.user, out.user) || has_control(out.user))
        return RecordKind::corrupt;
    if (!take_field(rec.group, sizeof rec.group, out.group) ||
        !valid_table_name(out.group, kGroupNameMax))
        return RecordKind::corrupt;
    return RecordKind::entry;
}

RecordKind decode_group_row(const GroupRow& rec, GroupEntry& out) {
    if (rec.dest[0] == '\0') return RecordKind::empty;
    if (!take_field(rec.dest, sizeof rec.dest, out.dest) || has_control(out.dest))
        return RecordKind::corrupt;
    if (!take_field(rec.model, sizeof rec.model, out.model) ||
        !valid_table_name(out.model, kModelNameMax))
        return RecordKind::corrupt;
    return RecordKind::entry;
}

RecordKind decode_remote(const RemoteRecord& rec, RemoteEntry& out) {
    if (!take_field(rec.host, sizeof rec.host, out.host) ||
        !take_field(rec.ruser, sizeof rec.ruser, out.ruser) ||
        !take_field(rec.luser, sizeof rec.luser, out.luser))
        return RecordKind::corrupt;
    if (out.host.empty() || out.ruser.empty() || out.luser.empty() || has_control(out.host) ||
        has_control(out.ruser) || has_control(out.luser))
        return RecordKind::corrupt;
    return RecordKind::entry;
}

RecordKind decode_internet(const InternetRecord& rec, InternetEntry& out) {
    Rotor rotor;
    if (rotor.set(rec.key) != 0) return RecordKind::corrupt;
    InternetRecord plain = rec;
    // One stream over the three fields: login, password, local user.
    if (!rotor.decrypt(rec.login, plain.login) || !rotor.decrypt(rec.password, plain.password) ||
        !rotor.decrypt(rec.luser, plain.luser))
        return RecordKind::corrupt;
    auto text = [](const std::uint8_t* f, std::size_t w, std::string& s) {
        return take_field(reinterpret_cast<const char*>(f), w, s);
    };
    if (!text(plain.login, sizeof plain.login, out.login) ||
        !text(plain.password, sizeof plain.password, out.password) ||
        !text(plain.luser, sizeof plain.luser, out.luser))
        return RecordKind::corrupt;
    return RecordKind::entry;
}

bool encode_user(const UserEntry& in, UserRecord& out) {
    if (!valid_table_name(in.group, kGroupNameMax)) return false;
    return put_field(in.user, out.user, sizeof out.user) &&
           put_field(in.group, out.group, sizeof out.group);
}

bool encode_group_row(const GroupEntry& in, GroupRow& out) {
    if (!valid_table_name(in.model, kModelNameMax)) return false;
    return put_field(in.dest, out.dest, sizeof out.dest) &&
           put_field(in.model, out.model, sizeof out.model);
}

bool encode_remote(const RemoteEntry& in, RemoteRecord& out) {
    return put_field(in.host, out.host, sizeof out.host) &&
           put_field(in.ruser, out.ruser, sizeof out.ruser) &&
           put_field(in.luser, out.luser, sizeof out.luser);
}

bool encode_internet(const InternetEntry& in, const std::uint8_t key[5], InternetRecord& out) {
    InternetRecord plain{};
    if (!put_field(in.login, reinterpret_cast<char*>(plain.login), sizeof plain.login) ||
        !put_field(in.password, reinterpret_cast<char*>(plain.password), sizeof plain.password) ||
        !put_field(in.luser, reinterpret_cast<char*>(plain.luser), sizeof plain.luser))
        return false;
    Rotor rotor;
    if (rotor.set(key) != 0) return false;
    InternetRecord rec{};
    if (!rotor.encrypt(plain.login, rec.login) || !rotor.encrypt(plain.password, rec.password) ||
        !rotor.encrypt(plain.luser, rec.luser))
        return false;
    std::memcpy(rec.key, key, sizeof rec.key);
    out = rec;
    return true;
}

// ---------------------------------------------------------------------------
// Readers.

TableResult read_user_table(const std::string& path, std::vector<UserEntry>& out,
                            std::size_t max) {
    Fd fd = open_table(path);
    if (!fd) return {TableStatus::open_failed, errno};
    std::vector<UserEntry> entries;
    TableResult r = read_records<UserRecord>(fd.get(), [&](const UserRecord& rec) {
        if (entries.size() >= max) return 1;
        UserEntry e;
        RecordKind k = decode_user(rec, e);
        if (k == RecordKind::corrupt) return -1;
        if (k == RecordKind::entry) entries.push_back(std::move(e));
        return entries.size() >= max ? 1 : 0;
    });
    if (r.ok()) out = std::move(entries);
    return r;
}

TableResult read_group_file(const std::string& path, GroupFile& out, std::size_t max) {
    Fd fd = open_table(path);
    if (!fd) return {TableStatus::open_failed, errno};
    // The flag byte heads the rows; a file without it is corrupt.
    char flag = 'n';
    GroupFile g;
    TableResult r = read_records<GroupRow>(fd.get(), [&](const GroupRow& rec) {
        if (g.rows.size() >= max) return 1;
        GroupEntry e;
        RecordKind k = decode_group_row(rec, e);
        if (k == RecordKind::corrupt) return -1;
        if (k == RecordKind::entry) g.rows.push_back(std::move(e));
        return g.rows.size() >= max ? 1 : 0;
    }, &flag, kGroupFlagSize);
    g.admin_flag = flag;
    if (r.ok()) out = std::move(g);
    return r;
}

TableResult read_model(const std::string& path, std::array<char, kModelSlots>& out) {
    Fd fd = open_table(path);
    if (!fd) return {TableStatus::open_failed, errno};
    std::array<char, kModelSlots> digits;
    digits.fill('0');
    std::size_t have = 0;
    while (have < digits.size()) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), digits.data() + have, digits.size() - have); });
        if (n < 0) return {TableStatus::read_failed, errno};
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    out = digits;
    return {};
}

TableResult read_remote_table(const std::string& path, std::vector<RemoteEntry>& out,
                              std::size_t max) {
    Fd fd = open_table(path);
    if (!fd) return {TableStatus::open_failed, errno};
    std::vector<RemoteEntry> entries;
    TableResult r = read_records<RemoteRecord>(fd.get(), [&](const RemoteRecord& rec) {
        if (entries.size() >= max) return 1;
        RemoteEntry e;
        if (decode_remote(rec, e) != RecordKind::entry) return -1;
        entries.push_back(std::move(e));
        return entries.size() >= max ? 1 : 0;
    });
    if (r.ok()) out = std::move(entries);
    return r;
}

TableResult scan_internet_records(int fd, const std::function<bool(const InternetEntry&)>& on_entry) {
    return read_records<InternetRecord>(fd, [&](const InternetRecord& rec) {
        InternetEntry e;
        if (decode_internet(rec, e) != RecordKind::entry) return -1;
        return on_entry(e) ? 1 : 0;
    });
}

// ---------------------------------------------------------------------------
// Writers.

int write_user_table(const std::string& path, const std::vector<UserEntry>& entries) {
    std::string data;
    for (const UserEntry& e : entries) {
        UserRecord rec;
        if (!encode_user(e, rec)) {
            errno = EINVAL;
            return -1;
        }
        append_record(data, rec);
    }
    return write_table(path, data, 0644, false);
}

int write_group_file(const std::string& path, char admin_flag, const std::vector<GroupEntry>& rows) {
    std::string data(1, admin_flag);
    for (const GroupEntry& e : rows) {
        GroupRow rec;
        if (!encode_group_row(e, rec)) {
            errno = EINVAL;
            return -1;
        }
        append_record(data, rec);
    }
    return write_table(path, data, 0644, false);
}

int write_model(const std::string& path, std::string_view digits) {
    if (digits.size() > kModelSlots ||
        digits.find_first_not_of("0123") != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    std::string data(digits);
    data.resize(kModelSlots, '0');
    return overwrite_shared(path, data, 0644);
}

int write_remote_table(const std::string& path, const std::vector<RemoteEntry>& entries) {
    std::string data;
    for (const RemoteEntry& e : entries) {
        RemoteRecord rec;
        if (!encode_remote(e, rec)) {
            errno = EINVAL;
            return -1;
        }
        append_record(data, rec);
    }
    return write_table(path, data, 0644, false);
}

int write_internet_table(const std::string& path, const std::vector<InternetEntry>& entries) {
    std::string data;
    for (const InternetEntry& e : entries) {
        std::uint8_t key[5];
        if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) return -1;
        InternetRecord rec;
        if (!encode_internet(e, key, rec)) {
            errno = EINVAL;
            return -1;
        }
        append_record(data, rec);
    }
    return write_table(path, data, 0600, true);
}

}  // namespace zel
