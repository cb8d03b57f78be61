// capxref and zelffeconf in a private tmux server at 24 x 80: a line added
// to the option cross-reference that zellp -o then translates, a fan-out
// list made on the grid that zellp -f then fans a request out with, the
// refusals of names that cannot be used, and the ends of both programs.
#include "tmux_pane.h"
#include "zeltest.h"

#include "zelfiles.h"
#include "zelschedq.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/msg.h>
#include <unistd.h>

using zeltest::TmuxPane;

namespace {

std::string value_in(const std::string& text, const std::string& key) {
    for (const auto& line : zel::split_lines(text))
        if (line.starts_with(key + " ")) return line.substr(3);
    return "NotFound";
}

// The process running `program`, found by the path it was started with.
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

class FfeScreen : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override {
        home.use();
        for (const char* p : {"lp1", "lp2"})
            home.write(std::string("printers/") + p + "/configuration",
                       "Mode: serial\nTerminfo: vt100\nBanner: banner\nStatus: accept\nDef_form: plain\n");
        home.write("forms/wide/lines", "20\n");
        home.write("ffe/rep", "ffe data\n");
        home.write("event/spooler.sh", "#!/bin/sh\nexit 0\n", 0755);
    }
    std::unique_ptr<TmuxPane> start(const char* program) const {
        zel::Env env = home.env();
        for (const char* v : {"TVXATTR", "TVXSECURED", "TVXRUSER", "TVXCALLER"}) zel::env_unset(env, v);
        return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / (std::string("bin/") + program)},
                                          env);
    }
    zeltest::RunResult lp(std::vector<std::string> args, bool up) const {
        zel::Env e = home.env();
        for (const char* v : {"LPDEST", "SILENT", "INDEX", "PRNTCNTL", "WHEN", "DATATYPE", "TVXARCHIVE", "FILEBREAK",
                              "COPYBREAK", "TVXNOTUP", "TVXOREPL", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"})
            zel::env_unset(e, v);
        zel::env_set(e, "DONETHAT", "y");
        if (!up) zel::env_set(e, "TVXNOTUP", "1");
        args.insert(args.begin(), home / "bin/zellp");
        return zeltest::run(args, e, "line one\nline two\n", std::chrono::seconds(60));
    }
    bool canary() const { return home.exists("CANARY") || std::filesystem::exists("CANARY"); }
};

// ---------------------------------------------------------------------------
// capxref

TEST_F(FfeScreen, CapxrefLineAddedIsUsedByZellp) {
    // A comment and a line longer than the screen shows are kept as they are.
    const std::string wide = "0045:stapling:0045=" + std::string(41, 's');
    const std::string before = "# options of the office printers\n0044:tray:0044=1\n" + wide + "\n";
    home.write("constants/capxref", before);
    auto pane = start("capxref");
    ASSERT_TRUE(pane->wait_for("# lines = 3"));
    ASSERT_TRUE(pane->wait_for("T o v r i x   C A P X R E F   E D I T O R"));
    EXPECT_TRUE(pane->wait_for("# options of the office printers"));

    // To the empty slot after the last line; nothing is typed there.
    pane->keys({"Down", "Down", "Down"});
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("No entry. Insert line"));
    // A new line, typed over the colon, which the cursor passes.
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("# lines = 4"));
    pane->type("0012duplex:0012=1");
    ASSERT_TRUE(pane->wait_for("0012:duplex:0012=1"));
    // A hostile option name is only text: kept as typed.
    pane->keys({"Enter", "F5"});
    ASSERT_TRUE(pane->wait_for("# lines = 5"));
    pane->type("    $(touch CANARY):0046=");
    ASSERT_TRUE(pane->wait_for("    :$(touch CANARY):0046="));
    // The same name twice is refused, and the cursor stays on the line
    // until it is mended or deleted; no write happens meanwhile.
    pane->keys({"Enter", "F5"});
    pane->type("0047tray:0047=2");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Duplicate parameter"));
    pane->keys({"F3"});
    pane->keys({"Up"});
    EXPECT_TRUE(pane->wait_for("# lines = 6"));
    EXPECT_EQ(home.read("constants/capxref"), before);
    pane->keys({"F6"});
    ASSERT_TRUE(pane->wait_for("# lines = 5"));
    pane->keys({"F3"});
    const std::string after = before + "0012:duplex:0012=1\n    :$(touch CANARY):0046=\n";
    ASSERT_TRUE(zeltest::wait_until([&] { return home.read("constants/capxref") == after; }))
        << home.read("constants/capxref");
    // Written: Esc leaves at once.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));

    // The hostile name holds a blank, which no option word may: refused,
    // nothing queued.
    zeltest::RunResult r = lp({"-d", "lp1", "-o", "duplex,tray=3,$(touch CANARY),stapling", "-s"}, false);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(home.exists("queues/RID0001"));
    r = lp({"-d", "lp1", "-o", "duplex,tray=3,stapling", "-s"}, false);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string op = value_in(home.read("queues/RID0001"), "OP") + " ";
    for (const std::string& word : std::vector<std::string>{"0012=1 ", "0044=3 ", "0045=" + std::string(41, 's') + " "})
        EXPECT_NE(op.find(word), std::string::npos) << op;
    EXPECT_FALSE(canary());
}

