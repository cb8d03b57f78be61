// zelfilter run as an interface script runs it: the filter arguments, the
// back-end environment, the data on standard input and descriptor 1 on a
// file, a pipe, a FIFO or a pty, reporting to a real scheduler queue.
#include "zelfilter_support.h"
#include "zelnames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using zft::FilterArgs;
using zft::FilterEnv;

namespace {

// GoogleTest builds a new fixture for each test, so each begins with its own tree, queue and
// environment. Cases looped inside one test share them and must clear what they compare.
class ZelfilterTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;  // first: the queue lives in it
    FilterEnv fe;

    // Seven digits with leading zeros and a newline: 2 pages give "0000002".
    std::string count_file(int pages) const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%07d\n", pages);
        return buf;
    }
    // Checks the messages of one copy: 15 first, then `middle`, then 14 and
    // the final "PP" with `pages`.
    void expect_messages(const std::vector<int>& middle, int pages) const {
        // Reading drains the queue, so a call in a loop checks just the copy run since the call
        // before.
        auto msgs = fe.messages();
        std::vector<int> want{15};
        want.insert(want.end(), middle.begin(), middle.end());
        want.push_back(14);
        want.push_back(13);
        EXPECT_EQ(fe.codes(msgs), want);
        // The comparison above has already failed in this case. Returning keeps front() and back()
        // from being used on an empty vector.
        if (msgs.empty()) return;
        for (const auto& m : msgs) EXPECT_EQ(zel::field_text(m.rid, sizeof m.rid), "RID0001");
        EXPECT_EQ(zel::field_text(msgs.front().name, sizeof msgs.front().name), "p1");
        EXPECT_EQ(msgs.back().value, pages);
        EXPECT_EQ(zel::field_text(msgs.back().name, sizeof msgs.back().name), "PP");
    }
    // Reads from fd until `want` bytes came or 20 seconds passed.
    static std::string read_some(int fd, std::size_t want) {
        std::string got;
        zeltest::wait_until([&] {
            char buf[4096];
            struct pollfd p {fd, POLLIN, 0};
            // The poll does not wait, as wait_until does the repeating. The last read may go past
            // `want`, so doubled bytes show up as a size that is too large.
            while (got.size() < want && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            return got.size() >= want;
        });
        return got;
    }
};

TEST_F(ZelfilterTest, CopiesConvertsCountsAndAccountsByDataType) {
    const std::string data = zft::text_lines(130);
    struct Case {
        const char* datatype;
        const char* crlf;
        bool converted;
        int pages;
    } cases[] = {
        {"simple", "no", false, 2},    // 130 lines at 66 a page: one whole page and a part
        {"simple", "yes", true, 2},
        {"graphics", "yes", false, 0}, // neither converted nor counted
        {"post", "yes", false, 0},     // counted by page comments only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.datatype) + "/" + c.crlf);
        // Removed so that the single row expected below belongs to this case.
        fe.home.remove("messages/acctlog");
        zel::env_set(fe.env, "DATATYPE", c.datatype);
        zel::env_set(fe.env, "LF_TO_CRLF", c.crlf);
        ASSERT_EQ(fe.run_to_file({}, data), 0);
        std::string expect = c.converted ? zft::crlf(data) : data;
        EXPECT_EQ(fe.home.read("out"), expect);
        EXPECT_EQ(fe.home.read("tmp/exit"), "0");
        // The file is written for uncounted data too and then holds seven zeros.
        EXPECT_EQ(fe.home.read("indices/P0001"), count_file(c.pages));
        expect_messages({}, c.pages);
        auto rows = fe.acct();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 11u);
        EXPECT_EQ(rows[0][0].size(), 25u);
        EXPECT_EQ(rows[0][1], "RID0001");
        EXPECT_EQ(rows[0][2], "alice");
        EXPECT_EQ(rows[0][3], "p1");
        EXPECT_EQ(rows[0][4], "report");
        EXPECT_EQ(rows[0][5], "standard");
        EXPECT_EQ(rows[0][6], std::to_string(c.pages));
        // The bytes are counted after conversion: 1170 for the data as it stands, 1300 with a CR
        // added to each of the 130 lines.
        EXPECT_EQ(rows[0][7], std::to_string(expect.size()));
        EXPECT_EQ(rows[0][9], "0");
        EXPECT_EQ(rows[0][10], "staff");
        EXPECT_EQ(fe.home.read("printers/p1/lock"), "0");
    }
}

