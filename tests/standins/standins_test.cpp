// Our stand-ins for outside commands: printer definition and enabling.
#include "zelprtconf.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using zeltest::HomeTree;

namespace {

TEST(Lpadmin, DefinesADirectoryPrinterThatStartsDisabled) {
    HomeTree home;
    home.use();
    std::string out = home / "out";
    ::mkdir(out.c_str(), 0755);
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-b", "-v" + out, "-omode=directory",
                           "-onobanner", "-opurgetime=60", "-ourl=\"http://x/\"", "-z"},
                          home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    zel::PrinterConfig cfg;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Mode], "directory");
    EXPECT_EQ(cfg[zel::PrtKey::Device], out);
    EXPECT_EQ(cfg[zel::PrtKey::Filter], "$LPHOME/bin/zelfilter");
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "n");
    EXPECT_EQ(cfg[zel::PrtKey::Purgetime], "60");
    EXPECT_EQ(cfg[zel::PrtKey::Banner], "nobanner");
    EXPECT_EQ(home.read("printers/dir1/accessories"), "URL: http://x/\nCMD1: none\nXCMD: none\nCOMMENTS: none\n");
    EXPECT_EQ(home.read("interfaces/dir1"), home.read("model/" + cfg[zel::PrtKey::Model]));
    struct stat st;
    ASSERT_EQ(::stat((home / "interfaces/dir1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(home.read("printers/dir1/lock"), "0");

    r = zeltest::run({home / "bin/zelenable", "-ddir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "y");
    r = zeltest::run({home / "bin/zeldisable", "-d", "dir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "dir1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Enabled], "n");
}

TEST(Lpadmin, RefusesBadNamesAndValues) {
    HomeTree home;
    const std::vector<std::vector<std::string>> bad = {
        {"-p", "../evil", "-omode=directory", "-v/tmp"},
        {"-p", "", "-omode=directory"},
        {"-p", std::string(300, 'p'), "-omode=directory"},
        {"-p", "ok1", "-omode=nosuchmode"},
        {"-p", "ok2", "-omode=directory", "-v/tmp\nEnabled: y"},
        {"-p", "ok3", "-omode=directory", "-ocmnt=a\nb"},
        {"-p", "ok4", "-m../../etc", "-omode=directory"},
    };
    for (const auto& args : bad) {
        std::vector<std::string> argv = {home / "bin/lpadmin"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, home.env());
        EXPECT_NE(r.exit_code, 0) << args[1];
    }
    EXPECT_FALSE(home.exists("evil"));
    EXPECT_FALSE(home.exists("printers/ok2/configuration"));
    auto r = zeltest::run({home / "bin/zelenable", "-d../x"}, home.env());
    EXPECT_NE(r.exit_code, 0);
}

}  // namespace
