// The screens of zelacctrep in a private tmux server at 24 x 80: started as
// the administration menu starts it (the view screen first, paged by date,
// to the grand totals and the "EOF" box), F4 and F5 writing the same files
// as the command line, F6 showing a command line that writes the same
// report; the information pages and the customize screen (select and
// deselect, widths, the number dialog's range, page breaks and totals);
// the ends by Esc, by a signal and on an empty log.
#include "tmux_pane.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using zeltest::TmuxPane;

namespace {

const std::string kGolden = ZEL_ACCT_GOLDEN;
const std::vector<std::string> kAdminArgs = {"date=0", "pb", "time=8", "rid=4", "user=8", "dest=14",
                                             "title=12", "pages=8", "+", "bytes=10", "+"};

std::string row(const std::string& screen, int n) {
    std::istringstream in(screen);
    std::string l;
    for (int i = 0; i <= n && std::getline(in, l); ++i) {
    }
    return l;
}

// The process whose first argument is `program` (a path inside the test's
// own home tree), found by its id in /proc.
pid_t pid_of(const std::string& program) {
    DIR* d = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline");
        std::string arg0;
        std::getline(in, arg0, '\0');
        if (arg0 == program) found = pid;
    }
    if (d) ::closedir(d);
    return found;
}

class AcctScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override {
        std::filesystem::copy_file(kGolden + "/acctlog", home / "messages/acctlog",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::create_directory(home / "a");
        std::filesystem::create_directory(home / "b");
    }
    std::unique_ptr<TmuxPane> start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ZCT_RUN, home / "bin/zelacctrep"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<TmuxPane>(argv, home.env());
    }
    // The report that the command line writes with these arguments, into b/<name>.
    std::string command_report(std::vector<std::string> args, const std::string& name = "acctlog.rep") {
        args.insert(args.begin(), home / "bin/zelacctrep");
        args.push_back("df=" + home / ("b/" + name));
        auto r = zeltest::run(args, home.env());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return home.read("b/" + name);
    }
};