// The pages printed of a report whose last byte is a form feed: no empty
// page after it, in the page-count file, the final "PP" and the accounting
// record alike; without the final form feed the last, unfinished page
// counts; a line after the last form feed is a page of its own.
TEST_F(ZelfilterTest, AFinalFormFeedBeginsNoPage) {
    std::string five;
    // 66 lines fill a page of the default length exactly, and the form feed then ends that same
    // page. It must count once, so five such blocks are 5 pages and not 10.
    for (int p = 0; p < 5; ++p) five += zft::text_lines(66) + "\f";
    const struct Case {
        const char* what;
        std::string data;
        int pages;
    } cases[] = {
        {"five full pages, each ended by a form feed", five, 5},
        {"the last form feed left out", five.substr(0, five.size() - 1), 5},
        {"a line after the last form feed", five + "line 001\n", 6},
        {"a form feed alone", "\f", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fe.home.remove("messages/acctlog");
        ASSERT_EQ(fe.run_to_file({}, c.data), 0);
        EXPECT_EQ(fe.home.read("out"), c.data);
        EXPECT_EQ(fe.home.read("indices/P0001"), count_file(c.pages));
        expect_messages({}, c.pages);
        auto rows = fe.acct();
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0].size(), 11u);
        EXPECT_EQ(rows[0][6], std::to_string(c.pages));
    }
}

TEST_F(ZelfilterTest, WithoutPageCountFileEachPageIsAMessage) {
    fe.home.write("constants/pcount", "n\n");
    ASSERT_EQ(fe.run_to_file({}, zft::text_lines(130)), 0);
    // With the page-count file switched off, the two pages of the copy show as two messages of
    // code 9 between 15 and 14.
    expect_messages({9, 9}, 2);
    EXPECT_FALSE(fe.home.exists("indices/P0001"));
}

TEST_F(ZelfilterTest, PipeAndRawPtyGetTheSameBytesAsAFile) {
    // A large request in many blocks, with line ends converted.
    const std::string data = zft::text_lines(3000);
    zel::env_set(fe.env, "LF_TO_CRLF", "yes");
    const std::string expect = zft::crlf(data);
    fe.home.write("reports/RID0001", data);

    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // Both runs read through this one descriptor. The child shares its file offset, which the
    // first run leaves at the end, so it is set back to 0 before the second.
    int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = fe.start(fe.argv(), in, p[1]);
    ::close(p[1]);
    std::string got;
    char buf[4096];
    // End of file comes only when no write end is open, which is why the test closed its own p[1]
    // right after the start.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    EXPECT_EQ(zft::wait_code(pid), 0);
    EXPECT_EQ(got, expect);

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    // The terminal must be raw: in its usual mode it turns a line feed into CR LF on output, and
    // the bytes would no longer match.
    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    ::lseek(in, 0, SEEK_SET);
    pid = fe.start(fe.argv(), in, slave);
    ::close(slave);
    ::close(in);
    // Reading comes before the wait for the exit, since zelfilter cannot finish while the
    // terminal's buffer is full.
    got = read_some(master, expect.size());
    EXPECT_EQ(zft::wait_code(pid), 0);
    ::close(master);
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    // The log is not removed between the runs, so row 0 is the pipe's and row 1 the terminal's.
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][6], "46");  // 3000 lines at 66 a page
    EXPECT_EQ(rows[1][7], std::to_string(expect.size()));
}

