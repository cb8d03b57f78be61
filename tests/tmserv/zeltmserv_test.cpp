// zeltmserv run as an interface script runs it: the filter arguments and the
// back-end environment, talking to a loopback listener that plays the
// terminal server's port, reporting to a real scheduler queue.
#include "tmserv_support.h"

#include "zelchkpag.h"
#include "zelexecswap.h"
#include "zelnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using zts::Args;
using zts::Listener;
using zts::TmEnv;

namespace {

class ZeltmservTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;  // first: the queue and the port live in it
    TmEnv te;

    void controls() const {
        te.home.write("prtcntl/p1/precopy", "PRE");
        te.home.write("prtcntl/p1/postcopy", "POST");
        te.home.write("prtcntl/p1/postload", "LOAD");
    }
    std::string exit_file() const { return te.home.read("tmp/exit"); }
    // Root approves an extra filter line.
    void approve(const std::string& line) const {
        te.home.write("constants/filters", te.home.read("constants/filters") + line + "\n");
    }
};

// The whole order on the wire, for the line-end and break settings.
struct WireCase {
    const char* name;
    const char* datatype;
    const char* lf;
    const char* copybreak;
    const char* filebreak;
    const char* data;
    int copies;
    const char* expected;  // after the holding file; P = PRE, Q = POST, L = LOAD
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireOrderTest : public ZeltmservTest, public ::testing::WithParamInterface<WireCase> {};

std::string expand(const char* pattern, const std::string& data) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        switch (*p) {
        case 'P': out += "PRE"; break;
        case 'Q': out += "POST"; break;
        case 'L': out += "LOAD"; break;
        case 'D': out += data; break;
        case 'F': out += '\f'; break;
        default: out += *p; break;
        }
    }
    return out;
}

