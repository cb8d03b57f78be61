// zeladmin in a private tmux server at 24 x 80: moving between the menus and
// quitting; a class made on the screen that zellp accepts and the running
// scheduler dispatches to its member; a printer's name and hostile names
// refused; a form with a download, a printer-control set and a translation
// table made, changed and deleted through their screens; the daemons started
// and stopped from the Services menu.
#include "dispatch_support.h"
#include "tmux_pane.h"
#include "zeladmdata.h"
#include "zelsecadm.h"
#include "zelsecurity.h"
#include "zeldaemon.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <thread>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::TmuxPane;
using namespace std::chrono_literals;

namespace {

// `escdelay`: how long curses waits after Esc for the rest of a key's
// sequence (ms); the terminals of people use 1000.
std::unique_ptr<TmuxPane> start_admin(const zeltest::HomeTree& home, const char* escdelay = "25") {
    zel::Env env = home.env();
    for (const char* v : {"TVXATTR", "TVXSECURED", "TVXRUSER", "TVXCALLER"}) zel::env_unset(env, v);
    zel::env_set(env, "ESCDELAY", escdelay);
    return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / "bin/zeladmin"}, env);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Leaves whatever screen is open with Esc until the Exit menu shows, then
// quits. The menu is known by its framed item: a report box's "ESC=Quit" is
// not it, and an Enter sent under a report would act on the menu beneath.
void quit(TmuxPane& pane) {
    constexpr const char* kExitItem = "x  Quit";
    for (int i = 0; i < 4 && pane.screen().find(kExitItem) == std::string::npos; ++i) {
        pane.keys({"Escape"});
        if (pane.wait_for(kExitItem, true, 3s)) break;
    }
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("[driver exited 0]"));
}

class AdminScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
};

TEST_F(AdminScreen, MenusMoveLeftAndRightAndEscLeadsToExit) {
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Spooler Administration"));
    ASSERT_TRUE(pane->wait_for("Classes"));
    // Left from Setup is Exit; right from Exit is Setup again.
    pane->keys({"Left"});
    ASSERT_TRUE(pane->wait_for("Quit"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Translation tables"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("Scheduler     stopped"));
    EXPECT_TRUE(pane->screen().find("Status server stopped") != std::string::npos);
    // Esc in a menu opens Exit; Esc there quits.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Quit"));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

class AdminClasses : public dispatch_test::Dispatch {};

TEST_F(AdminClasses, ClassMadeOnTheScreenIsTakenByZellpAndTheRunningScheduler) {
    printer("lp1");
    printer("lp2");
    start();
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Class Maintenance"));

    // A printer's name is refused with the notice and never written.
    pane->type("lp1");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("A printer already has this name"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("A printer already has this name", false));
    EXPECT_FALSE(home.exists("classes/lp1"));

    // Hostile names are refused before they become paths.
    for (const char* bad : {"../x", ".hidden", "a/b"}) {
        pane->type(bad);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Not a valid name")) << bad;
        pane->keys({"Space"});
        ASSERT_TRUE(pane->wait_for("Not a valid name", false)) << bad;
    }
    EXPECT_FALSE(home.exists("x"));

    // The class "team" with lp2 as its member: the second printer marked.
    pane->type("team");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Printers"));
    pane->keys({"Down", "Space", "F3"});
    ASSERT_TRUE(pane->wait_for("Saved"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Saved", false));
    EXPECT_EQ(home.read("classes/team"), ".accept\nlp2\n");

    // The scheduler read it on command 17: a request for the class prints on lp2.
    home.write("tmp/data", "hello\n");
    auto r = zeltest::run({home / "bin/zellp", "-dteam", home / "tmp/data"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(zeltest::wait_until([&] { return started("RID0001"); }, 30s)) << home.read("messages/messages");
    auto a = args("RID0001");
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[1], "lp2");

    // A rejecting class stays rejecting when its members change on the screen.
    home.write("classes/team", ".reject\nlp2\n");
    pane->type("team");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Printers"));
    pane->keys({"Space", "F3"});
    ASSERT_TRUE(pane->wait_for("Saved"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Saved", false));
    EXPECT_EQ(home.read("classes/team"), ".reject\nlp1\nlp2\n");

    // Delete through the pick list.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("CR=Select"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Select", false));
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Class deleted"));
    EXPECT_FALSE(home.exists("classes/team"));
    pane->keys({"Space"});
    quit(*pane);
    stop();
}

// The process running `program`, found by its command line; 0 when none.
pid_t pid_of(const std::string& program) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline");
        std::string arg0;
        std::getline(in, arg0, '\0');
        if (arg0 == program) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

TEST_F(AdminScreen, OnlyAdministratorsAndIdentityVariablesGrantNothing) {
    // An ordinary user (group guest, not administrators) is refused, even
    // with TVXSECURED and TVXRUSER set: they count only for root.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    zel::Env env = home.env();
    zel::env_set(env, "TVXSECURED", "1");
    zel::env_set(env, "TVXRUSER", "root");
    zel::env_set(env, "TVXCALLER", "zelbkst");
    zel::env_set(env, "TERM", "dumb");
    // Each program an administrator alone may run tells why on standard
    // error before it opens a screen, and ends with 1.
    const std::string nobody = ::getpwuid(65534) != nullptr ? ::getpwuid(65534)->pw_name : "";
    struct Case {
        const char* program;
        std::string said;
    };
    for (const Case& c : {Case{"zeladmin", "zeladmin: User " + nobody + " is not an administrator"},
                          Case{"zeldefprt", "zeldefprt: User " + nobody + " is not an administrator"},
                          Case{"zelffeconf", "zelffeconf: User " + nobody + " is not an administrator"}}) {
        SCOPED_TRACE(c.program);
        auto r = zeltest::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               home / ("bin/" + std::string(c.program))}, env);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.find("administrator"), std::string::npos) << r.out;
    }
    auto r = zeltest::run({home / "bin/zelffeconf"}, [&] {
        zel::Env e = env;
        zel::env_unset(e, "LPHOME");
        return e;
    }());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("zelffeconf: LPHOME is not set"), std::string::npos) << r.out << r.err;

    // A home tree that is not there.
    zel::env_set(env, "LPHOME", home / "nosuch");
    r = zeltest::run({home / "bin/zeladmin"}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(home / "nosuch"), std::string::npos) << r.out << r.err;
}

TEST_F(AdminScreen, AStopSignalEndsTheProgramInsideAScreen) {
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Class Maintenance"));
    pid_t pid = pid_of(home / "bin/zeladmin");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(AdminScreen, FormWithADownloadIsMadeChangedAndDeleted) {
    home.write("tmp/dl", "\x1b" "E download bytes");
    home.write("tmp/dl2", "second");
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("Translation tables"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Fan-out"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Form Maintenance"));
    pane->type("wide");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("[66 ]"));
    pane->type("88");
    pane->keys({"Enter"});
    pane->type("y");
    pane->keys({"Enter"});
    pane->type(home / "tmp/dl");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Saved"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Saved", false));
    EXPECT_EQ(home.read("forms/wide/lines"), "88\n");
    EXPECT_EQ(home.read("forms/wide/download"), "\x1b" "E download bytes");
    EXPECT_EQ(home.read("forms/wide/name.download"), home / "tmp/dl");
    EXPECT_EQ(mode_of(home / "forms/wide"), 0755u);
    for (const char* f : {"lines", "download", "name.download"})
        EXPECT_EQ(mode_of(home / "forms/wide/" + f), 0644u) << f;

    // A source path that names no file is refused: nothing is saved.
    pane->type("wide");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(home / "tmp/dl"));
    pane->keys({"Enter", "Enter"});
    pane->type(home / "tmp/nosuch");
    pane->keys({"F3"});
    // The reason whole, not cut at the edge of a box narrower than it.
    ASSERT_TRUE(pane->wait_for("Not saved: That path names no existing regular file"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Not saved", false));
    EXPECT_EQ(home.read("forms/wide/name.download"), home / "tmp/dl");

    // The flag turned to n removes the download.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Form Maintenance", false));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Form Maintenance"));
    pane->type("wide");
    pane->keys({"Enter", "Enter"});
    pane->type("n");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Saved"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Saved", false));
    EXPECT_FALSE(home.exists("forms/wide/download"));
    EXPECT_FALSE(home.exists("forms/wide/name.download"));
    EXPECT_EQ(home.read("forms/wide/lines"), "88\n");

    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Form deleted"));
    EXPECT_FALSE(home.exists("forms/wide"));
    pane->keys({"Space"});
    quit(*pane);
}