TEST_F(FfeScreen, CapxrefRefusesLettersOnTheCodeAndAsksBeforeLosingChanges) {
    const std::string before = "0044:tray:0044=1\n";
    home.write("constants/capxref", before);
    auto pane = start("capxref");
    ASSERT_TRUE(pane->wait_for("# lines = 1"));
    // A letter on the display code is not taken; a digit is.
    pane->type("a");
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("insert  "));
    EXPECT_TRUE(pane->wait_for("0044:tray:0044=1"));
    pane->type("9");
    ASSERT_TRUE(pane->wait_for("9044:tray:0044=1"));
    // Return on the last line in insert mode adds a line, which must be
    // completed (or deleted) before the cursor leaves it.
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("# lines = 2"));
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for(": must follow -o parameter"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Changes made. File not saved."));
    pane->type("q");
    ASSERT_TRUE(pane->wait_for("Changes made. File not saved.", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Press x to exit without saving."));
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.read("constants/capxref"), before);

    // A table not there yet is said, and a signal ends the editor with 2.
    home.remove("constants/capxref");
    pane = start("capxref");
    ASSERT_TRUE(pane->wait_for("capxref file not found."));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("# lines = 0"));
    pid_t pid = pid_of(home / "bin/capxref");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(pane->wait_for("[driver exited 2]"));
    EXPECT_FALSE(home.exists("constants/capxref"));
}

// The count of lines on the top row is shown whole, a table of more than
// 9999 lines (made by hand) included, and leaves the title alone.
TEST_F(FfeScreen, CapxrefShowsTheWholeCountOfLines) {
    for (std::size_t count : {7u, 9999u, 10000u, 10005u}) {
        SCOPED_TRACE(count);
        std::string table;
        for (std::size_t i = 0; i < count; ++i) table += "# note " + std::to_string(i) + "\n";
        home.write("constants/capxref", table);
        auto pane = start("capxref");
        const std::string shown = "# lines = " + std::to_string(count);
        ASSERT_TRUE(pane->wait_for(shown));
        std::string top = zel::split_lines(pane->screen()).front();
        top.erase(top.find_last_not_of(' ') + 1);
        EXPECT_TRUE(top.ends_with(" " + shown)) << top;
        EXPECT_NE(top.find("T o v r i x   C A P X R E F   E D I T O R"), std::string::npos) << top;
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
        EXPECT_EQ(home.read("constants/capxref"), table);
    }
}

// ---------------------------------------------------------------------------
// zelffeconf

