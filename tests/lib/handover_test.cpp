// The hand-over mark of a job sent whole to a remote spooler: which bytes
// count as a mark, its durable write, who may have written it, and the
// accounting record it carries being written once.
#include "zelacct.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kRecord = "Sun Dec 13 04:50:49 2026 ,RID0123,alpha!ann,lp1,0123-Payroll,stock,1,42,0,0,staff\n";

TEST(HandoverMark, ParsesOnlyASentCodeAndOneEndedAccountingLine) {
    struct Case {
        std::string text;
        std::optional<int> code;  // nullopt: refused
        std::string acct;
    };
    const Case cases[] = {
        {"12\n", 12, ""},
        {"0\n", 0, ""},
        {"12\nA " + kRecord, 12, kRecord},
        {"012\n", 12, ""},
        {"13\n", std::nullopt, ""},    // not a code of a job handed over
        {"255\n", std::nullopt, ""},
        {"1200\n", std::nullopt, ""},
        {"12", std::nullopt, ""},      // unended
        {"\n", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"-1\n", std::nullopt, ""},
        {" 12\n", std::nullopt, ""},
        {"12\nA partial", std::nullopt, ""},
        {"12\nB " + kRecord, std::nullopt, ""},
        {"12\nA one\nA two\n", std::nullopt, ""},  // a second line is no record
        {"12\nA " + std::string(zel::kAcctLineMax, 'x') + "\n", std::nullopt, ""},
        {"12\n\n", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<zel::Handover> h = zel::parse_handover(c.text);
        ASSERT_EQ(h.has_value(), c.code.has_value());
        if (!h) continue;
        EXPECT_EQ(h->code, *c.code);
        EXPECT_EQ(h->acct_line, c.acct);
    }
}

class HandoverFiles : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    std::string mark = home / "tmp/RID0123.sent";

    void SetUp() override { home.use(); }
    std::size_t tmp_entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home / "tmp")) ++n;
        return n;
    }
};

