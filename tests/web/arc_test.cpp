// The archive search program's parsers: report names from the browser, page
// ranges, search criteria and their frame, the status server's result
// records and disc list, the view header, the login fields.
#include "zelarc.h"

#include <gtest/gtest.h>

namespace {

using zelarc::RangeUse;

// A report name is checked by its shape alone: an absolute path whose last part is a date of eight
// digits, one comma, then a short name of letters and digits. Nothing here looks at the disc, so a
// name that passes need not exist or lie inside the archive.
TEST(ArcReportName, OnlyAnAbsoluteDateDirectoryAndAPlainName) {
    // The value is decoded before it is split: %2F and %2C become the slash and the comma, and
    // joined() gives back the decoded text, not the one received.
    auto ok = zelarc::report_name("%2Fsrv%2Ftovrix%2Farchive%2F20231114%2C1700000000k");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->dir, "/srv/tovrix/archive/20231114");
    EXPECT_EQ(ok->name, "1700000000k");
    EXPECT_EQ(ok->joined(), "/srv/tovrix/archive/20231114,1700000000k");
    // Single dots, underscores and dashes inside a path part are allowed; the table below refuses
    // a part that is just "." and two dots in a row, even within a word as in "a..b".
    EXPECT_TRUE(zelarc::report_name("/tmp/zelhome.Ab_9-x/archive/20231114,1700000000"));
    // The escaped entries show that the characters are checked after decoding: "a%2Fb" holds no
    // slash until then, and a check on the raw text would have to judge the percent sign instead.
    const char* refused[] = {
        "archive/20231114,1700000000",               // relative
        "/srv/archive/../etc/20231114,1700000000",   // ".." anywhere
        "/srv/archive/20231114/..,1700000000",
        "/srv/archive/a..b/20231114,1700000000",
        "/srv/archive/./20231114,1700000000",
        "/srv//archive/20231114,1700000000",
        "/srv/archive/2023111,1700000000",           // not a date directory
        "/srv/archive/2023111x,1700000000",
        "/srv/archive/20231114/,1700000000",
        "/srv/archive/20231114,../../etc/passwd",    // the name: letters and digits only
        "/srv/archive/20231114,1700000000.k",
        "/srv/archive/20231114,a%2Fb",
        "/srv/archive/20231114,",
        "/srv/archive/20231114,123456789012345",     // 15 characters
        "/srv/archive/20231114,1700000000,x",
        "/srv/archive/20231114",                     // no name
        "/srv/ar%0Achive/20231114,1700000000",       // control character
        "/srv/arc$(touch CANARY)/20231114,1700000000",
        "/srv/arc;hive/20231114,1700000000",
        "/srv/arc+hive/20231114,1700000000",         // a blank once decoded
        "%2",
        "",
    };
    for (const char* r : refused) EXPECT_FALSE(zelarc::report_name(r)) << r;
    // Each character and the date part are acceptable here, so only the length can cause the
    // refusal.
    EXPECT_FALSE(zelarc::report_name("/" + std::string(300, 'a') + "/20231114,1"));
}

TEST(ArcRange, ViewAndPrintRanges) {
    // The numbers and the printer are compared only where ok is true; in the refused rows they are
    // fillers.
    struct Case {
        const char* value;
        RangeUse use;
        bool ok;
        long first, last;
        const char* printer;
    };
    // The use changes the rules. An empty value gives 0-0 for View but is refused for Print, which
    // needs a begin of at least 1 and may name a printer after a comma. One closing comma is
    // dropped, so "1-5,lp0," still means lp0, while "1-5,a,b" is refused.
    const Case cases[] = {
        {"", RangeUse::View, true, 0, 0, ""},
        {"3-15", RangeUse::View, true, 3, 15, ""},
        {"0-0", RangeUse::View, true, 0, 0, ""},
        {"5", RangeUse::View, false, 0, 0, ""},       // an end below the begin
        {"5-3", RangeUse::View, false, 0, 0, ""},
        {"3-", RangeUse::View, false, 0, 0, ""},
        {"a-b", RangeUse::View, false, 0, 0, ""},
        {"3-15x", RangeUse::View, false, 0, 0, ""},
        {"-1-5", RangeUse::View, false, 0, 0, ""},
        {"1-99999999", RangeUse::View, false, 0, 0, ""},  // more than 7 digits
        {"1-5,lp0", RangeUse::View, false, 0, 0, ""},
        {"1-5%2Clp0", RangeUse::Print, true, 1, 5, "lp0"},
        {"1-5,lp0", RangeUse::Print, true, 1, 5, "lp0"},
        {"1-5,lp0,", RangeUse::Print, true, 1, 5, "lp0"},
        {"1-5", RangeUse::Print, true, 1, 5, ""},
        {"2-2,", RangeUse::Print, true, 2, 2, ""},
        {"0-5,lp0", RangeUse::Print, false, 0, 0, ""},  // a begin below 1
        {"", RangeUse::Print, false, 0, 0, ""},
        {"1-5,lp0;touch+CANARY", RangeUse::Print, false, 0, 0, ""},
        {"1-5,%24(touch+C)", RangeUse::Print, false, 0, 0, ""},
        {"1-5,..%2Fx", RangeUse::Print, false, 0, 0, ""},
        {"1-5,a,b", RangeUse::Print, false, 0, 0, ""},
        {"1-5,lp%0A0", RangeUse::Print, false, 0, 0, ""},
        {"1-5,abcdefghijklmno", RangeUse::Print, false, 0, 0, ""},  // 15 characters
    };
    for (const auto& c : cases) {
        auto r = zelarc::parse_range(c.value, c.use);
        // A mismatch leaves the test here, so the next line skips just the cases that were meant
        // to be refused, and r holds a value below it.
        ASSERT_EQ(r.has_value(), c.ok) << c.value;
        if (!r) continue;
        EXPECT_EQ(r->first, c.first) << c.value;
        EXPECT_EQ(r->last, c.last) << c.value;
        EXPECT_EQ(r->printer, c.printer) << c.value;
    }
}

