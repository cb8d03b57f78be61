// The accounting report: the engine's record reader and split, the size form
// and the command line of the screens, without a terminal; then the
// installed zelacctrep in command mode against a fixture accounting log,
// compared with golden reports (page breaks per destination, page length,
// sub-totals, grand totals, raw mode), and a table of bad arguments.
//
// ZEL_GOLDEN_UPDATE=1 rewrites the golden reports from the program's output
// (read the difference before committing it).
#include "zelacctrpt.h"
#include "zelcmd.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kGolden = ZEL_ACCT_GOLDEN;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StringSink : public acctrep::Sink {
public:
    std::string text;
    void put(std::string_view t) override { text.append(t); }
};

// The report of a log held in a string, through a memory file.
std::string report_of(std::string_view log, const acctrep::Settings& s, std::vector<std::string>* msgs = nullptr) {
    int fd = ::memfd_create("acctlog", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    acctrep::Reader r(fd);
    StringSink out;
    EXPECT_EQ(acctrep::print_report(r, s, out, [&](const acctrep::Message& m) {
        if (msgs) msgs->push_back(m.text);
    }), 0);
    ::close(fd);
    return out.text;
}

acctrep::Settings parsed(const std::vector<std::string>& args) {
    auto p = acctrep::parse_args(args, "/h");
    EXPECT_FALSE(p.invalid) << p.bad;
    return p.settings;
}

// The records of a log; with `room`, read by a reader in that room.
std::vector<std::string> records_of(std::string_view log, std::string* room = nullptr) {
    int fd = ::memfd_create("acctlog", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    ::lseek(fd, 0, SEEK_SET);
    acctrep::Reader r = room ? acctrep::Reader(fd, *room) : acctrep::Reader(fd);
    std::vector<std::string> out;
    std::string rec;
    while (r.next(rec) == 1) out.push_back(rec);
    ::close(fd);
    return out;
}

TEST(AcctEngine, RecordsAreCutAtTheirNewlineAndOverLongOnesShowAsCorrupted) {
    std::string r256(256, 'a'), r257(257, 'b'), huge(200000, 'c');
    auto recs = records_of(r256 + "\n" + r257 + "\nnext\n" + huge + "\nafter\n\nlast without newline");
    ASSERT_EQ(recs.size(), 7u);
    EXPECT_EQ(recs[0], r256);
    EXPECT_EQ(recs[1], acctrep::kCorrupted);
    EXPECT_EQ(recs[2], "next");
    EXPECT_EQ(recs[3], acctrep::kCorrupted);  // longer than the reader's buffer
    EXPECT_EQ(recs[4], "after");
    EXPECT_EQ(recs[5], "");
    EXPECT_EQ(recs[6], "last without newline");
    EXPECT_TRUE(records_of("").empty());
}

// One room passed from reader to reader: what a reader left in it (a long
// record cut off, a read-ahead) never shows in the next log.
TEST(AcctEngine, ReadersTakingTurnsInOneRoomReadAsWithTheirOwn) {
    std::string room = "left in the room\n";
    std::string huge(200000, 'c');
    for (const std::string& log : {"first\n" + huge + "\nafter\n", std::string("x\ny"), std::string(),
                                   huge.substr(0, 70000) + "\nz\n"})
        EXPECT_EQ(records_of(log, &room), records_of(log)) << log.size();
}

TEST(AcctEngine, SplitTakesEachPartUpToItsWidth) {
    auto s = parsed({"line=3", "day", "date", "time", "year", "rid", "host=32", "user=8", "dest=14", "title=20",
                     "form", "pages=5", "bytes=10", "seconds=8", "exit", "group=8"});
    acctrep::Buffers b;
    auto line = [&](std::string_view rec, long n) {
        acctrep::split_record(rec, n, s, b);
        return acctrep::format_line(s, b);
    };
    // host!user, a title longer than its 20 characters, Seconds and Exit whole.
    EXPECT_EQ(line("Tue Mar  3 08:00:00 2026 ,RID0004,far.example!dave,lab,a title of twenty-five ch,wide,400,"
                   "1048576,12345,255,sales", 7),
              "  7 Tue Mar  3 08:00:00 2026 0004 far.example                      dave     lab            "
              "a title of twenty-fi wide     400    1048576    12345 255 sales    ");
    // No '!': the whole part is the user; the record number keeps its last digits; a short
    // record leaves the later fields blank; a control character is a blank.
    std::string l = line("Wed Mar  4 17:59:59 2026 ,RID0006,ann,of\x0c" "fice", 12345);
    EXPECT_EQ(l.substr(0, 4), "345 ");
    EXPECT_EQ(b[acctrep::kUser].substr(0, 4), "ann ");
    EXPECT_EQ(b[acctrep::kHost], std::string(32, ' '));
    EXPECT_EQ(b[acctrep::kDest].substr(0, 7), "of fice");
    EXPECT_EQ(b[acctrep::kPages], std::string(32, ' '));
    acctrep::split_record(acctrep::kCorrupted, 1, s, b);
    EXPECT_EQ(b[acctrep::kDay].substr(0, 3), "   ");
    EXPECT_EQ(b[acctrep::kDate].substr(0, 6), ":Line ");
}

TEST(AcctEngine, SizeFormCarriesAt1024WithATrueFraction) {
    struct Case {
        long long bytes;
        const char* text;
    } cases[] = {{0, "0"}, {1023, "1023"}, {1024, "1.00k"}, {5000, "4.88k"}, {1048575, "1023.99k"},
                 {1048576, "1.00m"}, {2 * 1048576 + 512 * 1024, "2.50m"}, {5000000000000LL, "4768371.58m"}};
    for (const auto& c : cases) EXPECT_EQ(acctrep::size_form(c.bytes), c.text) << c.bytes;
}

TEST(AcctEngine, TotalsAre64BitAndTheLabelFitsItsRun) {
    auto s = parsed({"user=12", "bytes=10", "+", "pages=12", "+"});
    std::string log;
    for (int i = 0; i < 3; ++i) log += "Mon Mar  2 09:15:01 2026 ,RID0001,ann,p,t,f,99999999,2000000000,1,0,g\n";
    std::vector<std::string> msgs;
    std::string rep = report_of(log, s, &msgs);
    EXPECT_NE(rep.find("\n  sub-totals   5722.04m    299999997 \n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("Bytes   = 5722.04m\nPages   = 299999997\n"), std::string::npos) << rep;
    EXPECT_TRUE(msgs.empty());
}

TEST(AcctEngine, CommandLineReproducesTheReport) {
    // As the screens leave it: defaults grown to the observed widths, a field dropped, a page
    // break on a field that is no column, totals on, another page size and raw mode.
    acctrep::Settings s("/h");
    s.default_width[acctrep::kUser] = 8;
    s.choose(acctrep::kLine, s.default_width[acctrep::kLine]);
    s.choose(acctrep::kUser, s.default_width[acctrep::kUser]);
    s.choose(acctrep::kTitle, 9);
    s.choose(acctrep::kPages, 5);
    s.choose(acctrep::kBytes, 9);
    s.drop(acctrep::kTitle);
    s.page_break = acctrep::kDate;
    s.page_length = 10;
    s.page_width = 100;
    std::string cmd = acctrep::command_line(s, "/h");
    EXPECT_EQ(cmd, "zelacctrep line=4 + user=8 pages=5 + bytes=9 + date=0 pb pw=100 pl=10");
    std::vector<std::string> words;
    std::istringstream in(cmd.substr(std::string("zelacctrep ").size()));
    for (std::string w; in >> w;) words.push_back(w);
    auto again = parsed(words);
    std::string log = slurp(kGolden + "/acctlog");
    EXPECT_EQ(report_of(log, again), report_of(log, s));
    s.raw = true;
    s.report = "/elsewhere/r";
    EXPECT_EQ(acctrep::command_line(s, "/h"),
              "zelacctrep line=4 + user=8 pages=5 + bytes=9 + date=0 pb pw=100 pl=10 raw df=/elsewhere/r");
}

// ---- The program.
class AcctCommand : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    zeltest::RunResult run(std::vector<std::string> args, const zel::Env* env = nullptr) {
        args.insert(args.begin(), home / "bin/zelacctrep");
        return zeltest::run(args, env ? *env : home.env());
    }
};

struct GoldenCase {
    const char* name;
    std::vector<std::string> args;
    const char* err;  // in standard error (which is empty for "")
};

TEST_F(AcctCommand, ReportsMatchTheirGoldenFiles) {
    const GoldenCase cases[] = {
        // The administration menu's arguments: pages by date without a Date column.
        {"admin", {"date=0", "pb", "time=8", "rid=4", "user=8", "dest=14", "title=12", "pages=8", "+", "bytes=10", "+"}, ""},
        // Pages per destination and of at most 10 records, totals under Pages, Bytes and the
        // record count, Seconds in minutes.
        {"dest_pages", {"dest=8", "pb", "user=8", "line", "+", "pages=6", "+", "bytes=8", "+", "seconds", "+", "pl=10"}, ""},
        // Record lines only; Seconds and Exit whole, the record number's last digit.
        {"raw", {"raw", "line=1", "rid", "host=12", "user=8", "seconds", "exit", "group=8"}, ""},
        // Totals wider than their columns.
        {"overflow", {"dest", "pb", "bytes=3", "+", "line=1", "+"},
         "6 columns required for totals for Bytes\n"},
        // No column at all.
        {"nofields", {"pl=10"}, ""},
    };
    bool update = std::getenv("ZEL_GOLDEN_UPDATE") != nullptr;
    for (const auto& c : cases) {
        auto args = c.args;
        args.push_back("sf=" + kGolden + "/acctlog");
        args.push_back("df=" + home / "out.rep");
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << c.name;
        std::string got = home.read("out.rep");
        std::string golden = kGolden + "/" + c.name + ".rep";
        if (update) std::ofstream(golden, std::ios::binary) << got;
        EXPECT_EQ(got, slurp(golden)) << c.name;
        struct stat st;
        ASSERT_EQ(::stat((home / "out.rep").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // No file written aside was left behind.
    for (auto& e : std::filesystem::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename().string().rfind("out.rep.", 0), std::string::npos) << e.path();
}

TEST_F(AcctCommand, DefaultFilesEmptyLogAndOneRecord) {
    // The tree's own log and report file; an empty log gives the grand totals alone.
    home.write("messages/acctlog", "");
    auto r = run({"pages", "+"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read("messages/acctlog.rep"), "\nGrand Totals\n----- ------\nPages   = 0\n");
    // One record with a page break: one page, its sub-totals and the grand totals.
    home.write("messages/acctlog", "Mon Mar  2 09:15:01 2026 ,RID0001,ann,office,memo,stock,12,5000,42,0,sales\n");
    r = run({"dest", "pb", "pages", "+", "pw=32"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read("messages/acctlog.rep"),
              "Page 1\n\n*********************** Tovrix Account Log Report ***********************\n\n"
              "Dest    - office                            out file: acctlog.rep\n"
              "Dest     Pages \n-------- ----- \noffice      12 \n-------- ----- \n"
              " sub-totals 12 \n\nGrand Totals\n----- ------\nPages   = 12\n");
}

TEST_F(AcctCommand, BadArgumentsAreRefusedWithMessage633) {
    const std::vector<std::vector<std::string>> cases = {
        {"pw=31"}, {"pw=256"}, {"pl=9"}, {"pl=91"}, {"pw=7x"}, {"title=33"}, {"user=-1"}, {"user=x"},
        {"sf="}, {"df="}, {"pb"}, {"+"}, {"pages", "nonsense"}, {""},
        {"$(touch CANARY)"}, {"`touch CANARY`"}, {";touch CANARY"}, {"| x"}, {"&"}, {"'q'"}, {"a\nb"},
        {"../x"}, {std::string(300, 'u')},
        // Columns wider than a report line: 7 x 33 + 32 = 263.
        {"host=32", "title=32", "dest=32", "form=32", "group=32", "user=32", "day=32", "date=32"},
    };
    for (const auto& args : cases) {
        std::string bad = args.back();
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_NE(r.err.find("invalid argument " + zel::shown(bad)), std::string::npos) << bad << ": " << r.err;
        EXPECT_FALSE(home.exists("messages/acctlog.rep")) << bad;
        auto logged = home.log_matching("invalid argument");
        ASSERT_FALSE(logged.empty()) << bad;
        // The log shows a control character escaped, on the one line.
        std::string want = bad == "a\nb" ? "a\\x0ab" : bad.substr(0, 40);
        EXPECT_NE(logged.back().find(want), std::string::npos) << logged.back();
    }
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
    EXPECT_FALSE(home.exists("CANARY"));
    // An option other than -c is answered with the usage before anything
    // is logged or written, wherever it stands.
    const std::size_t logged = home.log_lines().size();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-x"}, {"user", "--bogus"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args.back();
        EXPECT_NE(r.err.find("zelacctrep: unknown option " + args.back()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: zelacctrep [-c]"), std::string::npos) << r.err;
        EXPECT_FALSE(home.exists("messages/acctlog.rep"));
    }
    EXPECT_EQ(home.log_lines().size(), logged);
    // The edges of the ranges are taken.
    home.write("messages/acctlog", "");
    for (const char* ok : {"pw=32", "pw=255", "pl=10", "pl=90", "title=32", "title=0"})
        EXPECT_EQ(run({ok}).exit_code, 0) << ok;
}

// A report line holds 255 columns, separating blanks included: columns that
// fill it exactly are taken and give lines of 255 characters, header and
// dashes too; one column more is refused.
TEST_F(AcctCommand, ColumnsThatExactlyFillTheReportLine) {
    // 7 x (32 + 1) + (23 + 1) = 255.
    const std::vector<std::string> full = {"host=32", "title=32", "dest=32", "form=32",
                                           "group=32", "user=32", "day=32", "date=23"};
    auto p = acctrep::parse_args(full, "/h");
    ASSERT_FALSE(p.invalid) << p.bad;
    EXPECT_EQ(p.settings.line_width(), 255);

    home.write("messages/acctlog", "Mon Mar  2 09:15:01 2026 ,RID0001,far.example!ann,office,memo,stock,12,5000,42,0,"
                                   "sales\n");
    auto args = full;
    args.push_back("pw=255");
    auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream rep(home.read("messages/acctlog.rep"));
    std::vector<std::string> wide;
    for (std::string l; std::getline(rep, l);)
        if (l.size() > 80) wide.push_back(l);
    ASSERT_EQ(wide.size(), 3u) << home.read("messages/acctlog.rep");  // titles, dashes, the record
    for (const auto& l : wide) EXPECT_EQ(l.size(), 255u) << l;
    EXPECT_EQ(wide[2].substr(0, 12), "far.example ");
    EXPECT_EQ(wide[2].substr(231), "Mar  2                  ");

    // One column more: 256.
    auto over = full;
    over.back() = "date=24";
    EXPECT_TRUE(acctrep::parse_args(over, "/h").invalid);
    home.remove("messages/acctlog.rep");
    r = run(over);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("invalid argument date=24"), std::string::npos) << r.err;
    EXPECT_FALSE(home.exists("messages/acctlog.rep"));
}

TEST_F(AcctCommand, MissingLogUnwritableReportAndNoHome) {
    auto r = run({"user"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "acctlog file not found.\nCheck defaults in zeladmin to be sure logging is enabled.\n");
    r = run({"user", "sf=" + home / "nothere"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "nothere not found.\nNo such file or directory\n");

    home.write("messages/acctlog", "Mon Mar  2 09:15:01 2026 ,RID0001,ann,office,memo,stock,12,5000,42,0,sales\n");
    r = run({"user", "df=" + home / "no/such/dir/r"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error opening file.\nNo such file or directory\n");
    // A log that cannot be read: the report says so and the command fails.
    r = run({"user", "sf=" + home / "messages"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error reading file.\nIs a directory\n");
    // A device is written directly.
    r = run({"user", "df=/dev/null"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    zel::Env env = home.env();
    zel::env_unset(env, "LPHOME");
    r = run({"user", "sf=" + home / "messages/acctlog", "df=" + home / "r"}, &env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "LPHOME not set!  /usr/tovrix will be assumed.\n");
    EXPECT_NE(home.read("r").find("ann "), std::string::npos);
}

}  // namespace
