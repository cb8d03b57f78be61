// zelview in a private tmux server at 24 x 80: a five-page report paged,
// go to page, split screen, heading lines, locked columns, the 132-column
// switch; search forward and back across pages; an extract that holds the
// index's bytes exactly; a reprint reaching zelrange as an argument vector;
// a request the user may not see refused; reports with and without a page
// index; the archive searched by title and by text, its search stopped by
// SIGINT; forms, lists and the help box drawn whole inside their borders.
#include "zelarchtest.h"
#include "page_index.h"
#include "tmux_pane.h"
#include "zelsectab.h"
#include "zelspawn.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <iterator>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <regex>
#include <sstream>

using zeltest::TmuxPane;
using viewer_test::index_of;

namespace {

const char* const kRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/rec\"; mkdir -p \"$d\"\n"
    "{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --;"
    " echo \"ZELVIEWPURGE=$ZELVIEWPURGE\"; } > \"$d/.$$\" && mv \"$d/.$$\" \"$d/rec\"\n";

class ViewScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    std::string bytes;
    std::vector<std::int32_t> offsets;
    void SetUp() override {
        // Five pages of 30 lines; line 1 of each a heading, "Total" on line 25
        // of pages 2 and 4, and a line of 132 columns on page 1.
        for (int p = 1; p <= 5; ++p) {
            offsets.push_back(static_cast<std::int32_t>(bytes.size()));
            for (int l = 1; l <= 30; ++l) {
                std::string line = "p" + std::to_string(p) + " line " + std::to_string(l);
                if (l == 1) line = "HEADING OF PAGE " + std::to_string(p);
                if (l == 25 && (p == 2 || p == 4)) line += "   Total";
                if (l == 3 && p == 1) line += std::string(115, '.') + "RIGHTEND";  // 132 columns: the page is 132 wide
                bytes += line + "\n";
            }
            bytes += "\f";
        }
        home.write_queue_file("RID0001", {"DT office", "US root", "HO localhost!root", "TT Ledger", "LP 30"});
        home.write("reports/RID0001", bytes);
        home.write("indices/RID0001", index_of(offsets));
        std::filesystem::create_directories(home / "printers/office");
        home.write("bin/zelrange", kRecorder, 0755);
        std::filesystem::create_directories(home / "x");
    }
    std::unique_ptr<TmuxPane> start(zel::Env env, const std::vector<std::string>& args = {"RID0001"}) {
        std::vector<std::string> argv{ZCT_RUN, home / "bin/zelview"};
        argv.insert(argv.end(), args.begin(), args.end());
        zel::env_set(env, "ZELVIEWDIR", home / "x");
        return std::make_unique<TmuxPane>(argv, env);
    }
};

