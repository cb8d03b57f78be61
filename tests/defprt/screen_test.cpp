// zeldefprt in a private tmux server at 24 x 80: a printer loaded, changed
// and saved; a printer defined on the screens that then prints a real job
// through the real scheduler; delete; the pick lists; the serial pop-up; the
// unsaved-changes box; the typing rules; a non-administrator refused.
#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

using zeltest::TmuxPane;
using defprt_test::kParallel;
using namespace std::chrono_literals;

namespace {

// A serial printer with flow "none" and the extra word istrip.
const std::string kSerial = [] {
    std::string c = kParallel;
    c.replace(c.find("Mode: parallel"), 14, "Mode: serial");
    c.replace(c.find("Stty: none"), 10,
              "Stty: 9600 cs7 -cstopb parenb -parodd -ixon -ctsxon -rtsxoff -ixany clocal hupcl opost onlcr "
              "-olcuc cr0 nl0 bs0 ff0 vt0 tab3 istrip ");
    return c;
}();
constexpr const char* kSerialFixed =
    "9600 cs7 -cstopb parenb -parodd -ixon -ctsxon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc ";

class EditorScreen : public defprt_test::EditorFixture {
protected:
    bool sched = false;

    void TearDown() override {
        if (sched) zeltest::run({home / "bin/zelshut", "-i"}, home.env(), {}, 30s);
    }
    // Tabs forward `n` fields.
    static void tabs(TmuxPane& pane, int n) {
        for (int i = 0; i < n; ++i) pane.keys({"Tab"});
    }
    // From the first screen of a serial printer to its stty detail screen.
    static void to_stty(TmuxPane& pane) {
        pane.keys({"F1"});
        ASSERT_TRUE(pane.wait_for("Interface model"));
        pane.keys({"F1"});
        ASSERT_TRUE(pane.wait_for("COMMENTS"));
        pane.keys({"F1"});
        ASSERT_TRUE(pane.wait_for("Serial Details"));
    }
    // Polls until row `row` of the pane holds `text` from column `col`.
    static ::testing::AssertionResult shows_at(const TmuxPane& pane, int row, std::size_t col, const std::string& text) {
        std::string line;
        if (zeltest::wait_until([&] {
                std::vector<std::string> rows = zel::split_lines(pane.screen());
                line = row < static_cast<int>(rows.size()) ? rows[row] : "";
                return line.size() >= col + text.size() && line.compare(col, text.size(), text) == 0;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << row << " is \"" << line << "\", not \"" << text
                                             << "\" from column " << col;
    }
};

TEST_F(EditorScreen, LoadChangeSaveAndQuit) {
    home.write("printers/lp1/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    ASSERT_TRUE(pane->wait_for("[parallel"));
    ASSERT_TRUE(pane->wait_for("[/dev/null"));
    tabs(*pane, 6);  // to the sleep field
    ASSERT_TRUE(pane->wait_for("Seconds to wait after each job"));
    pane->type("9");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("The printer is changed.", false));
    EXPECT_EQ(value("lp1", "Sleep"), "9");
    EXPECT_EQ(home.read("printers/lp1/config.old"), kParallel);
    EXPECT_EQ(zel::split_lines(home.read("printers/lp1/configuration")).size(), 22u);
    pane->keys({"Escape"});  // nothing unsaved: the program ends at once
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(EditorScreen, ArrowKeysAndBackspaceEditTheValueInPlace) {
    home.write("printers/lp1/configuration", kParallel);
    // /dev/zero is no printer's kind of device: root lists it.
    home.write("constants/devices", "/dev/zero\n");
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    tabs(*pane, 2);  // the device
    ASSERT_TRUE(pane->wait_for("Parallel port device"));
    for (int i = 0; i < 9; ++i) pane->keys({"Right"});
    for (int i = 0; i < 4; ++i) pane->keys({"BSpace"});
    pane->type("zero");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("lp1", "Device"), "/dev/zero");
}

TEST_F(EditorScreen, UnsavedChangesBoxAndTypingRules) {
    home.write("printers/lp1/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    tabs(*pane, 5);  // banner
    ASSERT_TRUE(pane->wait_for("Y prints a banner page"));
    pane->type("x");
    ASSERT_TRUE(pane->wait_for("Y or N only!"));
    pane->keys({"Tab"});  // sleep
    pane->type("%a");
    ASSERT_TRUE(pane->wait_for("Digits only!"));
    pane->type("7");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("that are not saved."));
    pane->keys({"n"});
    ASSERT_TRUE(pane->wait_for("that are not saved.", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("that are not saved."));
    pane->keys({"x"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(value("lp1", "Sleep"), "05");
    // The options screen's filebreak field takes Y, N or S only.
    auto again = start({"lp1"});
    ASSERT_TRUE(again->wait_for("[lp1"));
    again->keys({"F1"});
    ASSERT_TRUE(again->wait_for("Interface model"));
    again->keys({"Tab"});
    again->type("c");
    EXPECT_TRUE(again->wait_for("Must be Y, N, or S only!"));
    again->keys({"Tab"});  // nothing was typed: the field keeps its value
    EXPECT_TRUE(again->wait_for("Y form feed between copies"));
    EXPECT_NE(again->screen().find("(y/n/s)                          [y]"), std::string::npos) << again->screen();
}

TEST_F(EditorScreen, DefinedOnTheScreensThenPrintsARealJob) {
    ::mkdir((home / "output").c_str(), 0755);
    ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, home.env()).exit_code, 0);
    sched = true;
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
    auto pane = start({"office"});
    ASSERT_TRUE(pane->wait_for("[office"));
    pane->keys({"Tab"});  // the mode field of a new printer
    pane->type("directory");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Directory that takes one file per job"));
    pane->type(home / "output");
    pane->keys({"Tab", "Tab", "Tab"});  // terminal type, pcap: to the banner
    pane->type("n");
    pane->keys({"Tab"});
    pane->type("0");  // sleep
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The new printer is defined."));
    EXPECT_EQ(value("office", "Mode"), "directory");
    EXPECT_EQ(value("office", "Device"), home / "output");
    EXPECT_EQ(value("office", "Banner"), "nobanner");
    EXPECT_EQ(value("office", "Enabled"), "n");
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Printer office defined").empty(); }));
    // The save's box offers to enable the printer; the scheduler learns it.
    pane->keys({"e"});
    ASSERT_TRUE(pane->wait_for("The printer is enabled."));
    EXPECT_EQ(value("office", "Enabled"), "y");
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));

    home.write("in.txt", "hello from the editor\n");
    auto r = zeltest::run({home / "bin/zellp", "-d", "office", home / "in.txt"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::size_t at = r.out.find("RID");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string rid = r.out.substr(at, 7);
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("output/" + rid); }, 60s)) << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] {
        return home.read("output/" + rid).find("hello from the editor") != std::string::npos;
    }, 60s));
}

