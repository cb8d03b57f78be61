// zellpdcli against a server that never answers: the LPD time-out ends it.
#include "zellpdcli_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

TEST(LpdCliSlow, ASilentServerEndsTheJobAfterTheLpdTimeout) {
    zeltest::PrivateNamespaces ns;
    zlt::CliEnv cli;
    zlt::TempDir rec;
    cli.home.write("reports/RID0123", "data\n");
    cli.home.write("constants/lpdtimeout", "5\n");  // below the least: 30 seconds
    zlt::Plan plan;
    plan.silent = true;
    zlt::Recorder server(rec.path(), plan);
    auto r = cli.run({}, std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 13) << r.err;
    EXPECT_EQ(cli.exit_file(), "13\n");
    EXPECT_FALSE(cli.home.log_matching("LPD059W").empty());
    EXPECT_FALSE(cli.home.log_matching("LPD029E Request RID0123: no answer from 127.0.0.1").empty());
}

}  // namespace

namespace {

// Without an LPD time-out a refused connection is retried every 5 seconds
// from the same port, the printer needing attention meanwhile.
TEST(LpdCliSlow, ARefusedConnectionWithoutTimeoutWaitsForTheServer) {
    zeltest::PrivateNamespaces ns;
    zlt::CliEnv cli;
    zlt::TempDir rec;
    cli.home.write("reports/RID0123", "data\n");
    cli.home.write("constants/lpdtimeout", "0\n");
    pid_t pid = zel::spawn(cli.argv(), cli.env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return cli.home.read("printers/lp1/lock")[0] == '1'; }));
    zlt::Recorder server(rec.path(), {});
    int code = -2;
    ASSERT_TRUE(zeltest::wait_until(
        [&] {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(code, 12);
    EXPECT_EQ(cli.home.read("printers/lp1/lock")[0], '0');
    server.wait();
    EXPECT_EQ(server.peer_port(), 1023) << "a refused connection does not use up ports";
}

}  // namespace

namespace {

// With a time-out, a refused connection is retried every 5 seconds until the
// retries (time-out / 5) are spent.
TEST(LpdCliSlow, ARefusedConnectionWithATimeoutGivesUpWithConnectfail) {
    zeltest::PrivateNamespaces ns;
    zlt::CliEnv cli;
    cli.home.write("reports/RID0123", "data\n");
    cli.record_event("connectfail.sh");
    auto r = cli.run({}, std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 13) << r.err;
    EXPECT_EQ(cli.exit_file(), "13\n");
    EXPECT_FALSE(cli.home.log_matching("LPD016E Request RID0123: cannot connect").empty());
    ASSERT_TRUE(zeltest::wait_until([&] { return cli.home.exists("event/connectfail.sh.out"); }));
    EXPECT_NE(cli.home.read("event/connectfail.sh.out").find("LPD_ERROR_NUMBER=LPD016E\n"), std::string::npos);
    EXPECT_EQ(cli.home.read("printers/lp1/lock"), "x\n") << "the lock byte is left alone with a time-out";
}

}  // namespace
