// The LPD queue-state probe zelnetstat in private namespaces: its exact
// output for each remote printer against our LPD server and LPRng's lpd (a
// long answer of thirty jobs read to its end), the failures of one
// printer's exchange (unknown host, refused port, a server that closes at
// once, a reply over the bound, a run without root) and its exit, the
// command line, and a fatal signal.
#include "../backends/zellpdcli_support.h"
#include "lpd_client.h"
#include "zeldaemon.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// A server on 127.0.0.1 port 515 for one connection, in a child: it reads
// the request into `request_file`, then sends `reply` (its first 1500
// bytes, then the rest) and closes, or (with `silent`) waits to be killed. Listening before the constructor returns.
class FakeLpd {
public:
    FakeLpd(std::string reply, bool silent, std::string request_file) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(515);
        ok_ = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 5) == 0;
        pid_ = zeltest::fork_run([=] {
            int c = ::accept(s, nullptr, nullptr);
            if (c < 0) return 1;
            std::string got;
            char buf[256];
            while (got.find('\n') == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            if (FILE* f = std::fopen(request_file.c_str(), "w")) {
                std::fwrite(got.data(), 1, got.size(), f);
                std::fclose(f);
            }
            if (silent) ::pause();
            // In two pieces, the second a moment after the first, as a
            // server that writes its reply line by line sends it.
            std::size_t half = std::min<std::size_t>(reply.size(), 1500);
            (void)!::send(c, reply.data(), half, MSG_NOSIGNAL);
            ::usleep(100 * 1000);
            (void)!::send(c, reply.data() + half, reply.size() - half, MSG_NOSIGNAL);
            ::close(c);
            return 0;
        });
        ::close(s);
    }
    ~FakeLpd() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

class Netstat : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;

    void SetUp() override {
        home.use();
        env = home.env();
    }
    void printer(const std::string& name, const std::string& device, const std::string& mode = "system") {
        home.write("printers/" + name + "/configuration",
                   "Mode: " + mode + "\nDevice: " + device + "\nTerminfo: dumb\nFilter: zellpdcli\n");
    }
    zeltest::RunResult netstat(std::vector<std::string> args = {}) {
        std::vector<std::string> argv{home / "bin/zelnetstat"};
        argv.insert(argv.end(), args.begin(), args.end());
        return zeltest::run(argv, env, {}, 120s);
    }
    // The printer directories in the order the directory lists them.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        DIR* d = ::opendir((home / "printers").c_str());
        while (const dirent* e = d ? ::readdir(d) : nullptr)
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        if (d) ::closedir(d);
        return out;
    }
};

