// zellpdcli run with its filter arguments and environment against a
// recording LPD server of the test's own and against LPRng's lpd, each in a
// private network namespace.
#include "zelfiles.h"
#include "zelexecswap.h"
#include "zellpdcli_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zlt::CliArgs;
using zlt::Plan;
using zlt::Recorder;

// GoogleTest builds a new fixture for each test, so no test sees another's tree, environment or
// marks. The usual order is: write the report, adjust the environment, start the Recorder so that
// something listens, run the back-end, call wait(), and only then read what the server took.
class LpdCli : public ::testing::Test {
protected:
    // Members are built in the order written and destroyed in reverse, so this one also outlives
    // cli and rec.
    zeltest::PrivateNamespaces ns;  // first: the server and the back-end meet in it
    zlt::CliEnv cli;
    // The recorder's files go here, among them "port", which tells of a connection. A test that
    // starts several recorders gives each its own directory or removes that file, or an earlier
    // connection would pass for the new one.
    zlt::TempDir rec;

    // The default job name is the number of RID0123, a hyphen and the title. The tests pass raw as
    // true for a job formatted through an ffe file and for one whose data type is not known.
    std::string control(bool raw = false, const std::string& job = "0123-Payroll") const {
        return zlt::plain_control(cli.local_host, "ann", job, raw);
    }
    // Builds the whole conversation expected for a job, so a comparison with it fails on a
    // missing, extra or misplaced byte in the commands, the data or the control file.
    std::string stream(const std::string& data, const std::string& cntl, const std::string& queue = "queue1") const {
        return zlt::job_stream(queue, data, cntl, cli.local_host);
    }
    // True when at least one log record matches. The log grows from run to run, so loops that look
    // for a record per case empty messages/messages first.
    bool logged(const std::string& text) const { return !cli.home.log_matching(text).empty(); }
};

std::string hundred_bytes() {
    std::string s;
    for (int i = 0; s.size() < 100; ++i) s += "line " + std::to_string(i) + "\n";
    s.resize(99);
    return s + "\n";
}

// The plain case: one copy to a host with a queue. FILEBREAK accounts for the form feed after the
// report, and the queue in DEVICE for code 12 instead of the 0 a bare host gives.
TEST_F(LpdCli, SendsTheJobDataFileFirstFromPort1023AndEndsWith12ForAQueue) {
    const std::string report = "first line\nsecond line\n";
    cli.home.write("reports/RID0123", report);
    cli.set("FILEBREAK", "yes");
    Recorder server(rec.path(), {});

    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 12) << r.err;
    EXPECT_EQ(cli.exit_file(), "12\n");
    // The recorder has to finish before its stream and port are read, or the comparison could meet
    // a half-written record.
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.stream(), stream(report + "\f", control()));
    // 1023 is the highest of the reserved ports, which an ordinary process may not bind.
    EXPECT_EQ(server.peer_port(), 1023);
    // Only the first two bytes are compared. The file starts out as "x\n", so a "0" here shows
    // that the back-end wrote to it.
    EXPECT_EQ(cli.home.read("printers/lp1/lock").substr(0, 2), "0\n") << "lock byte written in place";
    EXPECT_TRUE(logged("LPD024I Request RID0123 on lp1: sending to host 127.0.0.1 queue queue1"));
    EXPECT_TRUE(logged("LPD025I Request RID0123 on lp1: accepted by host 127.0.0.1 queue queue1"));
    EXPECT_FALSE(cli.home.exists("tmp/RID0123"));
}

TEST_F(LpdCli, ABareHostIsAQueueOfItsOwnNameAndEndsWith0) {
    cli.home.write("reports/RID0123", "data\n");
    // Without "!queue" the whole value is the host, and the same text is sent as the queue name,
    // hence the third argument to stream() below.
    cli.set("DEVICE", "127.0.0.1");
    Recorder server(rec.path(), {});

    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cli.exit_file(), "0\n");
    server.wait();
    EXPECT_EQ(server.stream(), stream("data\n", control(), "127.0.0.1"));
}

TEST_F(LpdCli, TakesPort1022WhenPort1023IsInUse) {
    cli.home.write("reports/RID0123", "data\n");
    // Binding is enough to make the port busy; the socket never listens. It has to stay open until
    // the run is over.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(1023);
    // The address was zeroed, which is INADDR_ANY, so the port is taken on every local address and
    // not only on the one the back-end would use.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Recorder server(rec.path(), {});

    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    EXPECT_EQ(server.peer_port(), 1022);
    ::close(holder);
}

// The data file holds the whole job; the announced size is its exact length.
struct CompositionCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    // Handed over as text, just as a script would pass it, so that a value such as "0" can be
    // tried.
    std::string copies;
    std::string lf;
    // "yes" puts a form feed between copies. It adds none after the last copy, so a single copy
    // shows no trace of it.
    const char* copybreak;
    // "yes" ends the data with a form feed; "s" does so only when the data does not already end
    // with one.
    const char* filebreak;
    bool controls;  // printer control set, form download and banner
    std::string report;
    std::string expected;
    // Whether the control file closes with an "Lann" line, which goes with a banner being sent.
    bool l_line;
};

// Without this, GoogleTest would print a failing case as raw bytes. It is found by
// argument-dependent lookup, so it has to stay in the namespace of CompositionCase.
void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.name; }

// LpdCli already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LpdCliComposition : public LpdCli, public ::testing::WithParamInterface<CompositionCase> {};

TEST_P(LpdCliComposition, AnnouncesAndSendsTheWholeJob) {
    const auto& c = GetParam();
    cli.home.write("reports/RID0123", c.report);
    cli.set("COPYBREAK", c.copybreak);
    cli.set("FILEBREAK", c.filebreak);
    // Each string is different, so the expected text shows its place: preload, form download and
    // banner once at the start, precopy and postcopy around each copy, postload once at the end.
    if (c.controls) {
        cli.home.write("prtcntl/lp1/preload", "PRE");
        cli.home.write("prtcntl/lp1/precopy", "<");
        cli.home.write("prtcntl/lp1/postcopy", ">");
        cli.home.write("prtcntl/lp1/postload", "POST");
        cli.home.write("forms/stock/download", "DL");
        cli.home.write("tmp/banner", "BANNER\n");
        cli.set("BANNER", "yes");
    }
    Recorder server(rec.path(), {});
    CliArgs a;
    a.copies = c.copies;
    a.lf = c.lf;
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    std::string cntl = control();
    // The line comes after all the others, so it can simply be appended to the plain control file.
    if (c.l_line) cntl += "Lann\n";
    EXPECT_EQ(server.stream(), stream(c.expected, cntl));
}