TEST_F(ZelfilterTest, TranslationTableAppliesToCountedTypesBeforeCounting) {
    // "upper": a-z to A-Z and '#' to a form feed. "onlyp": 'p' to 'P'.
    std::vector<std::pair<unsigned char, unsigned char>> upper{{'#', '\f'}};
    // In ASCII a capital is 32 below its small letter: 'a' is 97 and 'A' is 65.
    for (unsigned char c = 'a'; c <= 'z'; ++c) upper.push_back({c, static_cast<unsigned char>(c - 32)});
    fe.home.write("tran/upper", zft::tran_table(upper));
    fe.home.write("tran/onlyp", zft::tran_table({{'p', 'P'}}));
    fe.attach("upper");
    // One line, so one page as it stands. Where the table turns '#' into a form feed it becomes
    // two.
    const std::string data = "page one#page two\n";
    struct Case {
        const char* datatype;
        const char* trantable;  // nullptr: unset
        std::string out;
        int pages;
    } cases[] = {
        {"simple", nullptr, "PAGE ONE\fPAGE TWO\n", 2},  // the form feed made by the table is counted
        {"simple", "onlyp", "Page one#Page two\n", 1},   // TRANTABLE wins over the attach record
        {"simple", "", "PAGE ONE\fPAGE TWO\n", 2},       // an empty TRANTABLE does not
        {"graphics", nullptr, data, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.datatype) + "/" + (c.trantable ? c.trantable : "unset"));
        zel::env_set(fe.env, "DATATYPE", c.datatype);
        // The environment is shared by the cases, so the variable must be removed again for a case
        // that wants it unset.
        if (c.trantable) zel::env_set(fe.env, "TRANTABLE", c.trantable);
        else zel::env_unset(fe.env, "TRANTABLE");
        ASSERT_EQ(fe.run_to_file({}, data), 0);
        EXPECT_EQ(fe.home.read("out"), c.out);
        expect_messages({}, c.pages);
    }
}

TEST_F(ZelfilterTest, PrecopyAndPostcopyAreSentWholeAndUnchanged) {
    // Longer than one old 256-byte read; line feeds and letters stay as they are.
    std::string pre, post;
    // The literal is split after \x1b because E is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    for (int i = 0; i < 60; ++i) pre += "\x1b" "E pre " + std::to_string(i) + "\n";
    for (int i = 0; i < 40; ++i) post += "\x1b" "post " + std::to_string(i) + "\n";
    ASSERT_GT(pre.size(), 512u);
    ASSERT_GT(post.size(), 256u);
    fe.home.write("prtcntl/ctl/precopy", pre);
    fe.home.write("prtcntl/ctl/postcopy", post);
    // The table changes 'e', which also occurs in the "pre" lines, so a precopy text sent through
    // it would come out different.
    fe.home.write("tran/upper", zft::tran_table({{'a', 'A'}, {'e', 'E'}}));
    fe.attach("upper");
    zel::env_set(fe.env, "CONTROL_NAME", "ctl");
    zel::env_set(fe.env, "LF_TO_CRLF", "yes");
    const std::string data = "a line\nanother line\n";
    ASSERT_EQ(fe.run_to_file({}, data), 0);
    const std::string body = "A linE\r\nAnothEr linE\r\n";
    EXPECT_EQ(fe.home.read("out"), pre + body + post);
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    // That is 8 + 14 = 22 bytes for the two converted lines, with both control texts left out.
    EXPECT_EQ(rows[0][7], std::to_string(body.size()));  // only the data counts as bytes sent
}

TEST_F(ZelfilterTest, HostileControlNamesSendOnlyTheData) {
    // A control set outside prtcntl must never be reached, nor any shell.
    fe.home.write("secret/precopy", "SECRET");
    // A usable control set under another name, whose text must not turn up for any of the names
    // below.
    fe.home.write("prtcntl/ok/precopy", "NOT-THIS");
    // Shell syntax, quotes, a newline, paths leading out of prtcntl, a name longer than the 255
    // bytes Linux file systems usually allow, and two names that come down to prtcntl itself.
    const std::vector<std::string> hostile{"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|b", "a&b",
                                           "\"q\"'q'",         "a\nb",           "../secret",      "../../" + fe.home.path().substr(1) + "/secret",
                                           std::string(300, 'c'), "", "."};
    const std::string data = "data\n";
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        zel::env_set(fe.env, "CONTROL_NAME", name);
        ASSERT_EQ(fe.run_to_file({}, data), 0);
        EXPECT_EQ(fe.home.read("out"), data);
    }
    // Had a shell run one of the names, the file would appear in its working directory, so the
    // test's own directory and the tree are both checked.
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
    EXPECT_FALSE(fe.home.exists("CANARY"));
}

