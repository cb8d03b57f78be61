// The files and commands of the administration menus without a terminal:
// class files that keep their state line, translation tables replaced whole,
// the grid cursor of the table editor, hostile names refused everywhere, and
// the environment of the programs the menus start.
#include "zeladmdata.h"
#include "zelclsfrm.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AdminData : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    mode_t mode(const std::string& rel) const {
        struct stat st {};
        EXPECT_EQ(::stat((home / rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    }
};

// Names no path may take: refused with a clear error.
const std::vector<std::string> kRefused = {
    "$(touch CANARY)", "`touch CANARY`", "a\nb", "../x", "..", ".hidden", "a/b",
    std::string(300, 'n'), "", "a b", "fifteen-chars-x",
};
// Names that are sound file names: taken literally, never seen by a shell.
const std::vector<std::string> kLiteral = {"a;touch", "a|b", "a&b", "a'b", "a\"b", "$(x)"};

TEST_F(AdminData, ClassFilesKeepTheirStateLineAndSortMembers) {
    for (const char* p : {"lp1", "lp2", "zeta"}) home.write(std::string("printers/") + p + "/configuration", "Mode: x\n");
    std::vector<std::string> printers;
    ASSERT_EQ(zeladm::load_printers(home.path(), printers), 0);
    EXPECT_EQ(printers, (std::vector<std::string>{"lp1", "lp2", "zeta"}));

    // A new class accepts; members are written sorted, once each.
    EXPECT_EQ(zeladm::save_class(home.path(), "team", {"zeta", "lp1", "lp1"}), "");
    EXPECT_EQ(home.read("classes/team"), ".accept\nlp1\nzeta\n");
    // Nothing chosen: the state line alone.
    EXPECT_EQ(zeladm::save_class(home.path(), "empty", {}), "");
    EXPECT_EQ(home.read("classes/empty"), ".accept\n");

    // A rejecting class stays rejecting when its members change; a member
    // line naming no printer is read like any other and dropped when the
    // screen saves only what it lists.
    home.write("classes/night", ".reject\nlp2\ngone\n", 0644);
    std::vector<std::string> members;
    EXPECT_EQ(zeladm::load_members(home.path(), "night", members), 0);
    EXPECT_EQ(members, (std::vector<std::string>{"lp2", "gone"}));
    EXPECT_EQ(zeladm::save_class(home.path(), "night", {"lp1"}), "");
    EXPECT_EQ(home.read("classes/night"), ".reject\nlp1\n");

    EXPECT_EQ(zeladm::load_members(home.path(), "nosuch", members), 0);
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(zeladm::delete_class(home.path(), "night"), "");
    EXPECT_FALSE(home.exists("classes/night"));
    EXPECT_EQ(zeladm::delete_class(home.path(), "night"), "");  // a missing class is no failure
}

TEST_F(AdminData, HostileNamesAreRefusedByEveryLoadSaveAndDelete) {
    home.write("classes/victim", ".accept\n", 0644);
    home.write("tran/victim", std::string(256, 'x'));
    ::chdir(home.path().c_str());
    for (const std::string& name : kRefused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(zeladm::valid_admin_name(name));
        EXPECT_NE(zeladm::save_class(home.path(), name, {}), "");
        EXPECT_NE(zeladm::delete_class(home.path(), name), "");
        std::vector<std::string> m;
        EXPECT_EQ(zeladm::load_members(home.path(), name, m), 1);
        zeladm::Table t{};
        std::size_t n = 0;
        int err = 0;
        EXPECT_EQ(zeladm::load_table(home.path(), name, t, n, err), zeladm::TableLoad::Failed);
        EXPECT_EQ(zeladm::save_table(home.path(), name, t), -1);
        EXPECT_EQ(zeladm::delete_table(home.path(), name), -1);
    }
    for (const std::string& name : kLiteral) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zeladm::save_class(home.path(), name, {}), "");
        EXPECT_EQ(home.read("classes/" + name), ".accept\n");
        EXPECT_EQ(zeladm::save_table(home.path(), name, zeladm::identity_table()), 0);
        EXPECT_EQ(zeladm::delete_class(home.path(), name), "");
        EXPECT_EQ(zeladm::delete_table(home.path(), name), 0);
        EXPECT_FALSE(home.exists("classes/" + name));
    }
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_TRUE(home.exists("classes/victim"));
    EXPECT_TRUE(home.exists("tran/victim"));
    EXPECT_FALSE(home.exists("x"));
}