TEST_P(WireOrderTest, HoldingFilePrecopyDataPostcopyFormFeedsPostload) {
    const auto& c = GetParam();
    Listener l;
    te.device(l.port(), "HOLD\n");
    controls();
    te.report(c.data);
    zel::env_set(te.env, "DATATYPE", c.datatype);
    zel::env_set(te.env, "COPYBREAK", c.copybreak);
    zel::env_set(te.env, "FILEBREAK", c.filebreak);
    Args a;
    a.lf = c.lf;
    a.copies = std::to_string(c.copies);
    ASSERT_EQ(te.run(a), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));

    std::string sent = std::string(c.lf) == "y" && std::string(c.datatype) == "simple" ? zts::cr_nul_lf(c.data)
                                                                                      : std::string(c.data);
    EXPECT_EQ(l.data(), "HOLD\n" + expand(c.expected, sent));
    EXPECT_EQ(l.connections(), 1);
    EXPECT_EQ(exit_file(), "0");
    EXPECT_FALSE(te.home.exists(te.holding_rel()));
    EXPECT_EQ(te.home.read("printers/p1/lock"), "0");
    EXPECT_EQ(te.home.log_matching("connected for request RID0001").size(), 1u);
    EXPECT_EQ(te.home.log_matching("disconnected after request RID0001").size(), 1u);
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 10u);
    EXPECT_EQ(rows[0][1], "RID0001");
    EXPECT_EQ(rows[0][3], "p1");
    EXPECT_EQ(rows[0][9], "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WireOrderTest,
    ::testing::Values(
        // "a LF b" with the LF flag: a CR NUL LF b; copy break and file break.
        WireCase{"LfConverted", "simple", "y", "yes", "yes", "a\nb", 2, "PDQFPDQFL"},
        WireCase{"LfFlagOff", "simple", "n", "no", "no", "a\nb\n", 2, "PDQPDQL"},
        // Not plain text: the flag is ignored.
        WireCase{"PostDscUnchanged", "post-DSC", "y", "no", "yes", "%!PS\n%%Page: 1 1\nx\n", 1, "PDQFL"},
        // FILEBREAK s: no form feed after data that ends in one.
        WireCase{"FileBreakSAfterFormFeed", "simple", "n", "yes", "s", "page\f", 2, "PDQFPDQL"},
        WireCase{"FileBreakSWithoutFormFeed", "simple", "n", "no", "s", "page\n", 1, "PDQFL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZeltmservTest, PagesAndCopiesGoToTheSchedulerAndTheAccountingRecord) {
    Listener l;
    te.device(l.port());
    const std::string data = zts::text_lines(130);  // 66 lines a page: 2 pages a copy
    te.report(data);
    Args a;
    a.copies = "2";
    ASSERT_EQ(te.run(a), 0);
    auto msgs = te.messages();
    std::vector<int> codes;
    for (const auto& m : msgs) codes.push_back(m.code);
    // Pages go to the page-count file; each copy ends with its pages printed.
    EXPECT_EQ(codes, (std::vector<int>{15, 13, 14, 15, 13, 14}));
    if (msgs.size() == 6u) {
        EXPECT_EQ(msgs[1].value, 2);
        EXPECT_EQ(msgs[4].value, 2);
        EXPECT_EQ(zel::field_text(msgs[1].name, sizeof msgs[1].name), "PP");
    }
    EXPECT_EQ(te.home.read("indices/P0001"), "0000002\n");
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 10u);
    EXPECT_EQ(rows[0][6], "4");
    EXPECT_EQ(rows[0][7], std::to_string(5 + 2 * data.size()));
    EXPECT_EQ(rows[0][2], "alice");
}

// The extra filter gets everything and the port gets all it gives back,
// also from a filter that holds its output back until its input ends.
struct FilterCase {
    const char* name;
    const char* command;
    bool upper;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTest : public ZeltmservTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, WholeOutputArrives) {
    const auto& c = GetParam();
    Listener l;
    te.device(l.port(), "hold\n");
    controls();
    const std::string data = zts::text_lines(30000);  // far more than a pipe holds
    te.report(data);
    approve(c.command);
    zel::env_set(te.env, "FILTER2", c.command);
    zel::env_set(te.env, "FILEBREAK", "yes");
    Args a;
    a.lf = "y";
    ASSERT_EQ(te.run(a), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    std::string want = "hold\nPRE" + zts::cr_nul_lf(data) + "POST\fLOAD";
    if (c.upper) std::transform(want.begin(), want.end(), want.begin(), [](char ch) { return std::toupper(ch); });
    std::string got = l.data();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(exit_file(), "0");
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterTest,
                         ::testing::Values(FilterCase{"Cat", "cat", false},
                                           FilterCase{"Tr", "tr  a-z   A-Z", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZeltmservTest, FilterThatFailsEndsWithEight) {
    Listener l;
    te.device(l.port());
    te.report("abc\n");
    te.home.write("bin/badfilter", "#!/bin/sh\ncat\nexit 3\n", 0755);
    approve(te.home / "bin/badfilter");
    approve("no-such-filter-here -x");
    zel::env_set(te.env, "FILTER2", te.home / "bin/badfilter");
    EXPECT_EQ(te.run(), 8);
    EXPECT_EQ(exit_file(), "8");
    // Its output still went out before its exit status was seen.
    EXPECT_EQ(l.data(), "HOLD\nabc\n");
    EXPECT_EQ(te.home.log_matching("Extra filter of printer p1 failed at step exit").size(), 1u);

    // A filter that cannot be started ends the job before any connection.
    zel::env_set(te.env, "FILTER2", "no-such-filter-here -x");
    EXPECT_EQ(te.run(), 8);
    EXPECT_EQ(te.home.log_matching("failed at step execlp").size(), 1u);
    EXPECT_EQ(l.connections(), 1);
}

// Root starts an extra filter only when root approved its whole line and no
// other user can change its program: one owned by another account, lying in
// a folder others can write, or a line not in root's list, is refused right
// before its start, before any connection, and never runs.
TEST_F(ZeltmservTest, FilterAnotherUserCanChangeNeverRuns) {
    Listener l;
    te.device(l.port());
    te.report("abc\n");
    const std::string canary = te.home / "CANARY";
    const std::string evil = "#!/bin/sh\ntouch " + canary + "\nexec cat\n";
    te.home.write("bin/theirs", evil, 0755);
    ASSERT_EQ(::chown((te.home / "bin/theirs").c_str(), 65534, 65534), 0);
    te.home.write("open/filter", evil, 0755);
    ASSERT_EQ(::chmod((te.home / "open").c_str(), 0777), 0);
    struct Case {
        std::string command;
        std::string why;
    };
    te.report("touch " + canary + "\n");
    // Programs of root's, in lines root never approved: a shell reading the
    // job as its script, root writing the job into a file of the line's.
    approve("/usr/bin/dash -c true");
    for (const Case& c : {Case{te.home / "bin/theirs", "is owned by user 65534, not by root"},
                          Case{te.home / "open/filter" + " -x", "can be changed by a user other than root"},
                          Case{"/usr/bin/dash", "the line \"/usr/bin/dash\" is not among the lines root approved"},
                          Case{"/usr/bin/dash -c  true -x", "\"/usr/bin/dash -c  true -x\" is not among"},
                          Case{"/usr/bin/tee " + canary, "/usr/bin/tee " + canary + "\" is not among"}}) {
        SCOPED_TRACE(c.command);
        zel::env_set(te.env, "FILTER2", c.command);
        EXPECT_EQ(te.run(), 8);
        EXPECT_EQ(exit_file(), "8");
        EXPECT_EQ(te.home.log_matching(c.why).size(), 1u) << te.home.read("messages/messages");
    }
    EXPECT_EQ(l.connections(), 0);
    EXPECT_FALSE(std::filesystem::exists(canary));
}

// What runs is the program that was judged: its file replaced by another
// of root's right as it starts, the filter started is still the one judged.
TEST_F(ZeltmservTest, FilterStartsFromTheProgramJudged) {
    Listener l;
    te.device(l.port(), "hold\n");
    te.report("abc\n");
    const std::string canary = te.home / "CANARY";
    te.home.write("bin/upper", "#!/bin/sh\nexec tr a-z A-Z\n", 0755);
    te.home.write("bin/other", "#!/bin/sh\ntouch " + canary + "\nexec cat\n", 0755);
    approve(te.home / "bin/upper");
    zel::env_set(te.env, "FILTER2", te.home / "bin/upper");
    zeltest::ExecSwap swap(te.home / "bin/upper", te.home / "bin/other");
    ASSERT_TRUE(swap.ready());
    EXPECT_EQ(te.run(), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    EXPECT_EQ(swap.held(), 1);
    EXPECT_EQ(l.data(), "HOLD\nABC\n");
    EXPECT_FALSE(std::filesystem::exists(canary));
    EXPECT_NE(te.home.read("bin/upper").find("touch"), std::string::npos) << "the file was replaced";
}

TEST_F(ZeltmservTest, UnusableDeviceGivesNineWithoutAConnection) {
    Listener l;
    te.device(l.port());
    te.report("abc\n");
    const std::string port = std::to_string(l.port());
    struct Case {
        std::string device;
        const char* message;
    } cases[] = {
        {"127.0.0.1", "device 127.0.0.1 is not a reachable host!port"},
        {"no-such-host.invalid!" + port, "is not a reachable host!port"},
        {"127.0.0.1!nosuchservice", "unknown port or service nosuchservice"},
        {"127.0.0.1!70000", "unknown port or service 70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        zel::env_set(te.env, "DEVICE", c.device);
        EXPECT_EQ(te.run(), 9);
        EXPECT_EQ(exit_file(), "9");
        EXPECT_FALSE(te.home.log_matching(c.message).empty());
    }
    EXPECT_EQ(l.connections(), 0);
    EXPECT_TRUE(te.acct().empty());  // no accounting record for 9
}

TEST_F(ZeltmservTest, TooFewArgumentsGiveNine) {
    te.device(zts::closed_port());
    auto argv = te.argv();
    argv.pop_back();
    EXPECT_EQ(zts::wait_code(te.start(argv)), 9);
    EXPECT_EQ(exit_file(), "9");
    EXPECT_EQ(te.home.log_matching("Back-end for printer p1 started with 13 arguments").size(), 1u);
    EXPECT_TRUE(te.acct().empty());
}

TEST_F(ZeltmservTest, NoListenerRetriesThenRunsConnectfailAndEndsWithThirteen) {
    te.device(zts::closed_port());
    te.report("abc\n");
    te.home.write("constants/opentimeout", "3\n");
    te.event_recorder("connectfail.sh", "connectfail.out");
    auto t0 = zts::Clock::now();
    EXPECT_EQ(te.run(), 13);
    double took = std::chrono::duration<double>(zts::Clock::now() - t0).count();
    EXPECT_GE(took, 2.0);  // three attempts, one second apart
    EXPECT_EQ(exit_file(), "13");
    EXPECT_EQ(te.home.read("printers/p1/lock"), "1");
    EXPECT_EQ(te.home.log_matching("Cannot connect to printer p1, error 111 (Connection refused), request RID0001").size(), 1u);
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.exists("connectfail.out"); }));
    EXPECT_EQ(te.home.read("connectfail.out"), "111 CON\n");
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "13");
}

TEST_F(ZeltmservTest, ListenerThatAppearsDuringTheRetriesGetsTheJob) {
    const int port = zts::closed_port();
    te.device(port);
    te.report("abc\n");
    te.home.write("constants/opentimeout", "20\n");
    pid_t pid = te.start(te.argv());
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.read("printers/p1/lock") == "1"; }));
    // Take the same port now.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(c);
    ::close(fd);
    EXPECT_EQ(zts::wait_code(pid), 0);
    EXPECT_EQ(got, "HOLD\nabc\n");
    EXPECT_EQ(te.home.read("printers/p1/lock"), "0");
}

