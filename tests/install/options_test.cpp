// Every program the installation lays into bin/ (taken from the install
// rules' own list, so a new program is covered without a change here) answers
// an option it does not know by naming it after its own name, with its usage
// and exit 1, before it opens a screen, starts a daemon or touches a file of
// the home tree; --help shows the usage with exit 0, with or without a home
// tree, and so does -h where it means nothing else. A program that takes no
// operand refuses one the same way.
#include "zelinstalled.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The programs whose -h is an option of their own: zellp holds the request,
// zelstat traces its routines.
const std::set<std::string> kOwnDashH = {"zellp", "zelstat"};

// The one program whose bad argument has an exit of its own: the viewer
// ends with -1 for whatever it cannot take as a request id, as its callers
// expect.
const std::map<std::string, int> kOwnUsageExit = {{"zelview", 255}};

// Options no program takes: a long one and a single sign that is no letter
// (every letter is one of the submission command's).
const char* const kUnknown[] = {"--bogus", "-@"};

// What a change to the tree would show, per path: type and mode, size, and
// the modification and change times (a new file changes its directory's).
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    auto note = [&](const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::ostringstream s;
        s << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
          << st.st_mtim.tv_nsec;
        // A program the tree shares by a hard link with the stage (and every
        // other test's tree) has its change time moved by their links.
        if (!(!S_ISDIR(st.st_mode) && st.st_nlink > 1)) s << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
        out[path] = s.str();
    };
    note(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) note(e.path().string());
    return out;
}

// The processes whose parent is this test: a daemon that detached would be
// one (the namespaces make the test the reaper of what it leaves).
std::vector<pid_t> children() { return zeltest::children_pids(::getpid()); }

std::vector<std::string> installed_names() {
    std::vector<std::string> names;
    for (const auto& p : zel::installed::kPrograms) names.emplace_back(p.name);
    return names;
}

class EveryProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryProgram, RefusesUnknownOptionsAndShowsItsUsage) {
    const std::string name = GetParam();
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env = home.env();
    // A terminal type, so that a program that wrongly went on to its screen
    // would write the terminal's sequences (and wait for keys that never come).
    zel::env_set(env, "TERM", "xterm");
    const std::string program = home / ("bin/" + name);
    const auto before = snapshot(home.path());

    auto run = [&](const std::string& arg) {
        auto r = zeltest::run({program, arg}, env, {}, std::chrono::seconds(20));
        EXPECT_FALSE(r.timed_out) << name << " " << arg;
        EXPECT_EQ(r.signal, 0) << name << " " << arg << ": " << r.err;
        EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << name << " " << arg << " drew a screen";
        EXPECT_TRUE(children().empty()) << name << " " << arg << " left a process running";
        zeltest::kill_children();
        EXPECT_TRUE(snapshot(home.path()) == before) << name << " " << arg << " changed the home tree";
        return r;
    };

    auto help = run("--help");
    EXPECT_EQ(help.exit_code, 0) << name << ": " << help.err;
    const std::string synopsis = help.out.substr(0, help.out.find('\n'));
    ASSERT_TRUE(synopsis.starts_with("usage: ")) << name << ": " << help.out;
    EXPECT_NE(synopsis.find(name), std::string::npos) << name << ": " << synopsis;

    // The usage asked for needs no home tree: the same answer where LPHOME
    // names none.
    {
        zel::Env nowhere = env;
        zel::env_set(nowhere, "LPHOME", home / "no-such-tree");
        auto r = zeltest::run({program, "--help"}, nowhere, {}, std::chrono::seconds(20));
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, help.out) << name;
        EXPECT_EQ(r.err, "") << name;
    }

    for (const char* bad : kUnknown) {
        auto r = run(bad);
        // One exit code for a usage error across the system, and the word
        // that was not understood named, after the program's name, so the
        // user knows what to mend and who says so.
        EXPECT_EQ(r.exit_code, kOwnUsageExit.count(name) ? kOwnUsageExit.at(name) : 1) << name << " " << bad;
        EXPECT_TRUE(r.err.starts_with(name + ": ")) << name << " " << bad << ": err " << r.err;
        EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(bad), std::string::npos)
            << name << " " << bad << " not named: out " << r.out << " err " << r.err;
        // The usage shown is the one --help shows, its "usage:" line whole.
        EXPECT_NE(r.err.find("\n" + synopsis + "\n"), std::string::npos)
            << name << " " << bad << ": out " << r.out << " err " << r.err;
    }

    if (!kOwnDashH.count(name)) {
        auto h = run("-h");
        EXPECT_EQ(h.exit_code, 0) << name;
        EXPECT_EQ(h.out, help.out) << name;
    }
}

// The programs that take no operand: one is refused like an unknown option
// (named, with the usage and exit 1), before a screen, a daemon or a file.
const char* const kNoOperands[] = {"arcmgr",    "capxref",  "zeladmin",    "zeldefaults", "zelffeconf",
                                   "zelstat",   "zelsched", "zelbkstshut", "zelshut",     "zellpdshut"};

class NoOperand : public ::testing::TestWithParam<const char*> {};

TEST_P(NoOperand, AnOperandIsRefusedWithTheUsage) {
    const std::string name = GetParam();
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env = home.env();
    zel::env_set(env, "TERM", "xterm");
    const auto before = snapshot(home.path());
    auto r = zeltest::run({home / ("bin/" + name), "extra"}, env, {}, std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.exit_code, 1) << name << ": " << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(name + ": unexpected argument extra\n")) << name << ": " << r.err;
    EXPECT_NE(r.err.find("\nusage: " + name), std::string::npos) << name << ": " << r.err;
    EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << name << " drew a screen";
    EXPECT_TRUE(children().empty()) << name << " left a process running";
    zeltest::kill_children();
    EXPECT_TRUE(snapshot(home.path()) == before) << name << " changed the home tree";
}

INSTANTIATE_TEST_SUITE_P(Installed, NoOperand, ::testing::ValuesIn(kNoOperands),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Installed, EveryProgram, ::testing::ValuesIn(installed_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