// Objects in one source file are initialised in order of definition, so this stays above the cases
// that copy it.
const std::string kR = hundred_bytes();

// Some lengths, traced. Three copies with breaks: 3 x (100 + 1) = 303 bytes. Control strings: 3 +
// 2 + 7 for PRE, DL and the banner, 2 x 7 for the wrapped copies, 4 for POST, 30 in all. Line
// feeds: each 4-byte copy grows to 6, and one form feed between the two makes 13; the size
// announced must be the one after conversion.
INSTANTIATE_TEST_SUITE_P(
    Jobs, LpdCliComposition,
    ::testing::Values(
        CompositionCase{"ThreeCopiesWithBreaks", "3", "n", "yes", "yes", false, kR,
                        kR + "\f" + kR + "\f" + kR + "\f", false},
        CompositionCase{"ZeroCopiesIsOne", "0", "n", "yes", "no", false, "x\n", "x\n", false},
        CompositionCase{"ControlStringsDownloadAndBanner", "2", "n", "no", "no", true, "data\n",
                        "PRE" "DL" "BANNER\n" "<data\n>" "<data\n>" "POST", true},
        CompositionCase{"LineFeedsConverted", "2", "y", "yes", "no", false, "a\nb\n", "a\r\nb\r\n\fa\r\nb\r\n",
                        false},
        CompositionCase{"FileBreakSkippedAfterAFormFeed", "1", "n", "no", "s", false, "page\f", "page\f", false},
        CompositionCase{"FileBreakAddedOtherwise", "1", "n", "no", "s", false, "page\n", "page\n\f", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LpdCli, RestartSendsTheRestThenWholeCopies) {
    const std::string report = hundred_bytes();
    cli.home.write("reports/RID0123", report);
    // Page index: page 1 at 0, page 2 at 40.
    std::string index;
    for (std::int32_t v : {1, 0, 2, 40}) index.append(reinterpret_cast<const char*>(&v), 4);
    cli.home.write("indices/RID0123", index);
    Recorder server(rec.path(), {});
    CliArgs a;
    // With three copies and restart page 2, the first copy loses its 40 bytes of page 1 and the
    // others are whole: 60 + 100 + 100 = 260 bytes.
    a.copies = "3";
    a.restart = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    const std::string first = report.substr(0, 40), rest = report.substr(40);
    // Written as rest, first, rest, first, rest, to make visible that only the first copy is cut
    // short.
    EXPECT_EQ(server.stream(), stream(rest + first + rest + first + rest, control()));
    // The pages before the restart page are kept apart under this name while the job is put
    // together, and must not stay behind.
    EXPECT_FALSE(cli.home.exists("tmp/RID0123.1st"));
    // The pages before the restart page count as printed; each copy is counted.
    int copies_done = 0;
    bool restart_pages = false;
    for (const auto& m : cli.messages()) {
        if (m.code == 14) ++copies_done;
        // Restarting at page 2 leaves one page before it, hence the value 1.
        if (m.code == 13 && m.value == 1) {
            restart_pages = true;
            // Compares the characters of the name, not the address of the text.
            EXPECT_STREQ(m.name, "PP");
        }
    }
    EXPECT_EQ(copies_done, 3);
    EXPECT_TRUE(restart_pages);
}

TEST_F(LpdCli, ARestartIndexRecordOfAnotherPageSendsTheWholeReport) {
    const std::string report = hundred_bytes();
    cli.home.write("reports/RID0123", report);
    std::string index;
    // The second record, where page 2 is expected, says page 3. Its offset must not be used, so
    // the report goes out from its start instead of from byte 40.
    for (std::int32_t v : {1, 0, 3, 40}) index.append(reinterpret_cast<const char*>(&v), 4);
    cli.home.write("indices/RID0123", index);
    Recorder server(rec.path(), {});
    CliArgs a;
    a.restart = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    EXPECT_EQ(server.stream(), stream(report, control()));
    // Any record about the request will do; the wording is left open.
    EXPECT_FALSE(cli.home.log_matching("RID0123").empty());
}

// A restarted PostScript job: the document head, then the rest from the
// restart page; further copies whole.
TEST_F(LpdCli, APostScriptRestartSendsTheHeadFirst) {
    std::string report = "%!PS-Adobe-3.0 head\n";  // 20 bytes of head
    report += "%%Page: 1 1\nfirst page here\n";
    // 20 bytes of head, 12 of page comment and 16 of text put page 2 at offset 48.
    const std::size_t page2 = report.size();
    report += "%%Page: 2 2\nsecond page\n";
    cli.home.write("reports/RID0123", report);
    std::string index;
    // Record 0 stands for the head at offset 0; pages 1 and 2 follow at 20 and 48. The cast is
    // needed because all values of the braced list must have one type.
    for (std::int32_t v : {0, 0, 1, 20, 2, static_cast<std::int32_t>(page2)})
        index.append(reinterpret_cast<const char*>(&v), 4);
    cli.home.write("indices/RID0123", index);
    // This data type is what brings the head back in front of the restart page; the plain restart
    // above begins directly with the rest.
    cli.set("DATATYPE", "post-DSC");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.restart = "2";
    a.copies = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // The first copy is the head and page 2 (20 + 24 bytes), the second the whole document (48 +
    // 24), 116 bytes together. The pages rely on what the head sets up, so a copy starting at page
    // 2 alone would lack it.
    const std::string head = report.substr(0, 20), first = report.substr(0, page2), rest = report.substr(page2);
    EXPECT_EQ(server.stream(), stream(head + rest + first + rest, control()));
    EXPECT_FALSE(cli.home.exists("tmp/RID0123.hdr"));
}

TEST_F(LpdCli, AMissingBannerFileIsLoggedAndLeftOut) {
    cli.home.write("reports/RID0123", "data\n");
    // "y" asks for a banner as "yes" does.
    cli.set("BANNER", "y");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.banner = cli.home / "tmp/nosuchbanner";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // The missing banner leaves no trace in the control file either: there is no L line. It costs
    // a warning, not the job.
    EXPECT_EQ(server.stream(), stream("data\n", control()));
    EXPECT_TRUE(logged("LPD045W Banner file " + a.banner));
}

TEST_F(LpdCli, PositionFifteenPutsTheTitleFirstOrTraces) {
    cli.home.write("reports/RID0123", "data\n");
    {
        Recorder server(rec.path(), {});
        CliArgs a;
        a.extra = "T";
        EXPECT_EQ(cli.run(a).exit_code, 12);
        server.wait();
        EXPECT_EQ(server.stream(), stream("data\n", control(false, "Payroll-0123")));
    }
    // If the mark stayed, the second run would end with its code without connecting, and no trace
    // of a sent job would appear.
    cli.home.remove("tmp/RID0123.sent");  // the request's end removes its hand-over mark
    // A directory of its own keeps the second recorder's files apart from those of the first.
    zlt::TempDir again;
    Recorder server(again.path(), {});
    CliArgs a;
    a.extra = "d";
    EXPECT_EQ(cli.run(a).exit_code, 12);
    std::string trace = cli.home.read("tmp/lpddebug");
    // rfind with position 0 can match only at the start, so this tests that the trace begins with
    // the text.
    EXPECT_EQ(trace.rfind("\nmain", 0), 0u) << trace;
    // Byte 2 is the LPD command to receive a job, followed by the queue name. The hex escape ends
    // at "q" only because that is no hex digit; a queue name starting with a to f would be
    // swallowed by it.
    EXPECT_NE(trace.find("\nsend=\n\x02queue1\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\ndie"), std::string::npos) << trace;
}

// The shipped model runs the back-end once for all copies, with the banner
// and option words taken from its arguments.
TEST_F(LpdCli, TheModelScriptSendsTheJobAndEndsWithTheBackEndsCode) {
    cli.home.write("reports/RID0123", "data\n");
    // Installed as the printer's interface script, so it needs the execute permission that write()
    // is given here.
    cli.home.write("interfaces/lp1", cli.home.read("model/lpsystem"), 0755);
    // The text goes in with the variable unexpanded; the script itself has to resolve it.
    cli.set("FILTER", "$LPHOME/bin/zellpdcli");  // as the printer's Filter key holds it
    cli.set("LF_TO_CRLF", "no");
    cli.set("COPYBREAK", "yes");
    Recorder server(rec.path(), {});
    // The quotes inside the title and the option words are part of the arguments, so the script
    // has to cope with them. The copies ("2") and the words "banner copybreak" have to reach the
    // back-end through it.
    auto r = zeltest::run({cli.home / "interfaces/lp1", "RID0123", "ann", "\"Payroll\"", "2",
                           "\" banner copybreak \" ", cli.home / "reports/RID0123", "alpha!ann", "lp1", "stock",
                           "ascii", "66"},
                          cli.env);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    std::string s = server.stream();
    // The stream is searched and not compared whole, because the banner's full text is not fixed
    // by this test. Its request line and the L line show that a banner went along.
    EXPECT_NE(s.find("Request: RID0123"), std::string::npos) << s;
    EXPECT_NE(s.find("data\n\fdata\n\0"), std::string::npos) << s;
    EXPECT_NE(s.find("\nLann\n"), std::string::npos) << s;
    // The banner file made for this request is gone when the script ends.
    EXPECT_FALSE(cli.home.exists("tmp/RID0123.ban"));
}

TEST_F(LpdCli, APeerSpoolerGetsTheDataOnceAndItsControlLines) {
    cli.mode("Tovrix");
    cli.home.write("reports/RID0123", "data\n");
    // The lines of the queue file turn up in the control file: "PR 20" as -p20 and "PC special" as
    // -Pspecial.
    cli.home.write_queue_file("RID0123", {"US ann", "PR 20", "PC special"});
    cli.set("OPTION_LIST", "\" banner purge \" ");
    cli.set("COPYBREAK", "yes");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.copies = "3";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // The data stands once and without a form feed although COPYBREAK is on: the number of copies
    // travels as -N3 for the peer to carry out. The option list is passed on with its quotes and
    // blanks unchanged.
    EXPECT_EQ(server.stream(),
              stream("data\n", control() + "-p20\n-Fstock\n-N3\n-Pspecial\n-Ssimple\n-o\" banner purge \" \n"));
    // One copy sent, three counted, and the pages printed set at the end.
    int copies_done = 0, pages_set = 0;
    for (const auto& m : cli.messages()) {
        copies_done += m.code == 14;
        // The name is made a std::string so that its characters are compared and not two
        // addresses.
        pages_set += m.code == 13 && std::string(m.name) == "PP";
    }
    EXPECT_EQ(copies_done, 3);
    EXPECT_GE(pages_set, 1);
}

TEST_F(LpdCli, ControlCharactersInRequestTextBecomeBlanks) {
    cli.home.write("reports/RID0123", "data\n");
    cli.mode("Tovrix");
    cli.home.write_queue_file("RID0123", {"US ann", "PR 20"});
    // Each value hides a newline followed by "U", which in an LPD control file starts an order to
    // unlink a file. Left as it is, the newline would turn the rest of the value into a line of
    // its own.
    cli.set("OPTION_LIST", "a\nUdfA123evil");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.title = "Pay\nUdfA123evil";
    // What follows the "!" is the user, so "alpha!ann\nUx" has to arrive as "Pann Ux" on one line.
    a.host_user = "alpha!ann\nUx";
    a.form = "st\nUy";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    std::string s = server.stream();
    // The control file comes last, so the last mention of its name is in the command that
    // announces it. The next newline ends that command, and the contents start after it.
    std::string cntl = s.substr(s.rfind("cfA123"));
    cntl = cntl.substr(cntl.find('\n') + 1);
    EXPECT_EQ(cntl.find("\nU"), std::string::npos) << cntl;
    EXPECT_NE(cntl.find("\nJ0123-Pay UdfA123evil\n"), std::string::npos) << cntl;
    EXPECT_NE(cntl.find("\nPann Ux\n"), std::string::npos) << cntl;
    EXPECT_NE(cntl.find("\n-Fst Uy\n"), std::string::npos) << cntl;
    EXPECT_NE(cntl.find("\n-oa UdfA123evil\n"), std::string::npos) << cntl;
}

// Hostile text in every argument that reaches a path, the control file or
// the protocol: the job is refused with 13 or sent with the text as data,
// nothing runs, and nothing outside the tree's own directories is read.
TEST_F(LpdCli, HostileArgumentsRunNothingAndReadNothingOutside) {
    cli.home.write("reports/RID0123", "data\n");
    // Bait for "../secret": taken as a form, printer or printer control name and joined to a
    // directory of the tree, it would lead to these existing files, and their text would show in
    // the stream.
    cli.home.write("secret/download", "SECRET");
    cli.home.write("secret/preload", "SECRET");
    cli.home.write("secret/configuration", "Mode: system\n");
    const std::string canary = cli.home / "CANARY";
    // Substitutions, separators and pipes that would create the canary if a shell read them,
    // unbalanced quotes, a line break, a way out of the directory, an overlong name and an empty
    // one.
    const std::vector<std::string> hostile{"$(touch " + canary + ")", "`touch " + canary + "`",
                                           "a;touch " + canary,        "a|touch " + canary,
                                           "a&touch " + canary,        "a\"b'c",
                                           "a\nUdfA123x",              "../secret",
                                           std::string(300, 'n'),      ""};
    using Field = std::string CliArgs::*;
    // Pointers to members let one loop put each of the ten values into each of the six arguments,
    // 60 runs, while the other arguments keep their defaults.
    const std::vector<std::pair<const char*, Field>> fields{
        {"host_user", &CliArgs::host_user}, {"printer", &CliArgs::printer}, {"rid", &CliArgs::rid},
        {"form", &CliArgs::form},           {"control", &CliArgs::control}, {"title", &CliArgs::title}};
    for (const auto& [field, member] : fields) {
        for (const std::string& value : hostile) {
            SCOPED_TRACE(std::string(field) + " = " + value.substr(0, 40));
            cli.home.remove("tmp/RID0123.sent");  // the request's end removes its hand-over mark
            zlt::TempDir dir;
            Recorder server(dir.path(), {});
            CliArgs a;
            a.*member = value;
            auto r = cli.run(a, std::chrono::seconds(20));
            // Which of the two codes comes depends on the argument and the value; any other code,
            // a crash or a time-out included, is a failure.
            EXPECT_TRUE(r.exit_code == 12 || r.exit_code == 13) << r.exit_code << r.err;
            EXPECT_FALSE(cli.home.exists("CANARY"));
            // A refused job leaves no stream to look at.
            if (r.exit_code != 12) continue;
            server.wait();
            std::string st = server.stream();
            EXPECT_EQ(st.find("SECRET"), std::string::npos);
            std::string cntl = st.substr(st.rfind("cfA123"));
            cntl = cntl.substr(cntl.find('\n') + 1);
            int lines = 0;
            // Each step goes to the byte after the next newline, so the walk visits the first
            // letter of each line and stops at the NUL that closes the control file.
            for (std::size_t at = 0; at < cntl.size() && cntl[at] != '\0'; at = cntl.find('\n', at) + 1) {
                EXPECT_NE(std::string("HPJfNC").find(cntl[at]), std::string::npos) << cntl;
                ++lines;
            }
            // The count is needed beside the letters: a smuggled line that starts with an allowed
            // letter would pass the check above but make a seventh line.
            EXPECT_EQ(lines, 6) << cntl;
        }
    }
}

TEST_F(LpdCli, AnFfeFileFormatsTheDataThroughFfprint) {
    cli.home.write("reports/RID0123", "data\n");
    // The form's own text comes out ahead of the data, so it shows in the stream that the report
    // went through the formatter.
    cli.home.write("ffe/invoice", "FORM\n");
    cli.set("FFEFILE", "invoice");
    Recorder server(rec.path(), {});
    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // Formatted data is announced with the raw control file.
    EXPECT_EQ(server.stream(), stream("FORM\ndata\n", control(true)));
}

TEST_F(LpdCli, AnFfeRestartFormatsBothPartsOfTheReport) {
    const std::string report = hundred_bytes();
    cli.home.write("reports/RID0123", report);
    std::string index;
    for (std::int32_t v : {1, 0, 2, 40}) index.append(reinterpret_cast<const char*>(&v), 4);
    cli.home.write("indices/RID0123", index);
    cli.home.write("ffe/invoice", "FORM\n");
    cli.set("FFEFILE", "invoice");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.restart = "2";
    a.copies = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // The two parts are formatted separately, so the 5 bytes of "FORM\n" stand before each: 65 +
    // 45 + 65 = 175 bytes. The second copy therefore has the form in its middle as well.
    const std::string first = "FORM\n" + report.substr(0, 40), rest = "FORM\n" + report.substr(40);
    EXPECT_EQ(server.stream(), stream(rest + first + rest, control(true)));
    EXPECT_FALSE(cli.home.exists("tmp/RID0123.1st"));
}

// The ffe program ends at once without reading: a short report may still sit
// in the pipe when it ends, a long one meets a closed pipe. Either way the
// job is the ffe file's failure, not a broken connection.
TEST_F(LpdCli, AnFfeFileThatGivesNoOutputIsAnInternalFailure) {
    // 5 bytes fit into a pipe at once; 300000 are more than a Linux pipe holds by default, so the
    // writer is still busy when the reader ends.
    for (std::size_t size : {std::size_t{5}, std::size_t{300000}}) {
        cli.home.write("reports/RID0123", std::string(size - 1, 'x') + "\n");
        // Emptied so that the second size cannot be satisfied by the record of the first.
        cli.home.write("messages/messages", "");
        cli.set("FFEFILE", "missing");
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 255) << size << r.err;
        EXPECT_EQ(cli.exit_file(), "255\n") << size;
        EXPECT_TRUE(logged("LPD061E The ffe file missing gave no output for request RID0123")) << size;
        EXPECT_FALSE(cli.home.exists("tmp/RID0123")) << size;
    }
}

TEST_F(LpdCli, AnFfeNameThatLeavesItsDirectoryIsRefused) {
    cli.home.write("reports/RID0123", "data\n");
    // One level above ffe, so "../secret" names a file that exists; a refusal then comes from the
    // name and not from a missing file.
    cli.home.write("secret", "SECRET\n");
    for (const char* name : {"../secret", ".hidden", "a/b", "..", "/etc/passwd"}) {
        cli.set("FFEFILE", name);
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 13) << name;
        EXPECT_EQ(cli.exit_file(), "13\n") << name;
    }
}

