// The printer's terminfo entry as zelprint reads it, against the terminfo
// library's own answers: the same entry found in the same folders, the same
// strings, flags and numbers, the same bytes sent for a string with padding;
// and the set-up strings and character set of a printer's (hard-copy) entry
// reaching descriptor 1.
#include "zelprint.h"
#include "zelfiles.h"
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

// Runs `fn` in a child process (the library keeps its terminal and the
// reader its entry per process) and returns what it wrote.
std::string in_child(const std::function<std::string()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string out = fn();
        (void)zel::write_all(p[1], out);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return got;
}

std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7f && c != '\\') out.push_back(static_cast<char>(c));
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            out += b;
        }
    }
    return out;
}

std::string* sink = nullptr;
int collect(int c) {
    sink->push_back(static_cast<char>(c));
    return c;
}

// Sets the terminfo variables for the child ("" unsets).
void use_env(const std::map<std::string, std::string>& env) {
    for (const char* v : {"TERMINFO", "TERMINFO_DIRS", "HOME"}) {
        auto it = env.find(v);
        if (it == env.end() || it->second.empty()) ::unsetenv(v);
        else ::setenv(v, it->second.c_str(), 1);
    }
}

// What the library makes of `name`: one line per capability present, and
// per string what tputs sends for it.
std::map<std::string, std::string> library_answer(const std::string& name,
                                                  const std::map<std::string, std::string>& env) {
    std::string text = in_child([&] {
        use_env(env);
        int null = ::open("/dev/null", O_WRONLY);
        int err = 0;
        if (::setupterm(const_cast<char*>(name.c_str()), null, &err) != OK) return std::string("none\n");
        std::string out = "found\n";
        for (int i = 0; boolnames[i] != nullptr; ++i)
            if (::tigetflag(const_cast<char*>(boolnames[i])) > 0) out += std::string("f ") + boolnames[i] + "\n";
        for (int i = 0; numnames[i] != nullptr; ++i) {
            int v = ::tigetnum(const_cast<char*>(numnames[i]));
            if (v >= 0) out += std::string("n ") + numnames[i] + " " + std::to_string(v) + "\n";
        }
        for (int i = 0; strnames[i] != nullptr; ++i) {
            char* s = ::tigetstr(const_cast<char*>(strnames[i]));
            if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
            out += std::string("s ") + strnames[i] + " " + shown(s) + "\n";
            std::string sent;
            sink = &sent;
            ::tputs(s, 1, collect);
            out += std::string("t ") + strnames[i] + " " + shown(sent) + "\n";
        }
        return out;
    });
    std::map<std::string, std::string> out;
    for (const auto& line : zel::split_lines(text)) {
        std::size_t sp = line.find(' ', 2);
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

// The same for zelprint's reader: a generic type counts as none, as it
// does for zelprint.
std::map<std::string, std::string> reader_answer(const std::string& name,
                                                 const std::map<std::string, std::string>& env) {
    std::string text = in_child([&] {
        use_env(env);
        std::optional<zel::TermEntry> e = zel::load_term_entry(name);
        if (!e || e->flag("gn")) return std::string("none\n");
        std::string out = "found\n";
        for (int i = 0; boolnames[i] != nullptr; ++i)
            if (e->flag(boolnames[i])) out += std::string("f ") + boolnames[i] + "\n";
        for (int i = 0; numnames[i] != nullptr; ++i)
            if (long v = e->number(numnames[i]); v >= 0)
                out += std::string("n ") + numnames[i] + " " + std::to_string(v) + "\n";
        for (int i = 0; strnames[i] != nullptr; ++i) {
            const std::string* s = e->string(strnames[i]);
            if (s == nullptr) continue;
            out += std::string("s ") + strnames[i] + " " + shown(*s) + "\n";
            out += std::string("t ") + strnames[i] + " " + shown(zel::strip_padding(*s, nullptr)) + "\n";
        }
        return out;
    });
    std::map<std::string, std::string> out;
    for (const auto& line : zel::split_lines(text)) {
        std::size_t sp = line.find(' ', 2);
        out[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return out;
}

// The screen size is the library's own (it fills lines and cols from the
// environment or the window when the entry lacks them): left out.
void expect_same(std::map<std::string, std::string> lib, std::map<std::string, std::string> ours,
                 const std::string& what) {
    for (auto* m : {&lib, &ours}) {
        m->erase("n lines");
        m->erase("n cols");
    }
    for (const auto& [k, v] : lib) {
        auto it = ours.find(k);
        if (it == ours.end()) ADD_FAILURE() << what << ": the reader lacks " << k << " (library: " << v << ")";
        else EXPECT_EQ(it->second, v) << what << ": " << k;
    }
    for (const auto& [k, v] : ours)
        if (lib.find(k) == lib.end()) ADD_FAILURE() << what << ": the reader has " << k << " = " << v << " the library lacks";
}

// Entries of the test's own, compiled by the system's terminfo compiler:
// strings with padding, a generic type, 32-bit numbers with extended
// capabilities, and a printer (hard copy) with its non-hard-copy twin.
constexpr const char* kSource =
    "zelplain|plain test entry,\n"
    "\tam, cols#80, lines#24, cr=\\r, is1=\\E[1, is2=\\E[2$<5>x$<2.5*/>, is3=$<3>\\E[3$, ind=\\n$<bad>,\n"
    "zelgen|generic test entry,\n"
    "\tgn, cols#80, is2=\\Egen,\n"
    "zelbig|extended numbers test entry,\n"
    "\tcols#80, lines#24, colors#0x1000000, pairs#0x10000, is2=\\E[big, Umine=\\E[u, XT,\n"
    "zeltwin|printer twin,\n"
    "\tos, cols#132, lines#66, cr=\\r, ind=\\n, ff=\\f, is1=\\E@, is2=\\E(B$<5>, is3=\\EP1,\n"
    "\tcsnm=%?%p1%{0}%=%tusa%e%p1%{1}%=%tgerman%;,\n"
    "\tscs=%?%p1%{0}%=%tusa.cs%e%p1%{1}%=%tgerman.cs%;,\n"
    "zelprt|printer test entry,\n"
    "\thc, use=zeltwin,\n";

class TermEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("ti.src", kSource);
        auto tic = zeltest::run({"/usr/bin/tic", "-x", "-o", dir, home / "ti.src"}, home.env());
        ASSERT_EQ(tic.exit_code, 0) << tic.err;
    }
    zeltest::HomeTree home;
    std::string dir = home / "terminfo";
};

TEST_F(TermEntryTest, SameAnswersAsTheLibrary) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        bool found;
    };
    const std::string nohome = home / "nohome";
    const std::vector<Case> cases = {
        {"dumb", {{"HOME", nohome}}, true},
        {"vt100", {{"HOME", nohome}}, true},
        {"xterm", {{"HOME", nohome}}, true},
        {"vt220", {{"HOME", nohome}}, true},
        {"screen", {{"HOME", nohome}}, true},
        {"zelnosuchtype", {{"HOME", nohome}}, false},
        {"zelplain", {{"TERMINFO", dir}}, true},
        {"zelbig", {{"TERMINFO", dir}}, true},
        {"zeltwin", {{"TERMINFO", dir}}, true},
        {"zelgen", {{"TERMINFO", dir}}, false},
        {"zelplain", {{"TERMINFO_DIRS", home / "none::" + dir}}, true},
        {"zelplain", {{"HOME", nohome}}, false},
        // Names that are no file name of the entry's folder.
        {"../v/vt100", {}, false},
        {"v/vt100", {}, false},
        {"", {}, false},
        {".", {}, false},
        {std::string(300, 'v'), {}, false},
    };
    for (const auto& c : cases) {
        auto lib = library_answer(c.name, c.env);
        auto ours = reader_answer(c.name, c.env);
        std::string what = shown(c.name.substr(0, 40));
        EXPECT_EQ(lib.count("found"), c.found ? 1U : 0U) << what;
        expect_same(lib, ours, what);
    }
}