TEST_F(AdminScreen, PrinterControlSetIsMadeAndDeleted) {
    home.write("tmp/pre", "\x1b" "E");
    home.write("tmp/post", "\x0c");
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("Printer controls"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Printer Control Maintenance"));
    pane->type("reset");
    pane->keys({"Enter"});
    pane->type("y");
    pane->keys({"Enter"});
    pane->type(home / "tmp/pre");
    pane->keys({"Enter"});  // to the postload flag
    pane->keys({"Enter"});  // n: to the precopy flag
    pane->keys({"Enter"});  // n: to the postcopy flag
    pane->type("y");
    pane->keys({"Enter"});
    pane->type(home / "tmp/post");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Saved"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Saved", false));
    EXPECT_EQ(home.read("prtcntl/reset/preload"), "\x1b" "E");
    EXPECT_EQ(home.read("prtcntl/reset/name.preload"), home / "tmp/pre");
    EXPECT_EQ(home.read("prtcntl/reset/postcopy"), "\x0c");
    EXPECT_FALSE(home.exists("prtcntl/reset/postload"));
    EXPECT_FALSE(home.exists("prtcntl/reset/precopy"));
    EXPECT_EQ(mode_of(home / "prtcntl/reset"), 0755u);
    EXPECT_EQ(mode_of(home / "prtcntl/reset/preload"), 0644u);
    EXPECT_EQ(mode_of(home / "prtcntl/reset/name.postcopy"), 0644u);

    // Loaded again: the flags and paths as stored.
    pane->type("reset");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(home / "tmp/post"));
    EXPECT_TRUE(pane->screen().find(home / "tmp/pre") != std::string::npos);
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Printer control deleted"));
    EXPECT_FALSE(home.exists("prtcntl/reset"));
    pane->keys({"Space"});
    quit(*pane);
}

