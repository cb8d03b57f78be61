// The README's steps run as written on a fresh tree: the scheduler's start,
// the printer definitions and the first submissions, then the web set-up
// from its status server to a user's login in the pages, taken from the
// README itself at test time and run by the shell with LPHOME naming a
// fresh home tree, the way an administrator pastes them.
#include "secsupport.h"
#include "websupport.h"
#include "zelfiles.h"
#include "zelmodes.h"
#include "zelsecadm.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <pwd.h>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The first indented block of lines after the paragraph that begins with
// `marker`, its indentation taken off.
std::string block_after(const std::vector<std::string>& lines, const std::string& marker) {
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(marker)) ++i;
    while (i < lines.size() && !lines[i].starts_with("    ")) ++i;
    std::string out;
    for (; i < lines.size() && lines[i].starts_with("    "); ++i) out += lines[i].substr(4) + "\n";
    return out;
}

class Readme : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, home.env(), {}, 30s); }
};

TEST_F(Readme, FirstStepsRunAsWritten) {
    std::string text;
    ASSERT_EQ(zel::read_file(std::string(ZEL_SOURCE_DIR) + "/README.md", text, 1 << 20), 0);
    const std::vector<std::string> lines = zel::split_lines(text);
    const std::string start = block_after(lines, "**Start the scheduler.**");
    const std::string define = block_after(lines, "**Define a printer**");
    const std::string print = block_after(lines, "**Print a file.**");
    const std::string change = block_after(lines, "**Hold, release, cancel or suspend a request.**");
    ASSERT_NE(start.find("zelsched"), std::string::npos) << start;
    ASSERT_NE(define.find("lpadmin -p office"), std::string::npos) << define;
    ASSERT_NE(print.find("zellp -d office"), std::string::npos) << print;

    // A fresh tree: the installation made the output folder.
    ASSERT_TRUE(std::filesystem::is_directory(home / "output"));
    ASSERT_NE(change.find("zelcancel"), std::string::npos) << change;
    // The steps make their own example files in a folder of the user's.
    std::filesystem::create_directories(home / "work");
    zel::Env env = home.env();
    zel::env_set(env, "PATH", home / "bin" + ":/usr/bin:/bin");
    const std::string script = "set -e\ncd " + (home / "work") + "\n" + start + define + print;
    auto r = zeltest::run({"/bin/sh", "-c", script}, env);
    ASSERT_EQ(r.exit_code, 0) << script << r.out << r.err << home.read("messages/messages");

    // The office printer's requests are printed into its folder.
    for (const char* rid : {"RID0001", "RID0003"})
        EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key(rid, "ST") == "1"; }, 60s))
            << rid << home.read(std::string("queues/") + rid) << home.read("messages/messages");
    EXPECT_EQ(home.read("output/office/RID0001"), "Quarterly report\n");
    EXPECT_EQ(home.read("output/office/RID0003"), "typed text\n");
    EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key("RID0002", "ST") == "1"; }, 60s));
    EXPECT_EQ(home.queue_key("RID0004", "HD"), "hold");

    // The next steps take the requests the first ones made, by the numbers
    // the README shows: the held draft is released and prints, a new held
    // request is cancelled.
    r = zeltest::run({"/bin/sh", "-c", "set -e\ncd " + (home / "work") + "\n" + change}, env);
    ASSERT_EQ(r.exit_code, 0) << change << r.out << r.err << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key("RID0004", "ST") == "1"; }, 60s))
        << home.read("queues/RID0004") << home.read("messages/messages");
    EXPECT_EQ(home.read("output/office/RID0004"), "A draft\n");
    EXPECT_EQ(home.queue_key("RID0005", "ST"), "5");
    EXPECT_FALSE(home.exists("output/office/RID0005"));
}

// The text of the numbered step that begins with `marker` up to the next
// blank line.
std::string step_text(const std::vector<std::string>& lines, const std::string& marker) {
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(marker)) ++i;
    std::string out;
    for (; i < lines.size() && !lines[i].empty(); ++i) out += lines[i] + "\n";
    return out;
}

