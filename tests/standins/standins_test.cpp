// Our stand-ins for outside commands: printer definition and enabling.
#include "zelprtconf.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The stand-ins change only the lines of the keys they set: a comment and a
// line of another program's key stay where they were.
TEST(Lpadmin, ChangesKeepOtherLinesOfTheFile) {
    HomeTree home;
    home.use();
    std::string out = home / "out";
    ::mkdir(out.c_str(), 0755);
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-v" + out, "-omode=directory"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string made = home.read("printers/dir1/configuration");
    home.write("printers/dir1/configuration", "# office printer, 2nd floor\n" + made + "Location: hall\n");

    r = zeltest::run({home / "bin/zelenable", "-ddir1"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string enabled = made;
    enabled.replace(enabled.find("Enabled: n"), 10, "Enabled: y");
    EXPECT_EQ(home.read("printers/dir1/configuration"), "# office printer, 2nd floor\n" + enabled + "Location: hall\n");

    r = zeltest::run({home / "bin/lpadmin", "-p", "dir1", "-onobanner"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string text = home.read("printers/dir1/configuration");
    EXPECT_EQ(text.rfind("# office printer, 2nd floor\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nBanner: nobanner\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 15), "Location: hall\n") << text;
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

// -x deletes a printer's files and interface script; one that prints (its
// lock held), one that does not exist and a name that is none are refused.
TEST(Lpadmin, DeletesAPrinterButNotOneThatPrints) {
    HomeTree home;
    home.use();
    for (const char* p : {"dir1", "dir2"})
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", p, "-v/dev/null"}, home.env()).exit_code, 0);
    int lock = ::open((home / "printers/dir2/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::lockf(lock, F_TLOCK, 0), 0);
    auto busy = zeltest::run({home / "bin/lpadmin", "-x", "dir2"}, home.env());
    EXPECT_NE(busy.exit_code, 0);
    EXPECT_NE(busy.err.find("is printing"), std::string::npos) << busy.err;
    EXPECT_TRUE(home.exists("printers/dir2/configuration"));
    ::close(lock);
    for (const char* bad : {"nosuch", "../printers/dir1", ""})
        EXPECT_NE(zeltest::run({home / "bin/lpadmin", "-x", bad}, home.env()).exit_code, 0) << bad;
    EXPECT_TRUE(home.exists("printers/dir1/configuration"));
    auto r = zeltest::run({home / "bin/lpadmin", "-xdir1"}, home.env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(home.exists("printers/dir1"));
    EXPECT_FALSE(home.exists("interfaces/dir1"));
    EXPECT_TRUE(home.exists("printers/dir2/configuration"));
}

}  // namespace
