// zeldefprt in a private tmux server at 24 x 80: a name on the command line
// that cannot be a printer is refused with its reason; "D" in the box of an
// enabled printer disables it and the printer may be changed at once; a pick
// keeps the cursor on its field and the device placeholder is never taken
// for a device; a save offers to enable the printer it leaves disabled.
#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/stat.h>

using zeltest::TmuxPane;
using defprt_test::kParallel;
using namespace std::chrono_literals;

namespace {

class EditorFlow : public defprt_test::EditorFixture {
protected:
    void write_enabled(const std::string& name) const {
        std::string on = kParallel;
        on.replace(on.find("Enabled: n"), 10, "Enabled: y");
        home.write("printers/" + name + "/configuration", on);
    }
};

// ---------------------------------------------------------------------------
// A bad name on the command line.

TEST_F(EditorFlow, ANameThatCannotBeAPrinterIsRefusedBeforeTheScreens) {
    struct Case {
        std::string name, says;
    };
    const std::vector<Case> cases = {
        {"a/b", "cannot be a printer name"},
        {".hidden", "cannot be a printer name"},
        {"two words", "cannot be a printer name"},
        {"$(touch CANARY)", "cannot be a printer name"},
        {"`touch CANARY`", "cannot be a printer name"},
        {"a;b|c", "cannot be a printer name"},
        {"it's", "cannot be a printer name"},
        {"line\nbreak", "cannot be a printer name"},
        {"../up", "cannot be a printer name"},
        {std::string(300, 'p'), "is longer than 14 characters"},
        {"abcdefghijklmno", "is longer than 14 characters"},
        {"lmxnone", "is kept by the system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = zeltest::run({home / "bin/zeldefprt", c.name}, env(), {}, 15s);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The name is shown with its control characters blanked out.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(home.exists("printers/a"));

    // On the terminal the reason is what the user sees, and nothing is drawn.
    auto pane = start({"a/b"});
    ASSERT_TRUE(pane->wait_for("[driver exited 1]"));
    EXPECT_NE(pane->screen().find("zeldefprt: a/b cannot be a printer name"), std::string::npos) << pane->screen();
    EXPECT_EQ(pane->screen().find("Printer name"), std::string::npos) << pane->screen();

    // A new valid name and the empty name of the administration menus still
    // open the editor.
    for (const std::string name : {"fresh-1.q", ""}) {
        SCOPED_TRACE(name);
        auto p = start({name});
        ASSERT_TRUE(p->wait_for("Printer name"));
        if (!name.empty()) {
            EXPECT_TRUE(p->wait_for("[" + name + " "));
        }
        p->keys({"Escape"});
        EXPECT_TRUE(p->wait_for("[driver exited 0]"));
    }
}

// ---------------------------------------------------------------------------
// Disabling from the box of an enabled printer.

TEST_F(EditorFlow, DisablingFromTheBoxLoadsThePrinterForChangeAtOnce) {
    write_enabled("on");
    auto pane = start({"on"});
    ASSERT_TRUE(pane->wait_for("[on"));
    pane->keys({"Tab"});  // the name is checked, now with its box
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("The printer is disabled: it may be changed now."));
    EXPECT_EQ(pane->screen().find("Try Again"), std::string::npos) << pane->screen();
    EXPECT_EQ(value("on", "Enabled"), "n");
    // The cursor went on to the mode: the printer is the one being edited.
    pane->keys({"Tab", "Tab", "Tab", "Tab", "Tab"});  // device, terminal type, pcap, banner: to the sleep
    ASSERT_TRUE(pane->wait_for("Seconds to wait after each job"));
    pane->type("7");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    pane->keys({"Space"});
    EXPECT_EQ(value("on", "Sleep"), "7");
    EXPECT_EQ(value("on", "Enabled"), "n");
}

TEST_F(EditorFlow, ADisableThatDoesNotHappenSaysSoAndTheNameStaysRefused) {
    write_enabled("on");
    home.remove("bin/zeldisable");
    auto pane = start({"on"});
    ASSERT_TRUE(pane->wait_for("[on"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
    pane->keys({"d"});
    ASSERT_TRUE(pane->wait_for("The printer is still enabled: it could not be disabled."));
    EXPECT_EQ(value("on", "Enabled"), "y");
    // Still on the name, still refused: the next Tab asks again.
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("D disables it now,", false));
    EXPECT_TRUE(pane->wait_for("Name of the printer (F4 lists the printers)"));
    EXPECT_FALSE(home.exists("printers/on/config.old"));
}

// After the box of a refused printer the cursor stays on the name: keys
// typed on as if the cursor had gone on (a sleep value, then the save key)
// do not set up and save a new printer under that text. The question keeps
// the name shown unless Y makes the new printer.
TEST_F(EditorFlow, KeysTypedAfterARefusalDefineNoPrinterUnasked) {
    write_enabled("on");
    auto pane = start({"on"});
    ASSERT_TRUE(pane->wait_for("[on"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
    pane->keys({"Down"});  // leaves the box, the cursor stays on the name
    ASSERT_TRUE(pane->wait_for("D disables it now,", false));
    pane->type("7");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("There is no printer of this name."));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("There is no printer of this name.", false));
    EXPECT_TRUE(pane->wait_for("[on "));
    EXPECT_TRUE(pane->wait_for("Name of the printer (F4 lists the printers)"));
    EXPECT_FALSE(home.exists("printers/7"));
    EXPECT_EQ(value("on", "Enabled"), "y");

    // A name typed for the delete key that is no printer leaves the name of
    // the printer shown as it was.
    pane->type("zz");
    pane->keys({"F5"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    EXPECT_TRUE(pane->wait_for("[on "));

    // Y sets the new printer up, and it is saved when asked.
    pane->type("fresh");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("There is no printer of this name."));
    pane->keys({"y"});
    ASSERT_TRUE(pane->wait_for("How the printer is reached"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The new printer is defined."));
    pane->keys({"Space"});
    EXPECT_TRUE(home.exists("printers/fresh/configuration"));
    EXPECT_FALSE(home.exists("printers/7"));
    EXPECT_FALSE(home.exists("printers/zz"));
    EXPECT_FALSE(home.exists("printers/on/config.old"));
}

// ---------------------------------------------------------------------------
// Picks and the device placeholder.

TEST_F(EditorFlow, APickKeepsTheCursorOnItsFieldAndThePlaceholderIsNoDevice) {
    ::mkdir((home / "output").c_str(), 0755);
    auto pane = start({"office"});
    ASSERT_TRUE(pane->wait_for("[office"));
    ASSERT_TRUE(pane->wait_for("[/dev/??"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("How the printer is reached"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Tovrix"));
    pane->type("d");  // type-ahead to "directory"
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("Tovrix", false));
    ASSERT_TRUE(pane->wait_for("[directory"));
    // The cursor stays on the mode: the prompt is still the mode's, and the
    // next Tab leaves the mode, not the device.
    EXPECT_TRUE(pane->wait_for("How the printer is reached"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Directory that takes one file per job"));
    EXPECT_EQ(pane->screen().find("does not exist"), std::string::npos) << pane->screen();
    // Leaving the placeholder asks for a device and offers no box to take it.
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Name the device first: the value shown is only a placeholder."));
    EXPECT_EQ(pane->screen().find("does not exist"), std::string::npos) << pane->screen();
    pane->type(home / "output");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Terminal type of the printer"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The new printer is defined."));
    pane->keys({"Space"});
    EXPECT_EQ(value("office", "Mode"), "directory");
    EXPECT_EQ(value("office", "Device"), home / "output");
}

TEST_F(EditorFlow, PickingSerialOpensThePopUpOnceAndAPickInItStaysOnTheField) {
    home.write("printers/lp1/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"Tab", "F4"});
    ASSERT_TRUE(pane->wait_for("Tovrix"));
    pane->type("s");  // "scsi", then "serial" below it
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("Serial line settings"));
    // A pick in the pop-up stays on its field too.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("CR=Select"));
    pane->keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("[19200"));
    EXPECT_TRUE(pane->wait_for("Line speed (F4 lists the rates)"));
    pane->keys({"Escape"});  // accepts the mode
    ASSERT_TRUE(pane->wait_for("Serial line settings", false));
    ASSERT_TRUE(pane->wait_for("[serial"));
    // Back on the mode, already checked: Tab goes on without a second pop-up.
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Serial line device under /dev"));
    EXPECT_EQ(pane->screen().find("Serial line settings"), std::string::npos) << pane->screen();
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    pane->keys({"Space"});
    EXPECT_EQ(value("lp1", "Mode"), "serial");
    EXPECT_EQ(value("lp1", "Stty").substr(0, 10), "19200 cs7 ");
}

// ---------------------------------------------------------------------------
// The offer to enable after a save.

TEST_F(EditorFlow, TheSaveOffersToEnableThePrinterItLeavesDisabled) {
    home.write("printers/lp1/configuration", kParallel);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    ASSERT_TRUE(pane->wait_for("E enables it now,"));
    pane->keys({"Space"});  // any other key: it stays disabled
    ASSERT_TRUE(pane->wait_for("E enables it now,", false));
    EXPECT_EQ(value("lp1", "Enabled"), "n");
    // Without the enable command the offer fails, and says so.
    const std::filesystem::path enable = zeltest::stage_dir() + "/bin/zelenable";
    home.remove("bin/zelenable");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("E enables it now,"));
    pane->keys({"E"});
    ASSERT_TRUE(pane->wait_for("The printer could not be enabled."));
    EXPECT_EQ(value("lp1", "Enabled"), "n");
    std::filesystem::create_symlink(enable, home / "bin/zelenable");
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("E enables it now,"));
    pane->keys({"e"});
    ASSERT_TRUE(pane->wait_for("The printer is enabled."));
    EXPECT_EQ(value("lp1", "Enabled"), "y");
    // Enabled, it is refused for change again until it is disabled.
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("D disables it now,"));
}

}  // namespace
