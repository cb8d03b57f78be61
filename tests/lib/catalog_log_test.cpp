// Message catalogs, the system log, the LPD log line and the debug log.
#include "gettxt.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelshared.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <regex>
#include <sys/wait.h>

using zeltest::HomeTree;
using zeltest::RawRecord;

namespace {

// The 24-character ctime text, a blank, then the message.
const std::regex kDated(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} )");

std::string message_of(const std::string& line) { return line.size() > 25 ? line.substr(25) : std::string(); }

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        std::string eighty(80, 'x');
        zeltest::write_catalog(home / "messages/TEST",
                               {{1, {"first record"}},
                                {2, {"second", 7, 9, 6}},
                                {3, {"third record"}},
                                {4, {"a\\nb"}},
                                {5, {"\\ntab"}},
                                {6, {"ab\\0cd"}},
                                {7, {"x\\ty\\qz"}},
                                {8, {eighty}},
                                {9, {"long length", 0, 0, 120}},
                                {10, {"high length", 0, 0, 0x90}}});
    }
    HomeTree home;
};

struct GettxtCase {
    const char* key;
    const char* dflt;
    std::string text;
    unsigned char a1, a2, len;
    unsigned char count;
};

TEST_F(CatalogTest, RecordsEscapesAndTrailerBytes) {
    const GettxtCase cases[] = {
        {"TEST:1", "1", "first record", 0, 0, 12, 100},
        {"TEST:3", "3", "third record", 0, 0, 12, 100},  // bytes 200-299
        {"TEST:2", "2", "second", 7, 9, 6, 100},
        {"TEST:4", "4", "a\nb", 0, 0, 4, 100},
        {"TEST:5", "5", "\ntab", 0, 0, 5, 100},          // not a tab after the newline
        {"TEST:6", "6", "ab", 0, 0, 6, 100},              // backslash-0 ends the text
        {"TEST:7", "7", "x\ty\\qz", 0, 0, 7, 100},        // other escapes stay as written
        {"TEST:8", "8", std::string(80, 'x'), 0, 0, 80, 100},
        {"TEST:9", "9", "long length", 0, 0, 80, 100},    // length clamped to 80
        {"TEST:10", "10", "high length", 0, 0, 0x90, 100},
        {"TEST:0", "0", "first record", 0, 0, 12, 100},   // below 1 reads the first
        {"TEST:abc", "x", "first record", 0, 0, 12, 100}, // no digits: number 0
        {"TEST:3xyz", "3", "third record", 0, 0, 12, 100},
        {"TEST:470", "470", "470", 0, 0xFF, 3, 0},        // past the end: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const unsigned char* r = reinterpret_cast<const unsigned char*>(zel::gettxt(c.key, c.dflt));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r)), c.text);
        EXPECT_EQ(r[80], 0);
        EXPECT_EQ(r[97], c.a1);
        EXPECT_EQ(r[98], c.a2);
        EXPECT_EQ(r[99], c.len);
        EXPECT_EQ(r[100], c.count);
    }
}

TEST_F(CatalogTest, MissingOrUnsafeCatalogGivesTheOpenErrorText) {
    std::string want = "error opening file " + (home / "messages/NOPE") + " 2 (No such file or directory)";
    if (want.size() > 80) want = "error opening file " + (home / "messages/NOPE") + " 2";
    want.resize(std::min<std::size_t>(want.size(), 80));
    const unsigned char* r = reinterpret_cast<const unsigned char*>(zel::gettxt("NOPE:1", "1"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r)), want);
    EXPECT_EQ(r[97], 0);
    EXPECT_EQ(r[98], 0xFF);
    EXPECT_EQ(r[99], want.size());

    // A catalog name never leaves messages/.
    home.write("secret", "do not read\n");
    std::string t = zel::gettxt("../secret:1", "1");
    EXPECT_EQ(t.rfind("error opening file", 0), 0u) << t;
}