TEST_F(ViewScreen, PagingGoToSplitHeadingsAndLockedColumns) {
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    EXPECT_TRUE(t->wait_for("HEADING OF PAGE 1"));
    t->type("1");
    ASSERT_TRUE(t->wait_for("Page 2 of 5"));
    EXPECT_TRUE(t->wait_for("HEADING OF PAGE 2"));
    t->type("3");  // one screen forward: line 23 on top
    EXPECT_TRUE(t->wait_for("p2 line 23"));
    EXPECT_TRUE(t->wait_for("HEADING OF PAGE 2", false));
    t->type("2");
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    // Go to page 4; then "12a" is refused and the dialog returns.
    t->type("g");
    t->type("4");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Page 4 of 5"));
    t->type("g");
    t->type("12a");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Not a page number"));
    t->keys({"Space"});
    t->keys({"Escape"});
    // Heading lines frozen at the cursor row stay while the view scrolls.
    t->keys({"Down", "Down"});
    t->type("h");
    t->type("3");
    EXPECT_TRUE(t->wait_for("p4 line 22"));
    EXPECT_TRUE(t->wait_for("HEADING OF PAGE 4"));
    t->type("h");
    // The ruler: a mark each five columns and the group's digit each ten.
    t->type("r");
    ASSERT_TRUE(t->wait_for("vvvvnvvvv1vvvvnvvvv2"));
    t->type("r");
    ASSERT_TRUE(t->wait_for("vvvvnvvvv1", false));
    // Split: the bottom half shows the same report from its first line; the
    // top moves on its own.
    t->type("o");
    ASSERT_TRUE(t->wait_for("Page 4 of 5"));
    t->type("w");
    t->type("1");
    ASSERT_TRUE(t->wait_for("Page 5 of 5"));
    std::string s = t->screen();
    EXPECT_NE(s.find("Page 4 of 5"), std::string::npos) << s;
    t->type("c");  // close the top half: the bottom half's page 4 fills the screen
    ASSERT_TRUE(t->wait_for("Page 5 of 5", false));
    EXPECT_NE(t->screen().find("Page 4 of 5"), std::string::npos);
    EXPECT_NE(t->screen().find("p4 line 22"), std::string::npos) << t->screen();
    // Locked columns: the first four columns stay while the view scrolls.
    t->type("g");
    t->type("1");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    for (int i = 0; i < 4; ++i) t->type(">");
    t->type("v");
    t->type("6");
    ASSERT_TRUE(t->wait_for("RIGHTEND"));
    EXPECT_TRUE(t->wait_for("HEAD"));
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// A terminal of 132 columns: the viewer starts at 80 and '9' switches to
// 132, where the whole long line fits; without VIEW132 '9' does nothing.
TEST_F(ViewScreen, Switch132Columns) {
    zel::Env env = home.env();
    zel::env_set(env, "VIEW132", "1b5b3f3368");
    std::vector<std::string> argv{ZCT_RUN, home / "bin/zelview", "RID0001"};
    {
        TmuxPane t(argv, env, 132);
        ASSERT_TRUE(t.wait_for("Page 1 of 5"));
        EXPECT_EQ(t.screen().find("RIGHTEND"), std::string::npos);
        t.type("9");
        ASSERT_TRUE(t.wait_for("RIGHTEND"));
        t.type("9");
        ASSERT_TRUE(t.wait_for("RIGHTEND", false));
        t.keys({"Escape"});
        EXPECT_TRUE(t.wait_for("[driver exited 0]"));
    }
    TmuxPane t(argv, home.env(), 132);
    ASSERT_TRUE(t.wait_for("Page 1 of 5"));
    t.type("9");
    t.type("1");
    ASSERT_TRUE(t.wait_for("Page 2 of 5"));
    EXPECT_EQ(t.screen().find("RIGHTEND"), std::string::npos);
    t.keys({"Escape"});
    EXPECT_TRUE(t.wait_for("[driver exited 0]"));
}

TEST_F(ViewScreen, SearchAcrossPagesExtractAndReprint) {
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("s");
    t->type("total");
    t->keys({"Down", "Down", "Down"});  // to the case flag
    t->type("N");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Page 2 of 5"));
    EXPECT_TRUE(t->wait_for("p2 line 25   Total"));
    t->type("n");
    ASSERT_TRUE(t->wait_for("Page 4 of 5"));
    t->type("n");
    ASSERT_TRUE(t->wait_for("Text not found"));
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("Page 4 of 5"));
    t->type("l");
    ASSERT_TRUE(t->wait_for("Page 2 of 5"));
    // Extract pages 2 to 3 into x/out.txt.
    t->type("x");
    t->type("out.txt more");
    t->keys({"Tab"});
    t->type("2");
    t->keys({"Tab"});
    t->type("3");
    t->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("x/out.txt"); }));
    ASSERT_TRUE(t->wait_for("Extract pages", false));
    EXPECT_EQ(home.read("x/out.txt"), bytes.substr(offsets[1], offsets[3] - offsets[1]));
    // Reprint pages 2 to 3 on office: zelrange gets an argument vector.
    t->type("p");
    t->keys({"Tab"});
    t->type("2");
    t->keys({"Tab"});
    t->type("3");
    t->keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
    EXPECT_EQ(home.read("rec/rec"), "zelrange\nRID0001\nr=2-3\nd=office\n--\nZELVIEWPURGE=n\n");
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

TEST_F(ViewScreen, RefusedRightAndBadArguments) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    std::string model(zel::kModelSlots, '3');
    model[zel::S_VIEW] = '0';
    model[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(sec("noview.M"), model), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "noview"}}), 0);
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    zel::Env env = home.env();
    zel::env_set(env, "TVXSECURED", "0");
    zel::env_set(env, "TVXRUSER", "alice");
    auto t = start(env);
    ASSERT_TRUE(t->wait_for("Permission Denied"));
    t->keys({"Space"});
    EXPECT_TRUE(t->wait_for("[driver exited 1]"));
    // Without the archive right a start without arguments is refused.
    auto r = zeltest::run({home / "bin/zelview"}, env);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "View file not specified\n");
    r = zeltest::run({home / "bin/zelview", "abc"}, home.env());
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "View file not specified\n");
    // Exactly two arguments with a second beginning with 'd' trace.
    r = zeltest::run({home / "bin/zelview", "abc", "d"}, home.env());
    EXPECT_EQ(r.err, "\nmainView file not specified\n");
    r = zeltest::run({home / "bin/zelview", "abc", "d", "x"}, home.env());
    EXPECT_EQ(r.err, "View file not specified\n");
    for (const char* bad : {"RID9999", "RID../../etc/passwd", "RID0001x"}) {
        r = zeltest::run({home / "bin/zelview", bad}, home.env());
        EXPECT_EQ(r.exit_code, 255) << bad;
        EXPECT_EQ(r.err, "View file missing\n") << bad;
    }
}

}  // namespace