TEST_F(Netstat, CommandLine) {
    auto r = netstat({"-?x"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "zelnetstat: invalid command options specified\n    zelnetstat printer-name\n"
                     "    ex: zelnetstat lp0\n");
    printer("lp0", "/dev/lp0", "parallel");
    r = netstat({"lp0"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lp0 is not a remote system printer\n\n");
    for (const char* device : {"hosta!", "noqueue"}) {
        printer("lp1", device);
        EXPECT_EQ(netstat({"lp1"}).err, "lp1 is not a remote system printer\n\n") << device;
    }
    EXPECT_EQ(netstat({"../printers/lp0"}).exit_code, 255);
    r = netstat({"nosuch"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "   Unable to open " + home / "printers/nosuch/configuration" + ". Errno=2\n\n");
    // No remote printer at all, with two arguments: only the first line.
    r = netstat({"a", "b"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\n");
    zel::Env bare = env;
    zel::env_unset(bare, "LPHOME");
    r = zeltest::run({home / "bin/zelnetstat"}, bare);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out + r.err, "");
}

// Against our LPD server: each remote printer's block holds the lister's
// output for its queue, in directory order, or the server's word that the
// queue is no printer or class there; local printers are skipped.
TEST_F(Netstat, AgainstOurLpdServer) {
    printer("lp", "/dev/null", "parallel");
    printer("far1", "localhost!lp");
    printer("far2", "127.0.0.1!team");
    printer("ts1", "127.0.0.1!3001", "termserv");
    fs::remove(home / "bin/lpstat");
    home.write("bin/lpstat", "#!/bin/sh\necho \"Queue $2: 2 entries\"\necho \"  RID0001 fred\"\n", 0755);
    home.write("classes/team", ".accept\nlp\n");
    ASSERT_EQ(zeltest::run({home / "bin/zellpdser", "localhost"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; }));
    // The printer lp and the class team are queues of the server's host
    // (this one), 3001 is none.
    std::string expected = "\n";
    for (const auto& name : listed()) {
        std::string queue = name == "far1" ? "lp" : name == "far2" ? "team" : name == "ts1" ? "3001" : "";
        if (queue.empty()) continue;
        expected += name + ":\n   " +
                    (queue == "3001" ? "No printer or class \"3001\" on this host\n"
                                     : "Queue " + queue + ": 2 entries\n  RID0001 fred\n") +
                    "\n\n";
    }
    auto r = netstat();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    r = netstat({"far2"});
    EXPECT_EQ(r.out, "\nfar2:\n   Queue team: 2 entries\n  RID0001 fred\n\n\n");
}

// Against LPRng's lpd: its own status text under the printer's name.
TEST_F(Netstat, AgainstLprngLpd) {
    if (!zlt::Lprng::installed()) GTEST_SKIP() << "LPRng's lpd is not installed (apt-get install lprng)";
    zlt::TempDir dir;
    zlt::Lprng lpd(dir.path());
    ASSERT_TRUE(lpd.ready());
    printer("far", "127.0.0.1!q1");
    auto r = netstat({"far"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.starts_with("\nfar:\n   ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
    EXPECT_NE(r.out.find("q1@"), std::string::npos) << r.out;
}

// A long answer: thirty jobs held in LPRng's queue (printing disabled before
// its lpd starts) make a long state of some 2600 bytes, more than one
// receive; every job of it is shown.
TEST_F(Netstat, AgainstLprngLpdALongAnswerIsReadToItsEnd) {
    if (!zlt::Lprng::installed()) GTEST_SKIP() << "LPRng's lpd is not installed (apt-get install lprng)";
    zlt::TempDir dir;
    fs::create_directories(dir / "spool/q1");
    {
        std::ofstream(dir / "spool/q1/control.pr") << "printing_disabled=0x1\n";
        ::chmod((dir / "spool/q1/control.pr").c_str(), 0666);
    }
    zlt::Lprng lpd(dir.path());
    ASSERT_TRUE(lpd.ready());
    for (int n = 1; n <= 30; ++n) {
        char number[4];
        std::snprintf(number, sizeof number, "%03d", n);
        const std::string data = "page " + std::to_string(n) + "\n", df = "dfA"s + number + "localhost",
                          cf = "Hlocalhost\nPfred\nJJob" + std::to_string(n) + "\nl" + df + "\n";
        lpdtest::Lpd c;
        ASSERT_TRUE(c.send("\x02q1\n"));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(lpdtest::count_line('\x02', cf.size(), "cfA"s + number + "localhost")));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(cf + '\0'));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(lpdtest::count_line('\x03', data.size(), df)));
        ASSERT_EQ(c.byte(), 0);
        ASSERT_TRUE(c.send(data + '\0'));
        ASSERT_EQ(c.byte(), 0) << n;
    }
    printer("far", "127.0.0.1!q1");
    auto r = netstat({"far"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.out.size(), 2000u);
    ASSERT_TRUE(r.out.starts_with("\nfar:\n   ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n")) << r.out;
    for (int n = 1; n <= 30; ++n)
        EXPECT_NE(r.out.find(" Job" + std::to_string(n) + " "), std::string::npos) << n << "\n" << r.out;
    EXPECT_EQ(lpd.output(), "");
}

// One printer's failure is said on standard error and the next is asked;
// the exit is then 1.
TEST_F(Netstat, FailuresOfOneExchange) {
    printer("far", "nosuchhost.invalid!lp");
    auto r = netstat({"far"});
    EXPECT_EQ(r.out, "\nfar:\n");
    EXPECT_EQ(r.err, "   Host nosuchhost.invalid not found in /etc/hosts file\n\n");

    EXPECT_EQ(r.exit_code, 1);

    // Nobody listens: refused at once.
    printer("far", "127.0.0.1!lp");
    r = netstat({"far"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\nfar:\n");
    EXPECT_EQ(r.err, "   Unable to connect socket. Errno=111.\n\n");

    // A server that accepts and closes: an empty reply.
    {
        FakeLpd server("", false, home / "request");
        ASSERT_TRUE(server.ok());
        r = netstat({"far"});
        EXPECT_EQ(r.out, "\nfar:\n   \n\n");
        EXPECT_EQ(home.read("request"), "\x04lp\n");
    }
    // A reply in two pieces: read to its end, past the first piece.
    {
        FakeLpd server(std::string(1500, 'a') + std::string(3500, 'b'), false, home / "request");
        ASSERT_TRUE(server.ok());
        r = netstat({"far"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "\nfar:\n   " + std::string(1500, 'a') + std::string(3500, 'b') + "\n\n");
        EXPECT_EQ(r.err, "");
    }
    // Exactly the bound, and past it: shown up to the bound, and said cut.
    for (std::size_t size : {std::size_t{1024 * 1024}, std::size_t{1024 * 1024 + 1}}) {
        FakeLpd server(std::string(size, 'c'), false, home / "request");
        ASSERT_TRUE(server.ok());
        r = netstat({"far"});
        EXPECT_EQ(r.out, "\nfar:\n   " + std::string(1024 * 1024, 'c') + "\n\n") << size;
        const bool cut = size > 1024 * 1024;
        EXPECT_EQ(r.exit_code, cut ? 1 : 0) << size;
        EXPECT_EQ(r.err, cut ? "   The reply is longer than 1048576 bytes: only its first 1048576 bytes are shown.\n\n"
                             : "")
            << size;
    }
}

// A remote host's reply reaches the operator's terminal with its control
// bytes escaped as the system log escapes them (a backslash too, so an
// escape cannot be forged): no escape sequence of the host's moves the
// cursor, retitles the window or colours the screen. Its lines stay lines;
// a NUL ends the text as before.
TEST_F(Netstat, ControlBytesOfTheReplyAreShownEscaped) {
    printer("far", "127.0.0.1!lp");
    const std::string reply = "\x1b]0;owned\x07Queue lp: \x1b[2J\x1b[31mred\r\n"
                              "\x9b" "6n back\\slash\tTab\x7f\x01\n"
                              "ok\n"s + '\0' + "\x1b[after the NUL";
    FakeLpd server(reply, false, home / "request");
    ASSERT_TRUE(server.ok());
    auto r = netstat({"far"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\nfar:\n   \\x1b]0;owned\\x07Queue lp: \\x1b[2J\\x1b[31mred\\x0d\n"
                     "\\x9b6n back\\x5cslash\\x09Tab\\x7f\\x01\n"
                     "ok\n\n\n");
    for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << static_cast<int>(c);
}

// Without root no reserved port can be bound: said for each printer in
// plain words with the system's description of the error, and the exit is 1.
TEST_F(Netstat, WithoutRootTheBindFails) {
    printer("far", "127.0.0.1!lp");
    FakeLpd server("never sent", false, home / "request");
    ::chmod(home.path().c_str(), 0755);
    ::chmod((home / "printers").c_str(), 0755);
    const std::string program = home / "bin/zelnetstat";
    const std::string out = home / "nonroot.out";
    home.write("nonroot.out", "", 0666);
    pid_t pid = zeltest::fork_run([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 120;
        auto r = zeltest::run({program}, env);
        if (FILE* f = std::fopen(out.c_str(), "w")) {
            std::fprintf(f, "%d|%s|%s", r.exit_code, r.out.c_str(), r.err.c_str());
            std::fclose(f);
        }
        return 0;
    });
    ASSERT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_EQ(home.read("nonroot.out"),
              "1|\nfar:\n|   Unable to bind a reserved port (1023): Permission denied (errno 13). LPD servers take "
              "requests only from reserved ports, which only root may use: run zelnetstat as root.\n\n");
}

// A fatal signal while a server keeps it waiting ends the probe non-zero.
TEST_F(Netstat, FatalSignalExitsNonZero) {
    printer("far", "127.0.0.1!lp");
    FakeLpd server("", true, home / "request");
    pid_t pid = zel::spawn({home / "bin/zelnetstat", "far"}, env);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("request") && !home.read("request").empty(); }));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
