// First use of the installed programs, as a new user meets them: usage on
// -h, --help and a wrong argument, refused printer definitions, a missing
// home tree, and error numbers that carry their description.
#include "zeldaemon.h"
#include "zelprtconf.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

enum class Home { Tree, Missing, Bare, Unset };
enum class Stream { Out, Err };

struct Case {
    const char* what;
    std::vector<std::string> argv;  // program under bin/, then its arguments; "@" stands for the home tree
    Home home;
    int exit_code;
    Stream stream;
    std::vector<std::string> texts;  // each must appear in that stream; "@" stands for the home tree
};

std::string at_home(std::string s, const std::string& home) {
    for (std::size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + home.size()))
        s.replace(at, 1, home);
    return s;
}

class FirstUse : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("plain", "a plain file\n");
        ::mkdir((home / "output").c_str(), 0755);
        ::mkfifo((home / "fifo").c_str(), 0644);
        // A tree with its directory but without messages/ and bin/.
        ::mkdir((home / "bare").c_str(), 0755);
    }

    void check(const Case& c) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv;
        for (const std::string& a : c.argv) argv.push_back(at_home(a, home.path()));
        argv[0] = home / ("bin/" + argv[0]);
        zel::Env env = home.env();
        switch (c.home) {
            case Home::Tree: break;
            case Home::Missing: zel::env_set(env, "LPHOME", home / "missing"); break;
            case Home::Bare: zel::env_set(env, "LPHOME", home / "bare"); break;
            case Home::Unset: zel::env_unset(env, "LPHOME"); break;
        }
        auto r = zeltest::run(argv, env, {}, std::chrono::seconds(30));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        const std::string& shown = c.stream == Stream::Out ? r.out : r.err;
        for (const std::string& t : c.texts)
            EXPECT_NE(shown.find(at_home(t, home.path())), std::string::npos)
                << "want \"" << at_home(t, home.path()) << "\" in\n" << shown;
    }

    zeltest::PrivateNamespaces ns;
    HomeTree home;
};