namespace {

using zeltest::archive_date;

// An archive of one compressed report (three pages) archived from RID0042.
class ViewArchive : public ViewScreen {
protected:
    const std::string name = "1700000000";
    std::string dir;
    void SetUp() override {
        ViewScreen::SetUp();
        dir = home / ("archive/" + archive_date(1700000000));
        std::string rel = "archive/" + archive_date(1700000000);
        home.write(rel + "/queues/" + name,
                   "DT office\nTT Invoice\nFL RID0042\nHO localhost!root\nUS root\nFT simple\nPT 0000003\nLP 30\n");
        home.write(rel + "/indices/" + name, index_of({offsets[0], offsets[1], offsets[2]}));
        home.write("plain", bytes.substr(0, offsets[3]));
        std::filesystem::create_directories(dir + "/reports");
        int in = ::open((home / "plain").c_str(), O_RDONLY);
        int out = ::open((dir + "/reports/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        zel::SpawnOptions o;
        o.stdin_fd = in;
        o.stdout_fd = out;
        pid_t pid = zel::spawn({"/usr/bin/compress", "-c"}, zel::current_env(), o);
        ASSERT_GT(pid, 0);
        zel::wait_child(pid);
        ::close(in);
        ::close(out);
        home.write("constants/archive_tdir", home / "atmp" + "\n");
        std::filesystem::create_directories(home / "u");
    }
    zel::Env env() {
        zel::Env e = home.env();
        zel::env_set(e, "HOME", home / "u");
        return e;
    }
};

TEST_F(ViewArchive, SearchViewCompressedKeepAndTheHistory) {
    {
        auto t = start(env(), {});
        ASSERT_TRUE(t->wait_for("Archive search"));
        t->keys({"Enter"});  // blank criteria: every archived report
        ASSERT_TRUE(t->wait_for("RID0042"));
        EXPECT_TRUE(t->wait_for("Invoice"));
        t->keys({"Enter"});
        ASSERT_TRUE(t->wait_for("Page 1 of 3"));
        EXPECT_TRUE(t->wait_for("HEADING OF PAGE 1"));
        t->type("1");
        ASSERT_TRUE(t->wait_for("p2 line 2"));
        // Unpacked once, whole, into a folder of the temporary directory's
        // private one at the report's own path, root's alone.
        const std::filesystem::path folder = home / "atmp/unpacked" + dir + "/reports/" + name;
        std::vector<std::filesystem::path> copies;
        for (auto& e : std::filesystem::directory_iterator(folder)) copies.push_back(e.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(home.read(std::filesystem::relative(copies[0], home.path()).string()), bytes.substr(0, offsets[3]));
        struct stat cs{};
        ASSERT_EQ(::stat(copies[0].c_str(), &cs), 0);
        EXPECT_EQ(cs.st_mode & 07777, 0600u);
        // Keep: the three files take the name with "k".
        t->type("k");
        ASSERT_TRUE(t->wait_for("Keep this archived report?"));
        t->type("y");
        ASSERT_TRUE(zeltest::wait_until([&] { return std::filesystem::exists(dir + "/reports/" + name + "k"); }));
        for (const char* sub : {"/queues/", "/indices/", "/reports/"}) {
            EXPECT_TRUE(std::filesystem::exists(dir + sub + name + "k")) << sub;
            EXPECT_FALSE(std::filesystem::exists(dir + sub + name)) << sub;
        }
        t->type("2");
        ASSERT_TRUE(t->wait_for("HEADING OF PAGE 1"));
        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("[driver exited 0]"));
    }
    // F7 in the list reprints the whole archived report on a chosen printer.
    {
        auto t = start(env(), {"RID0001"});
        ASSERT_TRUE(t->wait_for("Page 1 of 5"));
        t->type("a");
        ASSERT_TRUE(t->wait_for("Archive search"));
        t->keys({"Enter"});
        ASSERT_TRUE(t->wait_for("RID0042"));
        t->keys({"F7"});
        ASSERT_TRUE(t->wait_for("Print RID0042?"));
        t->type("y");
        ASSERT_TRUE(t->wait_for("office"));
        t->keys({"Enter"});
        ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
        EXPECT_EQ(home.read("rec/rec"),
                  "zelrange\n" + dir + "/reports/" + name + "k\nr=1-999999\nd=office\n--\nZELVIEWPURGE=\n");
        t->keys({"Escape"});
    }
    // The history file: the archived copy, mode 0600; the next start without
    // arguments shows the same report with its request id.
    std::string hist = home.read("u/.TVXARCHHIST");
    ASSERT_EQ(hist.size(), 278u);
    EXPECT_EQ(hist.substr(256, 14), name + "k   ");
    EXPECT_EQ(hist.substr(270, 7), "RID0042");
    struct stat st{};
    ASSERT_EQ(::stat((home / "u/.TVXARCHHIST").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        auto t = start(env(), {});
        ASSERT_TRUE(t->wait_for("Page 1 of 3"));
        EXPECT_TRUE(t->wait_for("RID0042"));
        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("[driver exited 0]"));
    }
    // A remembered directory outside the archive is not taken: the form comes.
    hist.replace(0, 256, std::string(256, '\0'));
    std::string out = home / "outside";
    hist.replace(0, out.size(), out);
    std::filesystem::create_directories(out + "/queues");
    home.write("u/.TVXARCHHIST", hist, 0600);
    auto t = start(env(), {});
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("No archived report chosen"));
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("[driver exited 0]"));
}

}  // namespace