TEST_F(AdminScreen, TranslationTableEditedByteByByteOn24Lines) {
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("Translation tables"));
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Translation Tables"));
    pane->type("upper");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("X=Save"));
    // Opening a new table writes the identity at once.
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("tran/upper").size() == 256; }));
    std::string s = pane->screen();
    EXPECT_TRUE(s.find("ff ff") != std::string::npos) << s;  // the last entry is on the screen
    // Entry 0x61: row 8 of the grid, cell 6.
    for (int i = 0; i < 7; ++i) pane->keys({"Down"});
    for (int i = 0; i < 12; ++i) pane->keys({"Right"});
    pane->type("41");
    ASSERT_TRUE(pane->wait_for("61 41"));
    // Saved under the name it has (Enter with no new name).
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("Table name:"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Translation Tables"));
    std::string t = home.read("tran/upper");
    ASSERT_EQ(t.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(t[i]), i == 0x61 ? 0x41 : i) << i;
    EXPECT_EQ(mode_of(home / "tran/upper"), 0644u);

    // Saved under a new name: the first table stays as it was.
    pane->type("upper");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("61 41"));
    for (int i = 0; i < 7; ++i) pane->keys({"Down"});
    for (int i = 0; i < 12; ++i) pane->keys({"Right"});
    pane->type("7a");
    ASSERT_TRUE(pane->wait_for("61 7a"));
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("Table name:"));
    pane->type("other");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Translation Tables"));
    EXPECT_EQ(static_cast<unsigned char>(home.read("tran/other")[0x61]), 0x7a);
    EXPECT_EQ(home.read("tran/upper"), t);

    // Delete.
    pane->type("other");
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Translation table deleted"));
    EXPECT_FALSE(home.exists("tran/other"));
    pane->keys({"Space"});
    quit(*pane);
}

TEST_F(AdminScreen, SystemInformationAndErrorCodeLookup) {
    home.write("constants/acctlog", "Y\n");
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("System information"));
    pane->keys({"Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("LPHOME="));
    std::string s = pane->screen();
    EXPECT_NE(s.find("ENABLED"), std::string::npos) << s;
    EXPECT_EQ(s.find("DISABLED"), std::string::npos) << s;
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("LPHOME=", false));

    pane->keys({"Up", "Enter"});
    ASSERT_TRUE(pane->wait_for("Error Code Lookup"));
    // X cannot begin a code; lower case shows in upper case; Enter waits
    // for the sixth character. The code lies past the last LPD topic.
    std::string beyond = std::to_string(kLpdHelpTopics + 1);
    ASSERT_EQ(beyond.size(), 3u);
    pane->type("xlpd" + beyond.substr(0, 2));
    ASSERT_TRUE(pane->wait_for("[LPD" + beyond.substr(0, 2) + "  ]"));
    pane->keys({"Enter"});
    pane->type(beyond.substr(2));
    ASSERT_TRUE(pane->wait_for("[LPD" + beyond + " ]"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("There is no help for that code"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("There is no help for that code", false));
    quit(*pane);
}

// Each code shows its help topic whole: a system and a network message, a
// number without a message, the highest topic of each catalog; a code past
// the highest topic shows the box that there is none.
TEST_F(AdminScreen, ErrorCodeLookupShowsTheTopicOfEachCode) {
    const auto tvx = zeltest::read_help_topics(home / "messages/ZELtvxhelp");
    const auto lpd = zeltest::read_help_topics(home / "messages/ZELlpdhelp");
    ASSERT_EQ(tvx.size(), static_cast<std::size_t>(kTvxHelpTopics));
    ASSERT_EQ(lpd.size(), static_cast<std::size_t>(kLpdHelpTopics));
    auto digits = [](int n) {
        std::string d = std::to_string(n);
        return std::string(3 - d.size(), '0') + d;
    };
    struct Look {
        std::string code;
        std::vector<std::string> topic;  // empty: no help for the code
    };
    std::vector<Look> looks = {
        {"TVX036", tvx[35]},
        {"LPD016", lpd[15]},
        {"TVX001", tvx[0]},
        {"TVX" + digits(kTvxHelpTopics), tvx.back()},
        {"LPD" + digits(kLpdHelpTopics), lpd.back()},
        {"LPD" + digits(kLpdHelpTopics + 1), {}},
    };
    if (kTvxHelpTopics < 999) looks.push_back({"TVX" + digits(kTvxHelpTopics + 1), {}});
    EXPECT_EQ(tvx[35][0], "Cannot open queue file <request id>, error <error>");
    EXPECT_EQ(tvx[0], std::vector<std::string>{"There is no help for this code."});

    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("System information"));
    pane->keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Error Code Lookup"));
    for (const Look& l : looks) {
        SCOPED_TRACE(l.code);
        pane->type(l.code);
        ASSERT_TRUE(pane->wait_for("[" + l.code + " ]"));
        pane->keys({"Enter"});
        if (l.topic.empty()) {
            ASSERT_TRUE(pane->wait_for("There is no help for that code"));
            pane->keys({"Space"});
            ASSERT_TRUE(pane->wait_for("There is no help for that code", false));
            continue;
        }
        ASSERT_LT(l.topic.size(), 19u);  // one page
        ASSERT_TRUE(pane->wait_for(l.topic.front()));
        std::string s = pane->screen();
        for (const std::string& line : l.topic) EXPECT_NE(s.find(line), std::string::npos) << line << "\n" << s;
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for(l.topic.front(), false));
        ASSERT_TRUE(pane->wait_for("[" + l.code + " ]"));
    }
    quit(*pane);
}

// Line `row` of the screen as the pane shows it now.
std::string line_of(TmuxPane& pane, std::size_t row) {
    std::string s = pane.screen();
    std::size_t at = 0;
    for (std::size_t i = 0; i < row && at != std::string::npos; ++i) {
        at = s.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return {};
    return s.substr(at, s.find('\n', at) - at);
}

// Opens the Security sub-menu from the Setup menu.
void security_menu(TmuxPane& pane) {
    ASSERT_TRUE(pane.wait_for("Classes"));
    pane.keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane.wait_for("Web users"));
}