// A text asked for again is answered from what was read, but always from
// the catalog of the home tree in use; a catalog missing at first is found
// once it is there, and a record past the end takes each caller's default.
TEST_F(CatalogTest, TextsAskedAgainComeFromTheirOwnTreeAndCatalog) {
    EXPECT_EQ(std::string(zel::gettxt("TEST:3", "3")), "third record");
    EXPECT_EQ(std::string(zel::gettxt("TEST:470", "first default")), "first default");
    EXPECT_EQ(std::string(zel::gettxt("TEST:470", "second default")), "second default");
    EXPECT_EQ(zel::gettxt_raw()[0], 's');

    HomeTree other;
    other.use();
    zeltest::write_catalog(other / "messages/TEST", {{3, {"other third"}}});
    EXPECT_EQ(std::string(zel::gettxt("TEST:3", "3")), "other third");
    EXPECT_EQ(std::string(zel::gettxt("LATE:1", "1")).rfind("error opening file", 0), 0u);
    zeltest::write_catalog(other / "messages/LATE", {{1, {"here now"}}});
    EXPECT_EQ(std::string(zel::gettxt("LATE:1", "1")), "here now");

    home.use();
    const unsigned char* r = reinterpret_cast<const unsigned char*>(zel::gettxt("TEST:3", "3"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r)), "third record");
    EXPECT_EQ(r[99], 12);
    EXPECT_EQ(r[100], 100);
}

// The descriptors of this process open on `path`.
std::vector<int> descriptors_of(const std::string& path) {
    std::vector<int> fds;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
        if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path) fds.push_back(fd);
    }
    return fds;
}