namespace {

// The archive form refuses a year before 1900 and keeps the cursor on it;
// F5 in the list removes the three files of a row answered Y.
TEST_F(ViewArchive, FormChecksAndDeleteFromTheList) {
    auto t = start(env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("a");
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->type("1899");  // the fourth digit fills the field and leaves it
    ASSERT_TRUE(t->wait_for("Value out of range"));
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("Value out of range", false));
    t->type(" ");  // a blank on the first column clears the field: no lower bound
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("RID0042"));
    t->keys({"F5"});
    ASSERT_TRUE(t->wait_for("Delete RID0042? (y/n)"));
    t->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return !std::filesystem::exists(dir + "/reports/" + name); }));
    for (const char* sub : {"/queues/", "/indices/", "/reports/"})
        EXPECT_FALSE(std::filesystem::exists(dir + sub + name)) << sub;
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// Another request through the picker; "end" goes to the last page; ESC in
// the picker keeps the report shown.
TEST_F(ViewScreen, PickerAndLastPage) {
    home.write_queue_file("RID0002", {"DT office", "US root", "HO localhost!root", "TT Payroll", "FM wide"});
    home.write("reports/RID0002", "second report\n");
    home.write("indices/RID0002", index_of({0}));
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("g");
    t->type("end");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Page 5 of 5"));
    t->type("f");
    ASSERT_TRUE(t->wait_for("Payroll"));
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("Payroll", false));
    EXPECT_NE(t->screen().find("Page 5 of 5"), std::string::npos);
    t->type("f");
    ASSERT_TRUE(t->wait_for("Payroll"));
    EXPECT_NE(t->screen().find("RID0002 Payroll        root     office         wide"), std::string::npos)
        << t->screen();
    t->keys({"Down", "Enter"});
    ASSERT_TRUE(t->wait_for("second report"));
    EXPECT_TRUE(t->wait_for("Page 1 of 1"));
    EXPECT_TRUE(t->wait_for("Title Payroll"));
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// ZELVIEWDIR "/" alone sends extracts to the archive temporary directory;
// "end" as the last page extracts through the last page; the extract is
// mode 0600, also when it replaces an older file that was not.
TEST_F(ViewScreen, ExtractDirectoryOfSlashAndEnd) {
    home.write("constants/archive_tdir", home / "xt" + "\n");
    std::filesystem::create_directories(home / "xt");
    zel::Env env = home.env();
    std::vector<std::string> argv{ZCT_RUN, home / "bin/zelview", "RID0001"};
    zel::env_set(env, "ZELVIEWDIR", "/");
    // An older extract of the same name, readable by everyone.
    home.write("xt/all", "old", 0644);
    TmuxPane t(argv, env);
    ASSERT_TRUE(t.wait_for("Page 1 of 5"));
    t.type("x");
    t.type("all");
    t.keys({"Tab"});
    t.type("4");
    t.keys({"Tab"});
    t.type("end");
    t.keys({"Enter"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("xt/all") != "old"; }));
    ASSERT_TRUE(t.wait_for("Extract pages", false));
    EXPECT_EQ(home.read("xt/all"), bytes.substr(offsets[3]));
    struct stat st{};
    ASSERT_EQ(::stat((home / "xt/all").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the pages are the user's alone
    t.keys({"Escape"});
    EXPECT_TRUE(t.wait_for("[driver exited 0]"));
}

// The process whose first argument is `program`, found by its id in /proc.
pid_t pid_of(const std::string& program) {
    pid_t found = -1;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(e.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream in(e.path() / "cmdline");
        std::string arg0;
        std::getline(in, arg0, '\0');
        if (arg0 == program) found = pid;
    }
    return found;
}

// SIGINT to the viewer itself (Ctrl-C in the pane would stop its driver too).
void interrupt(const zeltest::HomeTree& home) {
    pid_t pid = pid_of(home / "bin/zelview");
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGINT);
}

