// zeldefaults in a private tmux server at 24 x 80: the save says what it
// wrote (or that nothing changed, or what could not be written) before the
// program ends; 8 data bits show the parity the file gets; the "Choices" box
// shows its key line whole.
#include "tmux_pane.h"
#include "zeltest.h"

#include "zelfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

using zeltest::TmuxPane;

namespace {

std::string row(const std::string& screen, int n) {
    std::vector<std::string> lines = zel::split_lines(screen);
    return n < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n)] : std::string();
}

class DefaultsSave : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }

    std::unique_ptr<TmuxPane> start() {
        zel::Env env = home.env();
        zel::env_unset(env, "TVXATTR");
        return std::make_unique<TmuxPane>(std::vector<std::string>{ZCT_RUN, home / "bin/zeldefaults"}, env);
    }
    std::map<std::string, std::string> constants() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home / "constants"))
            if (e.is_regular_file()) out[e.path().filename()] = home.read("constants/" + e.path().filename().string());
        return out;
    }
    // Polls until screen row `r` shows `text` from column `col`.
    static ::testing::AssertionResult shows_at(const TmuxPane& pane, int r, std::size_t col, const std::string& text) {
        std::string line;
        if (zeltest::wait_until([&] {
                line = row(pane.screen(), r);
                return line.size() >= col + text.size() && line.compare(col, text.size(), text) == 0;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "row " << r << " is \"" << line << "\", not \"" << text
                                             << "\" from column " << col;
    }
};

TEST_F(DefaultsSave, TheSaveSaysWhatItWroteBeforeTheProgramEnds) {
    home.write("printers/lp2/configuration", "Status: accept\n");
    const auto before = constants();
    {
        // Nothing changed: the save says so and writes nothing.
        auto pane = start();
        ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
        pane->keys({"F3"});
        ASSERT_TRUE(pane->wait_for("No setting was changed: nothing was written."));
        EXPECT_EQ(pane->screen().find("[driver exited"), std::string::npos);
        pane->keys({"Space"});
        ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
        EXPECT_EQ(constants(), before);
    }
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    pane->type("lp2");
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter y to hold"));
    // The yes/no choices show their key line whole.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Choices"));
    EXPECT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    pane->keys({"Enter"});  // "yes"
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit", false));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The system defaults are saved:"));
    EXPECT_TRUE(pane->wait_for("destdefault holddefault"));
    // The files are written before the key that ends the program.
    EXPECT_EQ(home.read("constants/destdefault"), "lp2\n");
    EXPECT_EQ(home.read("constants/holddefault"), "hold\n");
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
}

TEST_F(DefaultsSave, AFileThatCannotBeWrittenIsNamedOnTheScreenAndAfter) {
    home.remove("constants/mail");
    std::filesystem::create_directories(home / "constants/mail/blocker");
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 2 of 3"));
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter y to mail notices"));
    pane->type("n");
    pane->keys({"Tab"});
    pane->type("600");  // the attention span
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The system defaults are saved:"));
    EXPECT_TRUE(pane->wait_for("attnspan"));
    EXPECT_TRUE(pane->wait_for("Not written (see the system log):"));
    // The key that failed is on the row under its heading.
    std::vector<std::string> rows = zel::split_lines(pane->screen());
    auto heading = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find("Not written") != std::string::npos; });
    ASSERT_NE(heading, rows.end());
    ASSERT_NE(heading + 1, rows.end());
    EXPECT_NE((heading + 1)->find(" mail "), std::string::npos) << pane->screen();
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("[driver exited 1]"));
    EXPECT_TRUE(pane->wait_for("zeldefaults: cannot write " + home.path() + "/constants/mail"));
    EXPECT_EQ(home.read("constants/attnspan"), "600\n");
}

TEST_F(DefaultsSave, EightDataBitsShowTheParityTheFileGets) {
    auto pane = start();
    ASSERT_TRUE(pane->wait_for("Screen 1 of 3"));
    pane->keys({"F1"});
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("Screen 3 of 3"));
    ASSERT_TRUE(shows_at(*pane, 14, 62, "[even]"));
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter the data bits"));
    // Picked: the parity shows "none" at once, and the box's key line is whole.
    pane->keys({"F4"});
    ASSERT_TRUE(pane->wait_for("Choices"));
    EXPECT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    pane->keys({"Down", "Enter"});
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit", false));
    EXPECT_TRUE(shows_at(*pane, 10, 62, "[8]"));
    EXPECT_TRUE(shows_at(*pane, 14, 62, "[none]"));
    // With 8 data bits no parity but "none" can be stored: another is refused.
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter the parity"));
    pane->type("even");
    pane->keys({"Tab"});
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    pane->keys({"F3"});  // refused again: no save
    ASSERT_TRUE(pane->wait_for("Invalid Entry"));
    EXPECT_EQ(pane->screen().find("saved"), std::string::npos);
    pane->type("odd");
    pane->keys({"Up", "Up"});  // back to the data bits: 7 take a parity again
    ASSERT_TRUE(pane->wait_for("Enter the data bits"));
    pane->type("7");
    pane->keys({"Tab", "Tab"});
    ASSERT_TRUE(pane->wait_for("Enter the parity"));
    EXPECT_TRUE(shows_at(*pane, 14, 62, "[odd ]"));
    pane->keys({"F3"});
    ASSERT_TRUE(pane->wait_for("The system defaults are saved:"));
    pane->keys({"Space"});
    ASSERT_TRUE(pane->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.read("constants/stty").substr(0, 38), "9600 cs7 -cstopb parenb parodd ixon -i");

    // Typed: leaving the data bits with 8 shows "none" before the save.
    auto again = start();
    ASSERT_TRUE(again->wait_for("Screen 1 of 3"));
    again->keys({"F1"});
    again->keys({"F1"});
    ASSERT_TRUE(again->wait_for("Screen 3 of 3"));
    again->keys({"Tab", "Tab"});
    ASSERT_TRUE(again->wait_for("Enter the data bits"));
    again->type("8");
    again->keys({"Tab"});
    ASSERT_TRUE(again->wait_for("Enter the stop bits"));
    EXPECT_TRUE(shows_at(*again, 14, 62, "[none]"));
    again->keys({"F3"});
    ASSERT_TRUE(again->wait_for("The system defaults are saved:"));
    again->keys({"Space"});
    ASSERT_TRUE(again->wait_for("[driver exited 0]"));
    EXPECT_EQ(home.read("constants/stty").substr(0, 24), "9600 cs8 -cstopb -parenb");
}

}  // namespace
