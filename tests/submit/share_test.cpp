// One user's share of the request table and numbers, through the installed
// (set-user-id) zellp run by real users against a real scheduler with a
// small table: a flood of held requests stops at the share with a refusal
// that leaves nothing, while other users' requests get in and print; a
// cancel frees a place at once; requests waiting for a table entry count;
// submissions of one user at the same time never pass the share.
#include "secsupport.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using zeltest::RunResult;

class Share : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.ok());
        ASSERT_TRUE(b.ok());
        h.use();
        env = h.env();
        for (const char* v : {"LPDEST", "SILENT", "TVXNOTUP", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"})
            zel::env_unset(env, v);
        zel::env_set(env, "DONETHAT", "y");
        // Every user is a guest with every right.
        h.write("security/all.M", std::string(50, '3'));
        std::string row(30, '\0');
        std::memcpy(row.data(), "default", 7);
        std::memcpy(row.data() + 15, "all", 3);
        h.write("security/guest.G", "n" + row);
        // The tree's own copy of the program, set-user-id root as installed.
        prog = h / "bin/zellp";
        std::filesystem::remove(prog);
        std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        ::mkdir((h / "output/office").c_str(), 0755);
    }
    void TearDown() override {
        if (started) zeltest::run({h / "bin/zelshut", "-i"}, env, {}, 30s);
    }

    // The scheduler with a table of `reqmax` entries, and the directory
    // printer office, enabled.
    void start(const std::string& reqmax, const std::string& reqshare) {
        h.write("constants/reqmax", reqmax + "\n");
        h.write("constants/reqshare", reqshare + "\n");
        started = true;
        ASSERT_EQ(zeltest::start_scheduler(h, env), "");
        auto r = zeltest::run({h / "bin/lpadmin", "-p", "office", "-v" + (h / "output/office"), "-omode=directory",
                               "-onobanner", "-osleep=0"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(zeltest::run({h / "bin/zelenable", "-doffice"}, env).exit_code, 0);
    }

    // zellp run by a user (root: "") with `data` on its standard input.
    RunResult lp_as(const std::string& user, std::vector<std::string> args, const std::string& data) const {
        std::vector<std::string> argv;
        if (!user.empty())
            argv = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=users", "--clear-groups"};
        argv.push_back(prog);
        argv.insert(argv.end(), args.begin(), args.end());
        return zeltest::run(argv, env, data, 120s);
    }
    RunResult held_as(const std::string& user, const std::string& data) const {
        return lp_as(user, {"-d", "office", "-h"}, data);
    }
    static std::string id_of(const RunResult& r) {
        std::size_t at = r.out.find("Request id is RID");
        return at == std::string::npos ? std::string() : r.out.substr(at + 14, 7);
    }
    std::set<std::string> files_in(const std::string& dir) const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(h / dir)) out.insert(e.path().filename().string());
        return out;
    }
    // The queued requests of a user of this host.
    int queued_of(const std::string& user) const {
        int n = 0;
        for (const auto& rid : files_in("queues"))
            if (h.queue_key(rid, "US") == user) ++n;
        return n;
    }
    // A refusal over the share: exit 1, the limit told, no id.
    void expect_refused(const RunResult& r, const std::string& user, int share) const {
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("Request limit reached: user " + user + " may hold " + std::to_string(share) +
                             " requests at once"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
        EXPECT_EQ(id_of(r), "") << r.out;
    }

    zeltest::PrivateNamespaces ns;
    sectest::TestUser a{'s'};
    sectest::TestUser b{'t'};
    zeltest::HomeTree h;
    zel::Env env;
    std::string prog;
    bool started = false;
};

TEST_F(Share, AFloodStopsAtTheShareWhileOthersGetInAndPrint) {
    ASSERT_NO_FATAL_FAILURE(start("8", "3"));
    std::vector<std::string> held;
    for (int i = 0; i < 3; ++i) {
        RunResult r = held_as(a.name(), "held " + std::to_string(i) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        held.push_back(id_of(r));
    }
    // One more is refused at the door: no queue file, no report, the
    // request counter as it was, and the refusal in the system log.
    const std::string counter = h.read("constants/number");
    const auto queues = files_in("queues");
    const auto reports = files_in("reports");
    for (int i = 0; i < 3; ++i) {
        RunResult r = held_as(a.name(), "one too many\n");
        expect_refused(r, a.name(), 3);
    }
    EXPECT_EQ(files_in("queues"), queues);
    EXPECT_EQ(files_in("reports"), reports);
    EXPECT_EQ(h.read("constants/number"), counter);
    EXPECT_EQ(h.log_matching("Request limit reached: user " + a.name()).size(), 3u);

    // Another user gets in, and the request prints.
    RunResult other = lp_as(b.name(), {"-d", "office"}, "from the other user\n");
    ASSERT_EQ(other.exit_code, 0) << other.err;
    const std::string rid = id_of(other);
    EXPECT_TRUE(zeltest::wait_until([&] { return h.exists("output/office/" + rid); }, 60s)) << h.read("messages/messages");
    EXPECT_EQ(h.read("output/office/" + rid), "from the other user\n");

    // Root is one user like any other: its own share, and no one else's.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(held_as("", "root's\n").exit_code, 0);
    expect_refused(held_as("", "root's one too many\n"), "root", 3);

    // A cancel gives its place back at once.
    auto c = zeltest::run({h / "bin/zelcancel", "-i" + held[0]}, env);
    ASSERT_EQ(c.exit_code, 0) << c.err;
    ASSERT_TRUE(zeltest::wait_until([&] { return h.queue_key(held[0], "ST") == "5"; }));
    RunResult again = held_as(a.name(), "after the cancel\n");
    EXPECT_EQ(again.exit_code, 0) << again.err;
    expect_refused(held_as(a.name(), "and no more\n"), a.name(), 3);
}

// Requests waiting for a table entry count against the share too.
TEST_F(Share, RequestsWaitingForAnEntryCount) {
    ASSERT_NO_FATAL_FAILURE(start("4", "2"));
    for (const std::string& user : {b.name(), std::string(), b.name(), std::string()})
        ASSERT_EQ(held_as(user, "filling\n").exit_code, 0);
    for (int i = 0; i < 2; ++i) {
        RunResult r = held_as(a.name(), "waits\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("waits for a free entry"), std::string::npos) << r.out;
    }
    expect_refused(held_as(a.name(), "over\n"), a.name(), 2);
    EXPECT_EQ(queued_of(a.name()), 2);
}

// Submissions of one user at the same time: never more than the share is
// accepted, and what is refused leaves nothing.
TEST_F(Share, SubmissionsAtTheSameTimeNeverPassTheShare) {
    ASSERT_NO_FATAL_FAILURE(start("8", "3"));
    std::vector<RunResult> results(10);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = held_as(a.name(), "at once " + std::to_string(i) + "\n"); });
    for (auto& t : threads) t.join();
    int accepted = 0;
    for (const RunResult& r : results) {
        if (r.exit_code == 0) {
            ++accepted;
            EXPECT_NE(id_of(r), "");
        } else {
            expect_refused(r, a.name(), 3);
        }
    }
    EXPECT_GE(accepted, 1);
    EXPECT_LE(accepted, 3);
    EXPECT_EQ(queued_of(a.name()), accepted);
    EXPECT_EQ(files_in("reports").size(), static_cast<std::size_t>(accepted));
    // What is left of the share can still be taken, one by one.
    while (accepted < 3) {
        ASSERT_EQ(held_as(a.name(), "one more\n").exit_code, 0);
        ++accepted;
    }
    expect_refused(held_as(a.name(), "over\n"), a.name(), 3);
    EXPECT_EQ(queued_of(a.name()), 3);
}

}  // namespace
