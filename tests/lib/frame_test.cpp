// Status frames: the length field, frames split out of received bytes, the
// greeting and the per-command field splitter.
#include "zeldefargs.h"
#include "zelframe.h"

#include <gtest/gtest.h>

using namespace std::string_view_literals;
using namespace std::string_literals;

// The result is the length from 1 to 8000, or -1 for anything else. Zero is refused like a
// malformed field, so a frame always has a payload.
TEST(StatusFrame, LengthFieldIsExactlyFourDigitsUpTo8000) {
    // Signs and blanks, which a lenient number parser would take, are refused. The sv suffix on
    // the last row keeps its NUL bytes; as a plain literal it would end at the first one and
    // repeat the empty row.
    const std::pair<std::string_view, int> cases[] = {
        {"0003", 3},  {"8000", 8000}, {"0001", 1},  {"8001", -1}, {"9999", -1}, {"0000", -1},
        {"-001", -1}, {" 12", -1},    {" 123", -1}, {"12a4", -1}, {"+123", -1}, {"123", -1},
        {"00003", -1}, {"", -1},      {"\0\0\0\x31"sv, -1},
    };
    for (auto [head, want] : cases) EXPECT_EQ(zel::frame_length(head), want) << '"' << head << '"';
}

TEST(StatusFrame, FramesAreTakenWholeFromTheReceivedBytes) {
    struct Case {
        std::string_view bytes;
        zel::FrameState state;
        std::string_view payload;
    };
    // A bad header is reported as soon as it shows: "0x" is Bad after two bytes, while "00" could
    // still become a length and waits. "0003ab" waits as well, with two of its three payload bytes
    // present.
    const Case cases[] = {
        {"", zel::FrameState::NeedMore, ""},
        {"00", zel::FrameState::NeedMore, ""},
        {"0x", zel::FrameState::Bad, ""},
        {"0003ab", zel::FrameState::NeedMore, ""},
        {"0003abc", zel::FrameState::Complete, "abc"},
        {"0003abcdef", zel::FrameState::Complete, "abc"},
        {"0003\0OK"sv, zel::FrameState::Complete, "\0OK"sv},
        {"0000", zel::FrameState::Bad, ""},
        {"9000xx", zel::FrameState::Bad, ""},
        {"-003abc", zel::FrameState::Bad, ""},
    };
    for (const auto& c : cases) {
        auto p = zel::parse_frame(c.bytes);
        EXPECT_EQ(p.state, c.state) << c.bytes;
        if (c.state == zel::FrameState::Complete) {
            EXPECT_EQ(p.payload, c.payload);
            // The count covers the four digits and the payload, but not what follows: "0003abcdef"
            // consumes 7 bytes and leaves "def" as the start of the next frame.
            EXPECT_EQ(p.consumed, 4 + c.payload.size());
        }
    }
}

TEST(StatusFrame, BuiltFramesReadBackAndOversizeIsRefused) {
    std::string big(8000, 'x');
    // 8000 is the largest payload the length field admits, so it must survive the round trip. One
    // byte more gives no frame at all, not a shortened one.
    auto f = zel::build_frame(big);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->substr(0, 4), "8000");
    auto p = zel::parse_frame(*f);
    EXPECT_EQ(p.state, zel::FrameState::Complete);
    EXPECT_EQ(p.payload, big);
    EXPECT_FALSE(zel::build_frame(std::string(8001, 'x')));
    EXPECT_EQ(*zel::build_frame(zel::kOkReply), "0003\0OK"sv);
}

