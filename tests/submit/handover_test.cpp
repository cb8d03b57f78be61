// zellp hands a request for an unknown destination to the host's own lp
// (/usr/bin/lp or /usr/bin/lp.tvx). The test runs in a private mount
// namespace where an overlay on /usr/bin holds a fake lp of the test's own,
// so no path of the program needs to be changeable.
#include "secsupport.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;

// Records its arguments, DONETHAT and its ids, and ends with 3.
const char* const kFakeLp =
    "#!/bin/sh\n"
    "{ printf '%s\\n' \"$0\" \"$@\"; echo \"DONETHAT=$DONETHAT\"; id -ru; id -u; id -rg; id -g; } > \"$LPOUT\"\n"
    "exit 3\n";

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        h.write("printers/lp0/configuration", "Status: accept\n");
        h.write("event/spooler.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$LPHOME/event.args\"\n", 0755);
        h.write("work/in.txt", "data\n");
        // Everyone may write the fake's record (it runs as the caller).
        out_dir = h / "out";
        ::mkdir(out_dir.c_str(), 0777);
        ::chmod(out_dir.c_str(), 0777);
        ::chmod(h.path().c_str(), 0755);
        upper = h / "ovl/upper";
        std::filesystem::create_directories(upper);
        std::filesystem::create_directories(h / "ovl/work");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        std::string data = "lowerdir=/usr/bin,upperdir=" + upper + ",workdir=" + h / "ovl/work";
        if (::mount("overlay", "/usr/bin", "overlay", 0, data.c_str()) != 0)
            GTEST_SKIP() << "no overlay on /usr/bin here: " << std::strerror(errno);
    }
    void TearDown() override { ::umount2("/usr/bin", MNT_DETACH); }

    void fake(const std::string& name, const char* text, mode_t mode = 0755) {
        std::string path = "/usr/bin/" + name;
        ::unlink(path.c_str());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        ::close(fd);
        ::chmod(path.c_str(), mode);
    }

    zel::Env env(const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        zel::Env e = h.env();
        for (const char* v : {"LPDEST", "SILENT", "DONETHAT", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"})
            zel::env_unset(e, v);
        zel::env_set(e, "TVXNOTUP", "1");
        zel::env_set(e, "LPOUT", out_dir + "/lp.out");
        for (const auto& [k, v] : extra) zel::env_set(e, k, v);
        return e;
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        if (!h.exists("out/lp.out")) return lines;
        std::string all = h.read("out/lp.out"), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    std::string event_code() const {
        std::string all = h.exists("event.args") ? h.read("event.args") : "";
        std::size_t z = all.find('\0');
        return z == std::string::npos ? "" : all.substr(z + 1, all.find('\0', z + 1) - z - 1);
    }

    HomeTree h;
    std::string out_dir, upper;
};

TEST_F(HandOver, UnknownDestinationGoesToTheHostsLp) {
    fake("lp", kFakeLp);
    std::string file = h / "work/in.txt";
    RunResult r = zeltest::run({h / "bin/zellp", "-d", "nosuch", "-t", "a title; $(touch x)", file}, env());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // Said once: the name is none of ours and goes to the host's lp, whose
    // own answer follows; our refusal lines are in the log alone.
    EXPECT_EQ(r.err, "Destination nosuch is none of this system's: handed to the host's own lp\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(h.log_matching("Destination nosuch is unknown or does not accept requests").size(), 1u);
    EXPECT_EQ(h.log_matching("The request is handed to the host's own lp command").size(), 1u);
    EXPECT_EQ(event_code(), "03");
    std::vector<std::string> want{"/usr/bin/lp", "-d", "nosuch", "-t", "a title; $(touch x)", file, "DONETHAT=y",
                                  "0", "0", "0", "0"};
    EXPECT_EQ(recorded(), want);
    EXPECT_FALSE(h.exists("queues/RID0001"));
}

// A printer or class of this system that refuses requests (or whose
// definition cannot be read) is refused here: only a destination that is
// none of ours may go to the host's lp.
TEST_F(HandOver, OwnDestinationThatRefusesIsNeverHandedOver) {
    fake("lp", kFakeLp);
    h.write("printers/rej/configuration", "Status: reject\n");
    h.write("classes/rejcls", ".reject\nlp0\n");
    ::mkdir((h / "printers/broken").c_str(), 0755);  // a folder without a readable definition
    std::string file = h / "work/in.txt";
    for (const char* dest : {"rej", "rejcls", "broken"}) {
        SCOPED_TRACE(dest);
        RunResult r = zeltest::run({h / "bin/zellp", "-d", dest, file}, env());
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("Destination ") + dest + " does not accept requests"), std::string::npos)
            << r.err;
        EXPECT_EQ((r.out + r.err).find("handed"), std::string::npos) << r.out << r.err;
        // Said once, not again as "unknown or does not accept".
        EXPECT_EQ((r.out + r.err).find("is unknown"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(recorded().empty()) << "the host's lp ran for " << dest;
        EXPECT_FALSE(h.exists("queues/RID0001"));
    }
    EXPECT_EQ(h.read("constants/number"), "0001\n");
}

TEST_F(HandOver, WhenItIsNotHandedOver) {
    std::string file = h / "work/in.txt";
    // DONETHAT set: the caller came from there already.
    fake("lp", kFakeLp);
    RunResult r = zeltest::run({h / "bin/zellp", "-d", "nosuch", file}, env({{"DONETHAT", "y"}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(r.out.find("handed"), std::string::npos) << r.out;
    // A change of a queued request is ours alone.
    h.write_queue_file("RID0042", {"ST 0", "DT lp0", "US root", "CR 001"});
    r = zeltest::run({h / "bin/zellp", "-i", "RID0042", "-d", "nosuch"}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(h.read("queues/RID0042"), "ST 0\nDT lp0\nUS root\nCR 001\n");
    // The host's lp is this program itself (the same size).
    std::filesystem::copy_file(h / "bin/zellp", "/usr/bin/lp", std::filesystem::copy_options::overwrite_existing);
    r = zeltest::run({h / "bin/zellp", "-d", "nosuch", file}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("handed"), std::string::npos) << r.out;
    // A symbolic link without lp.tvx.
    ::unlink("/usr/bin/lp");
    ASSERT_EQ(::symlink("/nonexistent", "/usr/bin/lp"), 0);
    ::unlink("/usr/bin/lp.tvx");
    r = zeltest::run({h / "bin/zellp", "-d", "nosuch", file}, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find("handed"), std::string::npos) << r.out;
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(h.exists("queues/RID0001"));
}

TEST_F(HandOver, SymbolicLinkGoesToLpTvx) {
    ::unlink("/usr/bin/lp");
    ASSERT_EQ(::symlink("/nonexistent", "/usr/bin/lp"), 0);
    fake("lp.tvx", kFakeLp);
    RunResult r = zeltest::run({h / "bin/zellp", "-dnosuch", h / "work/in.txt"}, env());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    auto rec = recorded();
    ASSERT_FALSE(rec.empty()) << r.out;
    EXPECT_EQ(rec[0], "/usr/bin/lp.tvx");
    EXPECT_EQ(rec[1], "-dnosuch");
}

TEST_F(HandOver, LpThatCannotRunIsNoSecondSubmission) {
    // Not executable: the exec fails, and nothing else is done.
    fake("lp", kFakeLp, 0644);
    RunResult r = zeltest::run({h / "bin/zellp", "-d", "nosuch", h / "work/in.txt"}, env());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(recorded().empty());
    EXPECT_FALSE(h.exists("queues/RID0001"));
    EXPECT_EQ(h.read("constants/number"), "0001\n");
}

TEST_F(HandOver, HostsLpRunsWithTheCallersIds) {
    sectest::TestUser user;
    ASSERT_TRUE(user.ok());
    fake("lp", kFakeLp);
    std::string prog = h / "bin/zellp";
    std::filesystem::remove(prog);
    std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
    ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
    ::chmod((h / "work/in.txt").c_str(), 0644);
    RunResult r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + user.name(), "--regid=users", "--clear-groups",
                                prog, "-d", "nosuch", h / "work/in.txt"},
                               env());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    auto rec = recorded();
    ASSERT_EQ(rec.size(), 9u) << r.out << r.err;
    std::string uid = std::to_string(::getpwnam(user.name().c_str())->pw_uid);
    std::string gid = std::to_string(::getgrnam("users")->gr_gid);
    EXPECT_EQ(rec[5], uid);
    EXPECT_EQ(rec[6], uid);
    EXPECT_EQ(rec[7], gid);
    EXPECT_EQ(rec[8], gid);
}

}  // namespace
