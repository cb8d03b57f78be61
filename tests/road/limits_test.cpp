// The road at the system's limits, request by request: every request zellp
// accepted (exit 0, its id told once) prints exactly once; every request it
// refused (exit 1, no id) leaves nothing behind and prints nowhere. A full
// request table, and a full file system under reports/.
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("constants/acctlog", "y\n");
        ::mkdir((home / "output").c_str(), 0755);
    }
    void TearDown() override {
        if (started) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        // A file system mounted in the home tree goes with the scheduler: it
        // would keep the tree from being removed.
        if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    }

    void start() {
        started = true;
        ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    }
    // A directory printer, left disabled.
    void printer(const std::string& name) {
        auto r = zeltest::run({home / "bin/lpadmin", "-p", name, "-v" + (home / "output"), "-omode=directory",
                               "-onobanner", "-osleep=0", "-opurgetime=1"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    void enable(const std::string& name) {
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + name}, env).exit_code, 0);
    }

    // One submission of `data` as the file in/<tag>.
    struct Outcome {
        std::string tag, data, out;
        int exit_code = -1;
        std::vector<std::string> ids;  // every id told
    };
    // `owner` (root handing a request over for a user) spreads a flood over
    // owners, each within its share of the table.
    Outcome submit(const std::string& tag, const std::string& data, const std::string& owner = {}) {
        Outcome o{tag, data, "", -1, {}};
        home.write("in/" + tag, data);
        zel::Env e = env;
        if (!owner.empty()) zel::env_set(e, "TVXRUSER", owner);
        auto r = zeltest::run({home / "bin/zellp", "-d", "office", home / ("in/" + tag)}, e, {}, 120s);
        o.exit_code = r.exit_code;
        o.out = r.out + r.err;
        for (std::size_t at = 0; (at = o.out.find("Request id is RID", at)) != std::string::npos; ++at)
            o.ids.push_back(o.out.substr(at + 14, 7));
        return o;
    }
    std::vector<Outcome> submit_all(const std::vector<std::pair<std::string, std::string>>& jobs,
                                    std::size_t owners = 0) {
        std::vector<Outcome> out(jobs.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < jobs.size(); ++i)
            threads.emplace_back([&, i] {
                out[i] = submit(jobs[i].first, jobs[i].second, owners ? "owner" + std::to_string(i % owners) : "");
            });
        for (auto& t : threads) t.join();
        return out;
    }

    // The accounting records of each request id.
    std::map<std::string, int> accounted() const {
        std::map<std::string, int> n;
        for (const auto& line : zel::split_lines(home.read("messages/acctlog"))) {
            std::size_t at = line.find(",RID");
            if (at != std::string::npos) ++n[line.substr(at + 1, 7)];
        }
        return n;
    }

    // Every accepted request printed once, whole; every refused one left
    // no file and printed nowhere.
    void expect_promise_kept(const std::vector<Outcome>& all) {
        std::set<std::string> told;
        for (const Outcome& o : all) {
            SCOPED_TRACE(o.tag + ": " + o.out);
            if (o.exit_code == 0) {
                ASSERT_EQ(o.ids.size(), 1u);  // told once
                EXPECT_TRUE(told.insert(o.ids[0]).second);
            } else {
                EXPECT_EQ(o.exit_code, 1);
                EXPECT_TRUE(o.ids.empty());
            }
        }
        // Printed: accounted, and the output given its name at the job's end.
        auto printed = [&] {
            if (accounted().size() < told.size()) return false;
            for (const auto& rid : told)
                if (!home.exists("output/" + rid)) return false;
            return true;
        };
        ASSERT_TRUE(zeltest::wait_until(printed, 240s))
            << accounted().size() << " of " << told.size() << " printed\n" << home.read("messages/messages");
        std::map<std::string, int> acct = accounted();
        for (const Outcome& o : all) {
            SCOPED_TRACE(o.tag);
            if (o.exit_code != 0) continue;
            const std::string& rid = o.ids[0];
            EXPECT_EQ(acct[rid], 1) << rid;
            EXPECT_EQ(home.read("output/" + rid), o.data) << rid;
        }
        // Nothing printed that was not told: a refused request printed
        // nowhere.
        for (const auto& [rid, n] : acct) EXPECT_EQ(told.count(rid), 1u) << rid << " printed, never told";
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    bool started = false;
    std::string mounted;  // a file system mounted in the home tree by the test
};

