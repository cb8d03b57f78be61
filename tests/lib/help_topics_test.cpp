// The help catalogs that explain messages by number: zelmktopics building the
// positional topics from numbered lines, and the installed ZELtvxhelp and
// ZELlpdhelp holding a topic for every message of ZELmsgfile2 and ZELlpdmsg.
#include "zeltest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zeltest::HomeTree;

namespace {

const std::string kNoHelp = "There is no help for this code.";

// Every system message numbered below this needs its help topic. The topics
// of the messages from 300 up come from another source file; when it is
// there, this becomes 1000 (all three-digit codes).
constexpr int kTvxTopicsCheckedBelow = 1000;

std::vector<std::string> topic(const std::vector<std::vector<std::string>>& topics, std::size_t n) {
    return n >= 1 && n <= topics.size() ? topics[n - 1] : std::vector<std::string>{};
}

TEST(HelpTopicBuilder, NumberedLinesBecomeTopicsAtTheirPlaces) {
    HomeTree home;
    const std::string widest(73, 'w');
    // Topic 1 first, a gap at 2, a topic of two lines, a gap at 4, the last
    // topic in a second source with a line of the full width; comments and
    // blank lines between.
    home.write("src/a.topics", "# comment\n1\tfirst\n\n3\tthird, line one\n3\t\n3\tthird, line three\n");
    home.write("src/b.topics", "5\t" + widest + "\n");
    auto r = zeltest::run({ZEL_MKTOPICS, home / "HELP", home / "help.h", "kTestTopics", home / "src/a.topics",
                           home / "src/b.topics"},
                          home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read("HELP").size(), 12u * 100);
    auto topics = zeltest::read_help_topics(home / "HELP");
    ASSERT_EQ(topics.size(), 5u);
    EXPECT_EQ(topic(topics, 1), std::vector<std::string>{"first"});
    EXPECT_EQ(topic(topics, 2), std::vector<std::string>{kNoHelp});
    EXPECT_EQ(topic(topics, 3), (std::vector<std::string>{"third, line one", "", "third, line three"}));
    EXPECT_EQ(topic(topics, 4), std::vector<std::string>{kNoHelp});
    EXPECT_EQ(topic(topics, 5), std::vector<std::string>{widest});
    EXPECT_NE(home.read("help.h").find("inline constexpr int kTestTopics = 5;"), std::string::npos) << home.read("help.h");

    // Without the second source the catalog ends at the first's last topic.
    r = zeltest::run({ZEL_MKTOPICS, home / "HELP", home / "help.h", "kTestTopics", home / "src/a.topics"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(zeltest::read_help_topics(home / "HELP").size(), 3u);
    EXPECT_NE(home.read("help.h").find("kTestTopics = 3;"), std::string::npos);

    // No sources at all: an empty catalog, highest topic 0.
    r = zeltest::run({ZEL_MKTOPICS, home / "NONE", home / "none.h", "kTestTopics"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read("NONE"), "");
    EXPECT_NE(home.read("none.h").find("kTestTopics = 0;"), std::string::npos);
}

TEST(HelpTopicBuilder, RefusesSourcesThatWouldShiftOrCutTopics) {
    HomeTree home;
    home.write("src/good.topics", "2\ttopic two\n");
    // Five lines and the end record for each topic but 2 are 5990 records,
    // beyond the 4999 that the viewer searches.
    std::string too_many;
    for (int n = 1; n <= 999; ++n)
        for (int i = 0; i < 5 && n != 2; ++i) too_many += std::to_string(n) + "\tline\n";
    struct Bad {
        const char* why;
        std::string source;
    };
    const Bad bad[] = {
        {"a line of 74 characters", "3\t" + std::string(74, 'x') + "\n"},
        {"a line that ends the topic", "3\tffff and more\n"},
        {"the topic's lines apart", "3\tone\n4\tfour\n3\tagain\n"},
        {"a topic in two sources", "2\tagain\n"},
        {"topic 0", "0\tzero\n"},
        {"a topic beyond three digits", "1000\tthousand\n"},
        {"no tab after the number", "3 blank\n"},
        {"no number", "x\ttext\n"},
        {"a tab in the line", "3\tone\ttwo\n"},
        {"a backslash the reader takes as an escape", "3\tsee a\\nb\n"},
        {"a byte that is not ASCII", "3\tcaf\xc3\xa9\n"},
        {"more records than the viewer reads", too_many},
    };
    for (const auto& c : bad) {
        home.write("src/bad.topics", c.source);
        auto r = zeltest::run({ZEL_MKTOPICS, home / "BAD", home / "bad.h", "kTestTopics", home / "src/good.topics",
                               home / "src/bad.topics"},
                              home.env());
        EXPECT_NE(r.exit_code, 0) << c.why;
        EXPECT_FALSE(r.err.empty()) << c.why;
        EXPECT_FALSE(home.exists("BAD")) << c.why;
        EXPECT_FALSE(home.exists("bad.h")) << c.why;
    }
}

// Whether the topic's text begins with the message's text, each %s or %d of
// the message shown as a word in angle brackets ("<request id>"); blanks and
// the breaks between the topic's lines count as one blank.
bool shows_message(const std::string& message, const std::vector<std::string>& lines) {
    auto squeeze = [](const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    };
    std::string joined;
    for (const auto& l : lines) joined += l + " ";
    const std::string text = squeeze(joined), want = squeeze(message);
    std::size_t t = 0;
    for (std::size_t m = 0; m < want.size();) {
        if (want.compare(m, 2, "%s") == 0 || want.compare(m, 2, "%d") == 0) {
            std::size_t close = text.find('>', t);
            if (t >= text.size() || text[t] != '<' || close == std::string::npos || close == t + 1) return false;
            t = close + 1;
            m += 2;
        } else {
            if (t >= text.size() || text[t] != want[m]) return false;
            ++t;
            ++m;
        }
    }
    return true;
}

TEST(InstalledHelp, ShowsMessagesWithTheirPlaceholdersAsWords) {
    EXPECT_TRUE(shows_message("Cannot open queue file %s, error %d", {"Cannot open queue file <request id>, error", "<error>"}));
    EXPECT_TRUE(shows_message("   user   user", {"user user", "Meaning: a label."}));
    EXPECT_FALSE(shows_message("Cannot open queue file %s, error %d", {"Cannot open queue file <request id>, error"}));
    EXPECT_FALSE(shows_message("Cannot lock queue file %s", {"Cannot open queue file <request id>"}));
    EXPECT_FALSE(shows_message("Printer %s hung up", {"Printer <> hung up"}));
    EXPECT_FALSE(shows_message("Printer %s hung up", {kNoHelp}));
}

// Every message the system prints has a topic at its number that begins with
// the message itself, and every topic with help explains a message: a message
// added without help, or help left for a message removed, fails here.
TEST(InstalledHelp, EveryMessageHasItsTopic) {
    HomeTree home;
    struct Catalog {
        const char* messages;
        const char* help;
        int checked_below;
    };
    for (const Catalog& c : {Catalog{"ZELmsgfile2", "ZELtvxhelp", kTvxTopicsCheckedBelow}, Catalog{"ZELlpdmsg", "ZELlpdhelp", 1000}}) {
        SCOPED_TRACE(c.help);
        const auto messages = zeltest::read_catalog_texts(home / ("messages/" + std::string(c.messages)));
        const auto topics = zeltest::read_help_topics(home / ("messages/" + std::string(c.help)));
        ASSERT_FALSE(messages.empty());
        ASSERT_FALSE(topics.empty());
        int checked = 0;
        for (std::size_t n = 1; n <= messages.size() && n < static_cast<std::size_t>(c.checked_below); ++n) {
            // A number without a message reads as the number itself.
            if (messages[n - 1] == std::to_string(n)) continue;
            ++checked;
            const auto lines = topic(topics, n);
            ASSERT_FALSE(lines.empty()) << "message " << n << " has no topic";
            EXPECT_NE(lines[0], kNoHelp) << "message " << n << ": " << messages[n - 1];
            EXPECT_TRUE(shows_message(messages[n - 1], lines))
                << "topic " << n << " does not begin with its message \"" << messages[n - 1] << "\": " << lines[0];
        }
        EXPECT_GT(checked, 50);
        for (std::size_t n = 1; n <= topics.size(); ++n) {
            if (topics[n - 1] == std::vector<std::string>{kNoHelp}) continue;
            EXPECT_TRUE(n <= messages.size() && messages[n - 1] != std::to_string(n))
                << "topic " << n << " explains no message: " << topics[n - 1][0];
        }
    }
}

}  // namespace
