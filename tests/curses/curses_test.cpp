// The curses kit driven through tmux at 24 x 80: function keys, the field
// editor, the dialogs, the table picker, the directory chooser and the help
// viewer, each through its small driver program.
#include "tmux_pane.h"
#include "zelfiles.h"
#include "zeltest.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zeltest::HomeTree;
using zeltest::TmuxPane;

namespace {

class CursesKit : public ::testing::Test {
protected:
    std::unique_ptr<TmuxPane> start(const std::string& driver, std::vector<std::string> args,
                                    const std::string& attr = "", int cols = 80, int lines = 24) {
        zel::Env env = home.env();
        zel::env_unset(env, "TVXATTR");
        if (!attr.empty()) zel::env_set(env, "TVXATTR", attr);
        args.insert(args.begin(), std::string(ZCT_DRIVER_DIR) + "/" + driver);
        args.insert(args.begin(), std::string(ZCT_DRIVER_DIR) + "/zctrun");
        return std::make_unique<TmuxPane>(args, env, cols, lines);
    }
    // A directory of the home tree holding the given empty regular files.
    std::string dir_with(const std::string& name, const std::vector<std::string>& files) {
        std::string dir = home / name;
        fs::create_directories(dir);
        for (const auto& f : files) home.write(name + "/" + f, "");
        return dir;
    }
    HomeTree home;
};

// ---- wgetchf

TEST_F(CursesKit, FunctionKeysAndCtrlFDigitGiveTheSameCodes) {
    auto pane = start("zctkeys", {});
    ASSERT_TRUE(pane->wait_for("press keys"));
    struct Case {
        std::vector<std::string> keys;
        std::string code;
    };
    const std::vector<Case> cases = {
        {{"F1"}, "1111"}, {{"C-f", "1"}, "1111"}, {{"F9"}, "9999"}, {{"C-f", "9"}, "9999"},
        {{"F4"}, "4444"}, {{"C-f", "4"}, "4444"}, {{"C-f", "x"}, "120"}, {{"a"}, "97"},
    };
    int round = 0;
    for (const Case& c : cases) {
        pane->keys(c.keys);
        ++round;
        EXPECT_TRUE(pane->wait_for("round " + std::to_string(round) + ": key " + c.code + " ."))
            << "keys " << c.keys[0];
    }
}

// ---- padedit

TEST_F(CursesKit, FieldEditorScrollsAndKeepsItsBound) {
    // A field of 11 bytes (10 characters) with 5 columns shown.
    auto pane = start("zctpadedit", {"11", "5"});
    ASSERT_TRUE(pane->wait_for("Field:"));
    pane->type("abcdefghij");
    EXPECT_TRUE(pane->wait_for("Field:    fghij"));
    pane->type("k");  // the last position is overwritten, nothing beyond it
    EXPECT_TRUE(pane->wait_for("Field:    fghik"));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc 0 [abcdefghik] ."));

    // Left at the left edge scrolls back; Home goes to the first position.
    pane->keys({"Home"});
    EXPECT_TRUE(pane->wait_for("Field:    abcde"));
    // Insert mode in a full field: the last character falls off.
    pane->keys({"F3"});
    EXPECT_TRUE(pane->wait_for("insert"));
    pane->type("Z");
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 2: rc 0 [Zabcdefghi] ."));

    // Esc abandons: the text stays as it was.
    pane->type("xyz");
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("round 3: rc -1 [Zabcdefghi] ."));