// Cancel and suspend while the data goes out slowly (paced to 100 characters
// a second): the banner, then the postload; 10 or 11.
struct SignalCase {
    const char* name;
    int sig;
    const char* filebreak;
    const char* tail;
    int code;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public ZeltmservTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, BannerThenPostloadThenExitCode) {
    const auto& c = GetParam();
    te.home.write("terminfo.src", "zelslow|slow test printer,\n\tcps#100, bufsz#0,\n");
    std::filesystem::create_directories(te.home / "terminfo");
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", te.home / "terminfo", te.home / "terminfo.src"}, te.env).exit_code, 0);
    zel::env_set(te.env, "TERMINFO", te.home / "terminfo");
    zel::env_set(te.env, "TERM", "zelslow");
    zel::env_set(te.env, "FILEBREAK", c.filebreak);
    Listener l;
    te.device(l.port());
    controls();
    te.report(zts::text_lines(5000));
    pid_t pid = te.start(te.argv());
    ASSERT_TRUE(zeltest::wait_until([&] { return l.size() > 1000; }));
    ::kill(pid, c.sig);
    EXPECT_EQ(zts::wait_code(pid), c.code);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    std::string got = l.data();
    std::string tail = std::string(c.tail) + "LOAD";
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    EXPECT_EQ(got.substr(0, 8), "HOLD\nPRE");
    EXPECT_LT(got.size(), 5000u * 11u);
    EXPECT_EQ(exit_file(), std::to_string(c.code));
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], std::to_string(c.code));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"Cancel", SIGUSR2, "yes", "Request RID0001 canceled\n\r\f\r", 10},
                      SignalCase{"CancelNoFileBreak", SIGUSR2, "no", "Request RID0001 canceled\n\r", 10},
                      SignalCase{"Suspend", SIGUSR1, "s", "\n\rRequest RID0001 suspended\n\r\f\r", 11}),
    [](const auto& info) { return std::string(info.param.name); });