const char* const kZellpRecorder =
    "#!/bin/sh\n"
    "d=\"$LPHOME/zellp\"; mkdir -p \"$d\"\n"
    "{ for a in \"$@\"; do printf '%s ' \"$a\"; done; echo; } > \"$d/.$$\" && mv \"$d/.$$\" \"$d/$(date +%s%N)\"\n";

// The zellp command lines run so far, in order.
std::vector<std::string> zellp_calls(const zeltest::HomeTree& home) {
    std::vector<std::string> names, out;
    if (!std::filesystem::exists(home / "zellp")) return out;
    for (auto& e : std::filesystem::directory_iterator(home / "zellp"))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        std::ifstream in(n);
        std::string l;
        std::getline(in, l);
        out.push_back(l);
    }
    return out;
}

// The ring of the command bar: the menu, the pop-ups to its right, the help
// viewer and round to the Page-down pop-up, whose Return runs "next page";
// Return in the Exit pop-up leaves like ESC.
TEST_F(ViewScreen, CommandBarRing) {
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("5");
    ASSERT_TRUE(t->wait_for("Commands"));
    EXPECT_TRUE(t->wait_for("Archive search"));  // root holds the archive right
    t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("To the right edge and back"));
    t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("Switch the width"));
    t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("Leave the viewer"));
    t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("shows a report page by page"));
    t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("Show the next page"));
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Page 2 of 5"));
    t->keys({"F5"});
    ASSERT_TRUE(t->wait_for("Commands"));
    t->keys({"Left"});
    ASSERT_TRUE(t->wait_for("One screen back"));
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("One screen back", false));
    t->type("5");
    ASSERT_TRUE(t->wait_for("Commands"));
    for (int i = 0; i < 3; ++i) t->keys({"Right"});
    ASSERT_TRUE(t->wait_for("Leave the viewer"));
    t->keys({"Enter"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// A request that asks for purge: the viewer takes the purge away while it
// shows it, hands the state to the reprint command, and gives it back at
// the end; a Ctrl-C ends the viewer with a non-zero status and gives it back too;
// a request that ended meanwhile gets nothing back.
TEST_F(ViewScreen, PurgeTakenAwayAndGivenBack) {
    home.write_queue_file("RID0001", {"DT office", "US root", "HO localhost!root", "TT Ledger", "LP 30", "OP purge"});
    home.write("bin/zellp", kZellpRecorder, 0755);
    {
        auto t = start(home.env());
        ASSERT_TRUE(t->wait_for("Page 1 of 5"));
        EXPECT_EQ(zellp_calls(home), (std::vector<std::string>{"-iRID0001 -onopurge -s "}));
        t->type("p");
        t->keys({"Enter"});
        ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
        EXPECT_EQ(home.read("rec/rec"), "zelrange\nRID0001\nr=1-1\nd=office\n--\nZELVIEWPURGE=y\n");
        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("[driver exited 0]"));
        EXPECT_EQ(zellp_calls(home), (std::vector<std::string>{"-iRID0001 -onopurge -s ", "-iRID0001 -opurge -s "}));
    }
    std::filesystem::remove_all(home / "zellp");
    {
        auto t = start(home.env());
        ASSERT_TRUE(t->wait_for("Page 1 of 5"));
        interrupt(home);
        ASSERT_TRUE(t->wait_for("[driver exited 2]"));
        EXPECT_EQ(zellp_calls(home), (std::vector<std::string>{"-iRID0001 -onopurge -s ", "-iRID0001 -opurge -s "}));
    }
    // The request ends while it is shown and another user's request takes
    // its number: the purge given back would be a change of that request,
    // so none is made.
    std::filesystem::remove_all(home / "zellp");
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    home.write_queue_file("RID0001", {"DT office", "US ann", "HO localhost!ann", "TT Other", "LP 30", "OP nob"});
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("[driver exited 0]"));
    EXPECT_EQ(zellp_calls(home), (std::vector<std::string>{"-iRID0001 -onopurge -s "}));
}

