// zelprint's own use of the printer's terminfo entry (read by the library
// module, tested in tests/lib): the set-up strings and character set of a
// printer's (hard-copy) entry reaching descriptor 1, the padding left out as
// the terminfo library's output routine leaves it, and the pad characters
// sent on a terminal line at its speed as the library sends them.
#include "zelprint.h"
#include "zelfiles.h"
#include "zeltermtest.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace {

using zeltest::in_child;
using zeltest::shown;

std::string* sink = nullptr;
int collect(int c) {
    sink->push_back(static_cast<char>(c));
    return c;
}

// Entries of the test's own, compiled by the system's terminfo compiler:
// strings with odd padding, a generic type, and a printer (hard copy) with
// character sets.
constexpr const char* kSource =
    "zelplain|plain test entry,\n"
    "\tam, cols#80, lines#24, cr=\\r, is1=\\E[1, is2=\\E[2$<5>x$<2.5*/>, is3=$<3>\\E[3$, ind=\\n$<bad>,\n"
    "\tflash=\\E[?5h$<.5>\\E[?5l$<100/>,\n"
    "zelgen|generic test entry,\n"
    "\tgn, cols#80, is2=\\Egen,\n"
    "zelprt|printer test entry,\n"
    "\thc, os, cols#132, lines#66, cr=\\r, ind=\\n, ff=\\f, is1=\\E@, is2=\\E(B$<5>, is3=\\EP1,\n"
    "\tcsnm=%?%p1%{0}%=%tusa%e%p1%{1}%=%tgerman%;,\n"
    "\tscs=%?%p1%{0}%=%tusa.cs%e%p1%{1}%=%tgerman.cs%;,\n";

class TermEntryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zeltest::compile_terminfo(home, "ti.src", kSource, dir), ""); }
    zeltest::HomeTree home;
    std::string dir = home / "terminfo";
};

// A printer's entry is a hard-copy type, which the library refuses to set
// up; zelprint sends its set-up strings (padding left out on an output
// without a speed) and its character set.
TEST_F(TermEntryTest, PrinterEntrySetUpStringsAndCharacterSetReachTheOutput) {
    home.write("charsets/german.cs", "GERMAN\n");
    std::string out = home / "out";
    std::string got = in_child([&] {
        ::setenv("TERMINFO", dir.c_str(), 1);
        ::setenv("TERM", "zelprt", 1);
        ::setenv("CHARSETDIR", (home / "charsets").c_str(), 1);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::string r;
        for (int a = 1; a <= 3; ++a) r += std::to_string(zel::zel_term(a, 0)) + " ";
        int set = zel::zel_ver_set("german");
        r += std::to_string(set) + " " + std::to_string(zel::zel_ver_set("french")) + " ";
        r += std::to_string(zel::zel_ver_set("default-german")) + " ";
        r += std::to_string(zel::zel_term(5, set));
        return r;
    });
    EXPECT_EQ(got, "0 0 0 1 -1 -1 0");
    EXPECT_EQ(home.read("out"), "\x1b@\x1b(B\x1bP1GERMAN\n");

    // An unknown type and a generic one send nothing and fail.
    for (const char* type : {"zelnosuchtype", "zelgen"}) {
        got = in_child([&] {
            ::setenv("TERMINFO", dir.c_str(), 1);
            ::setenv("TERM", type, 1);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            return std::to_string(zel::zel_term(2, 0)) + " " + std::to_string(zel::zel_ver_set("german"));
        });
        EXPECT_EQ(got, "-1 -1") << type;
        EXPECT_EQ(home.read("out"), "") << type;
    }
}

// Padding on an output without a speed: every string of every installed
// entry and of the test's own, as sent, is what the library's output
// routine sends for it.
TEST_F(TermEntryTest, PaddingLeftOutAsTheLibraryLeavesIt) {
    std::vector<std::pair<std::string, std::string>> types{{"zelplain", dir}};
    for (const auto& name : zeltest::installed_term_types()) types.emplace_back(name, "");
    int compared = 0;
    for (const auto& t : types) {
        const std::string& type = t.first;
        const std::string& folder = t.second;
        std::string got = in_child([&] {
            if (folder.empty()) ::unsetenv("TERMINFO");
            else ::setenv("TERMINFO", folder.c_str(), 1);
            int null = ::open("/dev/null", O_WRONLY);
            int err = 0;
            // A type the library refuses (generic, hard copy) is left out.
            if (::setupterm(const_cast<char*>(type.c_str()), null, &err) != OK) return std::string("refused");
            std::string out;
            for (int i = 0; strnames[i] != nullptr; ++i) {
                char* s = ::tigetstr(const_cast<char*>(strnames[i]));
                if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
                std::string sent;
                sink = &sent;
                ::tputs(s, 1, collect);
                if (std::string ours = zel::strip_padding(s, nullptr); ours != sent)
                    out += std::string(strnames[i]) + " " + shown(s) + ": " + shown(ours) + " != " + shown(sent) + "\n";
            }
            return out;
        });
        if (got != "refused") ++compared;
        EXPECT_TRUE(got == "" || got == "refused") << type << "\n" << got;
    }
    EXPECT_GT(compared, 1);
}

// Padding on a terminal line: the pad characters zelprint sends at the
// line's speed are those of the library's output routine (with and without
// xon and pb, with a pad character of the entry's own and with NUL).
TEST_F(TermEntryTest, PaddingOnASerialLineAsTheLibrarySendsIt) {
    ASSERT_EQ(zeltest::compile_terminfo(
                  home, "pad.src",
                  "zelpad|pad test,\n\tcols#80, is2=A$<10>B$<3/>C$<2.5*>D$<bad>E$<.5/>F$, pad=\\001,\n"
                  "zelpadx|pad test xon,\n\txon, cols#80, is2=A$<10>B$<3/>C$<2.5*>D,\n"
                  "zelpadpb|pad test pb,\n\tpb#19200, cols#80, is2=A$<10>B$<3/>C$<2.5*>D,\n",
                  dir),
              "");
    // What reaches the master side of a pty whose line runs at `speed`
    // after `send` wrote to the slave side (descriptor 1 in the child).
    auto through_pty = [&](speed_t speed, const std::function<void(int)>& send) {
        return in_child([&] {
            int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return std::string("no pty");
            int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
            struct termios t {};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::cfsetospeed(&t, speed);
            ::tcsetattr(slave, TCSANOW, &t);
            ::setenv("TERMINFO", dir.c_str(), 1);
            send(slave);
            ::close(slave);
            std::string got;
            char buf[512];
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            return shown(got);
        });
    };
    for (const char* type : {"zelpad", "zelpadx", "zelpadpb"}) {
        for (speed_t speed : {B9600, B38400}) {
            std::string lib = through_pty(speed, [&](int slave) {
                int err = 0;
                if (::setupterm(const_cast<char*>(type), slave, &err) != OK) return;
                std::string sent;
                sink = &sent;
                ::tputs(::tigetstr(const_cast<char*>("is2")), 1, collect);
                (void)zel::write_all(slave, sent);
            });
            std::string ours = through_pty(speed, [&](int slave) {
                ::dup2(slave, 1);
                ::setenv("TERM", type, 1);
                zel::zel_term(2, 0);
                ::close(1);
            });
            EXPECT_NE(lib.find('A'), std::string::npos) << type;
            EXPECT_EQ(ours, lib) << type << " at " << (speed == B9600 ? 9600 : 38400);
        }
    }
}

}  // namespace