TEST_F(AcctScreen, AdminStartViewsByDateAndF4F5WriteWhatTheCommandLineWrites) {
    auto args = kAdminArgs;
    args.insert(args.begin(), "-c");
    args.push_back("df=" + home / "a/acctlog.rep");
    auto pane = start(args);
    ASSERT_TRUE(pane->wait_for("F3=Customize F4=Prt F5=Raw F6=Cmd Esc=exit ?=Help"));
    std::string s = pane->screen();
    EXPECT_NE(row(s, 0).find("T o v r i x   A C C O U N T   L O G"), std::string::npos) << s;
    EXPECT_NE(row(s, 2).find("Date    - Mar  2 "), std::string::npos) << s;
    EXPECT_NE(row(s, 3).find("Time     Rid  User     Dest           Title           Pages      Bytes"),
              std::string::npos) << s;
    EXPECT_NE(row(s, 5).find("09:15:01 0001 ann      office         Quarterly re       12       5000"),
              std::string::npos) << s;
    EXPECT_NE(row(s, 9).find("sub-totals >>>>>>>>>>>>>>>>>>>>>  16      2.50m"), std::string::npos) << s;

    // One page per date: the next pages begin with the next dates, the last has the grand totals.
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Date    - Mar  3 "));
    for (const char* date : {"Date    - :Line ", "Date    - Mar  4 ", "Date    - Mar  5 ", "Date    - Mar  6 "}) {
        pane->keys({"F1"});
        ASSERT_TRUE(pane->wait_for(date));
    }
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Grand Totals"));
    s = pane->screen();
    EXPECT_NE(s.find("Pages   = 543"), std::string::npos) << s;
    EXPECT_NE(s.find("Bytes   = 3.61m"), std::string::npos) << s;
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Press any key to continue."));
    EXPECT_NE(pane->screen().find(" EOF "), std::string::npos);
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("Press any key to continue.", false));

    // F4: the full report, as the command line writes it; then the first page again.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Date    - Mar  2 "));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("a/acctlog.rep"); }));
    std::string full = command_report(kAdminArgs);
    EXPECT_EQ(home.read("a/acctlog.rep"), full);
    EXPECT_EQ(full, [&] {
        std::ifstream in(kGolden + "/admin.rep");
        std::stringstream ss;
        ss << in.rdbuf();
        std::string g = ss.str();
        // The golden report was written as out.rep.
        for (std::size_t at; (at = g.find("out file: out.rep")) != std::string::npos;)
            g.replace(at, 17, "out file: acctlog.rep");
        return g;
    }());
    // F5: the raw report.
    pane->keys({"F5"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("a/acctlog.rep").find("Page 1") == std::string::npos; }));
    auto raw = kAdminArgs;
    raw.push_back("raw");
    EXPECT_EQ(home.read("a/acctlog.rep"), command_report(raw));

    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(AcctScreen, F6ShowsACommandLineThatWritesTheSameReport) {
    // Set up on the customize screen (the information pages first): Line with its width,
    // Dest with a changed width as the page-break field, Pages with totals.
    auto pane = start({});
    ASSERT_TRUE(pane->wait_for("Press Return to view arguments"));
    EXPECT_NE(pane->screen().find("No command line options specified for account log report generator."),
              std::string::npos);
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Press Return to enter interactive mode"));
    std::string s = pane->screen();
    EXPECT_NE(s.find("line   [=n] [pb or +]      day    [=n] [pb]           date   [=n] [pb]"), std::string::npos)
        << s;
    EXPECT_NE(s.find("bytes  [=n] [pb or +]      seconds[=n] [pb or +]      exit   [=n] [pb]"), std::string::npos)
        << s;
    EXPECT_NE(s.find("pw=w (Page width. w=32-255. Default is 78.)"), std::string::npos) << s;
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Field  Poss Max Use Complete Field For Present Line in file: acctlog"));
    s = pane->screen();
    EXPECT_NE(row(s, 3).find("+Line      6   2   0      "), std::string::npos) << s;
    std::string first;
    std::getline(std::ifstream(kGolden + "/acctlog"), first);
    EXPECT_NE(row(s, 3).find("(" + std::to_string(first.size()) + " bytes in input line)"), std::string::npos) << s;
    EXPECT_NE(row(s, 9).find(" Host     32  18   0"), std::string::npos) << s;  // the longest host
    EXPECT_NE(row(s, 20).find("No fields selected"), std::string::npos) << s;

    pane->keys({"Space"});  // Line, with its width grown to the 2 digits seen
    ASSERT_TRUE(pane->wait_for("+Line      6   2   4"));
    // F4 on an unselected field (the cursor moved to Day) does nothing.
    pane->keys({"F4"});
    pane->keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down"});  // to Dest
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for(" Dest     14   6   8 office"));
    EXPECT_EQ(pane->screen().find("Enter number of columns"), std::string::npos);
    // Dest moved up after Line; the cursor went on to Title.
    pane->keys({"Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "F4"});
    ASSERT_TRUE(pane->wait_for("Enter number of columns to use (1-32)"));
    pane->type("33");  // two digits at most; 33 is out of range
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Number out of range"));
    pane->keys({"Space", "BSpace", "BSpace"});
    pane->type("10");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for(" Dest     14   6  10 office"));
    pane->type(">");
    ASSERT_TRUE(pane->wait_for(">Dest     14   6  10"));
    // Pages: selected with its totals on.
    for (int i = 0; i < 10; ++i) pane->keys({"Down"});
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("+Pages     8   3   5"));
    // The page size: 31 refused, 32 and 10 taken.
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Enter page width (32-255)"));
    pane->type("31");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Number out of range"));
    pane->keys({"Space", "BSpace", "BSpace"});
    pane->type("32");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Enter page length (10-90)"));
    pane->type("10");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("page length = 10"));
    ASSERT_TRUE(pane->wait_for("page width  = 32"));

    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("F3=Customize"));
    pane->keys({"F6"});
    ASSERT_TRUE(pane->wait_for("ZELACCTREP COMMAND LINE FORMAT"));
    s = pane->screen();
    std::string shown = row(s, 10).substr(4) + " " + row(s, 11).substr(4);
    std::vector<std::string> words;
    std::istringstream in(shown);
    for (std::string w; in >> w;)
        if (w != "x" && w != "|") words.push_back(w);
    ASSERT_FALSE(words.empty()) << s;
    EXPECT_EQ(words[0], "zelacctrep");
    words.erase(words.begin());
    EXPECT_EQ(words, (std::vector<std::string>{"line=4", "+", "dest=10", "pb", "pages=5", "+", "pw=32", "pl=10"}))
        << s;
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("ZELACCTREP COMMAND LINE FORMAT", false));
    pane->keys({"F4"});
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("messages/acctlog.rep"); }));
    EXPECT_EQ(home.read("messages/acctlog.rep"), command_report(words));

    // Space on a selected field removes it from the report and from the command line.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("F3=View"));
    for (int i = 0; i < 12; ++i) pane->keys({"Up"});
    pane->keys({"Space"});  // Line, back at the top of the list
    ASSERT_TRUE(pane->wait_for(">Dest     14   6  10"));
    EXPECT_NE(row(pane->screen(), 3).find("Dest"), std::string::npos);
    pane->keys({"F3", "F6"});
    ASSERT_TRUE(pane->wait_for("zelacctrep dest=10 pb pages=5 + pw=32"));
    pane->keys({"Space", "Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(AcctScreen, PageBreakAndTotalsMarks) {
    auto pane = start({"-c"});  // -c alone: the customize screen, no information pages
    ASSERT_TRUE(pane->wait_for("F3=View F4=Use"));
    for (int i = 0; i < 11; ++i) pane->keys({"Down"});
    pane->type(">");  // a page break on Pages takes its totals
    ASSERT_TRUE(pane->wait_for(">Pages     8"));
    pane->type("+");  // totals again, and no page break
    ASSERT_TRUE(pane->wait_for("+Pages     8"));
    std::string s = pane->screen();
    for (int r = 3; r <= 18; ++r) EXPECT_NE(row(s, r).substr(1, 1), ">") << s;
    pane->keys({"Up", "Up"});
    pane->type("+");  // Title takes no totals
    pane->type(">");
    ASSERT_TRUE(pane->wait_for(">Title"));
    EXPECT_EQ(pane->screen().find("+Title"), std::string::npos);
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(AcctScreen, WideReportSlidesSideways) {
    // 33 + 33 + 15 = 81 columns on a page of 100: Right shows the report from its second column.
    auto pane = start({"-c", "title=32", "host=32", "dest=14", "pw=100"});
    ASSERT_TRUE(pane->wait_for("xQuarterly report "));
    pane->keys({"Right"});
    ASSERT_TRUE(pane->wait_for("xuarterly report "));
    std::string s = pane->screen();
    EXPECT_NE(row(s, 3).find("xitle "), std::string::npos) << s;
    pane->keys({"Left", "Left"});
    ASSERT_TRUE(pane->wait_for("xQuarterly report "));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(AcctScreen, HelpPagesAndEnds) {
    auto pane = start({"-c", "user"});
    ASSERT_TRUE(pane->wait_for("F3=Customize"));
    pane->type("?");
    ASSERT_TRUE(pane->wait_for("ZELACCTREP VIEWER HELP"));
    EXPECT_NE(pane->screen().find("F6=Display command line format"), std::string::npos);
    pane->keys({"F1", "F1", "F1"});
    ASSERT_TRUE(pane->wait_for("** end help **"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("ZELACCTREP VIEWER HELP", false));
    // A signal ends the screens with 2.
    pid_t pid = pid_of(home / "bin/zelacctrep");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(pane->wait_for("[driver exited 2]"));

    // An invalid argument after -c: the information pages say so; an empty log ends with 1.
    home.write("messages/acctlog", "");
    auto empty = start({"-c", "pw=7"});
    ASSERT_TRUE(empty->wait_for("Invalid command line options specified for account log report generator."));
    empty->keys({"Enter"});
    empty->keys({"Enter"});
    ASSERT_TRUE(empty->wait_for("Input file is empty."));
    empty->keys({"Space"});
    ASSERT_TRUE(empty->wait_for("[driver exited 1]"));
}

}  // namespace