TEST_F(AdminData, TablesAreMadeIdentityAndReplacedWhole) {
    ::umask(0);
    zeladm::Table t{};
    std::size_t n = 0;
    int err = 0;
    // A new table is the identity at once, on disk, mode 0644.
    EXPECT_EQ(zeladm::load_table(home.path(), "upper", t, n, err), zeladm::TableLoad::Created);
    EXPECT_EQ(t, zeladm::identity_table());
    std::string id = home.read("tran/upper");
    ASSERT_EQ(id.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(id[i]), i);
    EXPECT_EQ(mode("tran/upper"), 0644u);
    // An empty file likewise.
    home.write("tran/blank", "");
    EXPECT_EQ(zeladm::load_table(home.path(), "blank", t, n, err), zeladm::TableLoad::Created);
    EXPECT_EQ(home.read("tran/blank").size(), 256u);

    // A short file: its bytes over the identity, and said.
    home.write("tran/short", std::string(100, 'A'));
    EXPECT_EQ(zeladm::load_table(home.path(), "short", t, n, err), zeladm::TableLoad::Short);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(t[99], 'A');
    EXPECT_EQ(t[100], 100);

    // Saving under another name leaves the first file as it was.
    t[0x61] = 0x41;
    ASSERT_EQ(zeladm::save_table(home.path(), "copy", t), 0);
    EXPECT_EQ(home.read("tran/short"), std::string(100, 'A'));
    EXPECT_EQ(static_cast<unsigned char>(home.read("tran/copy")[0x61]), 0x41);
    EXPECT_EQ(mode("tran/copy"), 0644u);

    EXPECT_EQ(zeladm::list_tables(home.path()),
              (std::vector<std::string>{"blank", "copy", "short", "standard", "upper"}));
    EXPECT_EQ(zeladm::delete_table(home.path(), "copy"), 0);
    EXPECT_FALSE(home.exists("tran/copy"));
}

