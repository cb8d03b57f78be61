// The installation lays out a whole home tree and keeps site data on a
// reinstall, and lists the status server's service in a services file (a
// copy here, never the machine's own).
#include "secsupport.h"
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

namespace {

const char* const kSample =
    "# Network services\n"
    "ftp\t\t21/tcp\n"
    "printer\t\t515/tcp\t\tspooler\n";

}  // namespace

TEST(Install, AddsTheStatusServerServiceOnceToAWritableServicesFile) {
    zeltest::HomeTree scratch;
    scratch.write("services", kSample);
    zel::Env env = zel::current_env();
    zel::env_set(env, "ZEL_SERVICES_FILE", scratch / "services");
    for (int i = 0; i < 2; ++i) {
        auto r = zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", scratch / "home"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    // Appended once, the rest of the file as it was.
    EXPECT_EQ(scratch.read("services"), std::string(kSample) + "zelbkst\t\t5397/tcp\t\t\t# print spooler status server\n");
}

TEST(Install, ServiceHelperKeepsListedEntriesAndFilesItMayNotWrite) {
    zeltest::HomeTree scratch;
    const std::string helper = zeltest::build_dir() + "/install/zeladdsvc";
    struct Case {
        const char* what;
        std::string text;
        bool added;
    };
    const Case cases[] = {
        {"listed", std::string(kSample) + "zelbkst 6000/tcp\n", false},
        {"an alias", std::string(kSample) + "spoolstat 6001/tcp zelbkst # ours\n", false},
        {"udp only", std::string(kSample) + "zelbkst 6000/udp\n", true},
        {"commented out", std::string(kSample) + "# zelbkst 6000/tcp\n", true},
        {"no last newline", "ftp 21/tcp", true},
    };
    for (const auto& c : cases) {
        scratch.write("services", c.text);
        auto r = zeltest::run({helper, scratch / "services"}, zel::current_env());
        ASSERT_EQ(r.exit_code, 0) << c.what << r.err;
        std::string after = scratch.read("services");
        if (c.added) {
            std::string want = c.text + (c.text.ends_with("\n") ? "" : "\n") +
                               "zelbkst\t\t5397/tcp\t\t\t# print spooler status server\n";
            EXPECT_EQ(after, want) << c.what;
        } else {
            EXPECT_EQ(after, c.text) << c.what;
        }
    }
    // A missing file is no failure.
    auto r = zeltest::run({helper, scratch / "none"}, zel::current_env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(scratch.exists("none"));

    // An ordinary user's install leaves a file it may not write alone and
    // goes on.
    sectest::TestUser user;
    ASSERT_TRUE(user.ok());
    scratch.write("services", kSample, 0644);
    r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                      "--regid=" + std::to_string(user.gid()), "--clear-groups", helper, scratch / "services"},
                     zel::current_env());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("not writable"), std::string::npos) << r.out;
    EXPECT_EQ(scratch.read("services"), kSample);
}