// Twice as many requests as the table holds, at once, to a printer that is
// not yet enabled, from ten owners (none past its share, a quarter of the
// table): each is accepted and told once; those the table cannot
// hold are told they wait, and every one prints once the printer runs,
// entries freeing as the printed ones are purged, without a restart.
TEST_F(Limits, AFullTableKeepsEveryAcceptedRequestUntilItPrints) {
    home.write("constants/reqmax", "20\n");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(printer("office"));
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < 40; ++i) jobs.emplace_back("r" + std::to_string(i), "request " + std::to_string(i) + "\n");
    std::vector<Outcome> all = submit_all(jobs, 10);
    for (const Outcome& o : all) ASSERT_EQ(o.exit_code, 0) << o.out;
    // The table is full now for certain: the next request is told it waits.
    all.push_back(submit("last", "the last one\n", "last"));
    ASSERT_EQ(all.back().exit_code, 0) << all.back().out;
    EXPECT_NE(all.back().out.find("Request table full: request " + all.back().ids.at(0) + " waits"), std::string::npos)
        << all.back().out;

    ASSERT_NO_FATAL_FAILURE(enable("office"));
    expect_promise_kept(all);
    EXPECT_FALSE(home.log_matching("taken into the request table").empty()) << home.read("messages/messages");
}

// With the scheduler down a request is accepted all the same, its id told
// once; the scheduler finds it at its start and it prints once.
TEST_F(Limits, ARequestAcceptedWithTheSchedulerDownIsToldOnceAndPrintsOnce) {
    ASSERT_NO_FATAL_FAILURE(printer("office"));
    std::vector<Outcome> all = {submit("down", "while the scheduler was down\n")};
    ASSERT_EQ(all[0].exit_code, 0) << all[0].out;
    EXPECT_NE(all[0].out.find("not running"), std::string::npos) << all[0].out;
    ASSERT_NO_FATAL_FAILURE(start());
    all.push_back(submit("up", "with the scheduler up\n"));
    ASSERT_NO_FATAL_FAILURE(enable("office"));
    expect_promise_kept(all);
}

// A file system under reports/ that holds a few requests: big and small
// submissions at once; each is accepted whole or refused whole.
TEST_F(Limits, AFullFileSystemAcceptsWholeOrRefusesWhole) {
    // A mount namespace of the test's own, inherited by the scheduler.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", (home / "reports").c_str(), "tmpfs", 0, "size=256k,mode=0755"), 0);
    mounted = home / "reports";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(printer("office"));
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < 12; ++i) {
        std::string line = "line of request " + std::to_string(i) + "\n";
        std::string data;
        while (data.size() < (i % 3 == 0 ? 100u * 1024 : 2u * 1024)) data += line;
        jobs.emplace_back("f" + std::to_string(i), data);
    }
    std::vector<Outcome> all = submit_all(jobs);
    int refused = 0;
    for (const Outcome& o : all) {
        if (o.exit_code != 1) continue;
        ++refused;
        EXPECT_NE(o.out.find("No space left on device"), std::string::npos) << o.out;
    }
    EXPECT_GT(refused, 0);  // the file system did fill
    // A refusal left nothing: the reports on the disk are those of the
    // accepted requests alone.
    std::set<std::string> told;
    for (const Outcome& o : all)
        if (o.exit_code == 0) told.insert(o.ids.at(0));
    for (const auto& entry : std::filesystem::directory_iterator(home / "reports"))
        EXPECT_EQ(told.count(entry.path().filename().string()), 1u) << entry.path();
    ASSERT_NO_FATAL_FAILURE(enable("office"));
    expect_promise_kept(all);
}

}  // namespace