TEST_F(EditorScreen, DeleteTheShownPrinter) {
    home.write("printers/lp1/configuration", kParallel);
    home.write("printers/lp2/configuration", kParallel);
    home.write("interfaces/lp1", "x\n", 0755);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Delete this printer?"));
    pane->keys({"x"});
    ASSERT_TRUE(pane->wait_for("The printer is deleted."));
    pane->keys({"Space"});
    EXPECT_FALSE(home.exists("printers/lp1"));
    EXPECT_FALSE(home.exists("interfaces/lp1"));
    EXPECT_TRUE(home.exists("printers/lp2/configuration"));
    EXPECT_EQ(home.log_matching("Printer lp1 deleted").size(), 1u);
}

TEST_F(EditorScreen, PickListsAndTheSerialPopUp) {
    home.write("printers/lp1/configuration", kParallel);
    home.write("printers/lp2/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F4"});  // the printers
    ASSERT_TRUE(pane->wait_for("Choices"));
    ASSERT_TRUE(pane->wait_for("lp2"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("[lp2"));
    // The pick keeps the cursor on the name; Tab goes on to the mode.
    EXPECT_TRUE(pane->wait_for("Name of the printer (F4 lists the printers)"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("How the printer is reached"));
    // The mode list, sorted: Tovrix first; "serial" opens the pop-up.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Tovrix"));
    pane->keys({"Escape"});  // left with Esc: the mode stays
    ASSERT_TRUE(pane->wait_for("Tovrix", false));
    EXPECT_NE(pane->screen().find("[parallel"), std::string::npos);
    pane->type("serial");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Serial line settings"));
    ASSERT_TRUE(pane->wait_for("[9600"));
    pane->keys({"Tab"});  // data bits
    pane->type("8");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("[none"));  // parity follows 8 data bits
    pane->keys({"Tab", "Tab"});            // flow: the parallel printer had none
    ASSERT_TRUE(pane->wait_for("Flow control: software"));
    pane->type("both");
    pane->keys({"Tab"});                   // the last field ends the pop-up
    ASSERT_TRUE(pane->wait_for("Serial line settings", false));
    ASSERT_TRUE(pane->wait_for("Serial line device under /dev"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("that are not saved."));
    pane->keys({"x"});
    EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(EditorScreen, AnEnabledPrinterIsDisabledFromTheBoxThenSaved) {
    std::string on = kParallel;
    on.replace(on.find("Enabled: n"), 10, "Enabled: y");
    home.write("printers/on/configuration", on);
    auto pane = start({"on"});
    ASSERT_TRUE(pane->wait_for("[on"));
    pane->keys({"F3"});  // a save now writes nothing
    ASSERT_TRUE(pane->wait_for("This printer is enabled."));
    pane->keys({"Space"});
    EXPECT_EQ(home.read("printers/on/configuration"), on);
    EXPECT_FALSE(home.exists("printers/on/config.old"));
    pane->keys({"Tab"});  // the name is checked again, now with its box
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("The printer is disabled: it may be changed now."));
    EXPECT_EQ(value("on", "Enabled"), "n");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_TRUE(home.exists("printers/on/config.old"));
}

TEST_F(EditorScreen, SttyDetailScreenStepsAndSaves) {
    std::string serial = kParallel;
    serial.replace(serial.find("Mode: parallel"), 14, "Mode: serial");
    serial.replace(serial.find("Stty: none"), 10,
                   "Stty: 9600 cs7 -cstopb parenb -parodd -ixon -ctsxon -rtsxoff -ixany clocal hupcl opost onlcr "
                   "-olcuc cr0 nl0 bs0 ff0 vt0 tab3 istrip ");
    home.write("printers/ser/configuration", serial);
    auto pane = start({"ser"});
    ASSERT_TRUE(pane->wait_for("[ser"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Interface model"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("COMMENTS"));
    pane->keys({"F1"});  // a serial printer: the stty detail screen
    ASSERT_TRUE(pane->wait_for("Serial Details"));
    std::string s = pane->screen();
    EXPECT_NE(s.find("istrip"), std::string::npos) << s;
    pane->type("x");  // the baud rate steps: 9600 -> 19200
    ASSERT_TRUE(pane->wait_for("19200"));
    pane->keys({"Down", "Down", "Down", "Down"});  // software flow
    pane->type("x");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("ser", "Stty"),
              "19200 cs7 -cstopb parenb -parodd ixon -rtsxoff -ixany clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 "
              "ff0 vt0 tab3 istrip ");
}

TEST_F(EditorScreen, ClassBoxPagesAndTheFlagsTakeEffectAtTheSave) {
    home.write("printers/lp1/configuration", kParallel);
    for (int i = 1; i <= 15; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "c%02d", i);
        home.write(std::string("classes/") + name, i == 3 ? ".accept\nlp1\n" : ".accept\n");
    }
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F2"});
    ASSERT_TRUE(pane->wait_for("Class membership"));
    ASSERT_TRUE(pane->wait_for("*c03"));
    pane->keys({"Space"});  // c01 becomes a member
    ASSERT_TRUE(pane->wait_for("*c01"));
    pane->keys({"NPage"});
    ASSERT_TRUE(pane->wait_for(" c15"));
    pane->keys({"PPage"});
    ASSERT_TRUE(pane->wait_for("*c03"));
    EXPECT_NE(pane->screen().find("*c01"), std::string::npos);
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Class membership", false));
    EXPECT_EQ(home.read("classes/c01"), ".accept\n");  // not before the save
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(home.read("classes/c01"), ".accept\nlp1\n");
    EXPECT_EQ(home.read("classes/c03"), ".accept\nlp1\n");
}

TEST_F(EditorScreen, ASignalEndsTheEditorWithTwo) {
    home.write("printers/lp1/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    // The editor is the process started by this tree's path (the programs
    // of all trees may be one file).
    const std::string bin = home / "bin/zeldefprt";
    pid_t pid = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string cmdline;
        if (zel::read_file((e.path() / "cmdline").string(), cmdline, 4096) != 0) continue;
        if (cmdline.substr(0, cmdline.find('\0')) == bin) pid = std::stoi(e.path().filename());
    }
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(pane->wait_for("[driver exited 2]"));
}

TEST_F(EditorScreen, AFailedWriteEndsTheEditorWithThreeAndKeepsTheOldFile) {
    const std::string old = "Mode: parallel\nDevice: /dev/null\nEnabled: n\nModel: tiny\n";
    home.write("printers/lp1/configuration", old);
    home.write("model/tiny", "#!/bin/sh\n", 0755);
    zel::Env env = home.env();
    zel::env_unset(env, "TVXATTR");
    // Files of the editor may not grow past 120 bytes: the old text fits
    // config.old, the new configuration does not.
    TmuxPane pane({ZCT_RUN, "/usr/bin/prlimit", "--fsize=120", home / "bin/zeldefprt", "lp1"}, env);
    ASSERT_TRUE(pane.wait_for("[lp1"));
    tabs(pane, 6);
    pane.type("9");
    pane.keys({"F3"});
    ASSERT_TRUE(pane.wait_for("A printer file cannot be written"));
    pane.keys({"Space"});
    EXPECT_TRUE(pane.wait_for("[driver exited 3]"));
    EXPECT_EQ(home.read("printers/lp1/configuration"), old);
    EXPECT_EQ(home.read("printers/lp1/config.old"), old);
    EXPECT_EQ(home.read("interfaces/lp1"), "#!/bin/sh\n");
}

TEST_F(EditorScreen, ANonAdministratorIsRefused) {
    ::chmod(home.path().c_str(), 0755);
    auto r = zeltest::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", home / "bin/zeldefprt"},
                          home.env());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

TEST_F(EditorScreen, DelayPickersOfTheSttyDetailScreen) {
    home.write("printers/ser/configuration", kSerial);
    {
        // A picker left without a choice changes nothing: Esc then ends the
        // program at once.
        auto pane = start({"ser"});
        ASSERT_TRUE(pane->wait_for("[ser"));
        to_stty(*pane);
        pane->keys({"Right", "Down", "Down", "Down", "F4"});  // the cr delay
        ASSERT_TRUE(pane->wait_for("CR=Ok Esc"));
        pane->keys({"Down", "C-x"});
        ASSERT_TRUE(pane->wait_for("CR=Ok Esc", false));
        pane->keys({"Escape"});
        ASSERT_TRUE(pane->wait_for("Printer name"));
        pane->keys({"Escape"});
        EXPECT_TRUE(pane->wait_for("[driver exited 0]"));
    }
    auto pane = start({"ser"});
    ASSERT_TRUE(pane->wait_for("[ser"));
    to_stty(*pane);
    pane->keys({"Right", "Down", "Down", "Down", "F4"});
    ASSERT_TRUE(pane->wait_for("CR=Ok Esc"));
    // A window of 10 rows at row 4, column 50: title, line, the four choices
    // from row 7 at column 54, line, key line.
    std::vector<std::string> r = zel::split_lines(pane->screen());
    ASSERT_GE(r.size(), 14u);
    EXPECT_EQ(r[5].find("CR delay"), 52u) << pane->screen();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[7 + i].find("cr" + std::to_string(i)), 54u) << pane->screen();
    EXPECT_EQ(r[12].find("CR=Ok Esc"), 51u) << pane->screen();
    EXPECT_EQ(r[14].find("CR=Ok Esc"), std::string::npos);
    // It starts on the value (cr0): Up goes round to cr3, Return takes it.
    pane->keys({"Up", "Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Ok Esc", false));
    EXPECT_TRUE(shows_at(*pane, 8, 66, "cr3"));
    // From cr3: "=" goes round to cr0, "+" to cr1, LF to cr2, "-" back to cr1.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("CR=Ok Esc"));
    pane->keys({"=", "+", "C-j", "-", "Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Ok Esc", false));
    EXPECT_TRUE(shows_at(*pane, 8, 66, "cr1"));
    // Two choices: a window of 8 rows.
    pane->keys({"Down", "F4"});
    ASSERT_TRUE(pane->wait_for("nl1"));  // only the picker shows it
    r = zel::split_lines(pane->screen());
    EXPECT_EQ(r[5].find("NL delay"), 52u) << pane->screen();
    EXPECT_EQ(r[8].find("nl1"), 54u) << pane->screen();
    EXPECT_EQ(r[10].find("CR=Ok Esc"), 51u) << pane->screen();
    pane->keys({"Down", "Enter"});
    EXPECT_TRUE(shows_at(*pane, 9, 66, "nl1"));
    pane->keys({"Down", "Down", "Down", "Down", "F4"});
    ASSERT_TRUE(pane->wait_for("tab2"));
    pane->keys({"Down", "Enter"});  // from tab3 round to tab0
    EXPECT_TRUE(shows_at(*pane, 13, 66, "tab0"));
    // The other rows offer the fixed lists in the "Choices" box: "+"/"-" for
    // a switch (clocal, beside), 7 or 8 data bits (8 take the parity off).
    // (The box's key line, cut to its width, is "CR=Se".)
    pane->keys({"Left", "F4"});
    ASSERT_TRUE(pane->wait_for("CR=Se"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Se", false));
    EXPECT_TRUE(shows_at(*pane, 13, 24, "-"));
    for (int i = 0; i < 7; ++i) pane->keys({"Up"});
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("CR=Se"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Se", false));
    EXPECT_TRUE(shows_at(*pane, 6, 24, "cs8"));
    EXPECT_TRUE(shows_at(*pane, 8, 24, "none"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("ser", "Stty"), "9600 cs8 -cstopb -parenb -ixon -ctsxon -rtsxoff -ixany -clocal hupcl opost onlcr "
                                    "-olcuc cr1 nl1 bs0 ff0 vt0 tab0 istrip ");
}

TEST_F(EditorScreen, ExtraOptionsLineTypesDeletesAndLeavesTheWayItWasEntered) {
    home.write("printers/ser/configuration", kSerial);
    auto pane = start({"ser"});
    ASSERT_TRUE(pane->wait_for("[ser"));
    to_stty(*pane);
    pane->keys({"Up"});  // from the first left row into the line
    pane->keys({"C-n"});  // insert mode
    pane->type("ixoff ");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "ixoff istrip "));
    pane->keys({"C-n"});  // overwrite again; only letters, digits, "-" and blank are typed
    pane->type("%!.-istrip");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "ixoff -istrip "));
    pane->keys({"F4", "Home", "C-e", "C-e", "C-e", "C-e", "C-e", "C-e"});
    ASSERT_TRUE(shows_at(*pane, 18, 10, "-istrip "));
    // Entered with Up from the first left row, Tab goes on to the last right
    // row: a key there steps the tab delay.
    pane->keys({"Tab"});
    pane->type("x");
    ASSERT_TRUE(shows_at(*pane, 13, 66, "tab0"));
    // Entered with Down from there, Tab goes on to the first left row.
    pane->keys({"Down", "Tab"});
    pane->type("x");
    ASSERT_TRUE(shows_at(*pane, 5, 24, "19200"));
    // Up always goes back to the last right row.
    pane->keys({"Up", "Up"});
    pane->type("x");
    ASSERT_TRUE(shows_at(*pane, 13, 66, "tab1"));
    // Esc goes to the first screen, and the words are kept.
    pane->keys({"Down", "Escape"});
    ASSERT_TRUE(pane->wait_for("Printer name"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("ser", "Stty"), "19200 cs7 -cstopb parenb -parodd -ixon -ctsxon -rtsxoff -ixany clocal hupcl opost "
                                    "onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab1 -istrip ");
}

TEST_F(EditorScreen, ExtraOptionsLineScrollsAndComesBackToItsStart) {
    home.write("printers/ser/configuration", kSerial);
    auto pane = start({"ser"});
    ASSERT_TRUE(pane->wait_for("[ser"));
    to_stty(*pane);
    pane->keys({"Up"});
    const std::string a58(58, 'a');
    // 61 characters: the 60 columns shown follow the cursor.
    pane->type("a" + a58 + "bc");
    ASSERT_TRUE(shows_at(*pane, 18, 10, a58.substr(1) + "bc "));
    pane->keys({"Home"});
    ASSERT_TRUE(shows_at(*pane, 18, 10, "a" + a58 + "b"));
    auto rights = [&](int n) {
        for (int i = 0; i < n; ++i) pane->keys({"Right"});
    };
    // Right at the last of the 192 positions comes back to the start.
    rights(191);
    ASSERT_TRUE(shows_at(*pane, 18, 10, std::string(60, ' ')));
    pane->keys({"Right"});
    pane->type("z");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "z" + a58 + "b"));
    // Left stops at the start.
    pane->keys({"Left", "Left"});
    pane->type("y");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "y" + a58 + "b"));
    // A character typed at the last position stays there, and the cursor
    // comes back to the start.
    rights(190);
    pane->type("q");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "y" + a58 + "b"));
    rights(191);
    ASSERT_TRUE(shows_at(*pane, 18, 10, std::string(59, ' ') + "q"));
    // Inserting at the start pushes the last character out.
    pane->keys({"Home", "C-n"});
    pane->type("k");
    ASSERT_TRUE(shows_at(*pane, 18, 10, "ky" + a58.substr(1)));
    rights(190);
    ASSERT_TRUE(shows_at(*pane, 18, 10, std::string(60, ' ')));
    // F3 saves from the line.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("ser", "Stty"), std::string(kSerialFixed) + "cr0 nl0 bs0 ff0 vt0 tab3 ky" + a58 + "bc ");
}