TEST(StatusFrame, Greeting) {
    auto ok = zel::parse_greeting("\x05hosta,bob");
    ASSERT_EQ(ok.error, zel::GreetingError::None);
    EXPECT_EQ(ok.greeting.host, "hosta");
    EXPECT_EQ(ok.greeting.user, "bob");
    EXPECT_EQ(ok.greeting.echo, "\x05hosta,bob");

    std::string longhost(40, 'h');
    // The s suffix keeps the bytes behind the NUL in the string, so the parser really has a tail
    // to leave out. The host is cut from 40 to 32 characters, but the echo repeats all 40 as
    // received.
    auto lg = zel::parse_greeting("\x05" + longhost + ",averylongusername\0tail"s);
    ASSERT_EQ(lg.error, zel::GreetingError::None);
    EXPECT_EQ(lg.greeting.host, longhost.substr(0, 32));
    EXPECT_EQ(lg.greeting.user, "averylongusername");  // whole, never cut to a table's width
    EXPECT_EQ(lg.greeting.echo, "\x05" + longhost + ",averylongusername");  // up to the NUL

    EXPECT_EQ(zel::parse_greeting("v").error, zel::GreetingError::NotGreeting);
    EXPECT_EQ(zel::parse_greeting("").error, zel::GreetingError::NotGreeting);
    EXPECT_EQ(zel::parse_greeting("\x05hostonly").error, zel::GreetingError::NoComma);
    // The comma is required but the names around it may be empty, so success does not promise a
    // usable host or user.
    auto empty = zel::parse_greeting("\x05,");
    ASSERT_EQ(empty.error, zel::GreetingError::None);
    EXPECT_EQ(empty.greeting.host, "");
    EXPECT_EQ(empty.greeting.user, "");
}

TEST(StatusFrame, CommandFields) {
    struct Case {
        std::string_view payload;
        std::size_t count;
        std::optional<std::vector<std::string_view>> fields;
    };
    using V = std::vector<std::string_view>;
    // The first byte is the command, and a count of n needs n-1 commas after it. Fields may be
    // empty, but a missing comma refuses the whole payload. An empty payload has no command byte
    // and is refused too.
    const Case cases[] = {
        {"CRID0001,lp0", 2, V{"RID0001", "lp0"}},
        {"C,lp0", 2, V{"", "lp0"}},
        {"CRID0001", 2, std::nullopt},
        {"TRID0001,011227,1200,lp0", 4, V{"RID0001", "011227", "1200", "lp0"}},
        {"QRID0001,a,b,lp0", 3, V{"RID0001", "a", "b,lp0"}},  // the last field runs to the end
        {"jRID0001,a,b c", 2, V{"RID0001", "a,b c"}},
        {"elp0", 1, V{"lp0"}},
        {"e", 1, V{""}},
        {"CRID0001\0,lp0"sv, 2, std::nullopt},  // read up to the first NUL
        {"", 1, std::nullopt},
        {"x", 0, V{}},
    };
    for (const auto& c : cases) {
        auto got = zel::split_command(c.payload, c.count);
        // Must stop the test on a mismatch: the lines below dereference both optionals. It also
        // guards payload[0], since the empty payload is expected to give no result.
        ASSERT_EQ(got.has_value(), c.fields.has_value()) << c.payload;
        if (got) {
            EXPECT_EQ(got->command, c.payload[0]);
            EXPECT_EQ(got->fields, *c.fields) << c.payload;
        }
    }
}

TEST(StatusFrame, NameLists) {
    using V = std::vector<std::string_view>;
    // The second argument is the most names allowed. Each comma starts another name, even an empty
    // one, so "lp0," holds two and the empty string one. "a,b,c," therefore holds four and is
    // refused at a limit of 3.
    EXPECT_EQ(*zel::split_list("lp0,lp1", 10), (V{"lp0", "lp1"}));
    EXPECT_EQ(*zel::split_list("lp0,", 10), (V{"lp0", ""}));
    EXPECT_EQ(*zel::split_list("", 10), (V{""}));
    EXPECT_EQ(*zel::split_list("a,b,c", 3), (V{"a", "b", "c"}));
    EXPECT_FALSE(zel::split_list("a,b,c,", 3));
}

