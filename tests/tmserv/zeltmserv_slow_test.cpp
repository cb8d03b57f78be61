// zeltmserv on the slow paths: a port that stops taking data (the attention
// span, at least 60 seconds), a cancel while the port is stalled, and the
// pacing to the printer's characters per second.
#include "tmserv_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using zts::Args;
using zts::Listener;
using zts::TmEnv;

namespace {

class ZeltmservSlowTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    TmEnv te;

    // Data far beyond what the socket buffers hold.
    void big_report() const { te.report(std::string(12 * 1024 * 1024, 'x')); }
};

TEST_F(ZeltmservSlowTest, PortThatStopsReadingGivesFiveAfterTheAttentionSpan) {
    Listener l(20000, 4096);
    te.device(l.port());
    big_report();
    zel::env_set(te.env, "DATATYPE", "graphics");
    te.home.write("constants/attnspan", "60\n");
    te.event_recorder("writefail.sh", "writefail.out");
    Args a;
    a.delay = "5";
    pid_t pid = te.start(te.argv(a));
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.read("printers/p1/lock") == "1"; },
                                    std::chrono::seconds(60)));
    EXPECT_EQ(zts::wait_code(pid, std::chrono::seconds(200)), 5);
    EXPECT_EQ(te.home.read("tmp/exit"), "5");
    EXPECT_GE(te.home.log_matching("Printer p1 needs attention").size(), 12u);  // every 5 seconds
    EXPECT_EQ(te.home.log_matching("Copy for printer p1 failed, error 0").size(), 1u);
    EXPECT_TRUE(te.alert.wait_for("needs attention")) << te.alert.text();  // the attached alert device heard of it
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.exists("writefail.out"); }));
    EXPECT_EQ(te.home.read("writefail.out"), "0 \n");
    auto rows = te.acct();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][9], "5");
}

TEST_F(ZeltmservSlowTest, CancelOfAStalledPortEndsWithTenWithinTheWriteTimeOut) {
    Listener l(20000, 4096);
    te.device(l.port());
    big_report();
    zel::env_set(te.env, "DATATYPE", "graphics");
    Args a;
    a.delay = "5";
    pid_t pid = te.start(te.argv(a));
    ASSERT_TRUE(zeltest::wait_until([&] { return te.home.read("printers/p1/lock") == "1"; },
                                    std::chrono::seconds(60)));
    auto t0 = zts::Clock::now();
    ::kill(pid, SIGUSR2);
    EXPECT_EQ(zts::wait_code(pid, std::chrono::seconds(60)), 10);
    // The banner gets one write time-out, then the connection is closed.
    EXPECT_LT(std::chrono::duration<double>(zts::Clock::now() - t0).count(), 40.0);
    EXPECT_EQ(te.home.read("tmp/exit"), "10");
}

TEST_F(ZeltmservSlowTest, PacingKeepsToTheCharactersPerSecondOnceTheBufferIsFull) {
    te.home.write("terminfo.src", "zelpaced|paced test printer,\n\tcps#4000, bufsz#448,\n");
    std::filesystem::create_directories(te.home / "terminfo");
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", te.home / "terminfo", te.home / "terminfo.src"}, te.env).exit_code, 0);
    zel::env_set(te.env, "TERMINFO", te.home / "terminfo");
    zel::env_set(te.env, "TERM", "zelpaced");
    zel::env_set(te.env, "DATATYPE", "graphics");
    Listener l;
    te.device(l.port(), "");
    const std::string data(60 * 448, 'p');
    te.report(data);
    ASSERT_EQ(te.run(), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return l.closed(); }));
    EXPECT_EQ(l.data(), data);
    // After the first 896 bytes fill the buffer, 56 more units are checked
    // against 4000 a second, measured from one second before the first.
    double span = l.receive_span();
    EXPECT_GE(span, 56 * 448 / 4000.0 - 1.0 - 0.1);
    EXPECT_LT(span, 60.0);
}

}  // namespace
