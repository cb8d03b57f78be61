// zelfilter and a device that stops taking data for longer than the
// attention span: at least 60 seconds, so this one runs labelled slow.
#include "zelfilter_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ZelfilterSlowTest, FifoWhoseReaderStopsFailsAfterTheAttentionSpan) {
    zeltest::PrivateNamespaces ns;
    zft::FilterEnv fe;
    fe.home.write("constants/attnspan", "20\n");  // raised to the least span, 60
    fe.home.write("event/writefail.sh",
                  "#!/bin/sh\nprintf 'ERRNO=%s ARGS=%s' \"$ERRNO\" \"$#\" > \"$LPHOME/wf.tmp\"\n"
                  "mv \"$LPHOME/wf.tmp\" \"$LPHOME/wf\"\n",
                  0755);
    const std::string data = zft::text_lines(20000);
    fe.home.write("reports/RID0001", data);
    const std::string fifo = fe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    int in = ::open((fe.home / "reports/RID0001").c_str(), O_RDONLY | O_CLOEXEC);
    zft::FilterArgs a;
    a.delay = "20";  // a notice every 20 seconds; the fourth passes the span of 60
    pid_t pid = fe.start(fe.argv(a), in, writer);
    ::close(writer);
    ::close(in);

    ASSERT_TRUE(zeltest::wait_until([&] { return fe.home.read("printers/p1/lock") == "1"; },
                                    std::chrono::seconds(40)));
    EXPECT_EQ(zft::wait_code(pid, std::chrono::seconds(150)), 5);
    ::close(reader);

    EXPECT_EQ(fe.home.log_matching("Printer p1 needs attention: output is not taken, code 14").size(), 4u);
    EXPECT_EQ(fe.home.log_matching("Copy for printer p1 failed, error 0").size(), 1u);
    EXPECT_TRUE(zeltest::wait_until([&] { return zeltest::occurrences(fe.alert.text(), "needs attention") >= 4; }));
    EXPECT_EQ(zeltest::occurrences(fe.alert.text(), "needs attention"), 4u) << fe.alert.text();
    EXPECT_EQ(fe.home.read("printers/p1/lock"), "1");  // zelprint resets it at the job's end
    EXPECT_EQ(fe.home.read("tmp/exit"), "5");
    ASSERT_TRUE(zeltest::wait_until([&] { return fe.home.exists("wf"); }));
    EXPECT_EQ(fe.home.read("wf"), "ERRNO=0 ARGS=0");
    auto rows = fe.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "5");
}

}  // namespace