// A request of five text pages of 10 lines (the last one 7 lines).
class ZelfilterRestartTest : public ZelfilterTest {
protected:
    const std::string data = zft::text_lines(47);
    std::size_t offset_of_line(int n) const { return static_cast<std::size_t>(n - 1) * 9; }
    FilterArgs restart_args(const char* page) const {
        FilterArgs a;
        a.lines = "10";
        a.restart = page;
        return a;
    }
};

TEST_F(ZelfilterRestartTest, TextRestartsAtThePageIndexOffset) {
    zft::write_index(fe.home, "RID0001", data, "simple", 10);
    // One record of 8 bytes for each of the five pages.
    ASSERT_EQ(fe.home.read("indices/RID0001").size(), 5u * 8u);
    zel::env_set(fe.env, "LF_TO_CRLF", "yes");
    ASSERT_EQ(fe.run_to_file(restart_args("3"), data), 0);
    EXPECT_EQ(fe.home.read("out"), zft::crlf(data.substr(offset_of_line(21))));
    auto msgs = fe.messages();
    // A restart adds a 13 straight after the 15. Its value is the number of pages passed over, 2,
    // while the final 13 carries the last page reached, 5.
    EXPECT_EQ(fe.codes(msgs), (std::vector<int>{15, 13, 14, 13}));
    if (msgs.size() == 4) {
        EXPECT_EQ(msgs[1].value, 2);
        EXPECT_EQ(msgs[3].value, 5);
    }
    EXPECT_EQ(fe.home.read("indices/P0001"), count_file(5));
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    // The accounting takes the pages passed over off the total: 5 - 2 = 3.
    EXPECT_EQ(rows[0][6], "3");  // pages 3, 4 and 5
}

TEST_F(ZelfilterRestartTest, UnusableIndexPrintsEverythingFromPageOne) {
    struct Case {
        const char* name;
        const char* restart;
        std::size_t keep_records;  // 0: no index at all
        const char* message;
    } cases[] = {
        {"no index", "3", 0, "Cannot open the page index of RID0001"},
        {"index too short", "3", 2, "No page index record of RID0001"},
        {"page beyond the end", "9", 5, "No page index record of RID0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fe.home.remove("messages/acctlog");
        // An index left by the case before would make the "no index" case restart after all if the
        // cases were reordered.
        fe.home.remove("indices/RID0001");
        if (c.keep_records > 0) {
            zft::write_index(fe.home, "RID0001", data, "simple", 10);
            // Cutting to 2 records leaves pages 1 and 2 described, so the record for page 3 is
            // missing. Keeping all 5 leaves the index whole, and page 9 lies beyond it.
            std::filesystem::resize_file(fe.home / "indices/RID0001", c.keep_records * 8);
        }
        ASSERT_EQ(fe.run_to_file(restart_args(c.restart), data), 0);
        EXPECT_EQ(fe.home.read("out"), data);
        EXPECT_FALSE(fe.home.log_matching(c.message).empty());
        auto msgs = fe.messages();
        EXPECT_EQ(fe.codes(msgs), (std::vector<int>{15, 13, 14, 13}));
        if (msgs.size() == 4) {
            // Nothing was passed over, so the value is 0 and the copy is counted and accounted in
            // full.
            EXPECT_EQ(msgs[1].value, 0);
            EXPECT_EQ(msgs[3].value, 5);
        }
        auto rows = fe.acct();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][6], "5");  // every page printed is accounted
    }
}