// zelprint cancels the whole process group: the extra filter stays to pass
// the postload, then ends with its input.
TEST_F(ZeltmservTest, CancelOfTheProcessGroupStillSendsThePostloadThroughTheFilter) {
    te.home.write("terminfo.src", "zelslow|slow test printer,\n\tcps#100, bufsz#0,\n");
    std::filesystem::create_directories(te.home / "terminfo");
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", te.home / "terminfo", te.home / "terminfo.src"}, te.env).exit_code, 0);
    zel::env_set(te.env, "TERMINFO", te.home / "terminfo");
    zel::env_set(te.env, "TERM", "zelslow");
    approve("tr a-z A-Z");
    zel::env_set(te.env, "FILTER2", "tr a-z A-Z");
    Listener l;
    te.device(l.port());
    controls();
    te.report(zts::text_lines(5000));
    zel::SpawnOptions so;
    so.stderr_fd = 2;
    so.new_process_group = true;
    pid_t pid = zel::spawn(te.argv(), te.env, so);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.size() > 1000; }));
    ::kill(-pid, SIGUSR2);
    EXPECT_EQ(zts::wait_code(pid), 10);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    std::string got = l.data();
    EXPECT_NE(got.find("Request RID0001 canceled\n\r"), std::string::npos);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.substr(got.size() - 4), "LOAD");
    EXPECT_EQ(exit_file(), "10");
}