// A process that keeps its catalogs open reads each new record through one
// descriptor, close-on-exec, and one closed under it is opened again
// instead of costing the text.
TEST_F(CatalogTest, KeptCatalogServesEveryRecordThroughOneDescriptor) {
    zel::keep_catalogs_open();
    const std::string path = home / "messages/TEST";
    EXPECT_EQ(std::string(zel::gettxt("TEST:3", "3")), "third record");
    EXPECT_EQ(std::string(zel::gettxt("TEST:1", "1")), "first record");
    std::vector<int> kept = descriptors_of(path);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(::fcntl(kept[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(std::string(zel::gettxt("TEST:4", "4")), "a\nb");
    EXPECT_EQ(descriptors_of(path), kept);

    // As a program that closes every descriptor at its start does.
    ::close(kept[0]);
    EXPECT_EQ(std::string(zel::gettxt("TEST:8", "8")), std::string(80, 'x'));
    EXPECT_EQ(std::string(zel::gettxt("TEST:5", "5")), "\ntab");
    EXPECT_EQ(descriptors_of(path).size(), 1u);
}

TEST(CatalogBuilder, BuildsRecordsAndANamingHeaderAndRefusesBadSources) {
    HomeTree home;
    home.write("src/a.msg", "# comment\n\n2\tsecond_one\tsecond %s\n4\tfourth\tfourth\\nline */\n");
    home.write("src/b.msg", "1\tfirst\tfirst\n6\tlead\t  leading blanks kept\n");
    auto r = zeltest::run({ZEL_MKMSGS, home / "CAT", home / "cat.h", "TestMsg", home / "src/a.msg", home / "src/b.msg"},
                          home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string cat = home.read("CAT");
    ASSERT_EQ(cat.size(), 600u);
    EXPECT_STREQ(cat.data(), "first");
    EXPECT_STREQ(cat.data() + 100, "second %s");
    EXPECT_STREQ(cat.data() + 200, "3");  // a gap reads as its number
    EXPECT_STREQ(cat.data() + 300, "fourth\\nline */");
    EXPECT_STREQ(cat.data() + 500, "  leading blanks kept");
    EXPECT_EQ(static_cast<unsigned char>(cat[199]), 9);
    // The header names each message; a text cannot end the comment it stands in.
    std::string header = home.read("cat.h");
    EXPECT_NE(header.find("enum class TestMsg : int {"), std::string::npos) << header;
    EXPECT_NE(header.find("    second_one = 2,  // second %s\n"), std::string::npos) << header;
    EXPECT_NE(header.find("    fourth = 4,  // fourth\\nline * /\n"), std::string::npos) << header;

    struct Bad {
        const char* why;
        std::string source;
    };
    const Bad bad[] = {
        {"number twice", "1\tagain\tagain\n"},
        {"name twice", "5\tfirst\tanother text\n"},
        {"text over 80 bytes", "5\tlong\t" + std::string(81, 'y') + "\n"},
        {"no number", "x1\tjunk\tno number\n"},
        {"no name", "5\tno name at all\n"},
        {"upper-case name", "5\tFirst_Name\ttext\n"},
        {"name starting with a digit", "5\t5th\ttext\n"},
        {"blank in the name", "5\ttwo words\ttext\n"},
        {"a C++ keyword", "5\tswitch\tSwitch\n"},
    };
    for (const auto& c : bad) {
        home.write("src/bad.msg", c.source);
        auto b = zeltest::run({ZEL_MKMSGS, home / "BAD", home / "bad.h", "TestMsg", home / "src/b.msg", home / "src/bad.msg"},
                              home.env());
        EXPECT_NE(b.exit_code, 0) << c.why;
        EXPECT_FALSE(home.exists("BAD")) << c.why;
        EXPECT_FALSE(home.exists("bad.h")) << c.why;
    }
}

// Names never reach the records: the same texts built with names and built
// as a catalog without names give the same bytes.
TEST(CatalogBuilder, NamesLeaveTheRecordsAsTheyAre) {
    HomeTree home;
    home.write("named.msg", "3\tthird\tthird %s\n1\tfirst\t first\\n\n7\tseventh\tseventh %d\n");
    home.write("plain.msg", "3\tthird %s\n1\t first\\n\n7\tseventh %d\n");
    auto a = zeltest::run({ZEL_MKMSGS, home / "NAMED", home / "named.h", "TestMsg", home / "named.msg"}, home.env());
    auto b = zeltest::run({ZEL_MKMSGS, home / "PLAIN", "-", "-", home / "plain.msg"}, home.env());
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(home.read("NAMED").size(), 700u);
    EXPECT_EQ(home.read("NAMED"), home.read("PLAIN"));
}

TEST(InstalledCatalog, SystemMessagesCarryTheirConversions) {
    HomeTree home;
    home.use();
    EXPECT_NE(zel::catalog_text(SysMsg::cannot_lock_queue_file).find("%s"), std::string::npos);
    EXPECT_NE(zel::catalog_text(SysMsg::cannot_open_constants_msgqnumb_ipc).find("%d"), std::string::npos);
}

// ---------------------------------------------------------------------------

struct FillCase {
    const char* text;
    std::string want;
};

TEST(FillMessage, ConversionTableAndLiteralText) {
    // Arguments: number 77, text1 "A", num 5, text2 "B", text3 "C".
    const FillCase cases[] = {
        {"plain", "plain"},
        {"one %s", "one A"},
        {"num %d", "num 5"},
        {"%s then %d", "A then 5"},
        {"%s and %s", "A and B"},
        {"%s %s %d", "A B 5"},
        {"%s %s %s", "A B C"},
        {"two %d %d", "77"},            // no such mix: the number alone
        {"%s %s %s %s", "77"},
        {"%s %s %s %d", "77"},
        {"100%n %x %5s %%", "100%n %x %5s %%"},  // nothing else is interpreted
        {"%s%", "A%"},
        {"%s, error %d", "A, error 5 (Input/output error)"},  // an error number is described
        {"(error %d) %s", "(error 5 (Input/output error)) A"},
        {"signal %d", "signal 5"},  // other numbers are not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zel::fill_message(c.text, SysMsg::request_removed_request_table, "A", 5, "B", "C"), c.want);
    }
    // No error, or no error number, is left bare.
    EXPECT_EQ(zel::fill_message("error %d", SysMsg::scheduler_not_running_request_waits, "", 0, "", ""), "error 0");
    EXPECT_EQ(zel::fill_message("error %d", SysMsg::scheduler_not_running_request_waits, "", -1, "", ""), "error -1");
    // An argument cannot start a new log line.
    EXPECT_EQ(zel::fill_message("x %s", SysMsg::scheduler_not_running_request_waits, "a\nb\rc", 0, "", ""), "x a b c");
}

// The records of the test's own system catalog, and one beyond its end.
constexpr SysMsg kHello = static_cast<SysMsg>(1), kLiteral = static_cast<SysMsg>(2), kTwoNumbers = static_cast<SysMsg>(3),
                 kWorker = static_cast<SysMsg>(4), kBeyond = static_cast<SysMsg>(470);

class SystemLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        zeltest::write_catalog(home / ("messages/" + std::string(zel::kSystemCatalog)),
                               {{1, {"hello %s and %d"}},
                                {2, {"literal %n %x %5s %s"}},
                                {3, {"two %d %d"}},
                                {4, {"worker %s line %d"}}});
    }
    HomeTree home;
};

TEST_F(SystemLogTest, LineIsDateBlankAndFilledMessage) {
    ASSERT_EQ(zel::error_msg(kHello, "world", 42, 'n', " ", " "), 0);
    ASSERT_EQ(zel::error_msg(kLiteral, "arg", 0, 'n', "", ""), 0);
    ASSERT_EQ(zel::error_msg(kTwoNumbers, "x", 1, 'n', "", ""), 0);
    ASSERT_EQ(zel::error_msg(kBeyond, "x", 1, 'n', "", ""), 0);  // beyond the catalog
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, kDated)) << l;
    EXPECT_EQ(message_of(lines[0]), "hello world and 42");
    EXPECT_EQ(message_of(lines[1]), "literal %n %x %5s arg");
    EXPECT_EQ(message_of(lines[2]), "3");
    EXPECT_EQ(message_of(lines[3]), "470");
    EXPECT_EQ(zel::lphome_dir, home.path());
}

