// zeldefprt in tmux at 24 x 80: why a device or a save is refused reads
// whole on the screen and stays until a key, the editor staying on the
// screen it was saved from; a new printer on a fresh tree reaches every
// field of the options screen; F4 on an extra filter lists the lines root
// approved.
#include "editor_fixture.h"

#include "zelcatalogs.h"
#include "zellog.h"
#include "zelprtconf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using zeltest::TmuxPane;
using defprt_test::kParallel;

namespace {

class EditorRefusal : public defprt_test::EditorFixture {
protected:
    // The pane's words without the frames of the screen and its boxes (a
    // lone "x" is a side, a word of line letters a top or bottom): a text
    // wrapped over several rows of a box reads as one.
    static std::string flat(const TmuxPane& pane) {
        std::string out;
        std::string text = pane.screen();
        for (char& c : text)
            if (c == '\n') c = ' ';
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(at, end - at);
            at = end + 1;
            const bool frame = word == "x" || (word.size() >= 3 && word.find_first_not_of("lqkmjxtu") == std::string::npos);
            if (word.empty() || frame) continue;
            if (!out.empty()) out += ' ';
            out += word;
        }
        return out;
    }
    ::testing::AssertionResult reads_whole(const TmuxPane& pane, const std::string& text) {
        std::string seen;
        if (zeltest::wait_until([&] { return (seen = flat(pane)).find(text) != std::string::npos; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" is not on the screen:\n" << pane.screen();
    }
    static void tabs(TmuxPane& pane, int n) {
        for (int i = 0; i < n; ++i) pane.keys({"Tab"});
    }
};

TEST_F(EditorRefusal, RefusalsReadWholeUntilAKey) {
    home.write("printers/lp1/configuration", kParallel);
    home.write("plain", "not a device\n");
    const std::string plain = home / "plain";
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));

    // A device that is no device: the reason, longer than the message line.
    tabs(*pane, 2);
    ASSERT_TRUE(pane->wait_for("Parallel port device"));
    pane->type(plain);
    pane->keys({"Tab"});
    zel::PrinterDefiner root = zel::root_in_person_definer();
    const SysMsg m = zel::device_refused_message("parallel", plain, root);
    const std::string why = zel::fill_message(zel::catalog_text(m), m, "lp1", 0, plain, "");
    ASSERT_GT(why.size(), 74u);
    EXPECT_TRUE(reads_whole(*pane, why));
    EXPECT_FALSE(pane->wait_for("Invalid Entry", true, std::chrono::milliseconds(500)));
    pane->keys({"Space"});
    EXPECT_TRUE(pane->wait_for("Parallel port device"));
    EXPECT_TRUE(pane->wait_for(why.substr(0, 30), false));

    // A save refused for an extra filter in a folder others may write: the
    // reason whole, and the editor stays on the options screen.
    const std::string open_dir = home / "tmp/open";
    std::filesystem::create_directories(open_dir);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    home.write("tmp/open/prog", "#!/bin/sh\ncat\n", 0755);
    pane.reset();
    pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Interface model"));
    tabs(*pane, 6);
    ASSERT_TRUE(pane->wait_for("Extra filter command run for each job"));
    pane->type(open_dir + "/prog");
    pane->keys({"F3"});
    // The reason reads whole on the screen, as the system log has it.
    const std::string why2 = "Printer lp1 not defined: Filter2: program " + open_dir + "/prog: its folder " + open_dir +
                             " can be changed by a user other than root (owner 0, mode 0777)";
    EXPECT_TRUE(reads_whole(*pane, why2));
    EXPECT_FALSE(home.log_matching("Printer lp1 not defined: Filter2: program " + open_dir).empty());
    pane->keys({"Space"});
    EXPECT_TRUE(pane->wait_for("Interface model"));
    EXPECT_EQ(value("lp1", "Filter2"), "none");
}

TEST_F(EditorRefusal, ANewPrinterOnAFreshTreeReachesTheExtraFilters) {
    auto pane = start({"fresh"});
    ASSERT_TRUE(pane->wait_for("[fresh"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Interface model"));
    ASSERT_TRUE(pane->wait_for("[standard"));
    tabs(*pane, 4);
    ASSERT_TRUE(pane->wait_for("Translation table applied to the data"));
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Device under /dev, host!, or a user told of alerts"));
    pane->keys({"Tab"});
    EXPECT_TRUE(pane->wait_for("Extra filter command run for each job"));
    pane->keys({"Tab"});
    EXPECT_TRUE(pane->wait_for("Second extra filter command, or none"));
    EXPECT_FALSE(pane->wait_for("Invalid Entry", true, std::chrono::milliseconds(300)));
    EXPECT_EQ(home.read("tran/standard").size(), 256u);
}

TEST_F(EditorRefusal, F4OnAnExtraFilterListsTheLinesRootApproved) {
    home.write("printers/lp1/configuration", kParallel);
    home.write("constants/filters", "# lines root approved\n/usr/bin/tr a-z A-Z\n\n/usr/bin/cat -v\n", 0644);
    auto pane = start({"lp1"});
    ASSERT_TRUE(pane->wait_for("[lp1"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Interface model"));
    tabs(*pane, 6);
    ASSERT_TRUE(pane->wait_for("Extra filter command run for each job"));
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Choices"));
    EXPECT_TRUE(pane->wait_for("/usr/bin/tr a-z A-Z"));
    EXPECT_TRUE(pane->wait_for("/usr/bin/cat -v"));
    EXPECT_FALSE(pane->wait_for("lines root approved", true, std::chrono::milliseconds(300)));
    pane->keys({"Down", "Down"});
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->wait_for("[/usr/bin/cat -v"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The printer is changed."));
    EXPECT_EQ(value("lp1", "Filter2"), "/usr/bin/cat -v");
}

}  // namespace
