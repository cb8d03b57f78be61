// zelview installed set-user-id root and run by an ordinary user made with
// useradd: the user views a request of its own (whose report only root may
// read, spooled without a page index), picks only among its own requests,
// and is refused another user's request with the reason, also one picked
// before its number went to another user; the tree the user
// names in LPHOME, terminal descriptions the user points curses at and a
// user id without a name count for nothing.
#include "secsupport.h"
#include "tmux_pane.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::TmuxPane;

namespace {

class ViewAsUser : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    sectest::TestUser user{'w'};
    std::string node = sectest::node_name();

    void SetUp() override {
        ASSERT_TRUE(user.ok());
        // Only the files' own modes keep the user out, not the tree's.
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        // The tree's programs link to the stage; a set-user-id program takes
        // the tree it lies in, so the viewer here is a copy of its own.
        std::string prog = home / "bin/zelview";
        std::filesystem::remove(prog);
        std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zelview", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        std::filesystem::create_directories(home / "printers/office");
        request("RID0001", user.name(), "Mine", "mine");
        request("RID0002", "ann", "Theirs", "theirs");
    }

    // A request of `owner` from this host: two pages of ten lines, files as
    // the submission command makes them, and no page index.
    void request(const std::string& rid, const std::string& owner, const std::string& title,
                 const std::string& word) const {
        home.write_queue_file(rid, {"DT office", "US " + owner, "HO " + node + "!" + owner, "TT " + title, "LP 10",
                                    "FT simple"});
        std::string data;
        for (int p = 1; p <= 2; ++p)
            for (int l = 1; l <= 10; ++l) data += word + " page " + std::to_string(p) + " line " + std::to_string(l) + "\n";
        home.write("reports/" + rid, data, 0400);
    }

    std::vector<std::string> as_user(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                      "--regid=" + std::to_string(user.gid()), "--clear-groups",
                                      home / "bin/zelview"};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The user's environment: a set-user-id viewer must not take this tree.
    zel::Env user_env() const {
        zel::Env env = home.env();
        zel::env_set(env, "LPHOME", "/nonexistent/tree");
        return env;
    }

    std::unique_ptr<TmuxPane> start(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{ZCT_RUN};
        for (const auto& a : as_user(args)) argv.push_back(a);
        return std::make_unique<TmuxPane>(argv, user_env());
    }
};

TEST_F(ViewAsUser, OwnRequestViewedAnotherRefusedWithTheReason) {
    {
        auto t = start({"RID0001"});
        ASSERT_TRUE(t->wait_for("Page 1 of 2"));
        EXPECT_TRUE(t->wait_for("Title Mine"));
        EXPECT_TRUE(t->wait_for("mine page 1 line 10"));
        t->type("1");
        ASSERT_TRUE(t->wait_for("Page 2 of 2"));
        EXPECT_TRUE(t->wait_for("mine page 2 line 1"));
        // The picker offers the user's own requests only.
        t->type("f");
        ASSERT_TRUE(t->wait_for("RID0001 Mine"));
        EXPECT_EQ(t->screen().find("Theirs"), std::string::npos) << t->screen();
        t->keys({"Escape"});
        t->keys({"Escape"});
        EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    }
    // Another user's request, also one whose owner's name only begins with
    // the user's: owners are compared whole.
    request("RID0004", user.name() + "x", "Longer", "longer");
    const struct {
        const char* rid;
        std::string owner;
    } others[] = {{"RID0002", "ann"}, {"RID0004", user.name() + "x"}};
    for (const auto& o : others) {
        SCOPED_TRACE(o.rid);
        auto t = start({o.rid});
        ASSERT_TRUE(t->wait_for(std::string("Permission Denied: ") + o.rid + " belongs to " + o.owner + ", not to you"));
        t->keys({"Space"});
        EXPECT_TRUE(t->wait_for("[driver exited 1]"));
        EXPECT_EQ(t->screen().find(" page 1 line"), std::string::npos) << t->screen();
    }
    EXPECT_EQ(home.log_matching("Permission denied: S_VIEW for office by " + node + ":" + user.name()).size(), 2u)
        << home.read("messages/messages");
}

