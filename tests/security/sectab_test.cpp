// The security table records: decoding refuses what is not a sound record,
// encoding refuses what does not fit, and the files read back as written.
#include "zelsectab.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zel::RecordKind;
using zeltest::HomeTree;

template <typename Rec>
Rec record_of(std::string_view bytes) {
    Rec rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(&rec, bytes.data(), std::min(bytes.size(), sizeof rec));
    return rec;
}

std::string field(std::string_view text, std::size_t width) {
    std::string f(text);
    f.resize(width, '\0');
    return f;
}

// A user record as the maintenance screens leave a removed one: the first
// byte of each field cleared, the other bytes kept.
std::string removed_user(std::string_view user, std::string_view group) {
    std::string r = field(user, 9) + field(group, 15);
    r[0] = '\0';
    r[9] = '\0';
    return r;
}

TEST(SecurityRecords, DecodersTellEntriesHolesAndCorruptRecords) {
    struct Case {
        const char* what;
        std::string bytes;
        RecordKind user;
    } users[] = {
        {"a user and a group", field("alice", 9) + field("staff", 15), RecordKind::entry},
        {"a removed user keeps old bytes", removed_user("alice", "staff"), RecordKind::empty},
        {"user field without its end", std::string(9, 'u') + field("staff", 15), RecordKind::corrupt},
        {"group field without its end", field("alice", 9) + std::string(15, 'g'), RecordKind::corrupt},
        {"empty group", field("alice", 9) + field("", 15), RecordKind::corrupt},
        {"group with a slash", field("alice", 9) + field("a/b", 15), RecordKind::corrupt},
        {"group with a dot", field("alice", 9) + field("a.G", 15), RecordKind::corrupt},
        {"user with a newline", field("al\nce", 9) + field("staff", 15), RecordKind::corrupt},
    };
    for (const Case& c : users) {
        SCOPED_TRACE(c.what);
        zel::UserEntry e;
        EXPECT_EQ(zel::decode_user(record_of<zel::UserRecord>(c.bytes), e), c.user);
    }
    struct RowCase {
        const char* what;
        std::string bytes;
        RecordKind kind;
    } rows[] = {
        {"a row", field("lp1", 15) + field("local", 15), RecordKind::entry},
        {"a hole", std::string(30, '\0'), RecordKind::empty},
        {"model that is a path", field("lp1", 15) + field("../x", 15), RecordKind::corrupt},
        {"model without its end", field("lp1", 15) + std::string(15, 'm'), RecordKind::corrupt},
        {"destination without its end", std::string(15, 'd') + field("local", 15), RecordKind::corrupt},
    };
    for (const RowCase& c : rows) {
        SCOPED_TRACE(c.what);
        zel::GroupEntry e;
        EXPECT_EQ(zel::decode_group_row(record_of<zel::GroupRow>(c.bytes), e), c.kind);
    }
    RowCase remotes[] = {
        {"a record", field("farhost", 33) + field("ralph", 9) + field("alice", 9), RecordKind::entry},
        {"host without its end", std::string(33, 'h') + field("ralph", 9) + field("alice", 9), RecordKind::corrupt},
        {"no local user", field("farhost", 33) + field("ralph", 9) + field("", 9), RecordKind::corrupt},
        {"all zero", std::string(51, '\0'), RecordKind::corrupt},
    };
    for (const RowCase& c : remotes) {
        SCOPED_TRACE(c.what);
        zel::RemoteEntry e;
        EXPECT_EQ(zel::decode_remote(record_of<zel::RemoteRecord>(c.bytes), e), c.kind);
    }
}