// A listening LPD port that never answers: whether anybody connected to it.
struct Door : zeltest::Door {
    // 515 is the well-known port of the LPD service.
    Door() : zeltest::Door(515) {}
};

// The extra filter runs root's line as the shell runs it: a pipeline too,
// and the text written in root's list, not the printer's own spelling of
// it. The peer gets what the filter made.
TEST_F(LpdCli, TheExtraFilterRunsRootsLineAsTheShellRunsIt) {
    struct Case {
        const char* approved;  // the line in root's list
        const char* filter2;   // the printer's line
        const char* sent;      // of the report "data\n"
    };
    // The first case differs only in a run of blanks, which still counts as the approved line. The
    // fourth shows whose text runs: root's line has two blanks inside the quotes, the printer's
    // has one, and "data" comes out as "dx  yta" with two. The last shows that $LPHOME in root's
    // list is matched with the full path in the printer's line.
    for (const Case& c : {Case{"tr  a-z A-Z", "tr a-z A-Z", "DATA\n"},
                          Case{"tr a-z A-Z | rev", "tr a-z A-Z | rev", "ATAD\n"},
                          Case{"tr a-z A-Z >/dev/null; echo done", "tr a-z A-Z >/dev/null; echo done", "done\n"},
                          Case{"sed 's/a/x  y/'", "sed 's/a/x y/'", "dx  yta\n"},
                          Case{"$LPHOME/bin/upper | rev", "", "ATAD\n"}}) {
        SCOPED_TRACE(c.approved);
        // The path of the tree is known only at run time, so an empty filter2 stands for the line
        // built here.
        const std::string line = *c.filter2 != '\0' ? c.filter2 : cli.home / "bin/upper | rev";
        cli.home.write("reports/RID0123", "data\n");
        cli.home.write("bin/upper", "#!/bin/sh\nexec tr a-z A-Z\n", 0755);
        // The "#" line checks that a comment in root's list does not get in the way of the entry
        // after it.
        cli.home.write("constants/filters", std::string("# root's\n") + c.approved + "\n");
        cli.home.remove("tmp/RID0123.sent");  // the request's end removes its hand-over mark
        cli.set("FILTER2", line.c_str());
        zlt::TempDir dir;
        Recorder server(dir.path(), {});
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 12) << r.err;
        server.wait();
        EXPECT_EQ(server.stream(), stream(c.sent, control()));
    }
}