TEST_F(SystemLogTest, LongArgumentsAreCutAndTheLineStillEnds) {
    std::string kb(1024, 'k');
    ASSERT_EQ(zel::error_msg(kHello, kb, 1, 'n', kb, kb), 0);
    std::string log = home.read("messages/messages");
    EXPECT_EQ(log.size(), zel::kLogLineMax);
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(log.find('\n'), log.size() - 1);
}

// Bytes from a peer reach the log escaped, on one line that nothing can
// forge: controls, DEL and 8-bit bytes as \xNN, and the backslash too, so
// that "\x41" sent as text is told from a byte that came as 0x41's escape.
TEST_F(SystemLogTest, PeerBytesAreEscapedOnOneLine) {
    const struct {
        std::string arg, logged;
    } cases[] = {
        {"plain name", "plain name"},
        {"q\nFri Dec 12 00:00:00 2026 forged", "q\\x0aFri Dec 12 00:00:00 2026 forged"},
        {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
        {"caf\xc3\xa9 \xff", "caf\\xc3\\xa9 \\xff"},
        {"a\\x41b", "a\\x5cx41b"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto& c : cases) ASSERT_EQ(zel::error_msg(kHello, c.arg, 1, 'n', " ", " "), 0);
    for (const auto& c : cases) zel::log_lpd_error("queue " + c.arg);
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(message_of(lines[i]), "hello " + cases[i].logged + " and 1");
        EXPECT_EQ(message_of(lines[std::size(cases) + i]), "queue " + cases[i].logged);
    }
    for (unsigned char b : home.read("messages/messages"))
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f)) << static_cast<int>(b);

    // The same text on a screen keeps 8-bit bytes and shows controls as blanks.
    EXPECT_EQ(zel::fill_message("hello %s", kHello, "caf\xc3\xa9\r\n", 0, "", ""), "hello caf\xc3\xa9  ");
    EXPECT_EQ(zel::fill_args("q %s", {"a\\b\x1b"}), "q a\\b ");
}