TEST_F(AdminScreen, RemoteUserAddedAndDeletedOnTheScreen) {
    home.write("security/remote.R", "");
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Remote Users"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Add a Remote User"));
    pane->type("hostx");
    pane->keys({"Enter"});
    pane->type("ann");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Enter"});  // --NEW---: a name asked
    ASSERT_TRUE(pane->wait_for("Local user name"));
    pane->type("annl");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Add a Remote User", false));
    ASSERT_TRUE(pane->wait_for("hostx"));
    std::vector<zel::RemoteEntry> all;
    ASSERT_EQ(zeladm::load_remote(home.path(), all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].host, "hostx");
    EXPECT_EQ(all[0].ruser, "ann");
    EXPECT_EQ(all[0].luser, "annl");

    // The same host and remote user again is refused in the dialog.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Add a Remote User"));
    pane->type("hostx");
    pane->keys({"Enter"});
    pane->type("ann");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("a record for ann of hostx exists already"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("exists already", false));
    // An empty host is refused with the whole rule, wider than the dialog.
    pane->keys({"Enter"});  // the host field, left empty
    pane->type("bob");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("the remote host must be 1 to 32 characters without blanks"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("the remote host must be", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Add a Remote User", false));

    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("hostx", false));
    ASSERT_EQ(zeladm::load_remote(home.path(), all), "");
    EXPECT_TRUE(all.empty());
    quit(*pane);
}

// Rows of the add dialog on the screen: login, password, local user.
constexpr std::size_t kLoginRow = 10, kPasswordRow = 12, kLocalUserRow = 14;

// The screen row that holds `text`, or the whole screen when none does.
std::string row_with(TmuxPane& pane, const std::string& text) {
    const std::string s = pane.screen();
    std::size_t at = s.find(text);
    if (at == std::string::npos) return s;
    std::size_t from = s.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
    return s.substr(from, s.find('\n', at) - from);
}

// The password is never on the screen: each character typed shows as '*'
// (no character of it, at no moment), and the dialog and the list show the
// same mask for every password, whatever its length.
TEST_F(AdminScreen, WebUserAddedOnTheScreenLogsInAndItsPasswordIsNeverShown) {
    home.remove("security/internet.I");
    ASSERT_EQ(zeladm::add_web(home.path(), {"webshort", "x", "ann"}), "");
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Web Users"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Add a Web User"));
    pane->type("webann");
    pane->keys({"Enter"});
    // Typed one character after the other, each seen on the screen as a
    // star before the next.
    const std::string password = "pw4ann";
    for (std::size_t n = 1; n <= password.size(); ++n) {
        pane->type(password.substr(n - 1, 1));
        ASSERT_TRUE(zeltest::wait_until([&] {
            return line_of(*pane, kPasswordRow).find(std::string(n, '*')) != std::string::npos;
        })) << pane->screen();
        const std::string row = line_of(*pane, kPasswordRow);
        EXPECT_EQ(row.find(std::string(n + 1, '*')), std::string::npos) << row;
        const std::size_t label = row.find("Password");
        ASSERT_NE(label, std::string::npos) << row;
        EXPECT_EQ(row.find_first_of(password, label + 8), std::string::npos) << row;
    }
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local user name"));
    pane->type("ann");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    // Once given, the dialog shows the mask.
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kPasswordRow).find("********") != std::string::npos; }))
        << pane->screen();
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    ASSERT_TRUE(pane->wait_for("webann"));
    std::string s = pane->screen();
    EXPECT_EQ(s.find(password), std::string::npos) << s;
    // Both rows of the list: the same mask after the login, for a password
    // of one character and one of six.
    for (const std::string login : {"webann", "webshort"}) {
        const std::string row = row_with(*pane, login);
        const std::size_t at = row.find(login);
        ASSERT_NE(at, std::string::npos) << s;
        EXPECT_EQ(row.substr(at, 20 + 9 + 3), login + std::string(20 - login.size(), ' ') + "******** ann") << row;
    }
    const char* answer = zel::internet_pass("webann", "pw4ann");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer + 1, "ann");
    quit(*pane);
}

// A second password for a login is a record of its own, added and changed
// on the screen without touching the first; only the same login and
// password again is refused.
TEST_F(AdminScreen, ALoginGetsASecondPasswordOnTheScreen) {
    home.remove("security/internet.I");
    home.write("security/user.U", "");
    ASSERT_EQ(zeladm::add_web(home.path(), {"shared", "day", "ann"}), "");
    auto login_as = [](const char* password) -> std::string {
        const char* a = zel::internet_pass("shared", password);
        return a == nullptr ? "refused" : a + 1;
    };
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Web Users"));
    auto add = [&](const char* password, const char* local) {
        pane->keys({"F4"});
        ASSERT_TRUE(pane->wait_for("Add a Web User"));
        pane->type("shared");
        pane->keys({"Enter"});
        pane->type(password);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Local Users"));
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Local user name"));
        pane->type(local);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Local Users", false));
        pane->keys({"F3"});
    };
    add("night", "bob");
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return login_as("night") == "bob"; }));
    EXPECT_EQ(login_as("day"), "ann");

    // The same login and password again: refused, the reason whole.
    add("day", "carl");
    ASSERT_TRUE(pane->wait_for("the web user shared has that password already"));
    pane->keys({"Space"});
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    EXPECT_EQ(login_as("day"), "ann");

    // The second record changed: the first stays.
    pane->keys({"Down", "F6"});
    ASSERT_TRUE(pane->wait_for("Change a Web User"));
    pane->keys({"Down"});
    pane->type("late");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Change a Web User", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return login_as("late") == "bob"; }));
    EXPECT_EQ(login_as("night"), "refused");
    EXPECT_EQ(login_as("day"), "ann");
    quit(*pane);
}