    // F2 goes past the last non-blank character, Backspace deletes before
    // the cursor.
    // In a full field that is the last position.
    pane->keys({"F2", "BSpace", "BSpace", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 4: rc 0 [Zabcdefi] ."));
    pane->keys({"F2", "BSpace", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 5: rc 0 [Zabcdef] ."));

    // F4 blanks the whole field from the first position: one blank is left.
    pane->keys({"F4", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 6: rc 0 [ ] ."));
}

// ---- get_num, get_yn, msg_box

TEST_F(CursesKit, GetNumRefusesANumberOutOfRange) {
    auto pane = start("zctgetnum", {"1", "100", "Copies"});
    ASSERT_TRUE(pane->wait_for("Copies (1-100)"));
    pane->type("150");
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("Number out of range"));
    EXPECT_EQ(pane->screen().find("round 1"), std::string::npos);
    pane->keys({"BSpace"});
    EXPECT_TRUE(pane->wait_for("Number out of range", false));  // every key clears the message line
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: number 15 ."));

    // A fourth digit is refused, a letter too; Esc leaves with -1.
    pane->type("1234");
    EXPECT_TRUE(pane->wait_for("Number out of range"));
    pane->type("x");
    EXPECT_TRUE(pane->wait_for("Digits only, please"));
    pane->keys({"BSpace", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 2: number 12 ."));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("round 3: number -1 ."));
    pane->keys({"Enter"});  // nothing typed
    EXPECT_TRUE(pane->wait_for("round 4: number -1 ."));
}

TEST_F(CursesKit, GetYnAnswers) {
    struct Case {
        std::string dflt;
        std::vector<std::string> keys;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"n", {"Enter"}, "0"},
        {"y", {"Enter"}, "1"},
        {"n", {"Y", "Enter"}, "1"},
        {"y", {"n", "BSpace", "Enter"}, "1"},
        {"y", {"Escape"}, "-1"},
        {"-", {"n", "Escape"}, "0"},
    };
    for (const Case& c : cases) {
        auto pane = start("zctgetyn", {c.dflt, "Remove it?"});
        ASSERT_TRUE(pane->wait_for("Remove it? (y/n)"));
        pane->keys(c.keys);
        EXPECT_TRUE(pane->wait_for("round 1: answer " + c.answer + " .")) << "default " << c.dflt;
    }
    // No default and Return, or another letter: asked again.
    auto pane = start("zctgetyn", {"-", "Remove it?"});
    ASSERT_TRUE(pane->wait_for("Remove it? (y/n)"));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("Please answer y or n"));
    pane->keys({"x"});
    EXPECT_TRUE(pane->wait_for("Please answer y or n"));
    pane->keys({"y", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: answer 1 ."));
}

TEST_F(CursesKit, MessageBoxShowsTheErrorAndWaitsForAKey) {
    auto pane = start("zctmsgbox", {"-1", "Cannot open the file"});
    ASSERT_TRUE(pane->wait_for("Press any key to continue."));
    std::string s = pane->screen();
    EXPECT_NE(s.find("Cannot open the file"), std::string::npos) << s;
    EXPECT_NE(s.find("No such file or directory"), std::string::npos) << s;
    EXPECT_EQ(s.find("box closed ."), std::string::npos);
    pane->keys({"q"});
    EXPECT_TRUE(pane->wait_for("round 1: box closed ."));
}

// A text wider than the box takes more lines of the box: every word is shown,
// none cut at its edge, and a word longer than a line goes on in the next.
TEST_F(CursesKit, MessageBoxWrapsALongTextWhole) {
    std::string sentence;
    for (int i = 1; i <= 24; ++i) sentence += "word" + std::to_string(i) + " ";
    sentence += "end.";
    const std::string unbroken = std::string(100, 'x');
    struct Case {
        std::string first, second;
    };
    const Case cases[] = {{"Not saved: " + sentence, "short"}, {"title", sentence}, {"title", unbroken}};
    for (const Case& c : cases) {
        auto pane = start("zctmsgbox", {"1", c.first, c.second});
        ASSERT_TRUE(pane->wait_for("Press any key to continue."));
        std::string s = pane->screen();
        std::size_t at = 0;
        for (const std::string& text : {c.first, c.second}) {
            if (text == unbroken) {
                // Inside the box's sides (which the capture shows as 'x' too).
                std::size_t xs = 0;
                for (const std::string& row : zel::split_lines(s))
                    if (row.size() >= 78 && row[2] == 'x' && row[77] == 'x')
                        for (char ch : row.substr(3, 74)) xs += ch == 'x';
                EXPECT_EQ(xs, unbroken.size()) << s;
                continue;
            }
            for (std::size_t from = 0; from < text.size();) {
                std::size_t blank = std::min(text.find(' ', from), text.size());
                std::string word = text.substr(from, blank - from);
                from = blank + 1;
                at = s.find(word, at);
                ASSERT_NE(at, std::string::npos) << word << "\n" << s;
                at += word.size();
            }
        }
        pane->keys({"q"});
        EXPECT_TRUE(pane->wait_for("round 1: box closed ."));
    }
}

// A screen under 24 x 80: the box cannot be made; the routine returns and the
// host ends curses mode with a clear error (the library never exits).
TEST_F(CursesKit, SmallScreenGivesAClearError) {
    const std::string text = "Cannot make a window: the screen must be at least 24 lines of 80 columns";
    {
        auto pane = start("zctmsgbox", {"1", "first", "second", "nosizecheck"}, "", 70, 20);
        EXPECT_TRUE(pane->wait_for("msg_box returned an error"));
        EXPECT_TRUE(pane->wait_for(text));
        EXPECT_TRUE(pane->wait_for("[driver exited 1]"));
    }
    for (const char* driver : {"zcthelp", "zctdirentry", "zctpadedit"}) {
        auto pane = start(driver, {"1", "1", "1", "1"}, "", 80, 20);
        EXPECT_TRUE(pane->wait_for(text)) << driver;
        EXPECT_TRUE(pane->wait_for("[driver exited 1]")) << driver;
    }
}

// ---- table_window

TEST_F(CursesKit, PickerMarksSeveralWithSpace) {
    auto pane = start("zcttable", {"1", "1", "0", "8", "5", "alpha", "bravo", "charlie", "delta", "echo"});
    ASSERT_TRUE(pane->wait_for("charlie"));
    pane->keys({"Space", "Right", "Right", "Space", "Right", "Space", "Space", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc 0 tagged alpha charlie current delta ."));
    EXPECT_NE(pane->screen().find("*alpha"), std::string::npos) << pane->screen();
    // Called again, the picker goes on from where it was left.
    pane->keys({"Right", "Space", "Enter"});
    EXPECT_TRUE(pane->wait_for("round 2: rc 0 tagged alpha charlie echo current echo ."));
}

TEST_F(CursesKit, PickerTypeAheadJumps) {
    struct Case {
        std::string mode;
        std::string typed;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {"0", "ci", "citrus"},  // the second key looks at the second character
        {"0", "d", "date"},
        {"0", "z", "date"},     // nothing at or above: the last entry
        {"0", "C", "apple"},    // 'C' is below every lower-case letter
        {"2", "C", "carrot"},   // ignoring case
    };
    for (const Case& c : cases) {
        auto pane = start("zcttable", {c.mode, "1", "0", "8", "5", "apple", "carrot", "cherry", "citrus", "date"});
        ASSERT_TRUE(pane->wait_for("citrus"));
        pane->type(c.typed);
        pane->keys({"Enter"});
        EXPECT_TRUE(pane->wait_for("round 1: rc 0 chosen " + c.chosen + " .")) << "typed " << c.typed;
    }
}

TEST_F(CursesKit, PickerLeavesByItsFlags) {
    struct Case {
        std::string leave;
        std::string key;
        std::string rc;
    };
    const std::vector<Case> cases = {
        {"0", "Escape", "-1"}, {"0", "F5", "5"},     {"1", "Tab", "11"},   {"2", "Right", "13"},
        {"4", "NPage", "14"},  {"4", "F2", "15"},    {"8", "Down", "17"},  {"0", "?", "63"},
    };
    for (const Case& c : cases) {
        auto pane = start("zcttable", {"0", "0", c.leave, "8", "5", "apple", "carrot"});
        ASSERT_TRUE(pane->wait_for("carrot"));
        pane->keys({c.key});
        EXPECT_TRUE(pane->wait_for("round 1: rc " + c.rc + " chosen apple .")) << c.key;
    }
}

// ---- get_avail_entries

TEST_F(CursesKit, ChoicesBoxOfThirtyNamesPages) {
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) names.push_back((i < 10 ? "file0" : "file") + std::to_string(i));
    std::string dir = dir_with("tmp/thirty", names);
    auto pane = start("zctdirentry", {dir, "15", "1", "1"});
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    std::string s = pane->screen();
    EXPECT_NE(s.find("Choices"), std::string::npos);
    EXPECT_NE(s.find("file01"), std::string::npos);
    EXPECT_NE(s.find("file18"), std::string::npos) << s;
    EXPECT_EQ(s.find("file19"), std::string::npos) << s;
    // 18 rows and 5 lines of frame, title, separator and footer: the box
    // takes 23 lines of the screen from the top.
    std::vector<std::string> lines;
    for (std::size_t p = 0, q; p < s.size(); p = q + 1) {
        q = s.find('\n', p);
        if (q == std::string::npos) q = s.size();
        lines.push_back(s.substr(p, q - p));
    }
    ASSERT_GE(lines.size(), 23u);
    EXPECT_NE(lines[1].find("Choices"), std::string::npos) << s;
    EXPECT_NE(lines[2].find("file01"), std::string::npos) << s;
    EXPECT_NE(lines[19].find("file18"), std::string::npos) << s;
    EXPECT_NE(lines[21].find("CR=Select ESC=Exit"), std::string::npos) << s;
    // The scroll sign on the frame: rows hidden below, none above.
    EXPECT_EQ(lines[19].back(), 'v') << s;
    EXPECT_NE(lines[2].back(), '^') << s;

    pane->keys({"NPage"});
    EXPECT_TRUE(pane->wait_for("file30"));
    s = pane->screen();
    EXPECT_NE(s.find("file19"), std::string::npos) << s;
    EXPECT_EQ(s.find("file18"), std::string::npos) << s;
    std::size_t at = s.find("file19");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(s[s.find('\n', at) - 1], '^') << s;  // rows hidden above now
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc 18 chosen [file19] count 30 ."));
}

TEST_F(CursesKit, ChoicesBoxWithAFirstEntryAndTypeAhead) {
    std::string dir = dir_with("tmp/three", {"b", "a", ".hidden"});
    auto pane = start("zctdirentry", {dir, "15", "1", "0", "none"});
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    pane->type("b");
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc 2 chosen [b] count 3 ."));
    pane->keys({"r"});
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    EXPECT_EQ(pane->screen().find("hidden"), std::string::npos);
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 2: rc 0 chosen [none] count 3 ."));
    pane->keys({"r"});
    ASSERT_TRUE(pane->wait_for("CR=Select ESC=Exit"));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("round 3: rc -1 chosen [] count 3 ."));
}

// A name as long as the entry width would be cut into another file's name:
// only names that fit are listed.
TEST_F(CursesKit, ChooserListsOnlyNamesThatFit) {
    std::string dir = dir_with("tmp/widths", {"abcde", "abcdef", "abcdefg"});
    auto pane = start("zctdirentry", {dir, "6", "1", "1"});
    ASSERT_TRUE(pane->wait_for("CR=Select"));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc 0 chosen [abcde] count 1 ."));
}

TEST_F(CursesKit, ChooserEntryTypes) {
    std::string dir = dir_with("tmp/types", {"x", "x.ext"});
    fs::create_directories(dir + "/sub");
    struct Case {
        std::string type;
        std::string count;
    };
    for (const Case& c : std::vector<Case>{{"6", "1"}, {"1", "2"}, {"2", "1"}, {"0", "3"}}) {
        auto pane = start("zctdirentry", {dir, "10", "1", c.type});
        ASSERT_TRUE(pane->wait_for("CR=Select")) << "type " << c.type;
        pane->keys({"Enter"});
        EXPECT_TRUE(pane->wait_for("] count " + c.count + " .")) << "type " << c.type;
    }
}

TEST_F(CursesKit, EmptyListIsSaid) {
    std::string dir = dir_with("tmp/empty", {});
    auto pane = start("zctdirentry", {dir, "10", "1", "0"});
    EXPECT_TRUE(pane->wait_for("Nothing to choose from: " + dir + " holds no entries"));
    pane->keys({"Enter"});
    EXPECT_TRUE(pane->wait_for("round 1: rc -1 chosen [] count 0 ."));
}

TEST_F(CursesKit, AttributesFollowTvxattr) {
    std::string dir = dir_with("tmp/attr", {"a", "b"});
    const std::string reverse = "\x1b[7m";
    for (const std::string& attr : {std::string(), std::string("n")}) {
        auto pane = start("zctdirentry", {dir, "10", "1", "0"}, attr);
        ASSERT_TRUE(pane->wait_for("CR=Select"));
        std::string s = pane->screen(true);
        if (attr.empty())
            EXPECT_NE(s.find(reverse), std::string::npos);
        else
            EXPECT_EQ(s.find(reverse), std::string::npos) << s;
    }
}

// ---- get_help

class HelpViewer : public CursesKit {
protected:
    void SetUp() override {
        // Topic 1: two lines; topic 2: 25 lines; topic 3: a heading and a
        // formatted line.
        std::map<int, zeltest::RawRecord> r;
        int n = 1;
        r[n++] = {"first topic, line one"};
        r[n++] = {"first topic, line two"};
        r[n++] = {"ffff"};
        for (int i = 1; i <= 25; ++i) r[n++] = {std::string("help line ") + (i < 10 ? "0" : "") + std::to_string(i)};
        r[n++] = {"ffff"};
        r[n++] = {"\x08" "Heading of three"};
        r[n++] = {"\x17" "plain \x17" "bold\x17 \x18" "xxxx\x18" " end"};
        r[n++] = {"ffff"};
        zeltest::write_catalog(home / "messages/ZELtsthelp", r);
    }
};

TEST_F(HelpViewer, LongTopicPages) {
    auto pane = start("zcthelp", {"2", "ZELtsthelp"});
    ASSERT_TRUE(pane->wait_for("help line 19"));
    std::string s = pane->screen();
    EXPECT_NE(s.find("help line 01"), std::string::npos);
    EXPECT_EQ(s.find("help line 20"), std::string::npos);
    EXPECT_EQ(s.find("first topic"), std::string::npos);
    EXPECT_NE(s.find("<F1>=PgDn <F2>=PgUp ESC=Quit"), std::string::npos) << s;
    pane->keys({"F1"});
    ASSERT_TRUE(pane->wait_for("help line 25"));
    s = pane->screen();
    EXPECT_NE(s.find("help line 20"), std::string::npos);
    EXPECT_EQ(s.find("help line 19"), std::string::npos) << s;
    // Every key read discards what was typed ahead, so each key waits for
    // the screen of the one before.
    pane->keys({"Up"});
    EXPECT_TRUE(pane->wait_for("help line 19"));
    pane->keys({"PPage"});
    EXPECT_TRUE(pane->wait_for("help line 01"));
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("round 1: help 0 ."));
}

TEST_F(HelpViewer, ShortTopicsAndFormatting) {
    auto pane = start("zcthelp", {"3", "ZELtsthelp"});
    ASSERT_TRUE(pane->wait_for("Heading of three"));
    std::string s = pane->screen();
    EXPECT_NE(s.find(" ESC=Quit"), std::string::npos);
    EXPECT_EQ(s.find("PgDn"), std::string::npos);
    EXPECT_NE(s.find("plain bold "), std::string::npos) << s;
    EXPECT_EQ(s.find("xxxx"), std::string::npos) << s;  // drawn as a line
    EXPECT_EQ(s.find("help line"), std::string::npos);
    pane->keys({"Escape"});
    EXPECT_TRUE(pane->wait_for("round 1: help 0 ."));
}

TEST_F(HelpViewer, LeftAndRightKeysWithTopicPlus9000) {
    auto pane = start("zcthelp", {"9001", "ZELtsthelp"});
    ASSERT_TRUE(pane->wait_for("first topic, line two"));
    pane->keys({"Right"});
    EXPECT_TRUE(pane->wait_for("round 1: help 13 ."));
    EXPECT_NE(pane->screen().find("first topic, line two"), std::string::npos);  // the window stays
    pane->keys({"r"});
    ASSERT_TRUE(pane->wait_for("round 1", false));
    pane->keys({"Left"});
    EXPECT_TRUE(pane->wait_for("round 2: help 12 ."));
}

// A topic the catalog lacks stops at the catalog's end and is said.
TEST_F(HelpViewer, MissingTopicIsSaid) {
    for (std::string topic : {"4", "500"}) {
        auto pane = start("zcthelp", {topic, "ZELtsthelp"});
        EXPECT_TRUE(pane->wait_for("No help is available for topic " + topic + " of ZELtsthelp"));
        pane->keys({"Enter"});
        EXPECT_TRUE(pane->wait_for("round 1: help -1 ."));
    }
    auto pane = start("zcthelp", {"1", "ZELnosuchhelp"});
    EXPECT_TRUE(pane->wait_for("No help is available for topic 1 of ZELnosuchhelp"));
}

}  // namespace