TEST_F(AdminData, GridCursorMovesAndDigits) {
    using zeladm::GridCursor;
    struct Case {
        GridCursor from;
        GridCursor (*move)(GridCursor);
        GridCursor to;
        const char* what;
    };
    const std::vector<Case> cases = {
        {{1, 4}, zeladm::grid_right, {1, 5}, "first digit to second"},
        {{1, 5}, zeladm::grid_right, {1, 10}, "second digit to the next cell"},
        {{1, 77}, zeladm::grid_right, {1, 4}, "last cell of a row back to its start"},
        {{20, 53}, zeladm::grid_right, {20, 4}, "entry 0xff back to 0xf7"},
        {{1, 10}, zeladm::grid_left, {1, 5}, "first digit to the previous cell"},
        {{1, 4}, zeladm::grid_left, {1, 76}, "start of a row to its last cell"},
        {{20, 4}, zeladm::grid_left, {20, 53}, "start of row 20 to entry 0xff"},
        {{20, 10}, zeladm::grid_down, {1, 10}, "row 20 wraps to row 1"},
        {{19, 58}, zeladm::grid_down, {1, 58}, "row 19 beyond row 20's cells wraps"},
        {{19, 52}, zeladm::grid_down, {20, 52}, "row 19 over row 20's cells"},
        {{1, 52}, zeladm::grid_up, {20, 52}, "row 1 up to row 20"},
        {{1, 58}, zeladm::grid_up, {19, 58}, "row 1 up to row 19 beyond row 20's cells"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.move(c.from), c.to) << c.what;

    // "4" then "1" on entry 0x61 makes it 0x41 and leaves the cursor on 0x62.
    zeladm::Table t = zeladm::identity_table();
    GridCursor at = zeladm::grid_cursor(0x61);
    ASSERT_TRUE(zeladm::grid_digit(t, at, '4'));
    at = zeladm::grid_right(at);
    ASSERT_TRUE(zeladm::grid_digit(t, at, '1'));
    at = zeladm::grid_right(at);
    EXPECT_EQ(t[0x61], 0x41);
    EXPECT_EQ(zeladm::grid_entry(at), 0x62);
    EXPECT_EQ(at, zeladm::grid_cursor(0x62));
    EXPECT_TRUE(zeladm::grid_digit(t, zeladm::grid_cursor(0xff), 'A'));
    EXPECT_EQ(t[0xff], 0xaf);
    EXPECT_FALSE(zeladm::grid_digit(t, at, 'g'));
    EXPECT_EQ(zeladm::grid_cursor(0xff), (GridCursor{20, 52}));
}

TEST_F(AdminData, StartedProgramsGetNoIdentityOfTheCaller) {
    ::setenv("TVXSECURED", "1", 1);
    ::setenv("TVXRUSER", "mallory", 1);
    ::setenv("TVXCALLER", "zelbkst", 1);
    ::setenv("LD_PRELOAD", "/tmp/evil.so", 1);
    ::setenv("TERM", "screen", 1);
    zel::Env env = zeladm::child_env(home.path());
    for (const char* v : {"TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST", "LD_PRELOAD"})
        EXPECT_EQ(zel::env_get(env, v), nullptr) << v;
    ASSERT_NE(zel::env_get(env, "LPHOME"), nullptr);
    EXPECT_EQ(*zel::env_get(env, "LPHOME"), "LPHOME=" + home.path());
    EXPECT_EQ(*zel::env_get(env, "TERM"), "TERM=screen");
    for (const char* v : {"TVXSECURED", "TVXRUSER", "TVXCALLER", "LD_PRELOAD"}) ::unsetenv(v);

    // The daemons come from the home tree's bin, whatever LPHOME said.
    EXPECT_EQ(zeladm::daemon_argv("/srv/t", zeladm::Daemon::Status, true),
              std::vector<std::string>{"/srv/t/bin/zelbkst"});
    EXPECT_EQ(zeladm::daemon_argv("/srv/t", zeladm::Daemon::Lpd, false),
              std::vector<std::string>{"/srv/t/bin/zellpdshut"});

    // A program is run by its path with that environment; its output kept
    // from the terminal when quiet.
    home.write("bin/envdump", "#!/bin/sh\nenv > \"$LPHOME/tmp/env\"\necho noise\n", 0755);
    int st = zeladm::run_program({home / "bin/envdump"}, home.path(), true);
    EXPECT_EQ(st, 0);
    std::string seen = home.read("tmp/env");
    EXPECT_NE(seen.find("LPHOME=" + home.path()), std::string::npos);
    EXPECT_EQ(seen.find("TVXSECURED"), std::string::npos);
    EXPECT_EQ(zeladm::run_program({home / "bin/nosuch"}, home.path(), true), -1);
}

TEST_F(AdminData, SystemInformationFiguresAndTheirFallbacks) {
    home.remove("constants/reqmax");
    home.write("system/release", "2.4.1\nbuild 7\n");
    home.write("queues/RID0001", "x");
    home.write("queues/RID0002", "x");
    home.write("printers/lp1/configuration", "x");
    zeladm::SystemInfo info = zeladm::gather_system_info(home.path());
    EXPECT_EQ(info.release, "2.4.1");
    EXPECT_EQ(info.reqmax, "500");
    EXPECT_EQ(info.requests, "2");
    EXPECT_EQ(info.printers, "1");
    EXPECT_EQ(info.home, home.path());

    // Sizes past 4 GB are shown whole (a sparse accounting log).
    home.write("messages/acctlog", "");
    ASSERT_EQ(::truncate((home / "messages/acctlog").c_str(), 5368709120LL), 0);
    home.write("constants/reqmax", "1200\n");
    info = zeladm::gather_system_info(home.path());
    EXPECT_EQ(info.acct_size, "5368709120");
    EXPECT_EQ(info.reqmax, "1200");

    // Accounting is shown on exactly when the accounting writer writes.
    struct Case {
        const char* content;  // nullptr: no switch file
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"n\n", false}, {"no", false}, {"y\n", true},
                          {"Y", true},      {"yes", true},   {"", true}};
    for (const Case& c : cases) {
        home.remove("constants/acctlog");
        if (c.content != nullptr) home.write("constants/acctlog", c.content);
        EXPECT_EQ(zeladm::gather_system_info(home.path()).accounting, c.on) << (c.content ? c.content : "(none)");
    }

    // An empty archive_dir: the figures of the home tree's archive directory.
    home.write("constants/archive_dir", "");
    ::mkdir((home / "archive").c_str(), 0755);
    std::uint64_t blocks = 0, pct = 0;
    zeladm::free_space(home / "archive", blocks, pct);
    info = zeladm::gather_system_info(home.path());
    EXPECT_NE(info.archive_free, "0");
    EXPECT_LE(std::stoull(info.archive_pct), 100u);
    zeladm::free_space(home / "no/such/dir", blocks, pct);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(pct, 0u);
}