// A line cut at its length limit never ends inside an escape.
TEST_F(SystemLogTest, CutNeverSplitsAnEscape) {
    for (std::size_t lead = 0; lead < 4; ++lead) {
        home.remove("messages/messages");
        ASSERT_EQ(zel::error_msg(kHello, std::string(lead, 'a') + std::string(100, '\xff'), 1, 'n', "", ""), 0);
        std::string line = home.log_lines().at(0);
        EXPECT_LE(line.size() + 1, zel::kLogLineMax);
        std::string msg = message_of(line);
        ASSERT_TRUE(msg.starts_with("hello " + std::string(lead, 'a'))) << msg;
        std::string esc = msg.substr(6 + lead);
        EXPECT_EQ(esc.size() % 4, 0u) << msg;
        for (std::size_t i = 0; i < esc.size(); i += 4) EXPECT_EQ(esc.substr(i, 4), "\\xff") << msg;
        EXPECT_GT(line.size() + 1, zel::kLogLineMax - 4);  // as long as whole escapes allow
    }
}

TEST_F(SystemLogTest, NotifyOnlyWithFlagY) {
    static std::vector<std::string> seen;
    seen.clear();
    zel::set_notify_handler([](const std::string& line, const std::string& term, const std::string& user) {
        seen.push_back(line + "|" + term + "|" + user);
    });
    zel::error_msg(kHello, "a", 1, 'n', "tty1", "bob");
    zel::error_msg(kHello, "a", 1, 'y', "tty1", "bob");
    zel::set_notify_handler(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("hello a and 1\n|tty1|bob"), std::string::npos);
}

TEST_F(SystemLogTest, UnwritableLogReturnsMinusOne) {
    home.remove("messages");
    EXPECT_EQ(zel::error_msg(kHello, "a", 1, 'y', "", ""), -1);
}

TEST_F(SystemLogTest, ConcurrentWritersLeaveWholeLines) {
    constexpr int kWorkers = 4, kLines = 500;
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkers; ++w) {
        pids.push_back(zeltest::fork_run([w] {
            std::string name = "w" + std::to_string(w) + std::string(60, 'p');
            for (int i = 0; i < kLines; ++i)
                if (zel::error_msg(kWorker, name, i, 'n', "", "") != 0) return 1;
            return 0;
        }));
    }
    for (pid_t p : pids) EXPECT_EQ(zeltest::wait_exit(p), 0);
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWorkers * kLines));
    const std::regex whole(R"(^.{24} worker w[0-3]p{60} line [0-9]+$)");
    std::vector<int> per(kWorkers);
    for (const auto& l : lines) {
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
        ++per[l[33] - '0'];
    }
    for (int n : per) EXPECT_EQ(n, kLines);
}

// A burst that keeps the log's lock (the scheduler's start) holds it from
// one line to the next; another writer meanwhile still gets its line in,
// whole, while the burst lives, and the lock is free once the burst lets
// it go before a wait.
TEST_F(SystemLogTest, ABurstKeepingTheLogLockHoldsNoWriterOut) {
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t burst = zeltest::fork_run([&] {
        char c = 0;
        zel::LogBurst lines(true);
        if (zel::error_msg(kWorker, "burst", 1, 'n', "", "") != 0) return 1;
        if (::write(to_parent[1], "1", 1) != 1 || ::read(to_child[0], &c, 1) != 1) return 2;
        zel::let_log_lock_go();
        if (::write(to_parent[1], "2", 1) != 1 || ::read(to_child[0], &c, 1) != 1) return 3;
        return zel::error_msg(kWorker, "burst", 2, 'n', "", "") == 0 ? 0 : 4;
    });
    char c = 0;
    const std::string log = home / "messages/messages";
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    {
        zel::StateLock probe;
        EXPECT_NE(probe.take(log, 0), zel::LockWait::locked) << "the burst keeps the lock after its line";
    }
    // Past its short wait the line goes in, while the burst still lives.
    ASSERT_EQ(zel::error_msg(kWorker, "other", 1, 'n', "", ""), 0);
    ASSERT_EQ(home.log_lines().size(), 2u);
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    {
        zel::StateLock probe;
        EXPECT_EQ(probe.take(log, 0), zel::LockWait::locked) << "let go before a wait";
    }
    ASSERT_EQ(::write(to_child[1], "e", 1), 1);
    EXPECT_EQ(zeltest::wait_exit(burst), 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(message_of(lines[0]), "worker burst line 1");
    EXPECT_EQ(message_of(lines[1]), "worker other line 1");
    EXPECT_EQ(message_of(lines[2]), "worker burst line 2");
}

TEST(LogWriters, LpdAndDebugLineFormats) {
    HomeTree home;
    home.use();
    zel::log_lpd_error("lpd says hello");
    zel::log_lpd_error(std::string(300, 'z'));
    auto lines = home.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], kDated));
    EXPECT_EQ(message_of(lines[0]), "lpd says hello");
    EXPECT_EQ(lines[1].size() + 1, 123u);  // at most 123 characters with the newline

    ASSERT_EQ(zel::debug1("zelsched01 qdb", "ST 4", 3, 7), 0);
    auto dbg = zel::split_lines(home.read("messages/debug"));
    ASSERT_EQ(dbg.size(), 1u);
    EXPECT_TRUE(std::regex_search(dbg[0], kDated)) << dbg[0];
    EXPECT_EQ(message_of(dbg[0]), "zelsched01 qdb-14 ST 4-4 3 7");
}

