// A fresh installation as a new site meets it: `cmake --install` into an
// empty prefix, then the installation check, a first submission and the
// constants, all against the installed tree itself (no test fixture files).
#include "zelconst.h"
#include "zelfiles.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) { return zel::split_lines(text); }

using zeltest::mode_of;

class FreshInstall : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = zeltest::run({zeltest::cmake_command(), "--install", zeltest::build_dir(), "--prefix", prefix},
                              zel::current_env());
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    // The environment of a new user of the tree: LPHOME set, no LPDEST.
    zel::Env env() const {
        zel::Env e = zel::current_env();
        zel::env_set(e, "LPHOME", prefix);
        zel::env_unset(e, "LPDEST");
        return e;
    }

    zeltest::RunResult run(const std::string& program, std::vector<std::string> args, std::string_view input = {},
                           const zel::Env* with = nullptr) {
        args.insert(args.begin(), prefix + "/bin/" + program);
        return zeltest::run(args, with != nullptr ? *with : env(), input, std::chrono::seconds(60));
    }

    std::vector<std::string> queued() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(prefix + "/queues")) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree scratch;  // only for a private temporary directory
    std::string prefix = scratch / "fresh";
};

TEST_F(FreshInstall, CheckFindsNothingAfterOneRepair) {
    // The repair run only repairs: every finding it makes is a repair.
    auto fix = run("zelhealth", {"-f"});
    EXPECT_EQ(fix.exit_code, 0) << fix.err;
    for (const std::string& l : lines_of(fix.err)) EXPECT_TRUE(l.starts_with(" Fixing ")) << l;
    // Each directory keeps the mode the installer gave it, search bits too.
    for (const char* d : zel::kHomeSubdirs) EXPECT_EQ(mode_of(prefix + "/" + d), 0755u) << d;

    auto check = run("zelhealth", {});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(lines_of(check.err), std::vector<std::string>{});
}

// Every key the programs read is installed, and the programs take from it
// the value they would take without it: a fresh tree behaves as documented.
// The default destination alone is left unset.
TEST_F(FreshInstall, EveryConstantIsInstalledWithItsDefault) {
    std::set<std::string> installed;
    for (const auto& e : fs::directory_iterator(prefix + "/constants")) installed.insert(e.path().filename());
    const std::string dir = prefix + "/constants/";
    for (const zel::ConstKey& k : zel::const_table()) {
        std::string key(k.name);
        SCOPED_TRACE(key);
        if (key == "destdefault") {
            EXPECT_FALSE(installed.count(key));
            continue;
        }
        ASSERT_TRUE(installed.count(key));
        installed.erase(key);
        std::string text = scratch.read("fresh/constants/" + key);
        EXPECT_EQ(mode_of(dir + key), key == "number" ? 0600u : 0644u);
        if (key.starts_with("freeprint0")) {
            // A free-print port's selection: the escape byte, QQQ and the port.
            EXPECT_EQ(text, "\x1bQQQ" + key.substr(10));
        } else if (key == "capxref") {
            EXPECT_EQ(text, "");  // an empty table: options stay untranslated
        } else if (key == "pagemax") {
            EXPECT_EQ(text, "0\n");  // no limit, as without the file
        } else {
            EXPECT_EQ(text, zel::const_missing_value(k, prefix) + "\n");
        }
    }
    // Besides the table: the web account and the per-address connection cap.
    EXPECT_EQ(scratch.read("fresh/constants/webuser"), "www-data\n");
    EXPECT_EQ(scratch.read("fresh/constants/peermax"), "8\n");
    installed.erase("webuser");
    installed.erase("peermax");
    EXPECT_EQ(installed, std::set<std::string>{});

    // What the readers make of the installed files.
    ::setenv("LPHOME", prefix.c_str(), 1);
    EXPECT_EQ(zel::const_reqmax_file(), zel::kReqmaxDefault);
    EXPECT_EQ(zel::const_pagemax(), 2000000000L);
    EXPECT_FALSE(zel::const_lpdtimeout(prefix).missing);
    EXPECT_EQ(zel::const_lpdtimeout(prefix).seconds, 300);
    EXPECT_EQ(zel::const_acctlog(prefix), 0);
    EXPECT_EQ(zel::const_destdefault(), "");
    ::unsetenv("LPHOME");
}

// Without -d and without a default destination nothing is queued and the
// user is told how to name one; a destination named either way is taken.
TEST_F(FreshInstall, SubmissionWithoutDestinationSaysHowToNameOne) {
    scratch.write("fresh/report.txt", "a report\n");
    const std::string file = prefix + "/report.txt";
    const std::string message = "No default destination: give one with -d, or set one with zeldefaults";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"a file", {file}, ""},
        {"standard input", {}, "typed text\n"},
        {"options that need rights", {"-n", "2", "-t", "Listing", "-o", "nobanner", file}, ""},
        {"a held request", {"-H", "hold", file}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run("zellp", c.args, c.input);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(message), std::string::npos) << r.out << r.err;
        EXPECT_EQ(queued(), std::vector<std::string>{});
        EXPECT_EQ(scratch.read("fresh/constants/number"), "0001\n");
    }
    std::string log = scratch.read("fresh/messages/messages");
    EXPECT_NE(log.find(message), std::string::npos) << log;

    // A printer defined on the fresh tree, then named with -d, by LPDEST and
    // as the default destination: each request is queued for it.
    auto def = run("lpadmin", {"-p", "office", "-v", prefix + "/output", "-onobanner", "-osleep=0"});
    ASSERT_EQ(def.exit_code, 0) << def.out << def.err;
    auto named = run("zellp", {"-d", "office", file});
    EXPECT_EQ(named.exit_code, 0) << named.out << named.err;
    zel::Env with_dest = env();
    zel::env_set(with_dest, "LPDEST", "office");
    auto by_env = run("zellp", {file}, {}, &with_dest);
    EXPECT_EQ(by_env.exit_code, 0) << by_env.out << by_env.err;
    scratch.write("fresh/constants/destdefault", "office\n");
    auto by_default = run("zellp", {file});
    EXPECT_EQ(by_default.exit_code, 0) << by_default.out << by_default.err;
    EXPECT_EQ(queued(), (std::vector<std::string>{"RID0001", "RID0002", "RID0003"}));
    for (const char* rid : {"RID0001", "RID0002", "RID0003"}) {
        auto lines = lines_of(scratch.read(std::string("fresh/queues/") + rid));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "DT office"), lines.end()) << rid;
    }

    // The check takes the tree with its printer and default as sound.
    run("zelhealth", {"-f"});
    auto check = run("zelhealth", {});
    EXPECT_EQ(lines_of(check.err), std::vector<std::string>{});
}

}  // namespace