TEST(ArcCriteria, FieldsDecodedCheckedAndFramed) {
    // CHECK alone is no search field, so requested stays false and the caller can tell a plain
    // visit from a search.
    zelweb::Query none("CHECK=TVXabc");
    EXPECT_FALSE(zelarc::parse_criteria(none).requested);

    zelweb::Query q("frmyy=1999&frmmm=01&frmdd=01&toyy=2026&tomm=12&todd=31&title=two+words&user=abcdefgh"
                    "&dest=lp0&text=page+2&case=N&cdname=");
    auto c = zelarc::parse_criteria(q);
    ASSERT_TRUE(c.requested);
    ASSERT_TRUE(c.criteria) << c.refused;
    // A blank is searched as a blank; a user of 8 characters whole.
    EXPECT_EQ(zelarc::search_payload(*c.criteria),
              "w1999,01,01,2026,12,31,two words,abcdefgh,lp0,page 2,N,,\x04");

    zelweb::Query just_case("case=x");
    auto k = zelarc::parse_criteria(just_case);
    ASSERT_TRUE(k.requested && k.criteria);
    // One field is enough to ask for a search, and the value x is sent as Y. The frame is "w",
    // twelve fields each closed by a comma, then 0x04; the ten empty fields keep their commas so
    // that Y stays in the eleventh place.
    EXPECT_EQ(zelarc::search_payload(*k.criteria), "w,,,,,,,,,,Y,,\x04");

    // Each query is paired with the field that must be named as the culprit. Limits differ by
    // field: a blank is fine in a title or text but not in a user, and a user may have eight
    // characters but not nine.
    const std::pair<const char*, const char*> refused[] = {
        {"title=a%2Cb", "title"},                 // a comma would shift every field after it
        {"title=%24(touch+CANARY)", "title"},
        {"title=a%60b%60", "title"},
        {"text=it%27s", "text"},
        {"text=a%0Ab", "text"},
        {"text=aaaaaaaaaaaaaaaaaaaaaaaaa", "text"},  // 25 characters
        {"user=a+b", "user"},
        {"user=abcdefghi", "user"},
        {"user=..%2Fx", "user"},
        {"dest=lp0%3Brm", "dest"},
        {"frmyy=99", "frmyy"},
        {"todd=1x", "todd"},
        {"frmmm=%2C1", "frmmm"},
        {"cdname=a%7Cb", "cdname"},
        {"title=%zz", "title"},
    };
    for (const auto& [text, field] : refused) {
        zelweb::Query bad(text);
        auto r = zelarc::parse_criteria(bad);
        // A refused search still counts as requested; having no criteria is what separates it from
        // an accepted one.
        EXPECT_TRUE(r.requested) << text;
        EXPECT_FALSE(r.criteria) << text;
        EXPECT_EQ(r.refused, field) << text;
    }
}

