// The LPD server's readers of peer bytes and its zellp argument vectors:
// subcommand counts and client file names as tables of cases, the control
// file's lines (identity, titles, copies, peer lines) and the argument order.
#include "zellpdjob.h"

#include <gtest/gtest.h>

namespace lpd = zel::lpd;
using Args = std::vector<std::string>;

namespace {

TEST(LpdLines, CountsAreDigitsWithinTheirLimitAndNamesKeepTheirForm) {
    struct Case {
        std::string line;
        std::uint64_t limit;
        lpd::HeaderError error;
        std::uint64_t count;
        std::string name;
    } cases[] = {
        {"\x03" "12 dfA001host", 100, lpd::HeaderError::None, 12, "dfA001host"},
        {"\x03" "0 dfA001host", 100, lpd::HeaderError::None, 0, "dfA001host"},
        {"\x03" "100 dfA001host", 100, lpd::HeaderError::None, 100, "dfA001host"},
        {"\x03" "101 dfA001host", 100, lpd::HeaderError::TooBig, 0, ""},
        {"\x03" "-5 dfA001host", 100, lpd::HeaderError::BadCount, 0, ""},
        {"\x03" "+5 dfA001host", 100, lpd::HeaderError::BadCount, 0, ""},
        {"\x03" " 5 dfA001host", 100, lpd::HeaderError::BadCount, 0, ""},
        {"\x03" "5", 100, lpd::HeaderError::BadCount, 0, ""},
        {"\x03" "5x dfA001host", 100, lpd::HeaderError::BadCount, 0, ""},
        {"\x03" "5 ", 100, lpd::HeaderError::NoName, 0, ""},
        // Past 64 bits and past 32 bits: never wrapped into a small count.
        {"\x03" "18446744073709551621 dfA001h", lpd::kDataFileMax, lpd::HeaderError::TooBig, 0, ""},
        {"\x03" "4294967297 dfA001h", lpd::kDataFileMax, lpd::HeaderError::TooBig, 0, ""},
        {"\x03" "2147483647 dfA001h", lpd::kDataFileMax, lpd::HeaderError::None, 2147483647, "dfA001h"},
        {"", 100, lpd::HeaderError::BadCount, 0, ""},
    };
    for (const auto& c : cases) {
        auto h = lpd::parse_file_header(c.line, c.limit);
        EXPECT_EQ(h.error, c.error) << c.line;
        if (c.error == lpd::HeaderError::None) {
            EXPECT_EQ(h.count, c.count) << c.line;
            EXPECT_EQ(h.name, c.name) << c.line;
        }
    }

    struct Name {
        std::string name;
        bool ok;
        bool control;
        std::string number, host;
    } names[] = {
        {"cfA123hosta", true, true, "123", "hosta"},
        {"dfA123hosta.example.org", true, false, "123", "hosta.example.org"},
        {"dfz001my-host_1", true, false, "001", "my-host_1"},
        {"cfB123hosta", true, true, "123", "hosta"},
        {"cf1123hosta", false, false, "", ""},
        {"xfA123hosta", false, false, "", ""},
        {"dfA12hosta", false, false, "", ""},
        {"dfA123", false, false, "", ""},
        {"dfA123ho/st", false, false, "", ""},
        {"dfA123../etc", false, false, "", ""},
        {"dfA123a..b", false, false, "", ""},
        {"dfA123a;b", false, false, "", ""},
        {"dfA123a b", false, false, "", ""},
        {"dfA123" + std::string(64, 'h'), false, false, "", ""},
        {"df1123host", false, false, "", ""},
    };
    for (const auto& n : names) {
        auto f = lpd::parse_file_name(n.name);
        ASSERT_EQ(f.has_value(), n.ok) << n.name;
        if (!n.ok) continue;
        EXPECT_EQ(f->control, n.control) << n.name;
        EXPECT_EQ(f->number, n.number) << n.name;
        EXPECT_EQ(f->host, n.host) << n.name;
    }

    const std::string bytes("\x02lp\nrest", 8);
    auto l = lpd::take_line(bytes);
    EXPECT_EQ(l.state, lpd::LineState::Complete);
    EXPECT_EQ(l.text, "\x02lp");
    EXPECT_EQ(l.consumed, 4u);
    EXPECT_EQ(lpd::take_line(std::string(1999, 'x')).state, lpd::LineState::NeedMore);
    EXPECT_EQ(lpd::take_line(std::string(2000, 'x')).state, lpd::LineState::TooLong);
    EXPECT_EQ(lpd::take_line(std::string(1999, 'x') + "\n").state, lpd::LineState::Complete);
    EXPECT_EQ(lpd::take_line(std::string(2000, 'x') + "\n").state, lpd::LineState::TooLong);
}

lpd::ControlFile parse(const std::string& text, bool graphics_off = false) {
    auto p = lpd::parse_control_file(text, graphics_off);
    EXPECT_EQ(p.error, lpd::ControlError::None) << text;
    return p.cf;
}

Args one_file(const lpd::ControlFile& cf, const std::string& name = "dfA123hosta") {
    auto runs = lpd::submission_args("lp", "123", cf, {{name, "/h/tmp/lpd0"}});
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? Args{} : runs[0];
}

TEST(LpdControlFile, StandardLinesGiveTheUserTitleCopiesAndType) {
    auto cf = parse("Hhosta\nPfred\nJreport\nldfA123hosta\nUdfA123hosta\nNReport\n");
    EXPECT_EQ(cf.host, "hosta");
    EXPECT_EQ(cf.user, "fred");
    EXPECT_EQ(one_file(cf), (Args{"-dlp", "-opurge", "-Tgraphics", "-treport", "/h/tmp/lpd0"}));
    // LPDGRAPHICS=no: l and g lines leave the data type to zellp.
    EXPECT_EQ(one_file(parse("Hhosta\nPfred\nJreport\nldfA123hosta\n", true)),
              (Args{"-dlp", "-treport", "/h/tmp/lpd0"}));

    // The SAPUSER prefix of J wins over P, whichever comes first.
    for (std::string text : {"Pbatch\nJSAPUSER=alice;Monthly\nfdfA123hosta\n",
                             "JSAPUSER=alice;Monthly\nPbatch\nfdfA123hosta\n"}) {
        cf = parse(text);
        EXPECT_EQ(cf.user, "alice");
        EXPECT_EQ(one_file(cf), (Args{"-dlp", "-tMonthly", "/h/tmp/lpd0"}));
    }
    // T wins over J; without either the title is the job number.
    EXPECT_EQ(one_file(parse("Jjobname\nTtitle\nfdfA123hosta\n")), (Args{"-dlp", "-ttitle", "/h/tmp/lpd0"}));
    EXPECT_EQ(one_file(parse("Pfred\nfdfA123hosta\n")), (Args{"-dlp", "-t123", "/h/tmp/lpd0"}));
    // Copies: lines naming the file, else the peer's -N.
    EXPECT_EQ(one_file(parse("fdfA123hosta\nfdfA123hosta\nTt\n")), (Args{"-dlp", "-n2", "-tt", "/h/tmp/lpd0"}));
    EXPECT_EQ(one_file(parse("fdfA123hosta\n-N3\nTt\n")), (Args{"-dlp", "-n3", "-tt", "/h/tmp/lpd0"}));
    // Values are cut at their widths; a user name is whole, up to 31
    // characters, from P or from SAPUSER.
    cf = parse("P" + std::string(31, 'u') + "\nT" + std::string(300, 't') + "\nH" + std::string(40, 'h') + "\n");
    EXPECT_EQ(cf.user, std::string(31, 'u'));
    EXPECT_EQ(cf.title, std::string(14, 't'));
    EXPECT_EQ(cf.host, std::string(31, 'h'));
    EXPECT_EQ(parse("Pvict0001x\n").user, "vict0001x");
    EXPECT_EQ(parse("Pbatch\nJSAPUSER=" + std::string(31, 's') + ";Monthly\n").user, std::string(31, 's'));
}

TEST(LpdControlFile, PeerLinesBecomeOptionsInTheirOrder) {
    auto cf = parse("Hpeer\nProot\nJjob\nfdfA123hosta\nNjob\nCpeer\n-p10\n-Fpayslip\n-N2\n-Pspecial\n-Spost\n");
    EXPECT_EQ(one_file(cf), (Args{"-dlp", "-fpayslip", "-q10", "-pspecial", "-Tpost", "-n2", "-tjob", "/h/tmp/lpd0"}));
    // What zellp stores without an option is not asked for: priority 20, the
    // printer control "default", one copy (each option needs its right).
    cf = parse("fdfA123hosta\nJjob\n-p20\n-Fstock\n-N1\n-Pdefault\n-Ssimple\n");
    EXPECT_EQ(one_file(cf), (Args{"-dlp", "-fstock", "-Tsimple", "-tjob", "/h/tmp/lpd0"}));
    cf = parse("fdfA123hosta\n-o  a b c   \n-W\nUdfA123hosta\n-Ttitle\n");
    EXPECT_EQ(one_file(cf), (Args{"-dlp", "-opurge", "-owpn", "-oa,b,c", "-ttitle", "/h/tmp/lpd0"}));
    // -S after an l line replaces "graphics".
    EXPECT_EQ(parse("ldfA123hosta\n-Spost\n").data_type, "post");
    EXPECT_EQ(lpd::convert_options("ab"), "");
    EXPECT_EQ(lpd::convert_options("abcde"), "");
    EXPECT_EQ(lpd::convert_options("ab x yz"), ",x");
}

TEST(LpdControlFile, SeveralDataFilesEachWithItsCopiesAndSourceName) {
    auto cf = parse("Pfred\nfdfA123hosta\nNone\nfdfB123hosta\nNtwo\nfdfB123hosta\n-N7\nTt\n");
    auto runs = lpd::submission_args("lp", "123", cf,
                                     {{"dfB123hosta", "/t/b"}, {"dfA123hosta", "/t/a"}, {"dfC123hosta", "/t/c"}});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (Args{"-dlp", "-n2", "-ttwo", "/t/b"}));
    EXPECT_EQ(runs[1], (Args{"-dlp", "-n1", "-tone", "/t/a"}));
    // A data file the control file does not name: copies 0, titled by its
    // name and its place in the job.
    EXPECT_EQ(runs[2], (Args{"-dlp", "-n0", "-tdfC123hosta2", "/t/c"}));
    // Files without N lines: the same titles, never the spool path's name.
    cf = parse("Pfred\nfdfA123hosta\nfdfB123hosta\nfdfB123hosta\n");
    runs = lpd::submission_args("lp", "123", cf, {{"dfA123hosta", "/t/lpdKYeQ5l"}, {"dfB123hosta", "/t/lpdx"}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (Args{"-dlp", "-n1", "-tdfA123hosta0", "/t/lpdKYeQ5l"}));
    EXPECT_EQ(runs[1], (Args{"-dlp", "-n2", "-tdfB123hosta1", "/t/lpdx"}));
    // N lines written before their print lines, copies as repeated lines.
    cf = parse("Tt\nNone\nfdfA123hosta\nNtwo\nfdfB123hosta\nNone\nfdfA123hosta\nNtwo\nfdfB123hosta\n");
    runs = lpd::submission_args("lp", "123", cf, {{"dfA123hosta", "/t/a"}, {"dfB123hosta", "/t/b"}});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (Args{"-dlp", "-n2", "-tone", "/t/a"}));
    EXPECT_EQ(runs[1], (Args{"-dlp", "-n2", "-ttwo", "/t/b"}));
    // One copy of each file: no copies asked for any.
    cf = parse("fdfA123hosta\nNone\nfdfB123hosta\nNtwo\n");
    runs = lpd::submission_args("lp", "123", cf,
                                {{"dfA123hosta", "/t/a"}, {"dfB123hosta", "/t/b"}, {"dfC123hosta", "/t/c"}});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (Args{"-dlp", "-tone", "/t/a"}));
    EXPECT_EQ(runs[1], (Args{"-dlp", "-ttwo", "/t/b"}));
    EXPECT_EQ(runs[2], (Args{"-dlp", "-tdfC123hosta2", "/t/c"}));
}