// A user of the host made with useradd for one test and removed with userdel,
// each retried while a parallel test holds the password files: a person (a
// uid of the people's range, a login shell) unless `how` says otherwise.
class HostUser {
public:
    explicit HostUser(std::string name, std::vector<std::string> how = {"-s", "/bin/sh"}) : name_(std::move(name)) {
        if (::getpwnam(name_.c_str()) != nullptr) tool({"/usr/sbin/userdel", name_});
        std::vector<std::string> argv{"/usr/sbin/useradd", "-M", "-N"};
        argv.insert(argv.end(), how.begin(), how.end());
        argv.push_back(name_);
        ok_ = tool(argv);
    }
    ~HostUser() {
        if (ok_) tool({"/usr/sbin/userdel", name_});
    }
    HostUser(const HostUser&) = delete;
    HostUser& operator=(const HostUser&) = delete;
    const std::string& name() const { return name_; }
    bool ok() const { return ok_; }

private:
    static bool tool(const std::vector<std::string>& argv) {
        for (int i = 0; i < 100; ++i) {
            if (zeltest::run(argv, zel::current_env()).exit_code == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string name_;
    bool ok_ = false;
};

// Opens the add dialog of the Web Users screen.
void web_user_add_dialog(TmuxPane& pane) {
    security_menu(pane);
    pane.keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane.wait_for("Web Users"));
    pane.keys({"F4"});
    ASSERT_TRUE(pane.wait_for("Add a Web User"));
}


TEST_F(AdminScreen, WebUserDialogKeepsWhatIsTypedBeforeUpDownOrF3AndSaysWhatIsMissing) {
    home.remove("security/internet.I");
    auto pane = start_admin(home);
    web_user_add_dialog(*pane);
    // Down after a login keeps it, as Enter would; Up after a password too.
    pane->type("webann");
    pane->keys({"Down"});
    pane->type("pw4ann");
    pane->keys({"Up"});
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kPasswordRow).find("******") != std::string::npos; }))
        << pane->screen();
    EXPECT_NE(line_of(*pane, kLoginRow).find("webann"), std::string::npos) << pane->screen();
    EXPECT_EQ(pane->screen().find("pw4ann"), std::string::npos) << pane->screen();

    // F3 without a local user says so and writes nothing.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Not saved: Local user is not given yet"));
    EXPECT_FALSE(home.exists("security/internet.I"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("not given yet", false));

    // A login typed again and taken by F3 itself is the one saved.
    pane->type("webbob");
    pane->keys({"Down", "Down"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local user name"));
    pane->type("ann");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kLocalUserRow).find("ann") != std::string::npos; }))
        << pane->screen();
    pane->type("webcat");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    ASSERT_TRUE(pane->wait_for("webcat"));
    std::vector<zel::InternetEntry> all;
    ASSERT_EQ(zeladm::load_web(home.path(), all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].login, "webcat");
    EXPECT_EQ(all[0].password, "pw4ann");
    EXPECT_EQ(all[0].luser, "ann");
    quit(*pane);
}

// The login field takes the 19 characters of a web login; keys typed past
// them are refused there and never run on into the password. A local user
// name typed with a character the tables cannot keep is refused whole, with
// its reason, and asked again: never kept without that character.
TEST_F(AdminScreen, WebLoginTakesNineteenCharactersAndATypedNameIsKeptAsTypedOrRefused) {
    home.remove("security/internet.I");
    auto pane = start_admin(home);
    web_user_add_dialog(*pane);
    const std::string login = "abcdefghijklmnopqrs";
    pane->type(login + "tuvw");
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kLoginRow).find(login) != std::string::npos; }))
        << pane->screen();
    EXPECT_EQ(line_of(*pane, kLoginRow).find(login + "t"), std::string::npos) << pane->screen();
    EXPECT_EQ(line_of(*pane, kPasswordRow).find('*'), std::string::npos) << pane->screen();
    pane->keys({"Enter"});
    pane->type("pw4abc");
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kPasswordRow).find("******") != std::string::npos; }))
        << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Enter"});  // --NEW---: a name asked
    ASSERT_TRUE(pane->wait_for("Local user name"));
    for (const std::string typed : {"ann_x", "ann-x", "a.b", "$(touch"}) {
        SCOPED_TRACE(typed);
        pane->type(typed);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for(typed + " is not taken: a name here holds letters and digits only"));
        pane->keys({"Space"});
        ASSERT_TRUE(pane->wait_for("is not taken", false));
        ASSERT_TRUE(pane->wait_for("Local user name"));
    }
    pane->type("annx");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kLocalUserRow).find("annx") != std::string::npos; }))
        << pane->screen();
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    ASSERT_TRUE(pane->wait_for(login));
    std::vector<zel::InternetEntry> all;
    ASSERT_EQ(zeladm::load_web(home.path(), all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].login, login);
    EXPECT_EQ(all[0].password, "pw4abc");
    EXPECT_EQ(all[0].luser, "annx");
    EXPECT_FALSE(home.exists("CANARY"));
    quit(*pane);
}

