// Back-end settings, attach records, ffe extras and the accounting log.
#include "zelacct.h"
#include "zelbackend.h"
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <regex>

using zeltest::HomeTree;

namespace {

TEST(BackendSettings, TimeoutsFromConstants) {
    HomeTree home;
    home.use();
    // Both files go first, so the defaults of 30 and 90 are what the next two checks see.
    home.remove("constants/opentimeout");
    home.remove("constants/tcdraintimer");
    EXPECT_EQ(zel::get_open_timeout(), 30);
    EXPECT_EQ(zel::get_tcdrain_timeout(), 90);
    home.write("constants/opentimeout", "0\n");
    home.write("constants/tcdraintimer", "45");
    EXPECT_EQ(zel::get_open_timeout(), 0);  // retried without end
    EXPECT_EQ(zel::get_tcdrain_timeout(), 45);
    // Text that is no number falls back to 30, while the "0" above counts as a real value.
    home.write("constants/opentimeout", "soon\n");
    EXPECT_EQ(zel::get_open_timeout(), 30);
}

TEST(BackendSettings, AttentionSpanIsReadOnceAndAtLeast60) {
    struct Case {
        const char* attnspan;    // nullptr: no file
        const char* fpattnspan;
        bool free_port;
        int want;
    };
    // 20 is raised to the floor of 60, no file gives 255, and 120 stands. With free_port set,
    // attnspan's 120 is ignored: 255 applies until fpattnspan supplies 90.
    const Case cases[] = {
        {"20\n", nullptr, false, 60}, {nullptr, nullptr, false, 255}, {"120\n", nullptr, false, 120},
        {"120\n", nullptr, true, 255}, {"120\n", "90\n", true, 90},
    };
    for (const auto& c : cases) {
        HomeTree home;
        home.use();
        home.remove("constants/attnspan");
        home.remove("constants/fpattnspan");
        if (c.attnspan) home.write("constants/attnspan", c.attnspan);
        if (c.fpattnspan) home.write("constants/fpattnspan", c.fpattnspan);
        // The value is held per process: ask a fresh one each time.
        pid_t p = zeltest::fork_run([&] {
            // Set in the child only, so the variable can't reach later cases.
            if (c.free_port) ::setenv("TVXFREE", "y", 1);
            int first = zel::get_attn_span();
            ::unlink((home / "constants/attnspan").c_str());
            // With attnspan gone, a second read of the file would turn 120 into 255; the same
            // answer twice shows the value was held. The verdict travels as the exit status, since
            // a failed EXPECT in the child would not be counted in the parent.
            return first == c.want && zel::get_attn_span() == c.want ? 0 : 1;
        });
        EXPECT_EQ(zeltest::wait_exit(p), 0) << c.want;
    }
}

class AttachTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        ::unsetenv("TRANTABLE");
        std::string upper(256, '\0');
        for (int i = 0; i < 256; ++i) upper[i] = static_cast<char>(std::toupper(i));
        home.write("tran/upper", upper);
        home.write("tran/short", "ABC");
        // Records follow one another with no line ends: name, alert device, table and user, each
        // ended by a space, with \xFF for a field left out.
        home.write("attach/attachfile",
                   "lp0 /dev/tty1 \xFF \xFF lp1 /dev/tty5 upper smith lp2 \xFF short \xFF lp3 far!jones \xFF \xFF ");
    }
    void TearDown() override { ::unsetenv("TRANTABLE"); }
    HomeTree home;
};

TEST_F(AttachTest, RecordsGiveDeviceUserAndTable) {
    zel::TranTable t = zel::identity_table();
    auto info = zel::chkattach("lp1", t, home.path());
    EXPECT_EQ(info.alert_device, "/dev/tty5");
    EXPECT_EQ(info.user, "smith");
    EXPECT_EQ(t['a'], 'A');
    EXPECT_EQ(t[200], 200);

    // t still holds lp1's upper-case table, so this also shows that a record without a table
    // resets it to identity.
    info = zel::chkattach("lp0", t, home.path());
    EXPECT_EQ(info.alert_device, "/dev/tty1");
    EXPECT_EQ(info.user, "");
    EXPECT_EQ(t, zel::identity_table());

    info = zel::chkattach("nosuch", t, home.path());
    EXPECT_EQ(info.alert_device, "/dev/console");
    EXPECT_EQ(info.user, "");
    EXPECT_EQ(t, zel::identity_table());

    // A short table replaces only the start.
    t.fill(7);
    // The 7s mark what the caller had: the three bytes of "ABC" replace t[0] to t[2], and t[3]
    // keeps its 7.
    info = zel::chkattach("lp2", t, home.path());
    EXPECT_EQ(info.alert_device, "/dev/console");
    EXPECT_EQ(t[0], 'A');
    EXPECT_EQ(t[2], 'C');
    EXPECT_EQ(t[3], 7);
}