// Which file counts when several folders hold the name: a different entry
// under the same name in each folder shows the order. A damaged file is
// passed over; a file under the hexadecimal name of the first letter is
// taken where the library takes it.
TEST_F(TermEntryTest, FoldersSearchedInTheLibrarysOrder) {
    std::string entry = home.read("terminfo/z/zelplain");
    std::string twin = home.read("terminfo/z/zeltwin");
    std::string big = home.read("terminfo/z/zelbig");
    home.write("t1/v/vt100", entry);
    home.write("h/.terminfo/v/vt100", twin);
    home.write("d1/v/vt100", big);
    home.write("d2/v/vt220", entry);
    home.write("bad/v/vt220", entry.substr(0, 40));
    home.write("hex/76/vt220", twin);
    home.write("hex/7a/zelhexonly", twin);
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
    };
    const std::vector<Case> cases = {
        {"vt100", {{"TERMINFO", home / "t1"}, {"HOME", home / "h"}, {"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"HOME", home / "h"}, {"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"TERMINFO_DIRS", home / "d1"}}},
        {"vt100", {{"TERMINFO_DIRS", ":" + home / "d1"}}},
        {"vt220", {{"TERMINFO", home / "bad"}, {"TERMINFO_DIRS", home / "d2"}}},
        {"vt220", {{"TERMINFO", home / "hex"}}},
        {"zelhexonly", {{"TERMINFO", home / "hex"}}},
    };
    for (const auto& c : cases) {
        std::string what = c.name;
        for (const auto& [k, v] : c.env) what += " " + k + "=" + v;
        expect_same(library_answer(c.name, c.env), reader_answer(c.name, c.env), what);
    }
}

// A printer's entry is a hard-copy type, which the library refuses to set
// up; zelprint reads it as its twin without hc, sends its set-up strings
// (padding left out on an output without a speed) and its character set.
TEST_F(TermEntryTest, PrinterEntrySetUpStringsAndCharacterSetReachTheOutput) {
    std::map<std::string, std::string> env{{"TERMINFO", dir}};
    EXPECT_EQ(library_answer("zelprt", env).count("found"), 0U);
    auto twin = library_answer("zeltwin", env);
    auto ours = reader_answer("zelprt", env);
    ASSERT_EQ(ours.count("f hc"), 1U);
    ours.erase("f hc");
    expect_same(twin, ours, "zelprt as zeltwin");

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

// Padding on a terminal line: the pad characters zelprint sends at the
// line's speed are those of the library's output routine (with and without
// xon and pb, with a pad character of the entry's own and with NUL).
TEST_F(TermEntryTest, PaddingOnASerialLineAsTheLibrarySendsIt) {
    home.write("pad.src",
               "zelpad|pad test,\n\tcols#80, is2=A$<10>B$<3/>C$<2.5*>D, pad=\\001,\n"
               "zelpadx|pad test xon,\n\txon, cols#80, is2=A$<10>B$<3/>C$<2.5*>D,\n"
               "zelpadpb|pad test pb,\n\tpb#19200, cols#80, is2=A$<10>B$<3/>C$<2.5*>D,\n");
    auto tic = zeltest::run({"/usr/bin/tic", "-x", "-o", dir, home / "pad.src"}, home.env());
    ASSERT_EQ(tic.exit_code, 0) << tic.err;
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
