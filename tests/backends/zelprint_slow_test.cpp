// zelprint's 30-second rules: a script that does not end after a cancel or
// a suspend is overtaken, and an output that never opens is given up.
#include "zelnames.h"
#include "zelprint_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using zpt::JobArgs;
using zpt::PrintEnv;

namespace {

class ZelprintSlow : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    PrintEnv pe;
    JobArgs dir_job() const {
        std::filesystem::create_directories(pe.home / "output");
        JobArgs a;
        a.device = pe.home / "output";
        return a;
    }
};


// The script inherits the cancel and suspend signals ignored, so it runs on
// until zelprint reports for it.
const char* kStubbornScript = "#!/bin/sh\necho $$ > \"$LPHOME/started\"\nsleep 120\n";

class ZelprintTakeover : public ZelprintSlow {
protected:
    // Sends the command once the script runs; the end status must follow
    // from zelprint itself, once the script (and its sleep, which ignore
    // SIGINT and SIGTERM alike) has been ended.
    void takeover(int code, const char* rid, const char* name, int expect) {
        pe.printer("p1", kStubbornScript);
        pe.request("RID0001", "data");
        pid_t pid = pe.start(dir_job());
        ASSERT_TRUE(zeltest::wait_until([&] { return !pe.home.read("started").empty(); }));
        pid_t script = std::stoi(pe.home.read("started"));
        pe.send(3, code, rid, name);
        auto m = pe.command1(std::chrono::seconds(60));
        ASSERT_TRUE(m);
        EXPECT_FALSE(zpt::alive(script));
        EXPECT_EQ(zpt::group_members(pid), std::vector<pid_t>{});
        EXPECT_EQ(m->value, expect);
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        EXPECT_EQ(pe.home.read("printers/p1/lock"), "0");
        EXPECT_EQ(pe.home.read("output/RID0001"), "");
    }
};

// A cancel addressed by request id.
TEST_F(ZelprintTakeover, CancelIsReportedAsTenAfterThirtySeconds) { takeover(2, "RID0001", "", 10); }

// A suspend addressed by printer name only.
TEST_F(ZelprintTakeover, SuspendIsReportedAsElevenAfterThirtySeconds) { takeover(10, "RID0077", "p1", 11); }

// Whatever the mode names it, a FIFO nobody reads never takes a job: the
// open waits for a reader until the open time-out.
class ZelprintFifo : public ZelprintSlow, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZelprintFifo, WithoutReaderGives98AfterTheOpenTimeOut) {
    pe.home.write("constants/opentimeout", "30\n");
    pe.home.write("event/openfail.sh", "#!/bin/sh\nprintf '%s' \"$ERRNO\" > \"$LPHOME/errno\"\n", 0755);
    pe.printer("p1", kStubbornScript);
    pe.request("RID0001", "data");
    std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    JobArgs a;
    a.mode = GetParam();
    a.device = fifo;
    auto begin = std::chrono::steady_clock::now();
    auto m = zpt::run_job(pe, a, std::chrono::seconds(90));
    EXPECT_EQ(m.value, 98);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(pe.home.read("errno"), std::to_string(EINTR));
    EXPECT_EQ(pe.home.read("printers/p1/lock"), "1");
    EXPECT_FALSE(pe.home.exists("started"));
    EXPECT_EQ(pe.home.log_matching("Open of printer p1 timed out").size(), 1u);
    EXPECT_EQ(pe.home.log_matching("Cannot open the output of printer p1").size(), 1u);
    EXPECT_TRUE(pe.home.log_matching("printing on").empty());
    EXPECT_TRUE(pe.home.log_matching("finished").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ZelprintFifo, ::testing::Values("parallel", "pipe", "scsi"));

TEST_F(ZelprintSlow, CancelWhileTheOutputIsBeingOpenedEndsTheJob) {
    pe.home.write("constants/opentimeout", "0\n");  // retried without end
    pe.printer("p1", kStubbornScript);
    pe.request("RID0001", "data");
    std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    JobArgs a;
    a.mode = "parallel";
    a.device = fifo;
    pid_t pid = pe.start(a);
    // Once it holds the printer it has thrown away older messages.
    ASSERT_TRUE(zeltest::wait_until([&] { return zeltest::file_lock_holder(pe.home / "printers/p1/lock") == pid; }));
    pe.send(3, 2, "RID0001", "p1");
    auto m = pe.command1(std::chrono::seconds(90));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 10);
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_FALSE(pe.home.exists("started"));
}

}  // namespace

namespace {

TEST_F(ZelprintSlow, DeviceThatAnswersNoSuchDeviceIsRetriedThenGivenUp) {
    // A parallel printer's node (a printer's kind of device) whose driver
    // is absent answers ENXIO, as a printer port that is not ready does.
    std::string dev = pe.home / "lp7";
    if (::mknod(dev.c_str(), S_IFCHR | 0600, makedev(6, 7)) != 0) GTEST_SKIP() << "mknod refused";
    pe.home.write("constants/opentimeout", "5\n");
    pe.printer("p1", kStubbornScript);
    pe.request("RID0001", "data");
    JobArgs a;
    a.mode = "parallel";
    a.device = dev;
    auto m = zpt::run_job(pe, a, std::chrono::seconds(60));
    EXPECT_EQ(m.value, 98);
    EXPECT_EQ(pe.home.read("printers/p1/lock"), "1");
    EXPECT_EQ(pe.home.log_matching("Printer p1 stayed busy").size(), 1u);
    EXPECT_FALSE(pe.home.exists("started"));
}

}  // namespace