TEST_F(FfeScreen, FanOutListMadeOnTheGridFansARequestOut) {
    auto pane = start("zelffeconf");
    ASSERT_TRUE(pane->wait_for("Form Fan-out List Editor"));
    // A new list: its page length shows 066 and its purge flag N.
    pane->type("office");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("[066]"));
    ASSERT_TRUE(pane->wait_for("Purge [N]"));
    pane->keys({"Enter"});
    pane->type("y");
    ASSERT_TRUE(pane->wait_for("Purge [Y]"));

    // Row 1: printer, ffe file (its options asked in the pop-up), form left
    // to the printer's default, pages left to "all".
    pane->type("lp1");
    pane->keys({"Enter"});
    pane->type("rep");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Options of this row"));
    pane->type("tray=2 -x");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Options of this row", false));
    pane->keys({"Enter", "Enter"});
    ASSERT_TRUE(pane->wait_for("<default>"));
    // Row 2: its pages follow the first row's, the cursor goes on to row 3.
    pane->type("lp2");
    pane->keys({"Enter", "Enter"});
    pane->type("wide");
    pane->keys({"Enter", "F3"});
    ASSERT_TRUE(pane->wait_for("Fan-out list office saved"));
    EXPECT_EQ(home.read("ffeconfig/office"), "066 Y\nlp1 rep <default> all tray=2 -x\nlp2 none wide all none\n");
    EXPECT_EQ(home.read("ffe/rep.ext"), "tray=2 -x\n");
    pane->keys({"Enter"});
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    pane.reset();

    // zellp fans one submission out into a request per row.
    zeltest::PrivateNamespaces ns;
    int lock_fd = ::open((home / "system/lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::lockf(lock_fd, F_LOCK, 0), 0);
    int q = ::msgget(home.key(), IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    zeltest::RunResult r = lp({"-f", "office", "-d", "lp1", "-t", "fan"}, true);
    ::msgctl(q, IPC_RMID, nullptr);
    ::close(lock_fd);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string q1 = home.read("queues/RID0001"), q2 = home.read("queues/RID0002");
    EXPECT_EQ(value_in(q1, "DT"), "lp1");
    EXPECT_EQ(value_in(q1, "FE"), "rep");
    EXPECT_EQ(value_in(q1, "LP"), "66");
    EXPECT_EQ(value_in(q2, "DT"), "lp2");
    EXPECT_EQ(value_in(q2, "FM"), "wide");
    EXPECT_EQ(value_in(q2, "FE"), "none");
}

// Names that cannot be used are refused where they are typed, each with its
// error, and nothing is written; hostile text stays literal.
TEST_F(FfeScreen, FanOutEditorRefusesNamesItCannotUse) {
    auto pane = start("zelffeconf");
    ASSERT_TRUE(pane->wait_for("Form Fan-out List Editor"));
    const std::pair<std::string, std::string> names[] = {
        {"../x", "../x is not a valid name"},
        {".x", ".x is not a valid name"},
        {"wide", "A form and a fan-out list cannot share a name"},
    };
    for (const auto& [name, said] : names) {
        pane->type(name);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for(said)) << name;
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for(said, false)) << name;
    }
    pane->type("list");
    pane->keys({"Enter", "Enter", "Enter"});
    ASSERT_TRUE(pane->wait_for("Purge [N]"));
    // Enter on the empty row with no printer names none to refuse: the
    // cell stays open and takes the printer typed next whole (a message
    // shown there would take the first key typed).
    pane->keys({"Enter"});
    pane->type("lp2");
    pane->keys({"Enter"});
    pane->type("nosuch");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Ffe file nosuch does not exist"));
    EXPECT_EQ(pane->screen().find("has no configuration"), std::string::npos) << pane->screen();
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("does not exist", false));
    pane->keys({"BTab"});  // back to the printer
    const std::pair<std::string, std::string> printers[] = {
        {"../lp1", "../lp1 is not a valid name"},
        {"a;b|c&d", "Printer a;b|c&d has no configuration"},
        {"$(touch", "Printer $(touch has no configuration"},
    };
    for (const auto& [name, said] : printers) {
        pane->type(name);
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for(said)) << name;
        pane->keys({"Enter"});
        ASSERT_TRUE(pane->wait_for(said, false)) << name;
    }
    pane->type("lp1");
    pane->keys({"Enter"});
    pane->type("../ffe/rep");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("../ffe/rep is not a valid name"));
    pane->keys({"Enter"});
    pane->type("nosuch");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Ffe file nosuch does not exist"));
    pane->keys({"Enter"});
    // A blank first empties the cell: "none", and no pop-up.
    pane->type(" ");
    pane->keys({"Enter"});
    // A form may not be named like a list; a list of that name exists now.
    home.write("ffeconfig/list", "066 N\nlp2 none <default> all none\n");
    pane->type("list");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("A form and a fan-out list cannot share a name"));
    pane->keys({"Enter"});
    // Esc leaves without writing anything.
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.read("ffeconfig/list"), "066 N\nlp2 none <default> all none\n");
    EXPECT_FALSE(canary());
}