TEST_F(FirstUse, CommandsGiveTheirUsageAClearRefusalAndTheRightExitCode) {
    const std::vector<Case> cases = {
        // The printer administration program.
        {"lpadmin -h", {"lpadmin", "-h"}, Home::Tree, 0, Stream::Out, {"usage: lpadmin -p NAME", "mode=MODE"}},
        {"lpadmin --help", {"lpadmin", "--help"}, Home::Tree, 0, Stream::Out, {"usage: lpadmin -p NAME"}},
        {"lpadmin --bogus", {"lpadmin", "--bogus"}, Home::Tree, 1, Stream::Err,
         {"lpadmin: unknown option --bogus", "usage: lpadmin -p NAME"}},
        {"lpadmin without arguments", {"lpadmin"}, Home::Tree, 1, Stream::Err, {"usage: lpadmin"}},
        {"lpadmin unknown -o word", {"lpadmin", "-p", "x", "-v", "/dev/null", "-obogus"}, Home::Tree, 1,
         Stream::Err, {"unknown word -obogus", "usage: lpadmin"}},
        {"lpadmin new printer without device", {"lpadmin", "-p", "x"}, Home::Tree, 1, Stream::Err,
         {"a new printer needs its device"}},
        {"lpadmin missing device", {"lpadmin", "-p", "x", "-v", "/nonexistent"}, Home::Tree, 1, Stream::Err,
         {"printer x not defined: /nonexistent: No such file or directory"}},
        {"lpadmin missing device, mode given", {"lpadmin", "-p", "x", "-v", "/nonexistent", "-omode=parallel"},
         Home::Tree, 1, Stream::Err, {"/nonexistent: No such file or directory"}},
        {"lpadmin serial on /dev/null", {"lpadmin", "-p", "x", "-v", "/dev/null", "-omode=serial"}, Home::Tree, 1,
         Stream::Err, {"/dev/null is a character device but not a terminal", "-omode=parallel"}},
        {"lpadmin serial on a plain file", {"lpadmin", "-p", "x", "-v", "@/plain", "-omode=serial"}, Home::Tree,
         1, Stream::Err, {"@/plain is a plain file but not a terminal"}},
        {"lpadmin directory mode on a plain file", {"lpadmin", "-p", "x", "-v", "@/plain", "-omode=directory"},
         Home::Tree, 1, Stream::Err, {"@/plain is a plain file, not a directory"}},
        {"lpadmin directory mode on a device", {"lpadmin", "-p", "x", "-v", "/dev/null", "-omode=directory"},
         Home::Tree, 1, Stream::Err, {"/dev/null is a character device, not a directory"}},
        {"lpadmin plain file without a mode", {"lpadmin", "-p", "x", "-v", "@/plain"}, Home::Tree, 1, Stream::Err,
         {"no mode fits @/plain", "-omode=directory", "parallel"}},
        {"lpadmin unknown host", {"lpadmin", "-p", "x", "-v", "nohost.invalid!lp", "-omode=system"}, Home::Tree,
         1, Stream::Err, {"nohost.invalid!lp is not host!queue with a host this machine knows"}},
        {"lpadmin unknown mode", {"lpadmin", "-p", "x", "-v", "/dev/null", "-omode=laser"}, Home::Tree, 1,
         Stream::Err, {"unknown mode laser", "-omode=directory"}},
        {"lpadmin missing home", {"lpadmin", "-p", "x", "-v", "/dev/null"}, Home::Missing, 1, Stream::Err,
         {"lpadmin: no spooler home tree at @/missing (@/missing: No such file or directory)", "LPHOME"}},

        // The scheduler takes no arguments and starts only in a home tree.
        {"zelsched --help", {"zelsched", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelsched"}},
        {"zelsched -h", {"zelsched", "-h"}, Home::Tree, 0, Stream::Out, {"usage: zelsched"}},
        {"zelsched bogus", {"zelsched", "bogus"}, Home::Tree, 1, Stream::Err, {"usage: zelsched"}},
        {"zelsched --help extra", {"zelsched", "--help", "extra"}, Home::Tree, 1, Stream::Err, {"usage: zelsched"}},
        {"zelsched missing home", {"zelsched"}, Home::Missing, 1, Stream::Err,
         {"zelsched: no spooler home tree at @/missing (@/missing: No such file or directory)",
          "the place LPHOME names"}},
        {"zelsched tree without messages/", {"zelsched"}, Home::Bare, 1, Stream::Err,
         {"no spooler home tree at @/bare (@/bare/messages: No such file or directory)"}},

        // The other programs a user may type.
        {"zellp missing home", {"zellp", "-d", "office", "@/plain"}, Home::Missing, 1, Stream::Err,
         {"zellp: no spooler home tree at @/missing", "LPHOME"}},
        {"zelshut --help", {"zelshut", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelshut"}},
        {"zelshut bogus", {"zelshut", "bogus"}, Home::Tree, 1, Stream::Err, {"usage: zelshut"}},
        {"zelshut missing home", {"zelshut"}, Home::Missing, 1, Stream::Err, {"no spooler home tree at @/missing"}},
        {"zelenable --help", {"zelenable", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelenable -dPRINTER"}},
        {"zeldisable bogus", {"zeldisable", "-doffice", "bogus"}, Home::Tree, 1, Stream::Err,
         {"usage: zeldisable -dPRINTER"}},
        {"zelenable missing home", {"zelenable", "-doffice"}, Home::Missing, 1, Stream::Err,
         {"zelenable: no spooler home tree at @/missing"}},
        {"zelmount --help", {"zelmount", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelmount"}},
        {"zelmount bogus", {"zelmount", "bogus"}, Home::Tree, 1, Stream::Err, {"usage: zelmount"}},
        {"zelrange --help", {"zelrange", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelrange"}},
        {"zelrange bogus", {"zelrange", "bogus"}, Home::Tree, 1, Stream::Err, {"usage: zelrange"}},
        {"zelalert --help", {"zelalert", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelalert"}},
        {"ffprint --help", {"ffprint", "--help"}, Home::Tree, 0, Stream::Out, {"usage: ffprint"}},
        {"rmail --help", {"rmail", "--help"}, Home::Tree, 0, Stream::Out, {"usage: rmail"}},
        {"zelwinnotify --help", {"zelwinnotify", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelwinnotify"}},
        {"zelpostyn --help", {"zelpostyn", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelpostyn"}},

        // Programs the scheduler and the interface scripts start show their
        // usage on exactly -h or --help; their argument lists stay theirs.
        {"zelprint --help", {"zelprint", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zelprint"}},
        {"zelfilter -h", {"zelfilter", "-h"}, Home::Tree, 0, Stream::Out, {"usage: zelfilter"}},
        {"zelfilter too few arguments", {"zelfilter", "bogus"}, Home::Tree, 9, Stream::Err, {"usage: zelfilter"}},
        {"zellpdcli --help", {"zellpdcli", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zellpdcli"}},
        {"zeltmserv --help", {"zeltmserv", "--help"}, Home::Tree, 0, Stream::Out, {"usage: zeltmserv"}},
        {"zelfilter missing home argument",
         {"zelfilter", "30", "root", "p1", "@/missing", "66", "1", "1", "RID0001"}, Home::Tree, 9, Stream::Err,
         {"zelfilter: no spooler home tree at @/missing"}},
    };
    for (const Case& c : cases) check(c);

    // Nothing of the above defined a printer or started the scheduler.
    EXPECT_FALSE(home.exists("printers/x"));
    EXPECT_EQ(zel::isitup(), 0);
    EXPECT_TRUE(home.log_matching("Print scheduler").empty());
}

TEST_F(FirstUse, WithoutLphomeTheDefaultTreeIsNamed) {
    if (std::filesystem::exists(zel::kDefaultHome)) GTEST_SKIP() << "this host has a tree at the default place";
    check({"zelsched, LPHOME unset", {"zelsched"}, Home::Unset, 1, Stream::Err,
           {"zelsched: no spooler home tree at /usr/tovrix (/usr/tovrix: No such file or directory)",
            "LPHOME is not set", "LPHOME names another home tree"}});
    check({"zellp, LPHOME unset", {"zellp", "@/plain"}, Home::Unset, 1, Stream::Err,
           {"zellp: no spooler home tree at /usr/tovrix"}});
}

// A new printer without a mode gets the one its device calls for, and that
// printer prints: /dev/null was a serial printer that failed its first job.
TEST_F(FirstUse, APrinterTakesItsModeFromItsDevice) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {home / "output", "directory"},
        {"/dev/null", "parallel"},
        {home / "fifo", "pipe"},
    };
    int pty = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty >= 0 && ::grantpt(pty) == 0 && ::unlockpt(pty) == 0) cases.push_back({::ptsname(pty), "serial"});
    int n = 0;
    for (const auto& [device, mode] : cases) {
        std::string name = "p" + std::to_string(++n);
        auto r = zeltest::run({home / "bin/lpadmin", "-p", name, "-v", device}, home.env());
        ASSERT_EQ(r.exit_code, 0) << device << ": " << r.err;
        zel::PrinterConfig cfg;
        ASSERT_FALSE(zel::read_prt_config(home.path(), name, cfg));
        EXPECT_EQ(cfg[zel::PrtKey::Mode], mode) << device;
        EXPECT_EQ(cfg[zel::PrtKey::Stty] == "none", mode != "serial") << device;
    }
    if (pty >= 0) ::close(pty);

    // A changed printer keeps its mode, and a device that mode cannot use is
    // refused without touching the definition.
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "p1", "-v", "/dev/null"}, home.env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("printer p1 not changed: /dev/null is a character device, not a directory"),
              std::string::npos) << r.err;
    zel::PrinterConfig cfg;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "p1", cfg));
    EXPECT_EQ(cfg[zel::PrtKey::Device], home / "output");

    // The /dev/null printer prints its first job.
    ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, home.env()).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "p2", "-osleep=0", "-onobanner"}, home.env()).exit_code, 0);
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dp2"}, home.env()).exit_code, 0);
    r = zeltest::run({home / "bin/zellp", "-d", "p2", home / "plain"}, home.env());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    bool printed = zeltest::wait_until([&] { return home.read("queues/RID0001").find("\nST 1\n") != std::string::npos; },
                                       std::chrono::seconds(60));
    zeltest::run({home / "bin/zelshut", "-i"}, home.env(), {}, std::chrono::seconds(90));
    EXPECT_TRUE(printed) << home.read("queues/RID0001");
    EXPECT_TRUE(home.log_matching("error 25").empty());
}

// A catalog text with an error number carries the number's description.
TEST_F(FirstUse, AnErrorNumberComesWithItsDescription) {
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "office", "-v", home / "output"}, home.env()).exit_code, 0);
    auto r = zeltest::run({home / "bin/zellp", "-d", "office", home / "no-such-file"}, home.env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Cannot open " + (home / "no-such-file") + ", error 2 (No such file or directory)"),
              std::string::npos) << r.err;
    EXPECT_FALSE(home.log_matching(", error 2 (No such file or directory)").empty());
}

}  // namespace