TEST_F(EditorScreen, SerialPopUpPickersBoxesOverItAndItsSaveKey) {
    home.write("printers/lp1/configuration", kParallel);
    home.write("classes/c1", ".accept\n");
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"Tab"});
    pane->type("serial");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Serial line settings"));
    // The baud rates in the "Choices" box of the kit: 7 rows, at row 5 and
    // column 67; a choice stays on the field, Tab goes on.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("CR=Select"));
    std::vector<std::string> r = zel::split_lines(pane->screen());
    EXPECT_EQ(r[6].find("Choices"), 69u) << pane->screen();
    EXPECT_EQ(r[7].find("300"), 69u) << pane->screen();
    pane->keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("[19200"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Data bits: 7 or 8"));
    // The class box over the pop-up: when it closes the pop-up is whole again.
    pane->keys({"F2"});
    ASSERT_TRUE(pane->wait_for("Class membership"));
    ASSERT_TRUE(pane->wait_for("[19200", false));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Class membership", false));
    EXPECT_TRUE(pane->wait_for("[19200"));
    // The save key closes the pop-up, accepting the mode, and saves nothing;
    // F1 then goes on to the options at once.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("Serial line settings", false));
    ASSERT_TRUE(pane->wait_for("Serial line device under /dev"));
    EXPECT_FALSE(home.exists("printers/lp1/config.old"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Interface model"));
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->wait_for("Name of the printer"));
    // A value typed before Up stays what the screen shows, and is saved.
    pane->keys({"Up"});  // round to the purge time
    ASSERT_TRUE(pane->wait_for("Seconds before a finished request is purged"));
    pane->type("99");
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Form of requests that name none"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("lp1", "Purgetime"), "99");
    EXPECT_EQ(value("lp1", "Mode"), "serial");
    EXPECT_EQ(value("lp1", "Stty").substr(0, 10), "19200 cs7 ");
}

TEST_F(EditorScreen, ANameTypedBeforeUpIsNotTakenUnchecked) {
    home.write("printers/lp1/configuration", kParallel);
    std::string other = kParallel;
    other.replace(other.find("Sleep: 05"), 9, "Sleep: 42");
    home.write("printers/lp2/configuration", other);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->type("lp2");
    pane->keys({"Up"});
    ASSERT_TRUE(pane->wait_for("Seconds before a finished request is purged"));
    EXPECT_TRUE(pane->wait_for("[lp1 "));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("lp2", "Sleep"), "42");
    EXPECT_FALSE(home.exists("printers/lp2/config.old"));
    EXPECT_TRUE(home.exists("printers/lp1/config.old"));
}

}  // namespace