// zellp does not take the purge away (it refuses, it is killed, it is not
// there): the user is told on the message line over the report, the reprint
// command hears that no purge is held, and none is "given back" at the end.
TEST_F(ViewScreen, PurgeThatCannotBeTakenAwayIsToldAndNotGivenBack) {
    home.write_queue_file("RID0001", {"DT office", "US root", "HO localhost!root", "TT Ledger", "LP 30", "OP purge"});
    const struct Case {
        const char* name;
        std::string zellp;  // empty: no zellp at all
        std::vector<std::string> calls;
    } cases[] = {
        {"refuses", std::string(kZellpRecorder) + "exit 1\n", {"-iRID0001 -onopurge -s "}},
        {"killed", std::string(kZellpRecorder) + "kill -9 $$\n", {"-iRID0001 -onopurge -s "}},
        {"missing", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / "zellp");
        std::filesystem::remove_all(home / "rec");
        std::filesystem::remove(home / "bin/zellp");
        if (!c.zellp.empty()) home.write("bin/zellp", c.zellp, 0755);
        auto t = start(home.env());
        ASSERT_TRUE(t->wait_for("RID0001 could not be kept from purge: it may be removed while you view it"));
        EXPECT_TRUE(t->wait_for("Page 1 of 5"));
        EXPECT_TRUE(t->wait_for("HEADING OF PAGE 1"));
        t->keys({"Enter"});
        ASSERT_TRUE(t->wait_for("could not be kept from purge", false));
        t->type("p");
        t->keys({"Enter"});
        ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("rec/rec"); }));
        EXPECT_EQ(home.read("rec/rec"), "zelrange\nRID0001\nr=1-1\nd=office\n--\nZELVIEWPURGE=n\n");
        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("[driver exited 0]"));
        EXPECT_EQ(zellp_calls(home), c.calls);
    }
}

// Ctrl-C during a long search stops it (the view stays on its page); after
// the search, Ctrl-C ends the viewer.
TEST_F(ViewScreen, CtrlCStopsASearch) {
    std::string big;
    std::vector<std::int32_t> offs;
    for (int p = 1; p <= 40000; ++p) {
        offs.push_back(static_cast<std::int32_t>(big.size()));
        for (int l = 1; l <= 30; ++l) big += "q" + std::to_string(p) + " " + std::to_string(l) + "\n";
    }
    home.write("reports/RID0001", big);
    home.write("indices/RID0001", index_of(offs));
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 40000"));
    t->type("1");
    ASSERT_TRUE(t->wait_for("Page 2 of 40000"));
    t->type("s");
    t->type("nowhere");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("Searching"));
    interrupt(home);
    ASSERT_TRUE(t->wait_for("Text not found"));
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("Page 2 of 40000"));
    EXPECT_TRUE(t->wait_for("q2 1"));
    interrupt(home);
    EXPECT_TRUE(t->wait_for("[driver exited 2]"));
}

}  // namespace