TEST_F(HandoverFiles, WrittenWholeUnderItsNameAndReadBack) {
    std::size_t before = tmp_entries();
    ASSERT_EQ(zel::write_handover(home.path(), "RID0123", {12, kRecord}), 0);
    EXPECT_EQ(zel::handover_path(home.path(), "RID0123"), mark);
    EXPECT_EQ(home.read("tmp/RID0123.sent"), "12\nA " + kRecord);
    EXPECT_EQ(tmp_entries(), before + 1);  // no temporary file left beside it
    struct stat st {};
    ASSERT_EQ(::stat(mark.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::optional<zel::Handover> h = zel::read_handover(home.path(), "RID0123");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->code, 12);
    EXPECT_EQ(h->acct_line, kRecord);
    EXPECT_FALSE(zel::read_handover(home.path(), "RID0124"));

    zel::remove_handover(home.path(), "RID0123");
    EXPECT_FALSE(home.exists("tmp/RID0123.sent"));
    zel::remove_handover(home.path(), "RID0123");  // none: nothing happens
}

// Only the system writes marks: a link, a directory or a file of another
// user under the name never makes a request count as sent.
TEST_F(HandoverFiles, ALinkADirectoryOrAnotherUsersFileIsNoMark) {
    home.write("elsewhere", "12\n");
    ASSERT_EQ(::symlink((home / "elsewhere").c_str(), mark.c_str()), 0);
    EXPECT_FALSE(zel::read_handover(home.path(), "RID0123"));
    home.remove("tmp/RID0123.sent");

    std::filesystem::create_directory(mark);
    EXPECT_FALSE(zel::read_handover(home.path(), "RID0123"));
    std::filesystem::remove(mark);

    if (::geteuid() != 0) GTEST_SKIP() << "the owner test needs root";
    home.write("tmp/RID0123.sent", "12\n");
    ASSERT_EQ(::chown(mark.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(zel::read_handover(home.path(), "RID0123"));
    ASSERT_EQ(::chown(mark.c_str(), 0, 0), 0);
    EXPECT_TRUE(zel::read_handover(home.path(), "RID0123"));
}

// The record is appended once, however often the mark is settled, and the
// mark no longer holds it afterwards; with accounting off nothing is
// appended but the mark is settled all the same.
TEST_F(HandoverFiles, TheAccountingRecordIsWrittenOnce) {
    for (const char* sw : {"y\n", "n\n"}) {
        SCOPED_TRACE(sw);
        home.write("constants/acctlog", sw);
        home.remove("messages/acctlog");
        ASSERT_EQ(zel::write_handover(home.path(), "RID0123", {0, kRecord}), 0);
        zel::Handover h = *zel::read_handover(home.path(), "RID0123");
        zel::settle_handover_accounting(home.path(), "RID0123", h);
        EXPECT_TRUE(h.acct_line.empty());
        EXPECT_EQ(home.read("tmp/RID0123.sent"), "0\n");
        // A second settle, from the mark as it is now on disk.
        zel::Handover again = *zel::read_handover(home.path(), "RID0123");
        zel::settle_handover_accounting(home.path(), "RID0123", again);
        zel::settle_handover_accounting(home.path(), "RID0123", h);
        std::string log = home.exists("messages/acctlog") ? home.read("messages/acctlog") : "";
        EXPECT_EQ(log, sw[0] == 'y' ? kRecord : "");
    }
}

}  // namespace

// End marks: every mark is a name of one kept file, so marks of many
// requests make no file each; removing one leaves the others sound. A kept
// file that is not a mark (a link, a file of other bytes, a directory), or
// a leftover name of the request that is a link, is replaced, and what the
// link named is left alone.
namespace {
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

TEST_F(HandoverFiles, EndMarksAreNamesOfOneKeptFile) {
    const std::string kept = home / "tmp/end.mark";
    ASSERT_EQ(zel::write_end_mark(home.path(), "RID0001"), 0);
    ASSERT_EQ(zel::write_end_mark(home.path(), "RID0002"), 0);
    EXPECT_TRUE(zel::has_end_mark(home.path(), "RID0001"));
    EXPECT_TRUE(zel::has_end_mark(home.path(), "RID0002"));
    EXPECT_NE(inode_of(kept), 0u);
    EXPECT_EQ(inode_of(home / "tmp/RID0001.end"), inode_of(kept));
    EXPECT_EQ(inode_of(home / "tmp/RID0002.end"), inode_of(kept));
    zel::remove_end_mark(home.path(), "RID0001");
    EXPECT_FALSE(zel::has_end_mark(home.path(), "RID0001"));
    EXPECT_TRUE(zel::has_end_mark(home.path(), "RID0002"));
    EXPECT_EQ(home.read("tmp/end.mark"), "0\n");
}

TEST_F(HandoverFiles, AnEndMarkNeverUsesOrWritesThroughAnythingElse) {
    const std::string kept = home / "tmp/end.mark";
    const std::string mark = home / "tmp/RID0007.end";
    home.write("outside", "untouched\n", 0644);
    struct Case {
        const char* what;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"a kept link", [&] { ASSERT_EQ(::symlink((home / "outside").c_str(), kept.c_str()), 0); }},
        {"a kept file of other bytes", [&] { home.write("tmp/end.mark", "12\n", 0644); }},
        {"a kept directory", [&] { ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0); }},
        // The mark's own bytes, but not a file the system wrote.
        {"another user's kept file of the mark's size",
         [&] {
             home.write("tmp/end.mark", "0\n", 0644);
             ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
         }},
        {"a leftover link of the request",
         [&] { ASSERT_EQ(::symlink((home / "outside").c_str(), mark.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kept);
        ::unlink(mark.c_str());
        c.leave();
        ASSERT_EQ(zel::write_end_mark(home.path(), "RID0007"), 0);
        EXPECT_TRUE(zel::has_end_mark(home.path(), "RID0007"));
        EXPECT_EQ(home.read("outside"), "untouched\n");
        // The next mark is a name of the sound kept file again.
        ASSERT_EQ(zel::write_end_mark(home.path(), "RID0008"), 0);
        EXPECT_EQ(inode_of(home / "tmp/RID0008.end"), inode_of(kept));
        EXPECT_TRUE(zel::has_end_mark(home.path(), "RID0008"));
        zel::remove_end_mark(home.path(), "RID0008");
    }
}