// The local-user picker offers the host's people, not its daemons' or
// locked-out accounts; leaving it with Esc keeps the dialog and what was
// typed in it, and its F3 is the dialog's save: it says what is missing, or
// saves.
TEST_F(AdminScreen, LocalUserPickerOffersPeopleAndItsEscAndF3KeepTheDialog) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "zp%05x", static_cast<unsigned>(::getpid()) & 0xfffffu);
    HostUser person(std::string(tag) + "a");
    HostUser locked(std::string(tag) + "b", {"-s", "/usr/sbin/nologin"});
    HostUser system(std::string(tag) + "c", {"-r", "-s", "/bin/sh"});
    ASSERT_TRUE(person.ok() && locked.ok() && system.ok());
    home.remove("security/internet.I");
    auto pane = start_admin(home);
    web_user_add_dialog(*pane);
    pane->type("webeve");
    pane->keys({"Enter"});
    pane->type("pw4eve");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->type(tag);
    ASSERT_TRUE(pane->wait_for(person.name()));
    std::string s = pane->screen();
    EXPECT_EQ(s.find(locked.name()), std::string::npos) << s;
    EXPECT_EQ(s.find(system.name()), std::string::npos) << s;

    // F3 before a local user is given: said, nothing written, the dialog kept.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Not saved: Local user is not given yet"));
    EXPECT_FALSE(home.exists("security/internet.I"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("not given yet", false));

    // Esc leaves the picker only; Up from the login opens it again.
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    s = pane->screen();
    EXPECT_NE(s.find("Add a Web User"), std::string::npos) << s;
    EXPECT_NE(line_of(*pane, kLoginRow).find("webeve"), std::string::npos) << s;
    EXPECT_NE(line_of(*pane, kPasswordRow).find("******"), std::string::npos) << s;

    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->type(tag);
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return line_of(*pane, kLocalUserRow).find(person.name()) != std::string::npos; }))
        << pane->screen();
    // F3 in the picker saves the record as the dialog shows it.
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Local Users"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    ASSERT_TRUE(pane->wait_for("webeve"));
    std::vector<zel::InternetEntry> all;
    ASSERT_EQ(zeladm::load_web(home.path(), all), "");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].login, "webeve");
    EXPECT_EQ(all[0].password, "pw4eve");
    EXPECT_EQ(all[0].luser, person.name());
    quit(*pane);
}

// A screen that used the whole screen leaves the menus it was opened from
// drawn whole when it ends: the pull-down and the sub-menu beneath it.
TEST_F(AdminScreen, MenusBeneathAScreenAreDrawnAgainWhenItEnds) {
    home.write("security/remote.R", "");
    home.remove("security/internet.I");
    using Step = std::pair<std::vector<std::string>, const char*>;  // keys, then the text they show
    struct Case {
        const char* name;
        std::vector<Step> open;          // from the Setup menu to the screen
        std::vector<const char*> menus;  // an item of each menu beneath the screen
    };
    const Case cases[] = {
        {"web users",
         {{{"Down", "Down", "Down", "Enter"}, "Web users"}, {{"Down", "Down", "Down", "Enter"}, "Web Users"}},
         {"Classes", "Web users"}},
        {"remote users",
         {{{"Down", "Down", "Down", "Enter"}, "Web users"}, {{"Down", "Down", "Enter"}, "Remote Users"}},
         {"Classes", "Web users"}},
        {"fan-out editor",
         {{{"Right"}, "Translation tables"}, {{"Enter"}, "Fan-out"}, {{"Down", "Enter"}, "Form Fan-out List Editor"}},
         {"Translation tables", "Fan-out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pane = start_admin(home);
        ASSERT_TRUE(pane->wait_for("Classes"));
        // The menus drop keys typed ahead of their change: one menu at a time.
        for (const auto& [keys, shows] : c.open) {
            pane->keys(keys);
            ASSERT_TRUE(pane->wait_for(shows));
        }
        const char* title = c.open.back().second;
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for(title, false));
        for (const char* item : c.menus) EXPECT_TRUE(pane->wait_for(item)) << item;
        EXPECT_TRUE(pane->wait_for("Spooler Administration"));
        quit(*pane);
    }
}

TEST_F(AdminScreen, LocalUserPickerKeepsTheDialogsBorderAndShowsWholeNames) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "zzl%06x", static_cast<unsigned>(::getpid()) & 0xffffffu);
    HostUser longer(std::string(tag) + "withalongername");
    ASSERT_TRUE(longer.ok());
    ASSERT_EQ(longer.name().size(), 24u);
    home.remove("security/internet.I");
    auto pane = start_admin(home);
    web_user_add_dialog(*pane);
    pane->type("webdan");
    pane->keys({"Enter"});
    pane->type("pw4dan");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local Users"));

    // The dialog (rows 6 to 20, columns 9 to 69) keeps its whole frame.
    for (std::size_t row = 6; row <= 20; ++row) {
        std::string line = line_of(*pane, row);
        ASSERT_GT(line.size(), 69u) << "row " << row << "\n" << pane->screen();
        std::string edges = {line[9], line[69]};
        const char* want = row == 6 ? "lk" : row == 20 ? "mj" : "xx";
        EXPECT_EQ(edges, want) << "row " << row << "\n" << pane->screen();
        if (row == 6 || row == 20) {
            EXPECT_EQ(line.substr(10, 59), std::string(59, 'q')) << "row " << row;
        }
    }
    // A name of 24 characters is listed whole; the table cannot keep it, and
    // says so rather than keep its first 8 characters.
    pane->type(tag);
    ASSERT_TRUE(pane->wait_for(longer.name()));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("A local user name holds at most 8 characters"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("holds at most", false));
    EXPECT_EQ(line_of(*pane, kLocalUserRow).find("zzl"), std::string::npos) << pane->screen();
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Not saved: Local user is not given yet"));
    pane->keys({"Space"});
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Add a Web User", false));
    EXPECT_FALSE(home.exists("security/internet.I"));
    quit(*pane);
}

