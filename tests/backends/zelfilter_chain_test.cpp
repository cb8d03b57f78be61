// zelfilter in its place in a job: zelprint runs the shipped local-device
// model script, which runs zelfilter once per copy with the report on its
// standard input and the hidden output file of a directory printer on 1.
#include "zelfilter_support.h"
#include "zelprint_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/msg.h>

namespace {

// One real job is followed to its end, and its traces are then compared: the queue, the output
// file, the page-count file, the accounting log and the printer's lock.
TEST(ZelfilterChainTest, ModelScriptRunsZelfilterForEachCopyAndZelprintReportsZero) {
    // Declared ahead of pe, so the namespaces are in place when pe sets up its queue and are torn
    // down after pe is gone.
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    const std::string outdir = pe.home / "output";
    std::filesystem::create_directories(outdir);
    pe.printer("p1", pe.home.read("model/lpstandard"));
    const std::string data = zft::text_lines(130);
    pe.request("RID0001", data);  // its queue file says 60 lines a page
    pe.home.write("constants/acctlog", "y\n");
    pe.home.write("constants/mail", "n\n");
    pe.home.write("prtcntl/p1/precopy", "PRE\n");

    zpt::JobArgs a;
    // With a directory as device, the output becomes a file in it named after the request, which
    // is read back below as output/RID0001.
    a.device = outdir;
    a.filter = pe.home / "bin/zelfilter";
    a.lf_crlf = "yes";
    a.copies = "2";
    pid_t pid = pe.start(a);
    // This is zelprint's own exit code. The result of the job travels separately, as the value of
    // the message with code 1.
    EXPECT_EQ(zft::wait_code(pid), 0);

    // zelfilter's page messages for each copy, then zelprint's end status.
    std::vector<zel::sched_msg> msgs;
    // Type 0 takes messages of whatever type in the order they were sent. Draining without waiting
    // is enough because zelprint has already ended.
    zel::SchedMsgBuf m{};
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) msgs.push_back(m.body);
    std::vector<int> codes;
    for (const auto& x : msgs) codes.push_back(x.code);
    // Each of the two copies gives 15, 14 and 13, and zelprint closes the job with 1, so 3 + 3 + 1
    // = 7 messages.
    EXPECT_EQ(codes, (std::vector<int>{15, 14, 13, 15, 14, 13, 1}));
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[2].value, 3);  // 130 lines at 60 a page
    EXPECT_EQ(msgs[6].value, 0);

    // The precopy text keeps its bare line feed although conversion is on: just the report's data
    // is converted.
    const std::string copy = "PRE\n" + zft::crlf(data);
    EXPECT_EQ(pe.home.read("output/RID0001"), copy + copy);
    // The count is that of one copy, 3, and not the 6 pages of both copies together.
    EXPECT_EQ(pe.home.read("indices/P0001"), "0000003\n");
    std::string acct = pe.home.read("messages/acctlog");
    EXPECT_EQ(std::count(acct.begin(), acct.end(), '\n'), 2);
    // 130 lines of 9 bytes are 1170 bytes, and one added CR per line makes 1300. The 4 bytes of
    // the precopy text are not in this figure.
    EXPECT_NE(acct.find(",RID0001,alice,p1,report,standard,3," + std::to_string(data.size() + 130) + ","),
              std::string::npos)
        << acct;
    EXPECT_EQ(pe.home.read("printers/p1/lock"), "0");
}

TEST(ZelfilterChainTest, CancelWhileTheDeviceIsBlockedEndsTheCopyWithTen) {
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    pe.printer("p1", pe.home.read("model/lpstandard"));
    // 20000 lines make 209,002 bytes, well over the usual pipe capacity of 65536, so the copy
    // cannot finish while nobody reads.
    pe.request("RID0001", zft::text_lines(20000));
    pe.home.write("constants/acctlog", "y\n");
    pe.home.write("constants/mail", "n\n");
    const std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer that has not been started yet. Nothing
    // is read from it in this test.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    zpt::JobArgs a;
    a.mode = "parallel";
    a.device = fifo;
    a.filter = pe.home / "bin/zelfilter";
    pid_t pid = pe.start(a);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    // A full pipe shows that the copy is under way and stuck, so the cancel below meets it in the
    // middle of its output.
    ASSERT_TRUE(zeltest::wait_until([&] { return zft::pipe_bytes(reader) == capacity; }));
    pe.send(3, 2, "RID0001", "p1");
    EXPECT_EQ(zft::wait_code(pid), 0);
    ::close(reader);

    std::vector<int> codes;
    int end_status = -1;
    zel::SchedMsgBuf m{};
    // Type 1 takes just the messages of that type and leaves others in the queue.
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT) == zel::kSchedMsgSize) {
        codes.push_back(m.body.code);
        if (m.body.code == 1) end_status = m.body.value;
    }
    // Compared with a completed copy the 14 is missing, but the 13 with the pages printed is still
    // sent.
    EXPECT_EQ(codes, (std::vector<int>{15, 13, 1}));  // no copy completed
    EXPECT_EQ(end_status, 10);
    std::string acct = pe.home.read("messages/acctlog");
    EXPECT_NE(acct.find(",RID0001,alice,p1,report,standard,"), std::string::npos) << acct;
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Text after the last comma is not stored, so a record of 11 columns gives 10 fields. A second
    // record would add more, so the size check also shows that one copy was accounted.
    for (std::size_t comma; (comma = acct.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(acct.substr(at, comma - at));
    ASSERT_EQ(fields.size(), 10u) << acct;
    EXPECT_EQ(fields[9], "10");  // zelfilter's own exit code
    // The cancel is the scheduler's to log; zelprint never says "finished".
    EXPECT_TRUE(pe.home.log_matching("RID0001 cancelled").empty());
    EXPECT_TRUE(pe.home.log_matching("finished").empty());
}


// The zelfilter running in the job's process group (zelprint leads it).
pid_t backend_in(pid_t group) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        // A process that has ended since the directory was listed gives -1 here and is passed
        // over.
        if (::getpgid(pid) != group) continue;
        std::ifstream comm(e.path() / "comm");
        std::string c;
        std::getline(comm, c);
        // The name in comm changes at exec, so a child the script has forked but that is not yet
        // running zelfilter does not match.
        if (c == "zelfilter") return pid;
    }
    return -1;
}