TEST_F(AttachTest, TrantableOverridesAndNeverLeavesTheTree) {
    zel::TranTable t{};
    ::setenv("TRANTABLE", "upper", 1);
    // lp0 names no table, so the 'Z' can only come from TRANTABLE.
    zel::chkattach("lp0", t, home.path());
    EXPECT_EQ(t['z'], 'Z');
    home.write("secret", std::string(256, 'S'));
    ::setenv("TRANTABLE", "../secret", 1);
    // lp1 names the table upper, yet the result is identity: a refused TRANTABLE does not fall
    // back to the record's own table.
    zel::chkattach("lp1", t, home.path());
    EXPECT_EQ(t, zel::identity_table());
}

TEST(AttachFile, BuildAndParseRoundTrip) {
    std::vector<zel::AttachRecord> recs = {{"lp1", "/dev/tty5", "upper", "smith"},
                                           {"lp2", "", "", ""},
                                           {"lp3", "host!user", "bad name", "x\ny"}};
    std::string data = zel::build_attach_file(recs);
    // A space or newline inside a field would shift those after it, so "bad name" and "x\ny" are
    // written as \xFF, just like empty fields.
    EXPECT_EQ(data, "lp1 /dev/tty5 upper smith lp2 \xFF \xFF \xFF lp3 host!user \xFF \xFF ");
    auto back = zel::parse_attach_file(data);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].user, "smith");
    EXPECT_EQ(back[2].alert_device, "host!user");
}

TEST(FfeExtras, TextWithoutItsLastByte) {
    HomeTree home;
    home.use();
    home.write("ffe/dup.ext", "duplex\n");
    home.write("ffe/empty.ext", "");
    home.write("ffe/long.ext", std::string(400, 'o'));
    ::unsetenv("FFEFILE");
    EXPECT_FALSE(zel::get_ffe_ext());
    ::setenv("FFEFILE", "dup", 1);
    EXPECT_EQ(zel::get_ffe_ext().value_or("?"), "duplex");
    ::setenv("FFEFILE", "long", 1);
    EXPECT_EQ(zel::get_ffe_ext().value_or("?"), std::string(255, 'o'));
    // The last name would lead back to the existing dup.ext, so only a refusal of the path itself
    // gives no value.
    for (const char* none : {"empty", "missing", "../ffe/dup"}) {
        ::setenv("FFEFILE", none, 1);
        EXPECT_FALSE(zel::get_ffe_ext()) << none;
    }
}

// Values stand in the order of the written line; the time goes before them and the group after.
zel::AcctFields job() { return {"RID0042", "smith", "lp1", "Report", "stock", "3", "1200", "4", "0"}; }

TEST(Accounting, SwitchAndRecordFormat) {
    HomeTree home;
    home.remove("constants/acctlog");
    ::unsetenv("TVXRGROUP");
    EXPECT_EQ(zel::acct_log(home.path(), job()), -1);  // no switch file: no accounting
    home.write("constants/acctlog", "n\n");
    EXPECT_EQ(zel::acct_log(home.path(), job()), 0);
    EXPECT_FALSE(home.exists("messages/acctlog"));
    EXPECT_EQ(zel::acct_log("", job()), -1);

    home.write("constants/acctlog", "y\n");
    EXPECT_EQ(zel::acct_log(home.path(), job()), 0);
    ::setenv("TVXRGROUP", "staff", 1);
    EXPECT_EQ(zel::acct_log(home.path(), job()), 0);
    ::unsetenv("TVXRGROUP");
    auto lines = zel::split_lines(home.read("messages/acctlog"));
    // Only the two calls made under "y" left a line, and the second was appended to the first.
    ASSERT_EQ(lines.size(), 2u);
    const std::regex rec(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} ,RID0042,smith,lp1,Report,stock,3,1200,4,0,(unknown|staff)$)");
    EXPECT_TRUE(std::regex_match(lines[0], rec)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(",unknown"));
    EXPECT_TRUE(lines[1].ends_with(",staff"));
}

TEST(Accounting, FieldsNeverShiftOrBreakTheLine) {
    zel::AcctFields f = job();
    f.title = "a,b\nc";
    std::string line = zel::acct_record(f, "g", 0);
    EXPECT_NE(line.find(",a b c,stock,"), std::string::npos) << line;
    // The overlong title alone is cut: the line comes to exactly kAcctLineMax, newline included,
    // with the later fields whole.
    f.title = std::string(400, 't');
    line = zel::acct_record(f, "g", 0);
    EXPECT_EQ(line.size(), zel::kAcctLineMax);
    EXPECT_TRUE(line.ends_with(",stock,3,1200,4,0,g\n")) << line;
}

}  // namespace