// Esc closes a message, and an arrow typed right after it (inside the time
// curses takes to tell Esc from the start of an arrow's sequence) moves the
// menu beneath.
TEST_F(AdminScreen, AnArrowTypedRightAfterAMessageReachesTheMenu) {
    home.remove("bin/zelhealth");
    auto pane = start_admin(home, "1000");
    ASSERT_TRUE(pane->wait_for("Classes"));
    struct Case {
        const char* name;
        std::vector<std::string> to_menu;  // to the menu the message is opened from
        const char* menu;                  // a text of that menu
        std::vector<std::string> open;     // the keys that bring the message
        const char* message;
        const char* menu_left;             // a text of the menu left of it
        std::vector<std::string> back;     // from there back to Setup
    };
    const Case cases[] = {
        {"help topic of a menu item", {}, "Classes", {"?"}, "runs the printer definition editor", "Quit", {"Right"}},
        {"message box of a program that cannot start", {"Right"}, "Translation tables",
         {"Down", "Down", "Down", "Down", "Down", "Enter"}, "zelhealth:", "Classes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane->keys(c.to_menu);
        ASSERT_TRUE(pane->wait_for(c.menu));
        pane->keys(c.open);
        ASSERT_TRUE(pane->wait_for(c.message));
        pane->keys({"Escape", "Left"});
        ASSERT_TRUE(pane->wait_for(c.message, false));
        ASSERT_TRUE(pane->wait_for(c.menu_left, true, 5s));
        pane->keys(c.back);
        ASSERT_TRUE(pane->wait_for("Classes"));
    }
    quit(*pane);
}

TEST_F(AdminScreen, PermissionModelEditedOnTheScreen) {
    auto pane = start_admin(home);
    security_menu(*pane);
    ASSERT_TRUE(pane->wait_for("Permission models"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Permission Models"));
    pane->type("clerk");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("New model"));
    // Every slot with a right is labelled, the last column's too.
    for (const char* label : {"Enable, disable", "Request status", "Printer status"})
        EXPECT_NE(pane->screen().find(label), std::string::npos) << label << "\n" << pane->screen();
    // '2' on an all-or-nothing right stores '3'; '1' on View stays '1'.
    pane->type("2");
    pane->keys({"Down", "Down", "Down"});
    pane->type("1");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("New model", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("security/clerk.M"); }));
    std::string m = home.read("security/clerk.M");
    ASSERT_EQ(m.size(), 50u);
    EXPECT_EQ(m[0], '3');
    EXPECT_EQ(m[3], '1');
    EXPECT_EQ(m.substr(4), std::string(46, '0'));

    // A model a group names is not deleted.
    ASSERT_EQ(zel::write_group_file(home / "security/staff.G", 'n', {{"default", "clerk"}}), 0);
    pane->type("clerk");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Existing model"));
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("it cannot be deleted"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("it cannot be deleted", false));
    EXPECT_TRUE(home.exists("security/clerk.M"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Existing model", false));
    quit(*pane);
}

// Every word of `message` on the screen in its order: a message wrapped over
// several lines of its box is shown whole.
::testing::AssertionResult shown_whole(const std::string& screen, const std::string& message) {
    std::size_t at = 0;
    for (std::size_t from = 0; from < message.size();) {
        std::size_t blank = message.find(' ', from);
        if (blank == std::string::npos) blank = message.size();
        std::string word = message.substr(from, blank - from);
        from = blank + 1;
        if (word.empty()) continue;
        at = screen.find(word, at);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "no \"" << word << "\" in\n" << screen;
        at += word.size();
    }
    return ::testing::AssertionSuccess();
}

// A hand-made model whose unused slots hold anything but levels (here the
// line end of a model of 43 bytes) is saved with the edit, and those slots
// are written back as they were read.
TEST_F(AdminScreen, HandMadeModelIsSavedWithItsUnusedSlotsAsRead) {
    struct Case {
        const char* what;
        std::string file;
        std::string tail;
    };
    const Case cases[] = {
        {"43 bytes with its line end", std::string(42, '1') + "\n", "\n" + std::string(7, '0')},
        {"letters after the levels", std::string(42, '1') + "notes:x!", "notes:x!"},
    };
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Permission Models"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write("security/hand.M", c.file);
        pane->type("hand");
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Existing model"));
        pane->type("3");
        pane->keys({"F3"});
        ASSERT_TRUE(pane->wait_for("Existing model", false));
        ASSERT_TRUE(zeltest::wait_until([&] { return home.read("security/hand.M").size() == 50; }));
        EXPECT_EQ(home.read("security/hand.M"), "3" + std::string(41, '1') + c.tail);
    }
    quit(*pane);
}

// A save that fails says its whole reason (wrapped within the screen, not
// cut at the box's edge) and the edit goes on with the change kept; once
// the fault is gone the same change is saved.
TEST_F(AdminScreen, FailedModelSaveSaysWhyAndKeepsTheEdit) {
    const std::string levels = std::string(50, '0');
    home.write("security/clerk.M", levels);
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Permission Models"));
    pane->type("clerk");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Existing model"));
    pane->keys({"Down", "Down", "Down"});
    pane->type("2");
    // The file turns into a link while it is edited: the save is refused.
    std::filesystem::remove(home / "security/clerk.M");
    std::filesystem::create_symlink(home / "security/other", home / "security/clerk.M");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Not saved:"));
    EXPECT_TRUE(shown_whole(pane->screen(), "Not saved: " + (home / "security/clerk.M") + ": " + std::strerror(ELOOP)));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Not saved:", false));
    // Still editing the same model: nothing ended as if saved.
    EXPECT_NE(pane->screen().find("Existing model"), std::string::npos) << pane->screen();
    EXPECT_FALSE(home.exists("security/other"));
    std::filesystem::remove(home / "security/clerk.M");
    home.write("security/clerk.M", levels);
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Existing model", false));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("security/clerk.M")[3] == '2'; }));
    EXPECT_EQ(home.read("security/clerk.M"), "0002" + std::string(46, '0'));
    quit(*pane);
}

TEST_F(AdminScreen, GroupMadeOnTheScreenGivesItsMembersTheirRights) {
    home.write("security/clerk.M", "0001" + std::string(46, '0'));
    home.write("printers/lp1/configuration", "Mode: x\n");
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Group:"));
    pane->type("staff");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("does not exist yet"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Destination - Model"));
    EXPECT_EQ(home.read("security/staff.G"), "n");
    // The members pane is titled (the key line below names it as well).
    EXPECT_NE(line_of(*pane, 3).find("Members"), std::string::npos) << pane->screen();

    // F4: "default" marked, then a model that does not exist is refused and
    // the one that does is taken.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("archive"));
    pane->keys({"Space", "Enter"});
    ASSERT_TRUE(pane->wait_for("Destinations left: 1"));
    pane->type("nosuch");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("there is no model"));
    pane->keys({"Space"});
    pane->type("clerk");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("default - clerk"));

    // The members pane: --NEW--- and a name.
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Tab=Destinations"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("--NEW---"));
    EXPECT_NE(line_of(*pane, 2).find("Users"), std::string::npos) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Local user name"));
    pane->type("ann");
    pane->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return zeladm::group_of_user(home.path(), "ann") == std::optional<std::string>("staff"); }));
    pane->keys({"F7"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("security/staff.G").substr(0, 1) == "y"; }));
    zel::GroupFile g;
    ASSERT_EQ(zeladm::load_group(home.path(), "staff", g), "");
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_EQ(g.rows[0].dest, "default");
    EXPECT_EQ(g.rows[0].model, "clerk");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Tab for a user name"));
    quit(*pane);
}