// The picker lists what the user may view as it was read; the request
// picked is judged again when it is loaded. Here the user's request RID0003
// ends while the picker is open and another user's request takes its
// number: picking it shows the refusal, nothing of that report, and the
// user's own report stays on the screen.
TEST_F(ViewAsUser, ARequestNumberTakenByAnotherUserWhileThePickerIsOpenIsNotShown) {
    request("RID0003", user.name(), "Soon gone", "gone");
    auto t = start({"RID0001"});
    ASSERT_TRUE(t->wait_for("mine page 1 line 10"));
    t->type("f");
    ASSERT_TRUE(t->wait_for("RID0003 Soon gone"));
    EXPECT_TRUE(t->wait_for("RID0001 Mine"));
    // The request ends (its queue file goes last) and ann's takes the number.
    for (const char* f : {"indices/RID0003", "reports/RID0003", "queues/RID0003"}) home.remove(f);
    request("RID0003", "ann", "Theirs", "theirs");
    t->keys({"Down", "Enter"});
    ASSERT_TRUE(t->wait_for("Permission Denied: RID0003 belongs to ann, not to you"));
    EXPECT_EQ(t->screen().find("theirs page"), std::string::npos) << t->screen();
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("mine page 1 line 10"));
    EXPECT_TRUE(t->wait_for("Title Mine"));
    EXPECT_EQ(t->screen().find("theirs page"), std::string::npos) << t->screen();
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.log_matching("Permission denied: S_VIEW for office by " + node + ":" + user.name()).size(), 1u)
        << home.read("messages/messages");
}

// Curses started by a set-user-id viewer reads terminal descriptions from
// the system's directories only: an entry the user compiled and named by
// TERMINFO, TERMINFO_DIRS or ~/.terminfo is not found, and a terminal type
// that is a path is refused before curses starts.
TEST_F(ViewAsUser, TerminalDescriptionsOfTheUsersChoosingAreNotRead) {
    const std::string dir = home / "u/terminfo";
    std::filesystem::create_directories(home / "u");
    home.write("u/fake.src", "zelfake|a terminal of the user's making,\n\tcols#80, lines#24, clear=\\E[H\\E[2J,\n");
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", dir, home / "u/fake.src"}, home.env()).exit_code, 0);
    std::filesystem::create_directories(home / "u/.terminfo");
    std::filesystem::copy(dir, home / "u/.terminfo", std::filesystem::copy_options::recursive);
    ASSERT_EQ(zeltest::run({"/bin/chmod", "-R", "a+rX", home / "u"}, home.env()).exit_code, 0);

    const struct Case {
        const char* variable;
        std::string value;
        const char* term;
    } cases[] = {
        {"TERMINFO", dir, "zelfake"},
        {"TERMINFO_DIRS", dir, "zelfake"},
        {"HOME", home / "u", "zelfake"},
        {"TERMINFO", dir, "../u/terminfo/z/zelfake"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + c.term);
        zel::Env env = user_env();
        zel::env_set(env, c.variable, c.value);
        zel::env_set(env, "TERM", c.term);
        auto r = zeltest::run(as_user({"RID0001"}), env);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, std::string("zelview: TERM does not name a terminal type: ") + c.term + "\n");
    }
}

// A user id without a name is no one the security tables know: the
// set-user-id viewer does not take it for root and shows nothing.
TEST_F(ViewAsUser, AUserIdWithoutANameIsRefused) {
    uid_t nobody = sectest::unnamed_uid();
    auto r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(user.gid()),
                           "--clear-groups", home / "bin/zelview", "RID0002"},
                          user_env());
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_EQ(r.err, "zelview: user id " + std::to_string(nobody) +
                         " has no name in the password database: nothing is shown\n");
}

}  // namespace