// A cancel while the connection is still refused ends at once with 10.
TEST_F(ZeltmservTest, CancelDuringTheConnectRetriesEndsWithTen) {
    te.device(zts::closed_port());
    te.report("abc\n");
    controls();
    pid_t pid = te.start(te.argv());
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.read("printers/p1/lock") == "1"; }));
    ::kill(pid, SIGUSR2);
    EXPECT_EQ(zts::wait_code(pid, std::chrono::seconds(10)), 10);
    EXPECT_EQ(exit_file(), "10");
    EXPECT_TRUE(te.home.log_matching("postload").empty());
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "10");
}

TEST_F(ZeltmservTest, UnsetAccountingVariablesStillGiveARecord) {
    Listener l;
    te.device(l.port());
    te.report("abc\n");
    for (const char* v : {"EXIT_FILE", "REQUEST_ID", "TITLE", "FORM_NAME", "FILEBREAK", "COPYBREAK", "SLEEP", "TERM"})
        zel::env_unset(te.env, v);
    EXPECT_EQ(te.run(), 0);
    EXPECT_EQ(l.data(), "HOLD\nabc\n");
    EXPECT_FALSE(te.home.exists("tmp/exit"));
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_GE(rows[0].size(), 10u);
    EXPECT_EQ(rows[0][1], "RID0001");
    EXPECT_EQ(rows[0][4], "");
    EXPECT_EQ(rows[0][5], "");
    EXPECT_EQ(rows[0][9], "0");
}

TEST_F(ZeltmservTest, MissingHoldingFileOrReportGivesOne) {
    Listener l;
    te.device(l.port());
    te.home.remove(te.holding_rel());
    te.report("abc\n");
    EXPECT_EQ(te.run(), 1);
    EXPECT_EQ(te.home.log_matching("Cannot open the holding file of printer p1").size(), 1u);

    te.device(l.port());
    te.home.remove("reports/RID0001");
    EXPECT_EQ(te.run(), 1);
    EXPECT_EQ(exit_file(), "1");
    EXPECT_EQ(te.home.log_matching("Cannot open the data of request RID0001").size(), 1u);
    EXPECT_EQ(l.connections(), 2);
}

TEST_F(ZeltmservTest, FfeJobSendsFfprintOutputForEveryCopy) {
    if (!te.home.exists("bin/ffprint")) GTEST_SKIP() << "bin/ffprint is not installed in this build";
    Listener l;
    te.device(l.port());
    te.home.write("ffe/form1", "FORM\n");
    te.home.write("ffe/form1.ext", "-x 2\n");
    te.report("a\nb\n");
    zel::env_set(te.env, "FFEFILE", "form1");
    Args a;
    a.lf = "y";  // not for ffe output
    a.copies = "2";
    EXPECT_EQ(te.run(a), 0);
    EXPECT_EQ(l.data(), "HOLD\nFORM\na\nb\nFORM\na\nb\n");
    EXPECT_FALSE(te.home.exists("tmp/RID0001"));

    // A hostile ffe file name reaches no path and no shell.
    zel::env_set(te.env, "FFEFILE", "../x;touch CANARY");
    te.device(l.port());
    EXPECT_EQ(te.run(a), 8);
    EXPECT_FALSE(te.home.exists("CANARY"));
    EXPECT_EQ(te.home.log_matching("Cannot format request RID0001").size(), 1u);
}