// An /etc of the test's own: a mount namespace in which a copy of the host's
// /etc lies over it, so that the set-up's write into /etc stays the test's.
struct PrivateEtc {
    explicit PrivateEtc(const std::string& copy) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("a private /etc could not be made (tests need root)");
        // Tests beside this one add and remove users: a lock or backup file
        // of theirs can vanish while it is copied, so the copy is tried again.
        bool copied = false;
        std::string why;
        for (int tries = 0; tries < 5 && !copied; ++tries) {
            auto r = zeltest::run({"/bin/cp", "-a", "/etc/.", copy}, zel::current_env());
            copied = r.exit_code == 0;
            why = r.err;
        }
        if (!copied || ::mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("a private /etc could not be made: " + why);
    }
    ~PrivateEtc() { ::umount2("/etc", MNT_DETACH); }
};

// The steps after the first ones, on a machine where LPRng is installed:
// the LPD server taking a job from LPRng's lpr on the same host (after the
// README's two LPRng settings), and the printer commands with the ordinary
// user the README makes for them. Its /etc and /home are the test's own, so
// the user and the LPRng settings stay here.
TEST_F(Readme, LpdAndPrinterStepsRunAsWritten) {
    if (::access("/usr/bin/lpr", X_OK) != 0 || ::access("/etc/lprng/lpd.conf", F_OK) != 0)
        GTEST_SKIP() << "LPRng's lpr is not installed (apt-get install lprng)";
    std::string text;
    ASSERT_EQ(zel::read_file(std::string(ZEL_SOURCE_DIR) + "/README.md", text, 1 << 20), 0);
    const std::vector<std::string> lines = zel::split_lines(text);
    std::string first;
    for (const char* m : {"**Start the scheduler.**", "**Define a printer**", "**Print a file.**",
                          "**Hold, release, cancel or suspend a request.**"})
        first += block_after(lines, m);
    const std::string lpd = block_after(lines, "**Take jobs from LPD clients.**");
    const std::string printers = block_after(lines, "**Printers and classes.**");
    ASSERT_NE(lpd.find("lpr -P"), std::string::npos) << lpd;
    ASSERT_NE(printers.find("useradd -m ann"), std::string::npos) << printers;
    ASSERT_NE(printers.find("-uann"), std::string::npos) << printers;

    std::filesystem::create_directory(home / "etccopy");
    PrivateEtc etc(home / "etccopy");
    std::filesystem::create_directory(home / "homes");
    ASSERT_EQ(::mount((home / "homes").c_str(), "/home", nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        ~Unmount() { ::umount2("/home", MNT_DETACH); }
    } unmount_home;
    ASSERT_EQ(::getpwnam("ann"), nullptr) << "this machine has a user ann: the step is for a fresh one";

    std::filesystem::create_directories(home / "work");
    zel::Env env = home.env();
    zel::env_set(env, "PATH", home / "bin" + ":/usr/bin:/bin:/usr/sbin:/sbin");
    const std::string cd = "set -e\ncd " + (home / "work") + "\n";
    auto r = zeltest::run({"/bin/sh", "-c", cd + first + lpd}, env, {}, 120s);
    struct StopLpd {
        const zeltest::HomeTree& home;
        ~StopLpd() { zeltest::run({home / "bin/zellpdshut", "-i"}, home.env(), {}, 30s); }
    } stop_lpd{home};
    ASSERT_EQ(r.exit_code, 0) << lpd << r.out << r.err << home.read("messages/messages");

    // The job LPRng's lpr sent from this host, printed into the folder.
    EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key("RID0006", "ST") == "1"; }, 60s))
        << (home.exists("queues/RID0006") ? home.read("queues/RID0006") : "no RID0006") << home.read("messages/messages");
    EXPECT_EQ(home.read("output/office/RID0006"), "Quarterly report\n");

    // The printer commands, once the office printer has nothing printing
    // (a disable waits for a job printing).
    for (const char* rid : {"RID0001", "RID0003", "RID0004", "RID0006"})
        ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(rid, "ST") == "1"; }, 60s)) << rid;
    r = zeltest::run({"/bin/sh", "-c", cd + printers}, env);
    ASSERT_EQ(r.exit_code, 0) << printers << r.out << r.err << home.read("messages/messages");
    ASSERT_NE(::getpwnam("ann"), nullptr);
    EXPECT_NE(home.read("attach/attachfile").find("ann"), std::string::npos) << home.read("attach/attachfile");
    EXPECT_NE(home.read("printers/office/configuration").find("Enabled: n"), std::string::npos)
        << home.read("printers/office/configuration");
}