TEST(SecurityRecords, EncodersRefuseWhatDoesNotFitAndNeverCut) {
    zel::UserRecord u;
    EXPECT_TRUE(zel::encode_user({"abcdefgh", "abcdefghijklmn"}, u));
    EXPECT_FALSE(zel::encode_user({"abcdefghi", "staff"}, u));
    EXPECT_FALSE(zel::encode_user({"alice", "abcdefghijklmno"}, u));
    EXPECT_FALSE(zel::encode_user({"al\nce", "staff"}, u));
    EXPECT_FALSE(zel::encode_user({"alice", "../etc"}, u));
    zel::RemoteRecord r;
    EXPECT_TRUE(zel::encode_remote({std::string(32, 'h'), "ralph", "alice"}, r));
    EXPECT_FALSE(zel::encode_remote({std::string(33, 'h'), "ralph", "alice"}, r));
    zel::InternetRecord i;
    const std::uint8_t key[5] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(zel::encode_internet({std::string(19, 'l'), "12345678", "alice"}, key, i));
    EXPECT_FALSE(zel::encode_internet({std::string(20, 'l'), "pw", "alice"}, key, i));
    EXPECT_FALSE(zel::encode_internet({"login", "123456789", "alice"}, key, i));
    EXPECT_FALSE(zel::encode_internet({"login", "pw", "alicealic"}, key, i));
}

TEST(SecurityFiles, TablesReadBackAsWritten) {
    HomeTree home;
    std::string dir = home / "security/";

    // A removed user (first bytes cleared, the rest left) is skipped.
    std::string users = field("alice", 9) + field("staff", 15) + removed_user("bob", "staff") +
                        field("carol", 9) + field("ops", 15);
    home.write("security/user.U", users);
    std::vector<zel::UserEntry> u;
    ASSERT_TRUE(zel::read_user_table(dir + "user.U", u).ok());
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[1].user, "carol");
    EXPECT_EQ(u[1].group, "ops");

    // A group file of the flag and holes has no rows.
    home.write("security/empty.G", "y" + std::string(90, '\0'));
    zel::GroupFile g;
    ASSERT_TRUE(zel::read_group_file(dir + "empty.G", g).ok());
    EXPECT_EQ(g.admin_flag, 'y');
    EXPECT_TRUE(g.rows.empty());
    ASSERT_EQ(zel::write_group_file(dir + "staff.G", 'n', {{"lp1", "m1"}, {"default", "m2"}}), 0);
    ASSERT_TRUE(zel::read_group_file(dir + "staff.G", g).ok());
    ASSERT_EQ(g.rows.size(), 2u);
    EXPECT_EQ(g.rows[1].dest, "default");
    EXPECT_EQ(g.rows[1].model, "m2");

    // A short model reads as refused for the missing slots; saving writes
    // the 50 bytes at offset 0 without truncating.
    home.write("security/short.M", "33");
    std::array<char, zel::kModelSlots> d;
    ASSERT_TRUE(zel::read_model(dir + "short.M", d).ok());
    EXPECT_EQ(std::string(d.begin(), d.end()), "33" + std::string(48, '0'));
    home.write("security/long.M", std::string(60, '2'));
    ASSERT_EQ(zel::write_model(dir + "long.M", "1"), 0);
    EXPECT_EQ(home.read("security/long.M"), "1" + std::string(49, '0') + std::string(10, '2'));
    EXPECT_EQ(zel::write_model(dir + "bad.M", "4"), -1);

    ASSERT_EQ(zel::write_remote_table(dir + "remote.R", {{"h1", "u1", "l1"}, {"h2", "u2", "l2"}}), 0);
    std::vector<zel::RemoteEntry> r;
    ASSERT_TRUE(zel::read_remote_table(dir + "remote.R", r).ok());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].luser, "l2");
}