// Restart at page 3: plain text from the indexed page, a PostScript
// document with its head first and then the page; without an index the
// whole data goes out.
TEST_F(ZeltmservTest, RestartSendsFromTheIndexedPage) {
    const std::string text = zts::text_lines(30);  // 10 lines a page: 3 pages
    const std::string head = "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndProlog\n";
    const std::string ps = head + "%%Page: 1 1\none\n%%Page: 2 2\ntwo\n%%Page: 3 3\nthree\n%%Trailer\n";
    struct Case {
        const char* datatype;
        std::string data;
        bool index;
        std::string expected;
        int pages_printed;  // -1: never set
    } cases[] = {
        {"simple", text, true, text.substr(20 * 11), 2},
        {"post-DSC", ps, true, head + ps.substr(ps.find("%%Page: 3")), 2},
        {"simple", text, false, text, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datatype);
        Listener l;
        te.device(l.port());
        te.report(c.data);
        te.home.remove("indices/RID0001");
        if (c.index) {
            te.home.use();
            ::setenv("INDEX", "y", 1);
            zel::PageCounter pc;
            std::string copy = c.data;
            pc.page_check("RID0001", std::span<char>(copy.data(), copy.size()), nullptr, 10, 0, c.datatype);
            pc.close_index();
            ::unsetenv("INDEX");
        }
        zel::env_set(te.env, "DATATYPE", c.datatype);
        Args a;
        a.lines = "10";
        a.restart = "3";
        EXPECT_EQ(te.run(a), 0);
        EXPECT_EQ(l.data(), "HOLD\n" + c.expected);
        auto msgs = te.messages();
        ASSERT_GE(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].code, 15);
        if (c.pages_printed >= 0) {
            EXPECT_EQ(msgs[1].code, 13);  // pages printed start at 2
            EXPECT_EQ(msgs[1].value, c.pages_printed);
        } else {
            EXPECT_EQ(msgs[1].code, 13);  // only the end of the copy
            EXPECT_EQ(msgs.size(), 3u);
        }
    }
}

// A holding file far larger than the socket buffers, read slowly: every
// byte arrives, in order.
TEST_F(ZeltmservTest, LargeHoldingFileArrivesWhole) {
    Listener l(std::numeric_limits<std::size_t>::max(), 4096);
    std::string holding;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) holding += static_cast<char>((i * 7 + i / 448) & 0xff);
    te.device(l.port(), holding);
    te.report("abc\n");
    ASSERT_EQ(te.run(), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    EXPECT_TRUE(l.data() == holding + "abc\n");
    EXPECT_EQ(l.size(), holding.size() + 4);
}

// Hostile names in the arguments that become paths reach no path outside
// their directory and no shell.
class HostileTest : public ZeltmservTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileTest, NamesInTheArgumentsBecomeNoPathAndNoCommand) {
    const std::string& h = GetParam();
    controls();
    te.report("abc\n");
    Listener l;
    te.device(l.port());
    Args a;
    a.control = h;  // no control set of that name: none is sent
    EXPECT_EQ(te.run(a), 0);
    EXPECT_EQ(l.data(), "HOLD\nabc\n");
    Args b;
    b.rid = h;  // not a request id: its data cannot be opened
    te.device(l.port());
    EXPECT_EQ(te.run(b), 1);
    EXPECT_FALSE(std::filesystem::exists(te.home / "CANARY"));
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileTest,
                         ::testing::Values("$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|b", "a&b",
                                           "'q\"", "a\nb", "../../x", std::string(300, 'n'), ""));

}  // namespace