namespace {

// Page counts from end to end: a report spooled by zellp counts its pages in
// the queue file (PT) and, with indexing on, in its page index; zelview
// shows that many, with or without the index, and zelrange reprinting it
// whole queues a request of as many pages. A report whose last byte is a
// form feed has no empty page after it; one without a final form feed
// counts its last, unfinished page; a line after the last form feed is a
// page of its own.
TEST(ViewPages, SpooledViewedAndReprintedAlikeAndAFinalFormFeedBeginsNoPage) {
    zeltest::HomeTree home;
    zel::Env env = home.env();
    zel::env_set(env, "TVXNOTUP", "y");
    zel::env_set(env, "DONETHAT", "y");  // never the host's own lp
    zel::env_unset(env, "INDEX");
    zel::env_set(env, "ZELVIEWDIR", home / "x");
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null"}, env).exit_code, 0);

    auto rids = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues")) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    auto key = [&](const std::string& rid, const std::string& k) {
        std::istringstream in(home.read("queues/" + rid));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(k + " ", 0) == 0) return l.substr(3);
        return std::string("(none)");
    };
    // Runs a command that queues one request; its id.
    auto queued = [&](const std::vector<std::string>& argv) {
        auto before = rids();
        auto r = zeltest::run(argv, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        auto after = rids();
        std::vector<std::string> made;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? std::string() : made[0];
    };

    std::string page;  // short pages: only form feeds end them
    for (int l = 1; l <= 10; ++l) page += "line " + std::to_string(l) + "\n";
    std::string five;
    for (int p = 0; p < 5; ++p) five += page + "\f";
    const struct Case {
        const char* what;
        std::string data;
        int pages;
    } cases[] = {
        {"five pages, each ended by a form feed", five, 5},
        {"the last page without its form feed", five.substr(0, five.size() - 1), 5},
        {"a line after the last form feed", five + "one more line\n", 6},
    };
    for (bool indexed : {true, false})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (indexed ? ", indexed" : ", without an index"));
        home.write("constants/index", indexed ? "y\n" : "n\n");
        home.write("x/in", c.data);
        std::string rid = queued({home / "bin/zellp", "-dlp0", "-tpages", home / "x/in"});
        ASSERT_FALSE(rid.empty());
        char pt[16];
        std::snprintf(pt, sizeof pt, "%07d", c.pages);
        EXPECT_EQ(key(rid, "PT"), pt);
        if (indexed) EXPECT_EQ(home.read("indices/" + rid).size(), 8u * static_cast<std::size_t>(c.pages));
        else EXPECT_FALSE(home.exists("indices/" + rid));

        TmuxPane t({ZCT_RUN, home / "bin/zelview", rid}, env);
        EXPECT_TRUE(t.wait_for("Page 1 of " + std::to_string(c.pages))) << t.screen();
        // The last page holds the end of the report.
        t.type("g");
        t.type("end");
        t.keys({"Enter"});
        EXPECT_TRUE(t.wait_for("Page " + std::to_string(c.pages) + " of " + std::to_string(c.pages)));
        EXPECT_TRUE(t.wait_for(c.pages == 6 ? "one more line" : "line 10"));
        t.keys({"Escape"});
        EXPECT_TRUE(t.wait_for("[driver exited 0]"));

        // The whole report reprinted, as the monitor asks for "END".
        std::string again =
            queued({home / "bin/zelrange", rid, "r=1-" + std::to_string(c.pages), "d=lp0"});
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(home.read("reports/" + again), c.data);
        EXPECT_EQ(key(again, "PT"), pt);
    }
}

}  // namespace

namespace {

// The search form shows each label whole beside its fields, and the help
// box shows every line of its topic whole inside its border.
TEST_F(ViewScreen, FormLabelsAndTheHelpBoxShownWhole) {
    auto t = start(home.env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("s");
    ASSERT_TRUE(t->wait_for("Return=Search"));
    std::string s = t->screen();
    EXPECT_TRUE(std::regex_search(s, std::regex("Lines +1 +to +30 +\\(1-30\\)"))) << s;
    EXPECT_TRUE(std::regex_search(s, std::regex("Columns +1 +to +132 +\\(1-132\\)"))) << s;
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("Return=Search", false));
    t->type("?");
    auto topics = zeltest::read_help_topics(home / "messages/ZELvwhelp");
    ASSERT_FALSE(topics.empty());
    ASSERT_TRUE(t->wait_for("ESC=Quit"));
    s = t->screen();
    for (const std::string& line : topics[0]) {
        std::size_t at = s.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << s;
        // Blanks up to the right border (drawn as the line character 'x').
        std::size_t after = s.find_first_not_of(' ', at + line.size());
        EXPECT_EQ(s[after], 'x') << line << "\n" << s;
    }
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("ESC=Quit", false));
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
    // No line of any topic is longer than the box shows (73 characters).
    for (const auto& topic : topics)
        for (const std::string& line : topic) EXPECT_LE(line.size(), 73u) << line;
}