// The web set-up as the README gives it, as root on a fresh tree: the status
// server started by its bare name, a web login made for an ordinary user,
// the web server started by the README's own lines; then the web folder's
// first page leads to the login, the login takes the web login, and the
// user's request is on the page. The installation (here its walk over the
// tree's modes) has given the web account its session folder.
TEST_F(Readme, WebSetUpRunsAsWritten) {
    std::string text;
    ASSERT_EQ(zel::read_file(std::string(ZEL_SOURCE_DIR) + "/README.md", text, 1 << 20), 0);
    const std::vector<std::string> lines = zel::split_lines(text);
    const std::string status_step = step_text(lines, "1. Start the status server:");
    const std::string serve_step = step_text(lines, "4. Serve `$LPHOME/www`");
    const std::string serve = block_after(lines, "4. Serve `$LPHOME/www`");
    ASSERT_NE(status_step.find("`zelbkst`"), std::string::npos) << status_step;
    ASSERT_NE(serve.find("busybox httpd"), std::string::npos) << serve;
    std::smatch url;
    ASSERT_TRUE(std::regex_search(text, url, std::regex("Open `(http://127\\.0\\.0\\.1:([0-9]+)/)`"))) << text;
    const int port = std::stoi(url[2].str());

    sectest::TestUser user('w');
    ASSERT_TRUE(user.ok());
    std::filesystem::create_directory(home / "etccopy");
    PrivateEtc etc(home / "etccopy");
    zel::fix_modes(home.path(), nullptr);
    zel::Env env = home.env();
    zel::env_set(env, "PATH", home / "bin" + ":/usr/bin:/bin");

    // The scheduler and a printer, from the README's first steps, and a
    // request of the user.
    auto r = zeltest::run({"/bin/sh", "-c", "set -e\nzelsched\nlpadmin -p bitbucket -v /dev/null\nzelenable -dbitbucket\n"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    home.write("work/memo.txt", "a memo\n");
    ASSERT_EQ(::chmod((home / "work").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home / "work/memo.txt").c_str(), 0644), 0);
    r = zeltest::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()),
                      "--clear-groups", home / "bin/zellp", "-d", "bitbucket", "-h", "-t", "WebMemo", home / "work/memo.txt"},
                     env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // Steps 1, 2 and 4.
    r = zeltest::run({"/bin/sh", "-c", "zelbkst"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(zeladm::add_web(home.path(), {"webuser1", "secret1", user.name()}), "");
    r = zeltest::run({"/bin/sh", "-c", "set -e\n" + serve}, env);
    ASSERT_EQ(r.exit_code, 0) << serve << r.out << r.err;

    // Step 5: the first page leads to the login, which takes the web login.
    webtest::Reply first;
    ASSERT_TRUE(zeltest::wait_until([&] { return (first = webtest::http(port, "GET", "/")).ok; }, 30s));
    EXPECT_NE(first.body.find("/cgi-bin/zeltvxcgi"), std::string::npos) << first.head << first.body;
    auto page = webtest::http(port, "GET", "/cgi-bin/zeltvxcgi");
    EXPECT_NE(page.body.find("tvxpwd"), std::string::npos) << page.head << page.body;
    auto in = webtest::http(port, "POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webuser1&tvxpwd=secret1");
    ASSERT_TRUE(in.ok);
    EXPECT_NE(in.body.find("Tovrix Main Status"), std::string::npos) << in.head << in.body;
    EXPECT_NE(in.body.find("WebMemo"), std::string::npos) << in.body;
    const std::string session = webtest::cookie_of(in);
    EXPECT_FALSE(session.empty()) << in.head;
    EXPECT_TRUE(home.exists("tmp/.websessions/" + session)) << session;
    zeltest::run({home / "bin/zelbkstshut"}, env, {}, 30s);
}

}  // namespace