// A filter that fails, in any way, ends the job as the terminal-server
// sender ends it (8: the request needs attention) with the reason logged,
// before any connection: the peer gets nothing of the job.
TEST_F(LpdCli, AFailedExtraFilterEndsWith8AndNothingIsSent) {
    struct Case {
        std::string line;
        std::size_t report;  // bytes
        const char* reason;
    };
    // A pipeline counts by its last command, 127 is the shell's code for a command not found, and
    // 137 is 128 + 9 for a program ended by SIGKILL. Error 32 is EPIPE on Linux: 3000000 bytes do
    // not fit the pipe, so the back-end is still writing when head has taken its 10 and gone.
    for (const Case& c : {Case{"/usr/bin/false", 5, "failed at step exit, error 1"},
                          Case{"tr a-z A-Z | false", 5, "failed at step exit, error 1"},
                          Case{"no-such-filter-here -x", 5, "failed at step exit, error 127"},
                          Case{cli.home / "bin/killed", 5, "failed at step exit, error 137"},
                          // It took a part and ended well: the part is not the job.
                          Case{"head -c 10", 3000000, "failed at step write, error 32"}}) {
        SCOPED_TRACE(c.line);
        cli.home.write("reports/RID0123", std::string(c.report - 1, 'x') + "\n");
        cli.home.write("bin/killed", "#!/bin/sh\nkill -KILL $$\n", 0755);
        // Every line of the cases is approved here, so the failure comes from running the filter
        // and not from refusing it.
        cli.home.write("constants/filters", "/usr/bin/false\ntr a-z A-Z | false\nno-such-filter-here -x\n" +
                                                cli.home / "bin/killed" + "\nhead -c 10\n");
        cli.home.write("messages/messages", "");
        cli.set("FILTER2", c.line.c_str());
        // A door is enough in place of a recorder, since the only question is whether anybody
        // connected.
        Door peer;
        ASSERT_TRUE(peer.ok());
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 8) << r.err;
        EXPECT_EQ(cli.exit_file(), "8\n");
        EXPECT_FALSE(peer.knocked()) << "connected";
        EXPECT_TRUE(logged(c.reason)) << cli.home.read("messages/messages");
        EXPECT_FALSE(logged("LPD025I"));
        EXPECT_FALSE(cli.home.exists("tmp/RID0123.sent"));
        // Whatever part of the job was already put together must be gone too, under any name that
        // starts with the request.
        for (const auto& f : std::filesystem::directory_iterator(cli.home / "tmp"))
            EXPECT_FALSE(f.path().filename().string().starts_with("RID0123")) << f.path();
    }
}