TEST(StatusFrame, OptionReplacementLists) {
    using zel::PurgeWord;
    struct Case {
        std::string_view list;
        bool ok;
        PurgeWord purge;
    };
    // Words are parted by commas outside quotes, so the row with x= holds two words and the second
    // is purge. Blanks are allowed only inside quotes.
    const Case cases[] = {
        {"nobanner,cpi=12", true, PurgeWord::None},
        {"purge", true, PurgeWord::Purge},
        {"purge,ban,keep", true, PurgeWord::NoPurge},  // the last purge word counts
        {"nop", true, PurgeWord::NoPurge},
        {"purgelater,nopurgex", true, PurgeWord::None},  // not purge words
        {"\"a b\",ban", true, PurgeWord::None},           // blanks inside quotes
        {"x=\"1, 2\"more,purge", true, PurgeWord::Purge},
        {"nobanner cpi=12", false, PurgeWord::None},      // a blank between words
        {"purge ", false, PurgeWord::None},
        {"\"open", false, PurgeWord::None},
        {"a\nb", false, PurgeWord::None},
        {"a\tb", false, PurgeWord::None},
        {"a\x7f", false, PurgeWord::None},
        {"", false, PurgeWord::None},
    };
    for (const auto& c : cases) {
        auto r = zel::check_option_list(c.list);
        EXPECT_EQ(r.ok, c.ok) << c.list;
        // For a refused list the purge word is left unchecked, so callers should not count on it.
        if (c.ok) {
            EXPECT_EQ(r.purge, c.purge) << c.list;
        }
    }
    // The stored form parts its words by blanks, not commas, and quotes still hold a word
    // together: "purge x" in quotes is one word and no purge word.
    EXPECT_EQ(zel::stored_purge("ban purge "), PurgeWord::Purge);
    EXPECT_EQ(zel::stored_purge("nopurge lfc "), PurgeWord::NoPurge);
    EXPECT_EQ(zel::stored_purge("\"purge x\" ban "), PurgeWord::None);
    EXPECT_EQ(zel::stored_purge(""), PurgeWord::None);
}

TEST(StatusFrame, PrinterDefinitionWords) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view text;
        std::optional<V> words;
    };
    // Double quotes join blanks into a word and are then removed, while single quotes inside them
    // stay. Nothing is expanded: dollar signs, backquotes and pipes are plain characters. An empty
    // text gives an empty list, which differs from the refusal given for an open quote or a
    // newline.
    const Case cases[] = {
        {"-p lp1 -b -v/dev/null -mlpstandard -z", V{"-p", "lp1", "-b", "-v/dev/null", "-mlpstandard", "-z"}},
        {"-p lp1 -ofilter2=\"pr -h 'x'\" -ocmnt=\"\"", V{"-p", "lp1", "-ofilter2=pr -h 'x'", "-ocmnt="}},
        {"  -x  lp1 ", V{"-x", "lp1"}},
        {"-ourl=$(touch X)`y`|&", V{"-ourl=$(touch", "X)`y`|&"}},
        {"", V{}},
        {"-ocmnt=\"open", std::nullopt},
        {"-p lp1\n-x lp2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zel::split_definition_args(c.text), c.words) << c.text;
}

TEST(StatusFrame, PrinterListsAndPageNumbers) {
    using V = std::vector<std::string_view>;
    // A name counts only once its comma has arrived, and \x04 ends the list, so p2 behind it is
    // not read in the second case.
    EXPECT_EQ(zel::printer_list("p1,p2,\x04", 10), (V{"p1", "p2"}));
    EXPECT_EQ(zel::printer_list("p1,p9\x04p2,", 10), (V{"p1"}));  // p9 has no comma
    EXPECT_EQ(zel::printer_list("p1,p2", 10), (V{"p1"}));
    EXPECT_EQ(zel::printer_list(",", 10), (V{""}));
    // Names past the limit are dropped here, whereas split_list refuses the whole list.
    EXPECT_EQ(zel::printer_list("a,b,c,", 2), (V{"a", "b"}));
    // Up to seven digits are accepted; an eighth gives -1. Zero is a valid page, so callers must
    // test for -1 and not for zero.
    const std::pair<std::string_view, long> pages[] = {
        {"0", 0}, {"7", 7}, {"9999999", 9999999}, {"99999999", -1}, {"-1", -1}, {"", -1}, {"1a", -1}, {" 1", -1},
    };
    for (auto [text, want] : pages) EXPECT_EQ(zel::page_field(text), want) << text;
}
