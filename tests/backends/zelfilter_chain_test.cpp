// zelfilter in its place in a job: zelprint runs the shipped local-device
// model script, which runs zelfilter once per copy with the report on its
// standard input and the hidden output file of a directory printer on 1.
#include "zelfilter_support.h"
#include "zelprint_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/msg.h>

namespace {

TEST(ZelfilterChainTest, ModelScriptRunsZelfilterForEachCopyAndZelprintReportsZero) {
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    const std::string outdir = pe.home / "out";
    std::filesystem::create_directories(outdir);
    pe.printer("p1", pe.home.read("model/lpstandard"));
    const std::string data = zft::text_lines(130);
    pe.request("RID0001", data);  // its queue file says 60 lines a page
    pe.home.write("constants/acctlog", "y\n");
    pe.home.write("constants/mail", "n\n");
    pe.home.write("prtcntl/p1/precopy", "PRE\n");

    zpt::JobArgs a;
    a.device = outdir;
    a.filter = pe.home / "bin/zelfilter";
    a.lf_crlf = "yes";
    a.copies = "2";
    pid_t pid = pe.start(a);
    EXPECT_EQ(zft::wait_code(pid), 0);

    // zelfilter's page messages for each copy, then zelprint's end status.
    std::vector<zel::sched_msg> msgs;
    zel::SchedMsgBuf m{};
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) msgs.push_back(m.body);
    std::vector<int> codes;
    for (const auto& x : msgs) codes.push_back(x.code);
    EXPECT_EQ(codes, (std::vector<int>{15, 14, 13, 15, 14, 13, 1}));
    ASSERT_EQ(msgs.size(), 7u);
    EXPECT_EQ(msgs[2].value, 3);  // 130 lines at 60 a page
    EXPECT_EQ(msgs[6].value, 0);

    const std::string copy = "PRE\n" + zft::crlf(data);
    EXPECT_EQ(pe.home.read("out/RID0001"), copy + copy);
    EXPECT_EQ(pe.home.read("indices/P0001"), "0000003\n");
    std::string acct = pe.home.read("messages/acctlog");
    EXPECT_EQ(std::count(acct.begin(), acct.end(), '\n'), 2);
    EXPECT_NE(acct.find(",RID0001,alice,p1,report,standard,3," + std::to_string(data.size() + 130) + ","),
              std::string::npos)
        << acct;
    EXPECT_EQ(pe.home.read("printers/p1/lock"), "0");
}

TEST(ZelfilterChainTest, CancelWhileTheDeviceIsBlockedEndsTheCopyWithTen) {
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    pe.printer("p1", pe.home.read("model/lpstandard"));
    pe.request("RID0001", zft::text_lines(20000));
    pe.home.write("constants/acctlog", "y\n");
    pe.home.write("constants/mail", "n\n");
    const std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    zpt::JobArgs a;
    a.mode = "parallel";
    a.device = fifo;
    a.filter = pe.home / "bin/zelfilter";
    pid_t pid = pe.start(a);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_TRUE(zeltest::wait_until([&] { return zft::pipe_bytes(reader) == capacity; }));
    pe.send(3, 2, "RID0001", "p1");
    EXPECT_EQ(zft::wait_code(pid), 0);
    ::close(reader);

    std::vector<int> codes;
    int end_status = -1;
    zel::SchedMsgBuf m{};
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 1, IPC_NOWAIT) == zel::kSchedMsgSize) {
        codes.push_back(m.body.code);
        if (m.body.code == 1) end_status = m.body.value;
    }
    EXPECT_EQ(codes, (std::vector<int>{15, 13, 1}));  // no copy completed
    EXPECT_EQ(end_status, 10);
    std::string acct = pe.home.read("messages/acctlog");
    EXPECT_NE(acct.find(",RID0001,alice,p1,report,standard,"), std::string::npos) << acct;
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t comma; (comma = acct.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(acct.substr(at, comma - at));
    ASSERT_EQ(fields.size(), 10u) << acct;
    EXPECT_EQ(fields[9], "10");  // zelfilter's own exit code
}

}  // namespace