// A page begins with its %%Page comment, so the offset of that comment in the document is where
// the page starts.
std::string ps_page(int n) {
    std::string p = "%%Page: " + std::to_string(n) + " " + std::to_string(n) + "\n";
    for (int i = 0; i < 20; ++i) p += "(page " + std::to_string(n) + " text) show\n";
    return p + "showpage\n";
}

TEST_F(ZelfilterRestartTest, PostScriptRestartSendsTheHeadThenThePagesFromTheRestartPage) {
    std::string head = "%!PS-Adobe-3.0\n%%Pages: 5\n%%EndComments\n";
    while (head.size() < 40000) head += "/procedure { newpath moveto lineto stroke } def\n";  // over two blocks
    std::string pages;
    for (int n = 1; n <= 5; ++n) pages += ps_page(n);
    const std::string trailer = "%%Trailer\n%%EOF\n";
    struct Case {
        const char* name;
        std::string head;
    } cases[] = {{"with a head", head}, {"empty head", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fe.home.remove("messages/acctlog");
        const std::string doc = c.head + pages + trailer;
        zft::write_index(fe.home, "RID0001", doc, "post-DSC", 66);
        // The index of such a document has one record more than there are pages, 5 + 1, whether
        // the head is empty or not.
        ASSERT_EQ(fe.home.read("indices/RID0001").size(), 6u * 8u);
        zel::env_set(fe.env, "DATATYPE", "post-DSC");
        zel::env_set(fe.env, "LF_TO_CRLF", "yes");  // never for PostScript
        ASSERT_EQ(fe.run_to_file(restart_args("3"), doc), 0);
        std::size_t page3 = doc.find("%%Page: 3 3");
        // Pages 1 and 2 drop out from between the head and page 3. The trailer stays, as the rest
        // of the document is sent to its end.
        EXPECT_EQ(fe.home.read("out"), c.head + doc.substr(page3));
        auto msgs = fe.messages();
        // Two messages of code 13 come before the 14 here, against one for a text restart, and
        // both carry 2, the pages passed over.
        const std::vector<int> want{15, 13, 13, 14, 13};
        EXPECT_EQ(fe.codes(msgs), want);
        if (msgs.size() == want.size()) {
            EXPECT_EQ(msgs[1].value, 2);
            EXPECT_EQ(msgs[2].value, 2);
            EXPECT_EQ(msgs.back().value, 5);
        }
        EXPECT_EQ(fe.home.read("indices/P0001"), count_file(5));
        auto rows = fe.acct();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][6], "3");
        // The bytes sent are the head plus everything from page 3 on. With an empty head the first
        // part is simply 0.
        EXPECT_EQ(rows[0][7], std::to_string(c.head.size() + doc.size() - page3));
    }
}

TEST_F(ZelfilterRestartTest, PostScriptWithoutPageStructurePrintsWhole) {
    std::string doc = "%!PS\n";
    for (int n = 1; n <= 5; ++n) doc += ps_page(n);
    // The data type is "post" and not "post-DSC". The restart page is then not applied, even
    // though an index was written.
    zft::write_index(fe.home, "RID0001", doc, "post", 66);
    zel::env_set(fe.env, "DATATYPE", "post");
    ASSERT_EQ(fe.run_to_file(restart_args("3"), doc), 0);
    EXPECT_EQ(fe.home.read("out"), doc);
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], "5");
}

// zelfilter writing into a FIFO that the test holds open without reading.
class ZelfilterFifoTest : public ZelfilterTest {
protected:
    int reader = -1;
    pid_t pid = -1;
    std::string data;

