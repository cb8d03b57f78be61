// A queue file rewritten with a shorter record, by the scheduler and by
// zellp -i, under every model of what a crash keeps (crash_fs): at no crash
// point does the file hold anything but whole records (lines of keys, each
// key once; empty lines, the padding readers skip, allowed), never a stale
// tail of the longer record, a cut line or zeros. Fails for a rewrite in
// place that cuts the file without first making a whole record of it.
#include "crash_fs.h"
#include "zelfiles.h"
#include "zelstrace.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRid = "RID0042";

std::vector<std::string> record(const std::string& st, const std::string& tm, const std::string& hd) {
    return {"ST " + st, "EX 0", "TL 000000001000", "FL RID0042", "HO here!root", "FE none", "CR 001", "CP 000",
            "PT 0000001", "PP 0000000", "DT lp0", "OP purge", "TT report", "FM stock", "PC default", "CS default",
            "HD " + hd, "FT simple", "PR 20", "TM " + tm, "LP 66", "US root", "TE 000000000000"};
}

// What is wrong with a queue file's text as a reader takes it, "" when nothing.
std::string torn(const std::string& text) {
    if (text.find('\0') != std::string::npos) return "zeros in it";
    std::set<std::string> keys;
    std::string wrong;
    for (const std::string& l : zel::split_lines(text)) {
        if (l.empty()) continue;
        bool key = l.size() >= 3 && std::isupper(static_cast<unsigned char>(l[0])) != 0 &&
                   std::isupper(static_cast<unsigned char>(l[1])) != 0 && l[2] == ' ';
        if (!key || !keys.insert(l.substr(0, 2)).second) wrong += "line \"" + l + "\" ";
    }
    if (!text.empty() && text.back() != '\n') wrong += "a last line cut ";
    if (keys.size() < 20) wrong += "keys missing ";
    return wrong;
}

class QueueRewrite : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
        home.use();
        env = home.env();
        const char* asan = std::getenv("ASAN_OPTIONS");
        zel::env_set(env, "ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
        ::mkdir((home / "work").c_str(), 0755);
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    // Runs `script` (sh, $1 the home tree) under strace and judges the queue
    // file in every crash state of every model.
    void every_crash_state(const std::string& script, const std::string& shorter_than) {
        std::set<std::string> skip;
        for (const auto& e : fs::directory_iterator(home.path()))
            if (e.path().filename() != "queues") skip.insert(e.path().filename().string());
        crashfs::Tree snapshot = crashfs::read_tree(home.path(), skip);
        home.write("work/driver.sh", script, 0755);
        const std::string log = home / "work/trace.log";
        auto r = zeltest::run({"/usr/bin/strace", "-f", "-y", "-qq", "-s", "1000000", "-o", log, "-e",
                               "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,truncate,"
                               "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,fsync,"
                               "fdatasync,syncfs,sync,lseek,close,dup,dup2,dup3,fchmod,chmod,fchmodat,execve,clone,"
                               "clone3,fork,vfork",
                               "/bin/sh", home / "work/driver.sh", home.path()},
                              env, {}, 120s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << home.read("messages/messages");
        const std::string final_text = home.read(std::string("queues/") + kRid);
        ASSERT_LT(final_text.size(), shorter_than.size()) << "the rewrite did not shorten the record:\n" << final_text;

        std::string trace_text;
        ASSERT_EQ(zel::read_file(log, trace_text, 256 << 20), 0);
        crashfs::Replay replay(home.path(), snapshot, skip);
        std::size_t states = 0;
        std::set<std::string> seen;
        for (const zeltest::TraceCall& c : zeltest::read_trace(trace_text)) {
            if (!replay.apply(c)) continue;
            for (crashfs::Model m : crashfs::kModels) {
                crashfs::Tree t = replay.crash_state(m);
                auto it = t.find(std::string("queues/") + kRid);
                std::string text = it == t.end() ? std::string("(missing)") : it->second.data;
                if (!seen.insert(text).second) continue;
                ++states;
                std::string wrong = it == t.end() ? "the file is gone" : torn(text);
                EXPECT_EQ(wrong, "") << crashfs::model_name(m) << ", after: " << c.call.substr(0, 200) << "\n" << text;
            }
        }
        ASSERT_TRUE(replay.problems().empty()) << replay.problems().front();
        EXPECT_GE(states, 2u) << "no rewrite seen in the trace";
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
};

// The scheduler releases a timed request whose time has come: ST 10 becomes
// 0, one byte shorter.
TEST_F(QueueRewrite, SchedulersShorterRecordIsWholeInEveryCrashState) {
    home.write_queue_file(kRid, record("10", "000000000001", "resume"));
    home.write(std::string("reports/") + kRid, "data\n", 0400);
    const std::string before = home.read(std::string("queues/") + kRid);
    every_crash_state(R"(H=$1
"$H/bin/zelsched" >/dev/null 2>&1 || exit 10
n=0
until grep -qs '^ST 0$' "$H/queues/RID0042"; do
  n=$((n+1)); [ $n -gt 1200 ] && exit 11; sleep 0.05
done
"$H/bin/zelshut" >/dev/null 2>&1
)",
                      before);
}

// zellp -i holds a request: HD resume becomes hold, two bytes shorter.
TEST_F(QueueRewrite, ChangesShorterRecordIsWholeInEveryCrashState) {
    home.write("printers/lp0/configuration", "Status: accept\n");
    home.write_queue_file(kRid, record("0", "000000000000", "resume"));
    home.write(std::string("reports/") + kRid, "data\n", 0400);
    const std::string before = home.read(std::string("queues/") + kRid);
    every_crash_state("TVXNOTUP=1 exec \"$1/bin/zellp\" -i RID0042 -H hold\n", before);
}

}  // namespace