TEST_F(AdminData, ErrorCodesNameTheirHelpTopics) {
    EXPECT_FALSE(zeladm::code_char_ok("", 'X'));
    EXPECT_TRUE(zeladm::code_char_ok("", 't'));
    EXPECT_TRUE(zeladm::code_char_ok("TV", 'x'));
    EXPECT_FALSE(zeladm::code_char_ok("TV", 'D'));
    EXPECT_TRUE(zeladm::code_char_ok("L", 'p'));
    EXPECT_TRUE(zeladm::code_char_ok("LPD", '0'));
    EXPECT_FALSE(zeladm::code_char_ok("LPD", '\n'));
    struct Case {
        const char* code;
        zeladm::CodeTopic::Kind kind;
        std::string catalog;
        int topic;
    };
    // Each catalog's limit is its highest built topic, which lies above the
    // old fixed caps of 640 and 64 wherever a message is numbered higher.
    auto digits = [](int n) {
        std::string d = std::to_string(n);
        return std::string(3 - d.size(), '0') + d;
    };
    const std::string tvx_cap = "TVX" + digits(kTvxHelpTopics) + "E", lpd_cap = "LPD" + digits(kLpdHelpTopics);
    const std::string lpd_beyond = "LPD" + digits(kLpdHelpTopics + 1);
    ASSERT_GT(kLpdHelpTopics, 64);
    std::vector<Case> cases = {
        {"TVX047", zeladm::CodeTopic::Topic, "ZELtvxhelp", 47},
        {tvx_cap.c_str(), zeladm::CodeTopic::Topic, "ZELtvxhelp", kTvxHelpTopics},
        {"LPD064", zeladm::CodeTopic::Topic, "ZELlpdhelp", 64},
        {"LPD065", zeladm::CodeTopic::Topic, "ZELlpdhelp", 65},
        {lpd_cap.c_str(), zeladm::CodeTopic::Topic, "ZELlpdhelp", kLpdHelpTopics},
        {lpd_beyond.c_str(), zeladm::CodeTopic::OutOfRange, "ZELlpdhelp", kLpdHelpTopics + 1},
        {"LPD0x1", zeladm::CodeTopic::Topic, "ZELlpdhelp", 0},
    };
    // Three digits reach 999: past a catalog that goes that far, nothing lies.
    const std::string tvx_beyond = kTvxHelpTopics < 999 ? "TVX" + digits(kTvxHelpTopics + 1) : std::string();
    if (kTvxHelpTopics < 999) cases.push_back({tvx_beyond.c_str(), zeladm::CodeTopic::OutOfRange, "ZELtvxhelp", kTvxHelpTopics + 1});
    for (const Case& c : cases) {
        zeladm::CodeTopic t = zeladm::code_topic(c.code);
        EXPECT_EQ(t.kind, c.kind) << c.code;
        EXPECT_EQ(t.catalog, c.catalog) << c.code;
        EXPECT_EQ(t.topic, c.topic) << c.code;
    }
}

}  // namespace