TEST_F(FfeScreen, FanOutListsPickedDeletedAndRowsRemoved) {
    home.write("ffeconfig/old", "012 N\nlp1 none <default> 5 none\nlp2 rep wide 5 -y\nlp1 none wide 5 -z\n");
    auto pane = start("zelffeconf");
    ASSERT_TRUE(pane->wait_for("Form Fan-out List Editor"));
    pane->type("?");
    ASSERT_TRUE(pane->wait_for("A new name starts"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("A new name starts", false));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Choices"));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("[012]"));
    // F5 on the second of three rows: the third moves up with its options.
    pane->keys({"Down"});
    pane->keys({"F5"});
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Fan-out list old saved"));
    EXPECT_EQ(home.read("ffeconfig/old"), "012 N\nlp1 none <default> 5 none\nlp1 none wide 5 -z\n");
    pane->keys({"Enter"});
    // The list named is deleted after its question.
    pane->type("old");
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Delete fan-out list old? (y/n)"));
    pane->type("y");
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.exists("ffeconfig/old"); }));
    // F3 with an empty first row writes nothing.
    pane->type("empty");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("[066]"));
    pane->keys({"Enter", "Enter", "F3"});
    ASSERT_TRUE(pane->wait_for("List empty not saved"));
    pane->keys({"Enter"});
    EXPECT_FALSE(home.exists("ffeconfig/empty"));
    // A signal ends the editor with 2.
    pid_t pid = pid_of(home / "bin/zelffeconf");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(pane->wait_for("[driver exited 2]"));
}

// A first row that splits the pages: the next row takes "split" when its
// form is left and the cursor goes on to the row after. A signal while the
// options pop-up waits ends the editor with 2, nothing written.
TEST_F(FfeScreen, SplitPagesFollowTheFirstRowAndASignalInThePopUpEndsTheEditor) {
    auto pane = start("zelffeconf");
    ASSERT_TRUE(pane->wait_for("Form Fan-out List Editor"));
    pane->type("sp");
    pane->keys({"Enter", "Enter", "Enter"});
    pane->type("lp1");
    pane->keys({"Enter", "Enter", "Enter"});
    pane->type("split");  // the field's last character accepts it
    ASSERT_TRUE(pane->wait_for("split"));
    pane->type("lp2");
    pane->keys({"Enter", "Enter", "Enter"});
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Fan-out list sp saved"));
    const std::string saved = "066 N\nlp1 none <default> split none\nlp2 none <default> split none\n";
    EXPECT_EQ(home.read("ffeconfig/sp"), saved);
    pane->keys({"Enter"});

    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("lp2"));
    pane->keys({"Enter"});
    pane->type("rep");
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Options of this row"));
    pid_t pid = pid_of(home / "bin/zelffeconf");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(pane->wait_for("[driver exited 2]"));
    EXPECT_EQ(home.read("ffeconfig/sp"), saved);
    EXPECT_FALSE(home.exists("ffe/rep.ext"));
}

// A screen smaller than 24 x 80: each editor says so and ends with its status.
TEST_F(FfeScreen, BothEditorsNeedAFullScreen) {
    zel::Env env = home.env();
    zel::env_unset(env, "TVXATTR");
    struct Case {
        const char* program;
        const char* said;
        const char* status;
    } cases[] = {
        {"capxref", "capxref: the terminal is too small", "[driver exited 1]"},
        {"zelffeconf", "zelffeconf: the terminal is too small", "[driver exited 1]"},
    };
    for (const Case& c : cases) {
        TmuxPane pane({ZCT_RUN, home / (std::string("bin/") + c.program)}, env, 60, 20);
        EXPECT_TRUE(pane.wait_for(c.status)) << c.program;
        EXPECT_TRUE(pane.wait_for(c.said)) << c.program;
    }
}

TEST_F(FfeScreen, FanOutEditorIsForAdministratorsWithAHomeTree) {
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    zel::Env env = home.env();
    zel::env_set(env, "TVXSECURED", "1");
    zel::env_set(env, "TVXRUSER", "root");
    zel::env_set(env, "TERM", "dumb");
    auto r = zeltest::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           home / "bin/zelffeconf"},
                          env);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    zel::env_unset(env, "LPHOME");
    r = zeltest::run({home / "bin/zelffeconf"}, env);
    EXPECT_EQ(r.exit_code, 255);
}

}  // namespace