// A cancel or a suspend (to the job's process group, as zelprint sends it)
// while the extra filter works ends the job with its own code, not as a
// failed filter, and nothing is sent.
TEST_F(LpdCli, ACancelWhileTheExtraFilterWorksEndsWithItsCode) {
    cli.home.write("reports/RID0123", "data\n");
    cli.home.write("constants/filters", "sleep 60\n");
    cli.set("FILTER2", "sleep 60");
    // The codes are the back-end's own, not the signal numbers: on Linux SIGUSR1 is 10 and SIGUSR2
    // is 12.
    for (auto [sig, code] : {std::pair{SIGUSR2, 10}, std::pair{SIGUSR1, 11}}) {
        SCOPED_TRACE(sig);
        cli.home.write("messages/messages", "");
        Door peer;
        zel::SpawnOptions so;
        // With a group of its own, the signal sent to -pid reaches the back-end and its filter but
        // not the test.
        so.new_process_group = true;
        pid_t pid = zel::spawn(cli.argv(), cli.env, so);
        ASSERT_GT(pid, 0);
        // Linux lists the children of a process here. Waiting until one appears makes sure that
        // the signal arrives while the filter is at work and not before it starts.
        const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        EXPECT_TRUE(zeltest::wait_until([&] { return !zlt::read_text(children).empty(); })) << "no filter";
        ::kill(-pid, sig);
        int status = 0;
        // Polled with WNOHANG, so a back-end that ignores the signal makes the test fail instead
        // of hang. It is then killed with its whole group and reaped, so that nothing is left for
        // the next case.
        const bool ended = zeltest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
        EXPECT_EQ(cli.exit_file(), std::to_string(code) + "\n");
        // The filter gets the signal as well and dies of it; that death must not be reported as a
        // filter failure.
        EXPECT_FALSE(logged("Extra filter of printer lp1 failed")) << cli.home.read("messages/messages");
        EXPECT_FALSE(peer.knocked());
    }
}