// A line about a queue keeps the queue's name whole: the other values are
// shortened, the longest first, each marked "...", until the text fits the
// log line; a text that fits is the plain one.
TEST(LogWriters, AFittedLpdLineKeepsItsNamedValueWhole) {
    HomeTree home;
    home.use();
    const std::string user31(31, 'u'), job19 = "a-job-name-of-19-ch";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string ends;  // the text's end
        bool cut;          // whether a value was shortened
    } cases[] = {
        {"short values", {"report", "fred", "127.0.0.2", "lp"}, "nothing queued on lp", false},
        {"long job name and user", {job19, user31, "127.0.0.2", "lp"}, " nothing queued on lp", true},
        {"a queue name of 14", {job19, user31, "client.example.org", "abcdefghijklmn"}, " on abcdefghijklmn", true},
        {"bytes the log escapes", {"j\x01\x02\x03\x04\x05\x06", std::string(20, '\x7f'), "127.0.0.2", "lp"},
         " on lp", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = zel::lpd_text_fit(LpdMsg::job_nothing_to_print_not_queued, c.args, 3);
        EXPECT_LE(zel::log_escape(text).size(), zel::kLpdLogTextMax) << text;
        EXPECT_TRUE(text.ends_with(c.ends)) << text;
        EXPECT_EQ(text.find("...") != std::string::npos, c.cut) << text;
        EXPECT_TRUE(text.starts_with("LPD726I Job ")) << text;
        if (!c.cut) {
            EXPECT_EQ(text, zel::lpd_text(LpdMsg::job_nothing_to_print_not_queued,
                                          {c.args[0], c.args[1], c.args[2], c.args[3]}, zel::ArgBytes::raw));
        }
        // Logged, the line holds all of it.
        zel::lpd_log_fit(LpdMsg::job_nothing_to_print_not_queued, c.args, 3);
        const auto lines = home.log_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with(c.ends)) << lines.back();
    }
    // A kept value too long for any line stays whole; the others are down
    // to their marks, and the line's own cut takes the end as for any text.
    const std::string huge(120, 'q');
    const std::string text = zel::lpd_text_fit(LpdMsg::job_nothing_to_print_not_queued, {job19, user31, "h", huge}, 3);
    EXPECT_EQ(text, "LPD726I Job ... of ... from h: its data files are empty, nothing queued on " + huge);
}

TEST(HomeDir, EmptyOrMissingLphomeMeansTheDefaultHome) {
    ::setenv("LPHOME", "", 1);
    EXPECT_EQ(zel::home_dir(), "/usr/tovrix");
    ::unsetenv("LPHOME");
    EXPECT_EQ(zel::home_dir(), "/usr/tovrix");
    ::setenv("LPHOME", "/some/where", 1);
    EXPECT_EQ(zel::home_path("messages/messages"), "/some/where/messages/messages");
}

}  // namespace
