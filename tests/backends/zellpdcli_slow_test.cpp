// zellpdcli against a server that never answers: the LPD time-out ends it.
#include "zellpdcli_support.h"

#include <gtest/gtest.h>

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