TEST(LpdControlFile, RefusedFiles) {
    struct Case {
        std::string text;
        lpd::ControlError error;
        std::size_t line;
    } cases[] = {
        {"Pfred\nfdfA123hosta", lpd::ControlError::NoLineEnd, 2},
        {"Pfr\x01" "ed\n", lpd::ControlError::ControlChar, 1},
        {"Hhost\nTa\rb\n", lpd::ControlError::ControlChar, 2},
        {"-Fa\x1b" "b\n", lpd::ControlError::ControlChar, 1},
        {"fdfA123../x\n", lpd::ControlError::BadFileName, 1},
        {"f/etc/passwd\n", lpd::ControlError::BadFileName, 1},
        {"fcfA123hosta\n", lpd::ControlError::BadFileName, 1},
        {"ldfA123a;b\n", lpd::ControlError::BadFileName, 1},
        // A user name past 31 characters: refused, never cut to another name.
        {"Hh\nP" + std::string(32, 'u') + "\n", lpd::ControlError::LongUser, 2},
        {"JSAPUSER=" + std::string(32, 's') + ";job\n", lpd::ControlError::LongUser, 1},
    };
    for (const auto& c : cases) {
        auto p = lpd::parse_control_file(c.text, false);
        EXPECT_EQ(p.error, c.error) << c.text;
        EXPECT_EQ(p.line, c.line) << c.text;
    }
    // A control character past a value's width is skipped with the rest of
    // the line, as are lines this server does not read.
    EXPECT_EQ(lpd::parse_control_file("T12345678901234\x01\nMa\x01\n", false).error, lpd::ControlError::None);
    std::string many;
    for (int i = 0; i < 100; ++i) many += "fdfA123h" + std::to_string(i) + "\n";
    EXPECT_EQ(lpd::parse_control_file(many, false).error, lpd::ControlError::TooManyFiles);
}

}  // namespace