// Only root's line reaches the shell: job text (the request's arguments, its
// data, the environment the script gives) is data to the filter, and a
// printer line that is no approved line runs nothing.
TEST_F(LpdCli, NoJobTextReachesTheShell) {
    const std::string canary = cli.home / "CANARY";
    const std::vector<std::string> hostile{"$(touch " + canary + ")", "`touch " + canary + "`",
                                           "a;touch " + canary,        "a|touch " + canary,
                                           "a&touch " + canary,        "a\"b'c",
                                           "a\ntouch " + canary,       "../x",
                                           std::string(300, 'n'),      ""};
    cli.home.write("constants/filters", "tr a-z A-Z | rev\n");
    cli.set("FILTER2", "tr a-z A-Z | rev");
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value.substr(0, 40));
        cli.home.remove("tmp/RID0123.sent");
        // The leading "x" keeps the line from being empty when the value is.
        const std::string data = "x" + value + "\n";
        cli.home.write("reports/RID0123", data);
        // The same value goes in through the environment, the arguments and the data at once, so
        // that a leak by any of these ways would create the canary.
        cli.set("TITLE", value.c_str());
        cli.set("OPTION_LIST", value.c_str());
        CliArgs a;
        a.title = value;
        a.host_user = "alpha!" + value;
        zlt::TempDir dir;
        Recorder server(dir.path(), {});
        auto r = cli.run(a);
        EXPECT_EQ(r.exit_code, 12) << r.err;
        server.wait();
        // tr a-z A-Z | rev, line by line.
        std::string want;
        std::size_t b = 0;
        // Works out what the filter makes of each line: "x../x" becomes "X../X" and then,
        // reversed, "X/..X". The data ends with a newline, so no last piece is left over. The cast
        // to unsigned char is needed because toupper is undefined for negative values.
        for (std::size_t nl; (nl = data.find('\n', b)) != std::string::npos; b = nl + 1) {
            std::string l = data.substr(b, nl - b);
            for (char& ch : l) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            want += std::string(l.rbegin(), l.rend()) + "\n";
        }
        const std::string got = server.stream();
        // Searched and not compared, because the title and user in the control file change with
        // each value.
        EXPECT_NE(got.find(want), std::string::npos) << got;
        EXPECT_FALSE(cli.home.exists("CANARY"));
    }
    // Programs of root's in lines root never approved run nothing: a shell
    // that would read the job as its script, root writing the job anywhere.
    cli.home.remove("tmp/RID0123.sent");
    // The report is itself a shell command, so a shell started as the filter would create the
    // canary just by reading its input.
    cli.home.write("reports/RID0123", "touch " + canary + "\n");
    for (const std::string& line : {std::string("/usr/bin/dash"), "/usr/bin/tee " + canary, std::string("tr a-z A-Z -d")}) {
        SCOPED_TRACE(line);
        cli.home.write("messages/messages", "");
        cli.set("FILTER2", line.c_str());
        Door peer;
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_TRUE(logged("the line \"" + line + "\" is not among the lines root approved"))
            << cli.home.read("messages/messages");
        EXPECT_FALSE(peer.knocked());
        EXPECT_FALSE(cli.home.exists("CANARY"));
    }
    // The approved line with something added at its end: a match on the beginning alone would let
    // these through.
    for (const std::string& value : hostile) {
        const std::string line = "tr a-z A-Z | rev" + value;
        // With nothing added it would be the approved line itself, and a value with a line break
        // is left out here.
        if (value.empty() || value.find('\n') != std::string::npos) continue;
        SCOPED_TRACE(line.substr(0, 60));
        cli.home.write("messages/messages", "");
        cli.set("FILTER2", line.c_str());
        Door peer;
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_TRUE(logged("Request RID0123 not printed on lp1: Filter2")) << cli.home.read("messages/messages");
        EXPECT_FALSE(peer.knocked());
        EXPECT_FALSE(cli.home.exists("CANARY"));
    }
}

// What runs is the program that was judged: its file replaced by another
// of root's right as it starts, the filter started is still the one judged.
TEST_F(LpdCli, TheExtraFilterStartsFromTheProgramJudged) {
    const std::string canary = cli.home / "CANARY";
    cli.home.write("reports/RID0123", "data\n");
    cli.home.write("bin/upper", "#!/bin/sh\nexec tr a-z A-Z\n", 0755);
    // If this program ran in place of the approved one, it would leave the canary and pass the
    // data on in small letters, so both checks below would notice.
    cli.home.write("bin/other", "#!/bin/sh\ntouch " + canary + "\nexec cat\n", 0755);
    cli.home.write("constants/filters", cli.home / "bin/upper" + "\n");
    cli.set("FILTER2", (cli.home / "bin/upper").c_str());
    Recorder server(rec.path(), {});
    zeltest::ExecSwap swap(cli.home / "bin/upper", cli.home / "bin/other");
    // The swap has to be in place before the back-end starts, or the moment of the exec would be
    // missed.
    ASSERT_TRUE(swap.ready());
    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    // Together with the last check this proves that the replacement took place; without them the
    // test would pass just as well if nothing had been swapped.
    EXPECT_EQ(swap.held(), 1);
    EXPECT_EQ(server.stream(), stream("DATA\n", control()));
    EXPECT_FALSE(cli.home.exists("CANARY"));
    EXPECT_NE(cli.home.read("bin/upper").find("touch"), std::string::npos) << "the file was replaced";
}

// A negative acknowledgement at any step ends the job with 13; before the
// data file nothing of the data is sent.
TEST_F(LpdCli, ANegativeAcknowledgementAtEachStepEndsWith13) {
    cli.home.write("reports/RID0123", "payload\n");
    // The record expected for each step besides LPD020E; no further one is looked for at step 2.
    const char* step_record[] = {"LPD019E", nullptr, "LPD021E", "LPD022E", "LPD022E"};
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        zlt::TempDir dir;
        Plan plan;
        // Steps count from 1, the array from 0. Zero is the LPD acknowledgement, and any other
        // byte refuses.
        plan.acks[static_cast<std::size_t>(step - 1)] = '\x01';
        Recorder server(dir.path(), plan);
        auto r = cli.run();
        EXPECT_EQ(r.exit_code, 13) << r.err;
        EXPECT_EQ(cli.exit_file(), "13\n");
        server.wait();
        // The third answer is the one to the data itself, so from step 3 on the payload has
        // already gone out.
        EXPECT_EQ(server.stream().find("payload") != std::string::npos, step >= 3);
        EXPECT_FALSE(cli.home.exists("tmp/RID0123.sent")) << "not handed over";
        EXPECT_TRUE(logged("LPD020E Host 127.0.0.1 answered request RID0123"));
        if (step_record[step - 1] != nullptr) {
            EXPECT_TRUE(logged(step_record[step - 1]));
        }
    }
}