TEST(ZelfilterChainTest, KilledBackEndIsAFailureNeverAPrintedJob) {
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    pe.printer("p1", pe.home.read("model/lpstandard"));
    pe.home.write("constants/mail", "n\n");
    const std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One copy: the script has become the back-end, so zelprint sees the
    // signal. Two copies: the script outlives its back-end, finds no exit
    // code and ends with the signal's number.
    struct Case {
        const char* rid;
        const char* copies;
        const char* log;
    };
    for (const Case& c : {Case{"RID0001", "1", "Request RID0001 not printed on p1: its interface script was ended by signal 9"},
                          Case{"RID0002", "2", "Request RID0002 not printed on p1: end status 9"}}) {
        SCOPED_TRACE(c.copies);
        pe.request(c.rid, zft::text_lines(20000));
        // A new reader for each case: once both ends of the FIFO are closed its unread bytes are
        // dropped, so the second case starts with an empty pipe.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        zpt::JobArgs a;
        a.mode = "pipe";
        a.device = fifo;
        a.rid = c.rid;
        a.report = c.rid;
        a.copies = c.copies;
        a.filter = pe.home / "bin/zelfilter";
        pid_t pid = pe.start(a);
        const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
        EXPECT_TRUE(zeltest::wait_until([&] { return zft::pipe_bytes(reader) == capacity; }));
        pid_t backend = -1;
        EXPECT_TRUE(zeltest::wait_until([&] { return (backend = backend_in(pid)) > 0; }));
        // The check matters because the EXPECT above lets the test go on: kill with -1 would
        // signal every process the test may signal.
        if (backend > 0) ::kill(backend, SIGKILL);
        EXPECT_EQ(zft::wait_code(pid), 0);
        ::close(reader);
        int end_status = -1;
        zel::SchedMsgBuf m{};
        // Emptying the type 1 messages here keeps the first case's end status from being read in
        // the second.
        while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT) == zel::kSchedMsgSize)
            if (m.body.code == 1) end_status = m.body.value;
        EXPECT_EQ(end_status, 9);
        EXPECT_EQ(pe.home.log_matching(c.log).size(), 1u);
    }
    EXPECT_TRUE(pe.home.log_matching("finished").empty());
}

TEST(ZelfilterChainTest, PipePrinterWaitsForItsReaderAndDeliversTheWholeJob) {
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    pe.printer("p1", pe.home.read("model/lpstandard"));
    pe.home.write("constants/mail", "n\n");
    const std::string data = zft::text_lines(30000);  // many times a pipe's capacity
    pe.request("RID0001", data);
    const std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    zpt::JobArgs a;
    a.mode = "pipe";
    a.device = fifo;
    a.filter = pe.home / "bin/zelfilter";
    pid_t pid = pe.start(a);
    // The reader comes once zelprint holds the printer and opens its output.
    ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(pe.home / "printers/p1/lock") == pid; }));
    ::usleep(300000);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string got;
    // -2 means zelprint has not been reaped yet. It differs from -1, which stands for an end by
    // signal.
    int code = -2;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        char buf[65536];
        // Both 0 (no writer has the FIFO open) and -1 (nothing to read now) fall through to the
        // checks below. Neither may end the loop, since the writer may still be to come.
        ssize_t n = ::read(reader, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        int st = 0;
        if (code == -2 && ::waitpid(pid, &st, WNOHANG) == pid) {
            code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            continue;  // what is left in the pipe is read once more
        }
        // Reached with a known code only after a further read found the pipe empty, so bytes
        // written just before the exit are not lost.
        if (code != -2 || std::chrono::steady_clock::now() > limit) break;
        ::usleep(10000);
    }
    ::close(reader);
    // After the time limit this gives zelprint one more millisecond, then kills and reaps it, and
    // the code stays -2.
    if (code == -2) code = zft::wait_code(pid, std::chrono::milliseconds(1));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    int end_status = -1;
    zel::SchedMsgBuf m{};
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT) == zel::kSchedMsgSize)
        if (m.body.code == 1) end_status = m.body.value;
    EXPECT_EQ(end_status, 0);
    EXPECT_EQ(pe.home.log_matching("Request RID0001 finished on p1").size(), 1u);
}

}  // namespace