TEST_F(AdminScreen, SecondAdministratorIsRefusedWhileTheSecurityLockIsHeld) {
    zeladm::SecurityLock held;
    int err = 0;
    ASSERT_EQ(zeladm::SecurityLock::take(home.path(), held, err), zeladm::SecurityLock::Result::Held);
    auto pane = start_admin(home);
    security_menu(*pane);
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("in use"));
    EXPECT_EQ(pane->screen().find("Remote Users"), std::string::npos);
    EXPECT_EQ(home.log_matching("being changed by another administrator").size(), 1u);
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("in use", false));
    quit(*pane);
}

class AdminServices : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    void TearDown() override {
        for (const char* stop : {"bin/zelshut", "bin/zellpdshut", "bin/zelbkstshut"})
            zeltest::run({home / stop}, home.env(), {}, 60s);
    }
};

TEST_F(AdminServices, EachDaemonIsStartedAndStoppedFromTheMenu) {
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    // The menu bar drops keys typed ahead of a menu change: one at a time.
    pane->keys({"Left"});
    ASSERT_TRUE(pane->wait_for("Quit"));
    pane->keys({"Left"});
    ASSERT_TRUE(pane->wait_for("Scheduler     stopped"));

    struct Case {
        int down;
        const char* running;
        const char* stopped;
        bool (*up)();
    };
    const Case cases[] = {
        {0, "Scheduler     running", "Scheduler     stopped", [] { return zel::isitup() == 1; }},
        {2, "Status server running", "Status server stopped", [] { return zel::isbkstup() == 1; }},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.down; ++i) pane->keys({"Down"});
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("is running.", true, 30s)) << c.running;
        EXPECT_TRUE(c.up());
        // The list beneath a report shows the state already: the report is
        // closed before the next key goes to the menu.
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("is running.", false)) << c.running;
        ASSERT_TRUE(pane->wait_for(c.running)) << c.running;
        // The menu stays on the daemon started; a stop asks first.
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Stop the", true)) << c.running;
        pane->type("y");
        ASSERT_TRUE(pane->wait_for("is being stopped.", true, 30s)) << c.running;
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("is being stopped.", false)) << c.running;
        ASSERT_TRUE(zeltest::wait_until([&] { return !c.up(); }, 30s)) << c.stopped;
        // The menu refreshes by itself.
        ASSERT_TRUE(pane->wait_for(c.stopped, true, 30s)) << c.stopped;
    }
    quit(*pane);
}

// The list of the Services menu as it stands under each report, the cursor
// kept on the daemon acted on, and a stop only once y answers its question.
TEST_F(AdminServices, StopAsksFirstAndTheListFollowsEachStartAndStop) {
    auto pane = start_admin(home);
    ASSERT_TRUE(pane->wait_for("Classes"));
    pane->keys({"Left"});
    ASSERT_TRUE(pane->wait_for("Quit"));
    pane->keys({"Left"});
    ASSERT_TRUE(pane->wait_for("LPD server    stopped"));
    constexpr std::size_t kLpdRow = 5;

    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("The LPD server is running.", true, 30s));
    EXPECT_EQ(zel::islpdup(), 1);
    EXPECT_NE(line_of(*pane, kLpdRow).find("LPD server    running"), std::string::npos) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("is running.", false));

    // Enter on the running server asks; any answer but y keeps it running.
    for (const char* answer : {"Enter", "Escape", "n"}) {
        SCOPED_TRACE(answer);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for("Stop the LPD server?"));
        pane->keys({answer});
        ASSERT_TRUE(pane->wait_for("Stop the LPD server?", false));
        EXPECT_EQ(pane->screen().find("being stopped"), std::string::npos) << pane->screen();
        EXPECT_EQ(zel::islpdup(), 1);
    }
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Stop the LPD server?"));
    pane->type("y");
    ASSERT_TRUE(pane->wait_for("The LPD server is being stopped.", true, 40s));
    EXPECT_EQ(zel::islpdup(), 0);
    EXPECT_NE(line_of(*pane, kLpdRow).find("LPD server    stopped"), std::string::npos) << pane->screen();
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("being stopped", false));
    EXPECT_EQ(pane->screen().find("Stop the"), std::string::npos);
    quit(*pane);
}

}  // namespace