TEST_F(LpdCli, AServerThatClosesEarlyEndsWith13WithoutHanging) {
    // Long enough that a close can meet the back-end in the middle of its sending.
    cli.home.write("reports/RID0123", std::string(300000, 'x'));
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        zlt::TempDir dir;
        Plan plan;
        plan.close_at = step;
        Recorder server(dir.path(), plan);
        // The limit turns a back-end that waits for ever for an answer into a failure of the test.
        auto r = cli.run({}, std::chrono::seconds(20));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 13) << r.err;
        EXPECT_EQ(cli.exit_file(), "13\n");
        EXPECT_FALSE(cli.home.exists("tmp/RID0123.sent")) << "not handed over";
    }
}

TEST_F(LpdCli, AFailedSendRunsWritefailAndEndsWith13) {
    // More than the socket buffers are expected to take, so the sending is still going on when the
    // peer hangs up after step 2.
    cli.home.write("reports/RID0123", std::string(2000000, 'x'));
    cli.record_event("writefail.sh");
    Plan plan;
    plan.hang_up_after = 2;
    Recorder server(rec.path(), plan);
    auto r = cli.run({}, std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 13) << r.err;
    EXPECT_EQ(cli.exit_file(), "13\n");
    EXPECT_TRUE(logged("LPD008E Send to 127.0.0.1 failed, error"));
    // The event script may finish later than the back-end, so its output is waited for.
    ASSERT_TRUE(zeltest::wait_until([&] { return cli.home.exists("event/writefail.sh.out"); }));
    std::string env = cli.home.read("event/writefail.sh.out");
    // The newline in front ties the match to the start of a line, so a longer variable name that
    // ends in USER does not count.
    EXPECT_NE(env.find("\nUSER=ann\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nERRNO="), std::string::npos) << env;
}

TEST_F(LpdCli, TheAccountingRecordNamesTheJob) {
    cli.home.write("constants/acctlog", "y\n");
    cli.home.write("reports/RID0123", "one\ntwo\n");
    Recorder server(rec.path(), {});
    CliArgs a;
    a.copies = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    std::string line = cli.home.read("messages/acctlog");
    // time, request, user, destination, title, form, pages, bytes, seconds, code, group
    std::vector<std::string> f;
    // The "<=" keeps an empty last field: when no comma is left, the end of the line takes its
    // place, and the next start lies beyond it and ends the loop.
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t comma = std::min(line.find(',', at), line.size());
        f.push_back(line.substr(at, comma - at));
        at = comma + 1;
    }
    ASSERT_EQ(f.size(), 11u) << line;
    // The seconds vary, so field 8 is compared with itself. Two copies of 8 bytes give 16 bytes,
    // at one page each 2 pages.
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.begin() + 9),
              (std::vector<std::string>{"RID0123", "alpha!ann", "lp1", "0123-Payroll", "stock", "2", "16", f[8]}));
    // The exit code of this run is 12, but the record holds 0.
    EXPECT_EQ(f[9], "0") << "a job handed to a remote spooler is accounted as printed";
}

// Once the remote side has acknowledged the control file the job is handed
// over: the mark tmp/RIDnnnn.sent holds the exit code (its accounting record
// already written), and a later run for the request connects to nobody,
// accounts nothing again and ends with the mark's code.
TEST_F(LpdCli, AHandedOverJobIsMarkedAndNeverSentAgain) {
    cli.home.write("constants/acctlog", "y\n");
    cli.home.write("reports/RID0123", "payload\n");
    {
        // The block ends this recorder before the next ones are started.
        Recorder server(rec.path(), {});
        auto r = cli.run();
        ASSERT_EQ(r.exit_code, 12) << r.err;
        server.wait();
        EXPECT_NE(server.stream().find("payload"), std::string::npos);
    }
    EXPECT_EQ(cli.home.read("tmp/RID0123.sent"), "12\n");
    const std::string acct = cli.home.read("messages/acctlog");
    // One record from the first run; the counts in the cases below build on it.
    EXPECT_EQ(zel::split_lines(acct).size(), 1u) << acct;

    struct Case {
        const char* name;
        std::string mark;  // empty: as the first run left it
        int code;
        std::size_t records;  // accounting records afterwards
    };
    // An accounting record as a run would have left it in the mark: written down, but not yet
    // added to the log.
    const std::string pending = "Sun Dec 13 04:50:49 2026 ,RID0123,alpha!ann,lp1,0123-Payroll,stock,1,8,0,0,staff\n";
    // In the second case the mark holds code 0 and, after "A ", the pending record. The later run
    // must add that record, which makes two, and end with 0 although the first run ended with 12:
    // the code comes from the mark.
    const Case cases[] = {
        {"left by the run", "", 12, 1},
        {"record still pending", "0\nA " + pending, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.mark.empty()) cli.home.write("tmp/RID0123.sent", c.mark, 0600);
        zlt::TempDir dir;
        Recorder server(dir.path(), {});
        auto r = cli.run({}, std::chrono::seconds(20));
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        EXPECT_EQ(cli.exit_file(), std::to_string(c.code) + "\n");
        // -1 stands for no connection at all.
        EXPECT_EQ(server.peer_port(), -1) << "connected again";
        EXPECT_EQ(server.stream(), "");
        EXPECT_EQ(zel::split_lines(cli.home.read("messages/acctlog")).size(), c.records);
        // Once the pending record is in the log, the mark holds only the code, so a further run
        // would not account it again.
        EXPECT_EQ(cli.home.read("tmp/RID0123.sent"), std::to_string(c.code) + "\n");
    }
    // One record for each of the two cases.
    EXPECT_EQ(cli.home.log_matching("LPD790I Request RID0123 on lp1 was handed over before: nothing is sent again").size(), 2u);
    EXPECT_NE(cli.home.read("messages/acctlog").find(pending), std::string::npos);
}

TEST_F(LpdCli, AnUnknownHostRunsConnectfailAndEndsWith13) {
    cli.home.write("reports/RID0123", "data\n");
    cli.record_event("connectfail.sh");
    // Names under .invalid are reserved never to resolve, so the result does not depend on the
    // machine's name service.
    cli.set("DEVICE", "nosuchhost.invalid!queue1");
    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 13) << r.err;
    EXPECT_EQ(cli.exit_file(), "13\n");
    EXPECT_TRUE(logged("LPD001E Cannot resolve the remote host nosuchhost.invalid"));
    ASSERT_TRUE(zeltest::wait_until([&] { return cli.home.exists("event/connectfail.sh.out"); }));
    EXPECT_NE(cli.home.read("event/connectfail.sh.out").find("LPD_ERROR_NUMBER=LPD001E\n"), std::string::npos);
    // The job ended before any connection, so the lock file still has the contents it started
    // with.
    EXPECT_EQ(cli.home.read("printers/lp1/lock"), "x\n") << "nothing written to the lock file";
}