    // Runs after a failed ASSERT too. A test that closes the reader itself must set it to -1, or
    // the descriptor would be closed twice.
    void TearDown() override {
        if (reader >= 0) ::close(reader);
    }
    // Starts the copy and returns once the FIFO is full and zelfilter waits.
    void start_blocked(const FilterArgs& a, int lines = 20000) {
        data = zft::text_lines(lines);
        fe.home.write("reports/RID0001", data);
        std::string fifo = fe.home / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The reader is opened first and without blocking. The open for writing that follows would
        // otherwise wait for a reader that this same thread has yet to open.
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
        pid = fe.start(fe.argv(a), in, writer);
        ::close(writer);
        ::close(in);
        int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        // Both conditions are needed: a full FIFO alone could be seen just before zelfilter enters
        // the write that blocks.
        ASSERT_TRUE(zeltest::wait_until(
            [&] { return zft::pipe_bytes(reader) == capacity && zft::sleeping(pid); }));
    }
    // Clearing O_NONBLOCK makes the reads wait for data. The loop ends once zelfilter has closed
    // its end, as the test closed its own writer after the start.
    std::string drain() {
        ::fcntl(reader, F_SETFL, 0);
        std::string got;
        char buf[65536];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
};

TEST_F(ZelfilterFifoTest, CancelSuspendAndSignalsEndWithTheirCodes) {
    struct Case {
        const char* name;
        int sig;  // 0: the reader goes away
        int code;
        const char* message;  // nullptr: none
    } cases[] = {
        {"cancel", SIGUSR2, 10, nullptr},
        {"suspend", SIGUSR1, 11, nullptr},
        {"hang-up", SIGHUP, 7, "Printer p1 hung up"},
        {"terminate", SIGTERM, 8, "Back-end for printer p1 ended by signal 15"},
        {"fault signal sent", SIGSEGV, 8, "Back-end for printer p1 ended by signal 11"},
        {"reader gone", 0, 8, "Back-end for printer p1 ended by signal 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fe.home.remove("fifo");
        fe.home.remove("messages/acctlog");
        fe.home.remove("messages/messages");
        // Throws away whatever the case before may have left in the queue.
        fe.messages();
        // Were the old text not removed first, writing "10" over it would leave "103456789".
        fe.home.write("tmp/exit", "123456789");  // emptied, not overwritten in part
        FilterArgs a;
        // Ten seconds leave time for the signal to act before a write time-out could log a notice,
        // which would spoil the check for an empty log.
        a.delay = "10";
        start_blocked(a);
        if (c.sig != 0) {
            ASSERT_EQ(::kill(pid, c.sig), 0);
        } else {
            ::close(reader);
            // Marks the descriptor as closed for the check further down and for TearDown. With no
            // reader left, the blocked write is broken by SIGPIPE, signal 13.
            reader = -1;
        }
        EXPECT_EQ(zft::wait_code(pid), c.code);
        if (reader >= 0) {
            ::close(reader);
            reader = -1;
        }
        EXPECT_EQ(fe.home.read("tmp/exit"), std::to_string(c.code));
        if (c.message) EXPECT_EQ(fe.home.log_matching(c.message).size(), 1u);
        else EXPECT_TRUE(fe.home.log_lines().empty());
        auto msgs = fe.messages();
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().code, 13);  // the pages printed still reach the scheduler
        auto rows = fe.acct();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][9], std::to_string(c.code));
        // The FIFO was full before the copy was ended, so at least its usual capacity of 65536
        // bytes must have been accounted as sent.
        EXPECT_GE(std::stoll(rows[0][7]), 65536);
    }
}

TEST_F(ZelfilterFifoTest, StalledDeviceRaisesTheLockByteUntilItTakesDataAgain) {
    // A write time-out of one second: each expired second is a notice.
    FilterArgs a;
    a.delay = "1";
    // 9000 lines are 89,001 bytes: more than the FIFO holds, so the copy stalls, yet a quick read
    // once the test drains it.
    start_blocked(a, 9000);
    ASSERT_TRUE(zeltest::wait_until([&] { return fe.home.read("printers/p1/lock") == "1"; }));
    ASSERT_TRUE(zeltest::wait_until([&] {
        return !fe.home.log_matching("Printer p1 needs attention: output is not taken, code 14").empty();
    }));
    // The attached alert device got the notice as well.
    EXPECT_TRUE(fe.alert.wait_for("Printer p1 needs attention")) << fe.alert.text();
    // Reading lets the stalled write go on. The equality below shows that the broken writes
    // neither dropped nor repeated any bytes.
    std::string got = drain();
    EXPECT_EQ(zft::wait_code(pid), 0);
    EXPECT_EQ(got, data);
    // No zelprint runs in this test, so it is zelfilter that puts the byte back once data flows
    // again.
    EXPECT_EQ(fe.home.read("printers/p1/lock"), "0");
    EXPECT_EQ(fe.home.read("tmp/exit"), "0");
}