TEST(SecurityFiles, ReadersStopAtTheirLimitAndRefuseACutTable) {
    HomeTree home;
    std::string dir = home / "security/";
    std::vector<zel::UserEntry> many;
    for (int i = 0; i < 5001; ++i) many.push_back({"u" + std::to_string(i), "g"});
    ASSERT_EQ(zel::write_user_table(dir + "user.U", many), 0);
    // A broken tail past the limit is never read.
    std::string bytes = home.read("security/user.U") + "cut";
    home.write("security/user.U", bytes);
    std::vector<zel::UserEntry> u;
    ASSERT_TRUE(zel::read_user_table(dir + "user.U", u).ok());
    EXPECT_EQ(u.size(), 5000u);
    EXPECT_EQ(u.back().user, "u4999");

    home.write("security/user.U", bytes.substr(0, 24 * 3 + 5));
    u = {{"kept", "g"}};
    zel::TableResult res = zel::read_user_table(dir + "user.U", u);
    EXPECT_EQ(res.status, zel::TableStatus::read_failed);
    EXPECT_EQ(res.error, EINVAL);
    ASSERT_EQ(u.size(), 1u);  // nothing is taken from a broken table
    EXPECT_EQ(zel::read_user_table(dir + "none.U", u).status, zel::TableStatus::open_failed);

    // A group file larger than one read: its flag byte heads the rows, and
    // the rows that straddle a read are taken whole, up to the limit.
    std::vector<zel::GroupEntry> rows;
    for (int i = 0; i < 2200; ++i) rows.push_back({"d" + std::to_string(i), "m" + std::to_string(i % 7)});
    ASSERT_EQ(zel::write_group_file(dir + "big.G", 'y', rows), 0);
    zel::GroupFile g;
    ASSERT_TRUE(zel::read_group_file(dir + "big.G", g).ok());
    EXPECT_EQ(g.admin_flag, 'y');
    ASSERT_EQ(g.rows.size(), zel::kGroupRowsMax);
    EXPECT_EQ(g.rows[2099].dest, "d2099");
    EXPECT_EQ(g.rows[2099].model, "m6");
    // Holes do not count: a file of many holes cut inside its last row is
    // read to its end and refused.
    std::string holes = "n" + std::string(30 * 2500, '\0') + home.read("security/big.G").substr(1, 30 * 3 + 7);
    home.write("security/holes.G", holes);
    g = {};
    res = zel::read_group_file(dir + "holes.G", g);
    EXPECT_EQ(res.status, zel::TableStatus::read_failed);
    EXPECT_EQ(res.error, EINVAL);
    home.write("security/flag.G", "y");
    ASSERT_TRUE(zel::read_group_file(dir + "flag.G", g).ok());
    EXPECT_EQ(g.admin_flag, 'y');
    EXPECT_TRUE(g.rows.empty());
}

TEST(SecurityFiles, TheInternetTableIsPrivateAndEachRecordHasItsOwnKey) {
    HomeTree home;
    std::string path = home / "security/internet.I";
    home.write("security/internet.I", "", 0644);
    ASSERT_EQ(zel::write_internet_table(path, {{"webann", "pw1", "alice"}, {"webann", "pw1", "alice"}}), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string bytes = home.read("security/internet.I");
    ASSERT_EQ(bytes.size(), 2 * sizeof(zel::InternetRecord));
    // Two equal records under their own random keys look different.
    EXPECT_NE(bytes.substr(0, 43), bytes.substr(43));
    EXPECT_EQ(bytes.find("webann"), std::string::npos);

    std::vector<zel::InternetEntry> seen;
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(zel::scan_internet_records(fd, [&](const zel::InternetEntry& e) {
                    seen.push_back(e);
                    return false;
                }).ok());
    ::close(fd);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].login, "webann");
    EXPECT_EQ(seen[1].password, "pw1");
    EXPECT_EQ(seen[1].luser, "alice");

    // A field too long is refused whole; the table stays as it was.
    errno = 0;
    EXPECT_EQ(zel::write_internet_table(path, {{"ok", "pw", "alice"}, {"ok", "123456789", "alice"}}), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zel::write_internet_table(path, {{std::string(20, 'l'), "pw", "alice"}}), -1);
    EXPECT_EQ(home.read("security/internet.I"), bytes);
}

}  // namespace