TEST_F(LpdCli, SignalsWhileWaitingEndWithTheirCodes) {
    // Cancel and suspend give 10 and 11; a fault signal gives 8, never the
    // suspended code (SIGSEGV is 11) nor the hang-up code (SIGBUS is 7).
    const std::pair<int, int> cases[] = {{SIGUSR2, 10}, {SIGUSR1, 11}, {SIGSEGV, 8}, {SIGBUS, 8}};
    for (auto [sig, code] : cases) {
        SCOPED_TRACE(sig);
        cli.home.write("reports/RID0123", "data\n");
        ::unlink((rec.path() + "/port").c_str());  // the previous case's connection
        Plan plan;
        // The server takes the connection and answers nothing, which holds the back-end in its
        // wait for the first acknowledgement.
        plan.silent = true;
        Recorder server(rec.path(), plan);
        pid_t pid = zel::spawn(cli.argv(), cli.env);
        ASSERT_GT(pid, 0);
        // The signal must not come before the connection stands, or it would test the start of the
        // program instead of the wait.
        ASSERT_TRUE(zeltest::wait_until([&] { return server.peer_port() > 0; }));
        ::kill(pid, sig);
        int status = 0;
        ASSERT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
        EXPECT_EQ(cli.exit_file(), std::to_string(code) + "\n");
    }
}

TEST_F(LpdCli, TooFewArgumentsEndWith9) {
    auto argv = cli.argv();
    // The 14 entries include the program itself. The exit file is written even for such a call.
    argv.resize(14);
    auto r = zeltest::run(argv, cli.env);
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_EQ(cli.exit_file(), "9\n");
}

TEST_F(LpdCli, AnUnsetExitFileIsLoggedAndTheJobStillEnds) {
    cli.home.write("reports/RID0123", "data\n");
    // A null value takes the variable out of the environment, so the back-end has no place to
    // write its code; only the log can tell.
    cli.set("EXIT_FILE", nullptr);
    Recorder server(rec.path(), {});
    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 12) << r.err;
    EXPECT_TRUE(logged("Cannot write the exit file of printer lp1"));
}

TEST_F(LpdCli, AnUnknownDataTypeIsAnnouncedRawAndNotConverted) {
    cli.home.write("reports/RID0123", "%!PS\nshowpage\n");
    cli.set("DATATYPE", "post");
    Recorder server(rec.path(), {});
    CliArgs a;
    // Conversion is asked for, yet the stream below has no carriage return: it must not touch data
    // of a type the back-end does not know.
    a.lf = "y";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    server.wait();
    EXPECT_EQ(server.stream(), stream("%!PS\nshowpage\n", control(true)));
}

// Against LPRng's lpd: the job lands in the queue's output file byte for byte.
class LpdCliLprng : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without LPRng reports these
    // tests as skipped and not as failed.
    void SetUp() override {
        if (!zlt::Lprng::installed()) GTEST_SKIP() << "LPRng's lpd is not installed (package lprng)";
    }
    zeltest::PrivateNamespaces ns;
    zlt::CliEnv cli;
    zlt::TempDir dir;
};

TEST_F(LpdCliLprng, AJobForHostAndQueueLandsWhole) {
    zlt::Lprng lpd(dir.path());
    ASSERT_TRUE(lpd.ready()) << zlt::read_text(dir / "lpd.log");
    const std::string report = "first line\nsecond line\n";
    cli.home.write("reports/RID0123", report);
    cli.set("DEVICE", "127.0.0.1!q1");
    cli.set("COPYBREAK", "yes");
    cli.set("FILEBREAK", "yes");
    CliArgs a;
    a.copies = "2";
    auto r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    // Each copy is 23 bytes and a form feed, so 48 bytes are due.
    const std::string expected = report + "\f" + report + "\f";
    // The server may write its output file after it has acknowledged the job. The size is waited
    // for first, and the contents are compared only then.
    EXPECT_TRUE(zeltest::wait_until([&] { return lpd.output().size() >= expected.size(); }))
        << zlt::read_text(dir / "lpd.log");
    EXPECT_EQ(lpd.output(), expected);

    // Handed over: a second run for the request sends nothing.
    EXPECT_EQ(cli.home.read("tmp/RID0123.sent"), "12\n");
    // No output is expected this time, so there is nothing to wait for; the fixed pause below
    // gives a job sent by mistake time to land.
    r = cli.run(a);
    EXPECT_EQ(r.exit_code, 12) << r.err;
    ::sleep(1);
    EXPECT_EQ(lpd.output(), expected);
}

TEST_F(LpdCliLprng, ABareHostEndsWith0) {
    zlt::Lprng lpd(dir.path());
    ASSERT_TRUE(lpd.ready()) << zlt::read_text(dir / "lpd.log");
    std::string report;
    // 5120 bytes, each byte value 20 times, so NULs, line feeds and form feeds have to pass
    // unchanged.
    for (int i = 0; i < 256 * 20; ++i) report += static_cast<char>(i % 256);
    cli.home.write("reports/RID0123", report);
    cli.set("DEVICE", "localhost");
    cli.set("DATATYPE", "graphics");
    auto r = cli.run();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(cli.exit_file(), "0\n");
    EXPECT_TRUE(zeltest::wait_until([&] { return lpd.output().size() >= report.size(); }))
        << zlt::read_text(dir / "lpd.log");
    EXPECT_EQ(lpd.output(), report);
}

TEST_F(LpdCliLprng, AQueueTheServerDoesNotHaveEndsWith13) {
    zlt::Lprng lpd(dir.path());
    ASSERT_TRUE(lpd.ready()) << zlt::read_text(dir / "lpd.log");
    cli.home.write("reports/RID0123", "data\n");
    cli.set("DEVICE", "127.0.0.1!nosuchqueue");
    auto r = cli.run();
    // A real server's refusal has to end the job just as the recorder's negative answer at step 1
    // does.
    EXPECT_EQ(r.exit_code, 13) << r.err;
    EXPECT_TRUE(!cli.home.log_matching("LPD019E Host 127.0.0.1 refused the queue nosuchqueue").empty());
}

}  // namespace