TEST(ArcReplies, ResultRecordsDiscsAndHeader) {
    std::vector<std::string> frames = {
        "/a/archive/20231114,1700000000,RID0042,N,2023,11,14,Invoice,alice,p1,0000010,simple,",
        "/a/archive/20231115,1700100000k,RID0043,Y,2023,11,15," + std::string(20, 'T') + ",bob,p2,0000003,post,",
        "/a/archive/20231116,1700200000,RID0044,N,2023,11,16,short",  // fewer than twelve fields: ends the list
        "/a/archive/20231117,1700300000,RID0045,N,2023,11,17,x,y,z,1,simple,",
    };
    // The reply is built up one frame at a time: take() adds to rows and returns false once no
    // further frame should be read.
    zelarc::SearchReply reply;
    std::size_t taken = 0;
    while (taken < frames.size() && reply.take(frames[taken])) ++taken;
    EXPECT_EQ(taken, 2u);  // the short record ended the reading
    // A record that is too short ends the list like a normal end, with failure left at 0.
    EXPECT_EQ(reply.failure, 0);
    const auto& rows = reply.rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dir, "/a/archive/20231114");
    EXPECT_EQ(rows[0].name, "1700000000");
    EXPECT_EQ(rows[0].rid, "RID0042");
    EXPECT_EQ(rows[0].title, "Invoice");
    // The page count stays the text that was sent, leading zeros included.
    EXPECT_EQ(rows[0].pages, "0000010");
    EXPECT_EQ(rows[1].keep, "Y");
    EXPECT_EQ(rows[1].title, std::string(14, 'T'));  // cut to its width
    EXPECT_EQ(rows[1].type, "post");

    // A frame beginning 0x15 or 0x01 ends the reply as a failure, first or
    // after rows; the rows before it stay.
    struct Failing {
        // Frames are fed in order until take() returns false. The "DENIED" row is joined from two
        // strings because a hex escape runs on through hex digits and would swallow the D and E.
        std::vector<std::string> frames;
        // The byte that broke off the reply, or 0 where it ended normally, as with 0x04, after
        // which the remaining frame is not taken.
        char failure;
        std::size_t rows;
    } failing[] = {
        {{"\x15"}, '\x15', 0},
        {{std::string("\x01") + "DENIED"}, '\x01', 0},
        {{frames[0], "\x01"}, '\x01', 1},
        {{frames[0], "\x04", frames[1]}, 0, 1},
    };
    for (const auto& c : failing) {
        zelarc::SearchReply r;
        for (const auto& f : c.frames)
            if (!r.take(f)) break;
        EXPECT_EQ(r.failure, c.failure) << c.frames.size();
        EXPECT_EQ(r.rows.size(), c.rows) << c.frames.size();
    }
    // The table's last row ends the reading: nothing past it is asked for.
    zelarc::SearchReply full;
    // The limit of ten extra rounds only keeps the loop finite should take() never return false.
    std::size_t fed = 0;
    while (fed < zelarc::kRowsMax + 10 && full.take(frames[0])) ++fed;
    // The frame that fills the table is stored, yet take() returns false for it, so fed misses it:
    // with room for 5000 rows, fed stops at 4999.
    EXPECT_EQ(fed + 1, zelarc::kRowsMax);
    EXPECT_EQ(full.rows.size(), zelarc::kRowsMax);

    EXPECT_EQ(zelarc::parse_discs("all,active,disc1,\x04"), (std::vector<std::string>{"all", "active", "disc1"}));
    // Both failure bytes give an empty list, not a disc named after the byte.
    EXPECT_TRUE(zelarc::parse_discs("\x01").empty());
    EXPECT_TRUE(zelarc::parse_discs("\x15").empty());
    std::string many;
    // Twenty names test the cut only while kDiscsMax is below 20; a larger limit needs more names
    // here.
    for (int i = 0; i < 20; ++i) many += "d" + std::to_string(i) + ",";
    EXPECT_EQ(zelarc::parse_discs(many).size(), zelarc::kDiscsMax);

    EXPECT_EQ(zelarc::header_type("/a/archive/20231114/reports/1700000000,simple"), "simple");
    EXPECT_EQ(zelarc::header_type("no comma"), "");
    // The comma and type are present, but the overlong part before them makes the whole header
    // count as having no type.
    EXPECT_EQ(zelarc::header_type(std::string(300, 'x') + ",simple"), "");
    using D = zelarc::Display;
    EXPECT_EQ(zelarc::display_of("simple"), D::Text);
    EXPECT_EQ(zelarc::display_of("igp-vgl"), D::Text);
    // The PostScript type is recognised with a suffix after "post"; a type that is not known, such
    // as pcl below, gets its own Unknown result and does not fall back to Text.
    EXPECT_EQ(zelarc::display_of("post-DSC"), D::PostScript);
    EXPECT_EQ(zelarc::display_of("graphics"), D::Graphics);
    EXPECT_EQ(zelarc::display_of("pcl"), D::Unknown);
}

}  // namespace