TEST_F(ZelfilterTest, ShortWritesToAStalledPtyLoseNothing) {
    // A pty whose reader stops takes part of a block before the write time-out
    // breaks the write: the rest must follow, nothing may be lost or doubled.
    const std::string data = zft::text_lines(30000);
    zel::env_set(fe.env, "LF_TO_CRLF", "yes");
    const std::string expect = zft::crlf(data);
    fe.home.write("reports/RID0001", data);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
    int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    FilterArgs a;
    a.delay = "1";
    pid_t pid = fe.start(fe.argv(a), in, slave);
    ::close(slave);
    ::close(in);
    // The master is not read until the lock byte shows the stall, so the write time-out is sure to
    // have struck in the middle of the data.
    ASSERT_TRUE(zeltest::wait_until([&] { return fe.home.read("printers/p1/lock") == "1"; }));
    std::string got = read_some(master, expect.size());
    EXPECT_EQ(zft::wait_code(pid), 0);
    ::close(master);
    EXPECT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
    EXPECT_EQ(fe.home.read("printers/p1/lock"), "0");
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    // A block written in several parts is counted once: 319,002 bytes of data plus 30,000 CRs make
    // 349,002.
    EXPECT_EQ(rows[0][7], std::to_string(expect.size()));
    // Shows that a partly taken block did occur. Without it the test could pass with no short
    // write at all.
    EXPECT_FALSE(fe.home.log_matching("Printer p1 took only part of a block").empty());
}

TEST_F(ZelfilterTest, ExitFileIsEmptiedNeverFollowedAndItsLossLogged) {
    // A link in place of the exit file is not followed.
    fe.home.write("victim", "keep");
    std::filesystem::create_symlink(fe.home / "victim", fe.home / "tmp/link");
    zel::env_set(fe.env, "EXIT_FILE", fe.home / "tmp/link");
    EXPECT_EQ(fe.run_to_file({}, "x\n"), 0);
    EXPECT_EQ(fe.home.read("victim"), "keep");
    EXPECT_EQ(fe.home.log_matching("Cannot write the exit file of printer p1").size(), 1u);
    // No EXIT_FILE at all: the code is still the exit status.
    zel::env_unset(fe.env, "EXIT_FILE");
    EXPECT_EQ(fe.run_to_file({}, "x\n"), 0);
    // The first run logged a failure too, but with another error. Matching on error 2 picks out
    // the run without EXIT_FILE.
    EXPECT_EQ(fe.home.log_matching("Cannot write the exit file of printer p1, error 2 (No such file or directory), request RID0001").size(), 1u);
    // Losing the exit file costs no accounting: both copies have their row.
    EXPECT_EQ(fe.acct().size(), 2u);
}