// An archived copy of `rid` named `name` in the date directory `dir`:
// three pages, the last line of each holding `word`.
void archive_copy(const zeltest::HomeTree& home, const std::string& rel_dir, const std::string& name,
                  const std::string& rid, const std::string& title, const std::string& word) {
    std::string data;
    std::vector<std::int32_t> offs;
    for (int p = 1; p <= 3; ++p) {
        offs.push_back(static_cast<std::int32_t>(data.size()));
        data += "copy of " + rid + " page " + std::to_string(p) + "\n" + word + "\n\f";
    }
    home.write(rel_dir + "/queues/" + name, "DT office\nTT " + title + "\nFL " + rid +
                                                "\nHO localhost!root\nUS root\nFT simple\nPT 0000003\nLP 30\n");
    home.write(rel_dir + "/indices/" + name, index_of(offs));
    home.write(rel_dir + "/reports/" + name, data);
}

// The archive search takes text in its title and text fields: by title
// (the beginning of it) and by a text inside the reports, the compressed
// one included.
TEST_F(ViewArchive, SearchByTitleAndByText) {
    std::string rel = "archive/" + archive_date(1700000000);
    archive_copy(home, rel, "1700000060", "RID0043", "Payroll", "salary");
    auto t = start(env(), {});
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Down", "Down"});  // from year, to year, title
    t->type("Pay");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("RID0043"));
    std::string s = t->screen();
    EXPECT_EQ(s.find("Value out of range"), std::string::npos) << s;
    EXPECT_EQ(s.find("RID0042"), std::string::npos) << s;
    t->keys({"Escape"});  // the list left: the form again, criteria kept
    ASSERT_TRUE(t->wait_for("Archive search"));
    EXPECT_TRUE(t->wait_for("Pay"));
    t->keys({"Down", "Down"});
    t->type(" ");  // a blank on the first column clears the title
    t->keys({"Down", "Down", "Down"});  // user, printer, text
    t->type("Total");
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("RID0042"));
    s = t->screen();
    EXPECT_EQ(s.find("RID0043"), std::string::npos) << s;
    EXPECT_NE(s.find("Invoice"), std::string::npos) << s;
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("No archived report chosen"));
    t->keys({"Space"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// A list longer than its window: the scroll sign takes the place of the
// right border and every row keeps its Pages column whole.
TEST_F(ViewArchive, ScrollSignsClearOfThePagesColumn) {
    std::string rel = "archive/" + archive_date(1700000000);
    for (int i = 1; i <= 20; ++i)
        archive_copy(home, rel, std::to_string(1700000000 + i), "RID" + std::to_string(1000 + i), "Invoice", "x");
    auto t = start(env(), {});
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Enter"});
    ASSERT_TRUE(t->wait_for("RID1001"));
    std::istringstream lines(t->screen());
    int rows = 0;
    std::string last;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("Invoice") == std::string::npos) continue;
        ++rows;
        EXPECT_TRUE(std::regex_search(l, std::regex(" 0000003 [xv]"))) << l;
        last = l;
    }
    EXPECT_EQ(rows, 15);
    EXPECT_NE(last.find(" 0000003 v"), std::string::npos) << last;
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Escape"});
    ASSERT_TRUE(t->wait_for("No archived report chosen"));
    t->keys({"Space"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

// The processes a process has started and not yet reaped.
std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t c; in >> c;) out.push_back(c);
    return out;
}

// SIGINT while the archive is searched (a text looked for in thousands of
// reports, one grep each) stops the search and the view comes back; the
// viewer goes on.
TEST_F(ViewArchive, SigintStopsAnArchiveSearch) {
    std::string rel = "archive/" + archive_date(1700000000);
    for (int i = 1; i <= 3000; ++i)
        archive_copy(home, rel, std::to_string(1700000000 + i), "RID" + std::to_string(1000 + i % 9000), "Bulk", "x");
    auto t = start(env());
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    t->type("a");
    ASSERT_TRUE(t->wait_for("Archive search"));
    t->keys({"Down", "Down", "Down", "Down", "Down"});  // to year, title, user, printer, text
    t->type("nowhere");
    t->keys({"Enter"});
    pid_t viewer = pid_of(home / "bin/zelview");
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return !children_of(viewer).empty(); }));  // a grep runs
    interrupt(home);
    ASSERT_TRUE(t->wait_for("Archive search stopped"));
    t->keys({"Space"});
    ASSERT_TRUE(t->wait_for("Page 1 of 5"));
    EXPECT_TRUE(t->wait_for("HEADING OF PAGE 1"));
    t->keys({"Escape"});
    EXPECT_TRUE(t->wait_for("[driver exited 0]"));
}

}  // namespace
