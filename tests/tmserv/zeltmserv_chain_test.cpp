// zeltmserv in its place in a job: zelprint fills the holding file of a
// terminal-server printer and runs the shipped model script, which runs
// zeltmserv once for all copies.
#include "tmserv_support.h"
#include "zelprint_support.h"

#include <gtest/gtest.h>

#include <sys/msg.h>

namespace {

TEST(ZeltmservChainTest, ModelScriptSendsPreloadCopiesAndPostloadAndZelprintReportsZero) {
    // Must come first: the message queue and the listener's port then belong to the namespaces
    // that the started programs inherit.
    zeltest::PrivateNamespaces ns;
    zpt::PrintEnv pe;
    zts::Listener l;
    pe.printer("p1", pe.home.read("model/lptermserv"));
    pe.request("RID0001", "a\nb\n");
    pe.home.write("constants/acctlog", "y\n");
    pe.home.write("constants/mail", "n\n");
    pe.home.write("prtcntl/p1/preload", "PRELOAD");
    pe.home.write("prtcntl/p1/precopy", "PRE");
    pe.home.write("prtcntl/p1/postload", "LOAD");

    zpt::JobArgs a;
    a.mode = "termserv";
    a.device = "127.0.0.1!" + std::to_string(l.port());
    a.filter = pe.home / "bin/zeltmserv";
    a.term = "dumb";
    a.lf_crlf = "yes";
    a.copies = "2";
    a.copybreak = "yes";
    a.filebreak = "yes";
    a.title = "my report";
    pid_t pid = pe.start(a);
    EXPECT_EQ(zts::wait_code(pid), 0);
    // The program's exit doesn't mean the listener thread has read everything. closed() turns true
    // only after the last byte is stored, so data() is complete below.
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));

    // Each copy is 12 bytes: PRE, the 8 bytes of the converted report and a form feed. With
    // PRELOAD and LOAD around two copies, 35 bytes are expected.
    const std::string copy = "PRE" + zts::cr_nul_lf("a\nb\n") + "\f";
    EXPECT_EQ(l.data(), "PRELOAD" + copy + copy + "LOAD");

    std::vector<zel::sched_msg> msgs;
    zel::SchedMsgBuf m{};
    while (::msgrcv(pe.qid, &m, zel::kSchedMsgSize, 0, IPC_NOWAIT) == zel::kSchedMsgSize) msgs.push_back(m.body);
    ASSERT_FALSE(msgs.empty());
    // Only the last message is checked, so others may come before it.
    EXPECT_EQ(msgs.back().code, 1);
    EXPECT_EQ(msgs.back().value, 0);
    EXPECT_FALSE(pe.home.exists("tmp/" + a.device));
    std::string acct = pe.home.read("messages/acctlog");
    // The commas at both ends make the fields match whole: 2 copies can't pass for 20.
    EXPECT_NE(acct.find(",RID0001,alice,p1,my report,standard,2,"), std::string::npos) << acct;
}

}  // namespace
