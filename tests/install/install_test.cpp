// The installation lays out a whole home tree and keeps site data on a reinstall.
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(Install, LaysOutTheHomeTreeAndKeepsSiteData) {
    zeltest::HomeTree scratch;  // only for a private temporary directory
    std::string prefix = scratch / "home";
    auto install = [&] {
        return zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", prefix},
                            zel::current_env());
    };
    auto r = install();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* d : zel::kHomeSubdirs) EXPECT_TRUE(fs::is_directory(prefix + "/" + d)) << d;
    EXPECT_TRUE(fs::is_regular_file(prefix + "/messages/ZELmsgfile2"));
    EXPECT_EQ(fs::file_size(prefix + "/messages/ZELmsgfile2") % 100, 0u);
    EXPECT_TRUE(fs::is_regular_file(prefix + "/constants/msgqnumb"));

    // The site changes its constants and has printers and queued requests.
    scratch.write("home/constants/msgqnumb", "30000\n");
    scratch.write("home/printers/p1/configuration", "Mode: device\n");
    scratch.write("home/queues/RID0001", "ST 0\n");
    r = install();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(scratch.read("home/constants/msgqnumb"), "30000\n");
    EXPECT_EQ(scratch.read("home/printers/p1/configuration"), "Mode: device\n");
    EXPECT_EQ(scratch.read("home/queues/RID0001"), "ST 0\n");
}