TEST_F(ZelfilterTest, TooFewArgumentsGiveNineWithMessageAndTraces) {
    auto argv = fe.argv();
    // Drops the request id, so seven arguments remain. The program's path is not counted among
    // them, though it is traced below as number 0.
    argv.pop_back();  // seven arguments
    fe.home.write("reports/RID0001", "x\n");
    int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open((fe.home / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(zft::wait_code(fe.start(argv, in, out)), 9);
    ::close(in);
    ::close(out);
    EXPECT_EQ(fe.home.read("tmp/exit"), "9");
    EXPECT_EQ(fe.home.log_matching("Back-end for printer p1 started with 7 arguments").size(), 1u);
    std::string debug = fe.home.read("messages/debug");
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // A trace gives the text, its length and its position: the user reads " alice-5 2 ".
        std::string trace = " " + argv[i] + "-" + std::to_string(argv[i].size()) + " " + std::to_string(i) + " ";
        EXPECT_NE(debug.find("zelfilter-9" + trace), std::string::npos) << trace;
    }
    EXPECT_EQ(fe.home.read("out"), "");
    // The copy is refused before it begins, so it leaves neither an accounting row nor a message
    // to the scheduler.
    EXPECT_TRUE(fe.acct().empty());
    EXPECT_TRUE(fe.messages().empty());
}

TEST_F(ZelfilterTest, UnusableDescriptorsEndBeforeAnyOutput) {
    fe.home.write("reports/RID0001", "same data\n");
    const std::string report = fe.home / "reports/RID0001";
    struct Case {
        const char* name;
        bool in_closed, out_closed, same;
        int code;
        const char* message;
    } cases[] = {
        {"output closed", false, true, false, 2, "Cannot examine the output of printer p1, error 9"},
        {"input closed", true, false, false, 1, "Cannot examine the input of printer p1, error 9"},
        {"same file", false, false, true, 4, "Input and output of printer p1 are the same file"},
        {"input unreadable", false, false, false, 3, "Copy for printer p1 failed, error 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a directory for reading succeeds and the read then fails with error 21, so this
        // case gets past the checks on the descriptors and fails in the copy itself.
        const bool dir = c.code == 3;  // a directory cannot be read as data
        int in = c.in_closed ? zft::kClosed
                             : ::open(dir ? (fe.home / "tmp").c_str() : report.c_str(), O_RDONLY | O_CLOEXEC);
        int out = c.out_closed ? zft::kClosed
                  : c.same     ? ::open(report.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                               : ::open((fe.home / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(zft::wait_code(fe.start(fe.argv(), in, out)), c.code);
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        EXPECT_EQ(fe.home.read("tmp/exit"), std::to_string(c.code));
        EXPECT_EQ(fe.home.log_matching(c.message).size(), 1u);
        EXPECT_TRUE(fe.alert.wait_for(c.message)) << fe.alert.text();  // notified
        // Also holds for the case that has the report as its output: the comparison of the two
        // files comes before any write.
        EXPECT_EQ(fe.home.read("reports/RID0001"), "same data\n");
    }
    // The log is kept through the loop, so each of the four failures has left one row.
    EXPECT_EQ(fe.acct().size(), 4u);
}

TEST_F(ZelfilterTest, WriteErrorEndsWithFiveAndRunsWritefail) {
    // Must come before the next line, which replaces the installed script.
    EXPECT_TRUE(fe.home.exists("event/writefail.sh"));  // the default script is installed
    // The result is written under another name and then renamed, so once wf exists its text is
    // complete.
    fe.home.write("event/writefail.sh",
                  "#!/bin/sh\nprintf 'ERRNO=%s ARGS=%s' \"$ERRNO\" \"$#\" > \"$LPHOME/wf.tmp\"\n"
                  "mv \"$LPHOME/wf.tmp\" \"$LPHOME/wf\"\n",
                  0755);
    fe.home.write("reports/RID0001", zft::text_lines(10));
    int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    // Opening this device succeeds but writes to it fail with error 28, no space left, which gives
    // a write error without filling a disk.
    int out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(zft::wait_code(fe.start(fe.argv(), in, out)), 5);
    ::close(in);
    ::close(out);
    EXPECT_EQ(fe.home.read("tmp/exit"), "5");
    EXPECT_EQ(fe.home.log_matching("Copy for printer p1 failed, error 28").size(), 1u);
    EXPECT_TRUE(fe.alert.wait_for("Copy for printer p1 failed, error 28")) << fe.alert.text();
    // Waits for the result file, as nothing here shows that the script has finished when zelfilter
    // exits.
    ASSERT_TRUE(zeltest::wait_until([&] { return fe.home.exists("wf"); }));
    EXPECT_EQ(fe.home.read("wf"), "ERRNO=28 ARGS=0");
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "5");
}

}  // namespace
