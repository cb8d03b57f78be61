// The option cross-reference table as its editor holds it: lines read as the
// readers take them, the check of each line, and the edits of the keys.
#include "zelcapxref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelcap::Line;

std::vector<Line> one(std::string text) { return zelcap::parse_table(text + "\n"); }

TEST(CapxrefCheck, EachRuleGivesItsErrorAndField) {
    struct Case {
        std::string line;
        int err;
        std::size_t col, len;
    } cases[] = {
        {"0012:duplex:0012=1", zelcap::kOk, 0, 0},
        {"    :duplex:0012=", zelcap::kOk, 0, 0},
        {"# any text : at all", zelcap::kOk, 0, 0},
        {"12ab:duplex:0012=1", zelcap::kNumber, 0, 4},
        {"", zelcap::kNumber, 0, 4},
        {"0012:duplex", zelcap::kColon, 5, 6},
        {"0012::0012=1", zelcap::kColon, 5, 7},
        {"0012:", zelcap::kColon, 5, 1},
        {"0012:duplex:00x2=1", zelcap::kNumber, 12, 4},
        {"0012:duplex:001", zelcap::kNumber, 12, 4},
        {"0012:duplex:0012", zelcap::kEquals, 16, 1},
        {"0012:duplex:0012-1", zelcap::kEquals, 16, 1},
    };
    for (const Case& c : cases) {
        std::vector<Line> l = one(c.line);
        ASSERT_EQ(l.size(), 1u) << c.line;
        EXPECT_EQ(l[0].err, c.err) << c.line;
        EXPECT_EQ(l[0].hl_col, c.col) << c.line;
        EXPECT_EQ(l[0].hl_len, c.len) << c.line;
    }
}

// The fifth character is made a colon: a blank there leaves the name whole,
// a missing colon costs the name its first letter.
TEST(CapxrefCheck, FifthCharacterBecomesTheColon) {
    std::vector<Line> l = zelcap::parse_table("0001 landscape:0002=\n0001landscape:0003=\n");
    EXPECT_EQ(l[0].text, "0001:landscape:0002=");
    EXPECT_EQ(l[0].err, zelcap::kOk);
    EXPECT_EQ(l[1].text, "0001:andscape:0003=");
    EXPECT_EQ(l[1].err, zelcap::kOk);
    EXPECT_EQ(zelcap::option_name(l[1].text), "andscape");
    bool repainted = false;
    l[0].text = "0001xland:0002=";
    zelcap::check_line(l, 0, &repainted);
    EXPECT_TRUE(repainted);
    EXPECT_EQ(l[0].text, "0001:land:0002=");
}

// Duplicates are exact names: a name that begins another one is no
// duplicate, the same name twice is one on both lines; comments and lines
// without a name count for nothing.
TEST(CapxrefCheck, DuplicatesAreExactNames) {
    std::vector<Line> l = zelcap::parse_table(
        "    :land:0001=\n    :landscape:0002=\n0003:tray:0003=1\n0004:tray:0004=2\n#    :land:0009=\n0005:bin\n");
    EXPECT_EQ(l[0].err, zelcap::kOk);
    EXPECT_EQ(l[1].err, zelcap::kOk);
    EXPECT_EQ(l[2].err, zelcap::kDuplicate);
    EXPECT_EQ(l[3].err, zelcap::kDuplicate);
    EXPECT_EQ(l[4].err, zelcap::kOk);
    EXPECT_EQ(l[5].err, zelcap::kColon);
    // Once one of the pair is renamed, the other passes its next check.
    l[3].text = "0004:bin:0004=2";
    EXPECT_EQ(zelcap::check_line(l, 3), zelcap::kOk);
    EXPECT_EQ(zelcap::check_line(l, 2), zelcap::kOk);
}

// What the readers take is kept: lines up to 511 characters, comments, a
// last line without its newline; a longer line is marked corrupted and
// fails its check.
TEST(CapxrefLoad, KeepsWhatTheReadersTake) {
    std::string long_ok = "0001:wide:0001=" + std::string(511 - 15, 'v');
    std::string too_long = "0002:wider:0002=" + std::string(600, 'v');
    std::string file = "# the printers' options\n" + long_ok + "\n" + too_long + "\n\n0003:last:0003=";
    std::vector<Line> l = zelcap::parse_table(file);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0].text, "# the printers' options");
    EXPECT_EQ(l[1].text, long_ok);
    EXPECT_EQ(l[1].err, zelcap::kOk);
    EXPECT_EQ(l[2].text, zelcap::kCorrupted);
    EXPECT_EQ(l[2].err, zelcap::kColon);
    EXPECT_EQ(l[3].text, "");
    EXPECT_NE(l[3].err, zelcap::kOk);
    EXPECT_EQ(l[4].text, "0003:last:0003=");
    EXPECT_EQ(zelcap::table_text(l), "# the printers' options\n" + long_ok + "\n" + std::string(zelcap::kCorrupted) +
                                         "\n\n0003:last:0003=\n");
}

TEST(CapxrefEdit, KeysChangeTheLineWithinItsRules) {
    std::string t = "0001:duplex:0012=1";
    EXPECT_FALSE(zelcap::type_char(t, 1, 'a', false)) << "letters are no display code";
    EXPECT_TRUE(zelcap::type_char(t, 1, ' ', false));
    EXPECT_EQ(t, "0 01:duplex:0012=1");
    EXPECT_FALSE(zelcap::type_char(t, 4, 'x', false)) << "the colon stays";
    EXPECT_FALSE(zelcap::type_char(t, 6, '\n', false));
    EXPECT_FALSE(zelcap::type_char(t, 6, 0x1b, true));
    EXPECT_TRUE(zelcap::type_char(t, 5, 'D', false));
    EXPECT_EQ(t, "0 01:Duplex:0012=1");
    EXPECT_TRUE(zelcap::type_char(t, 18, 'x', false)) << "typed one past the end appends";
    EXPECT_EQ(t, "0 01:Duplex:0012=1x");
    EXPECT_FALSE(zelcap::type_char(t, 25, 'x', false)) << "never past one after the end";
    EXPECT_TRUE(zelcap::type_char(t, 5, 'a', true));
    EXPECT_EQ(t, "0 01:aDuplex:0012=1x");

    // Insert keeps a line within 50 characters; a longer line keeps its length.
    std::string full = "0001:" + std::string(45, 'n');
    EXPECT_TRUE(zelcap::type_char(full, 10, 'i', true));
    EXPECT_EQ(full.size(), 50u);
    EXPECT_EQ(full[10], 'i');
    std::string wide = "0001:w:0001=" + std::string(100, 'v') + "E";
    std::size_t before = wide.size();
    EXPECT_TRUE(zelcap::type_char(wide, 7, 'i', true));
    EXPECT_EQ(wide.size(), before);
    EXPECT_EQ(wide.back(), 'v');

    // A line of its display code alone takes its colon when typed after it.
    std::string bare = "0001";
    EXPECT_TRUE(zelcap::type_char(bare, 5, 'x', false));
    EXPECT_EQ(bare, "0001:x");

    EXPECT_FALSE(zelcap::delete_char(t, 2)) << "nothing before the colon is deleted";
    EXPECT_FALSE(zelcap::delete_char(t, 4));
    EXPECT_TRUE(zelcap::delete_char(t, 5));
    EXPECT_EQ(t, "0 01:Duplex:0012=1x");
    EXPECT_FALSE(zelcap::delete_char(t, 19));
}

}  // namespace
