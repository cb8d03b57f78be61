// One user's share of the request table and numbers, through the installed
// (set-user-id) zellp run by real users against a real scheduler with a
// small table: a flood of held requests stops at the share with a refusal
// that leaves nothing, while other users' requests get in and print; a
// cancel frees a place at once; requests waiting for a table entry count;
// submissions of one user at the same time never pass the share. Done
// requests (printed, sent on, cancelled, with purge in their options) count
// against nobody and give way to a live request that finds the table full,
// the oldest first.
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelreqread.h"
#include "zelstrace.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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
    // printer office, enabled (with `purgetime`, a printer whose finished
    // requests stay that long).
    void start(const std::string& reqmax, const std::string& reqshare, const std::string& purgetime = "") {
        h.write("constants/reqmax", reqmax + "\n");
        h.write("constants/reqshare", reqshare + "\n");
        if (!purgetime.empty()) h.write("constants/purgetime", purgetime + "\n");
        started = true;
        ASSERT_EQ(zeltest::start_scheduler(h, env), "");
        // An enabled printer is changed only once disabled.
        if (h.exists("printers/office/configuration")) {
            ASSERT_EQ(zeltest::run({h / "bin/zeldisable", "-doffice"}, env).exit_code, 0);
        }
        std::vector<std::string> argv{h / "bin/lpadmin", "-p", "office", "-v" + (h / "output/office"),
                                      "-omode=directory", "-onobanner", "-osleep=0"};
        if (!purgetime.empty()) argv.push_back("-opurgetime=" + purgetime);
        auto r = zeltest::run(argv, env);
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

    void stop() {
        zeltest::run({h / "bin/zelshut", "-i"}, env, {}, 30s);
        started = false;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isitup() != 1; }, 60s));
    }
    // A request queued before the scheduler starts: `user`'s, on office,
    // ended `age` seconds ago (for one that has ended).
    void queue_request(const std::string& rid, const std::string& user, const std::string& st,
                       const std::string& op, const std::string& hd = "resume", long age = 60) const {
        char te[16];
        std::snprintf(te, sizeof te, "%012ld", static_cast<long>(std::time(nullptr)) - age);
        h.write_queue_file(rid, {"DT office", "ST " + st, "EX 0", "TL 001700000" + rid.substr(4), "FL " + rid,
                                 "HO " + sectest::node_name() + "!" + user, "FE none", "CR 001", "HD " + hd,
                                 "CP 000", "PT 0000001", "PP 0000000", "OP " + op, "TT Title", "FM stock",
                                 "PC default", "CS default", "FT simple", "PR 20", "TM 000000000000", "LP 66",
                                 "US " + user, std::string("TE ") + (st == "1" || st == "5" || st == "8" ? te : "000000000000")});
        h.write("reports/" + rid, "data of " + rid + "\n");
    }
    bool waits(const RunResult& r) const { return r.out.find("waits for a free entry") != std::string::npos; }
    // Whether the scheduler's table (of the home tree's constants/reqmax)
    // holds the request. zellp's own word that a request waits is taken
    // from the table right after its last command, which a busy scheduler
    // may not have read yet.
    bool in_table(const std::string& rid) const {
        zel::TableSnapshot t;
        if (zel::read_request_table(t) != 0) return false;
        return std::any_of(t.requests.begin(), t.requests.end(), [&](const zel::TableRequest& r) { return r.rid == rid; });
    }
    bool logged_waiting(const std::string& rid) const {
        return !h.log_matching("request " + rid + " waits for a free entry").empty();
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

// What a user's requests in each state weigh against its share (2): done
// ones that the purge will take count no more; live ones (held, needing
// attention, suspended) and done ones kept on purpose (nopurge) still count.
TEST_F(Share, DoneRequestsCountAgainstNobody) {
    struct Case {
        const char* what;
        const char* st;
        const char* op;
        const char* hd;
        bool accepted;  // a third request of the user's
    } cases[] = {
        {"printed", "1", "purge ", "resume", true},
        {"sent to a remote spooler", "8", "nob purge ", "resume", true},
        {"cancelled", "5", "purge", "release", true},
        {"held", "0", "purge ", "hold", false},
        {"needing attention (may be restarted)", "2", "purge ", "resume", false},
        {"suspended", "7", "purge ", "resume", false},
        {"printed, kept on purpose", "1", "nopurge ", "resume", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(h / "queues");
        std::filesystem::create_directories(h / "queues");
        queue_request("RID0101", a.name(), c.st, c.op, c.hd, 120);
        queue_request("RID0102", a.name(), c.st, c.op, c.hd, 60);
        ASSERT_NO_FATAL_FAILURE(start("8", "2", "3600"));
        RunResult r = held_as(a.name(), "third\n");
        if (c.accepted) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(waits(r)) << r.out;
            // Nothing gave way: the table had room.
            EXPECT_TRUE(h.exists("queues/RID0101") && h.exists("queues/RID0102"));
        } else {
            expect_refused(r, a.name(), 2);
            // Done requests kept on purpose are told as such, with what
            // frees them; live ones are not.
            const bool kept = std::string(c.op) == "nopurge ";
            EXPECT_EQ(r.err.find("2 of them are done requests kept without purge: a cancel of each frees it") !=
                          std::string::npos,
                      kept)
                << r.err;
        }
        ASSERT_NO_FATAL_FAILURE(stop());
    }
}

// Two of the user's requests print for real: a third gets in long before
// they are purged, and a fourth and fifth still stop at the share.
TEST_F(Share, PrintedRequestsFreeTheirPlaceAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start("8", "2", "3600"));
    for (int i = 0; i < 2; ++i) {
        RunResult r = lp_as(a.name(), {"-d", "office"}, "printed " + std::to_string(i) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string rid = id_of(r);
        ASSERT_TRUE(zeltest::wait_until([&] { return h.queue_key(rid, "ST") == "1"; }, 60s))
            << h.read("messages/messages");
    }
    EXPECT_EQ(held_as(a.name(), "third\n").exit_code, 0);
    EXPECT_EQ(held_as(a.name(), "fourth\n").exit_code, 0);
    expect_refused(held_as(a.name(), "fifth\n"), a.name(), 2);
    EXPECT_EQ(queued_of(a.name()), 4);
}

// A table full of done requests: a live request never waits; the done ones
// give way the oldest first, purged through event/purge.sh and logged; one
// kept on purpose and the live ones stay.
TEST_F(Share, AFullTableOfDoneRequestsGivesWayOldestFirst) {
    queue_request("RID0201", b.name(), "1", "nopurge ", "resume", 900);  // the oldest, kept on purpose
    queue_request("RID0202", b.name(), "1", "purge ", "resume", 300);
    queue_request("RID0203", b.name(), "5", "purge", "release", 500);
    queue_request("RID0204", b.name(), "8", "purge ", "resume", 100);
    queue_request("RID0205", b.name(), "1", "purge ", "resume", 400);
    queue_request("RID0206", b.name(), "2", "purge ", "resume");
    queue_request("RID0207", b.name(), "0", "purge ", "hold");
    queue_request("RID0208", "root", "1", "purge ", "resume", 200);
    ASSERT_NO_FATAL_FAILURE(start("8", "3", "3600"));
    const char* order[] = {"RID0203", "RID0205", "RID0202"};
    for (int i = 0; i < 3; ++i) {
        RunResult r = held_as(a.name(), "live " + std::to_string(i) + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string rid = id_of(r);
        EXPECT_TRUE(zeltest::wait_until([&] { return in_table(rid); })) << rid << h.read("messages/messages");
        EXPECT_FALSE(logged_waiting(rid)) << h.read("messages/messages");
        // The purge script removes the files of the one that gave way.
        EXPECT_TRUE(zeltest::wait_until([&] { return !h.exists("queues/" + std::string(order[i])); }))
            << order[i] << h.read("messages/messages");
        EXPECT_EQ(h.log_matching(std::string("Request ") + order[i] + " purged before its purge time: its table entry was needed").size(), 1u)
            << h.read("messages/messages");
    }
    for (const char* stays : {"RID0201", "RID0204", "RID0206", "RID0207", "RID0208"})
        EXPECT_TRUE(h.exists(std::string("queues/") + stays)) << stays;
    EXPECT_TRUE(h.log_matching("waits for a free entry").empty()) << h.read("messages/messages");
}

// One user submits held requests and cancels them, again and again, in a
// table of 8 whose finished requests stay an hour: its cancelled requests
// never keep another user's request out, nor its own next one.
TEST_F(Share, CancelledRequestsNeverKeepOthersWaiting) {
    ASSERT_NO_FATAL_FAILURE(start("8", "2", "3600"));
    for (int i = 0; i < 12; ++i) {
        RunResult r = held_as(a.name(), "churn " + std::to_string(i) + "\n");
        ASSERT_EQ(r.exit_code, 0) << i << r.err;
        const std::string rid = id_of(r);
        ASSERT_TRUE(zeltest::wait_until([&] { return in_table(rid); })) << i << h.read("messages/messages");
        auto c = zeltest::run({h / "bin/zelcancel", "-i" + rid}, env);
        ASSERT_EQ(c.exit_code, 0) << i << c.err;
        ASSERT_TRUE(zeltest::wait_until([&] { return h.queue_key(rid, "ST") == "5"; }))
            << i << h.read("messages/messages");
    }
    RunResult other = lp_as(b.name(), {"-d", "office", "-h"}, "the other user's\n");
    ASSERT_EQ(other.exit_code, 0) << other.err;
    EXPECT_TRUE(zeltest::wait_until([&] { return in_table(id_of(other)); })) << h.read("messages/messages");
    EXPECT_TRUE(h.log_matching("waits for a free entry").empty()) << h.read("messages/messages");
    // The entries that gave way were the cancelled ones, each purged once.
    EXPECT_EQ(h.log_matching("purged before its purge time: its table entry was needed").size(), 5u)
        << h.read("messages/messages");
}

// Every request number held by a printed request: the oldest give their
// numbers up, so a new submission gets one instead of being refused.
TEST_F(Share, DoneRequestsGiveTheirNumbersUp) {
    char rid[8];
    for (int n = 1; n <= 9999; ++n) {
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        queue_request(rid, b.name(), "1", "purge ", "resume", 20000 - n);
    }
    h.write("constants/number", "0001\n");
    ASSERT_NO_FATAL_FAILURE(start("9999", "2", "3600"));
    ASSERT_TRUE(zeltest::wait_until(
        [&] { return h.log_matching("its request number was needed").size() >= static_cast<std::size_t>(100); }, 120s))
        << h.log_matching("its request number was needed").size();
    RunResult r = held_as(a.name(), "a new one\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(waits(r)) << r.out;
    // The oldest gave way, and no more than needed.
    EXPECT_EQ(h.log_matching("Request RID0001 purged before its purge time: its request number was needed").size(), 1u);
    EXPECT_EQ(h.log_matching("Request RID0100 purged before its purge time: its request number was needed").size(), 1u);
    EXPECT_TRUE(h.log_matching("Request RID0102 purged").empty());
}

// A request waiting for an entry behind live requests gets in the moment one
// of them has printed: the printed one gives way, long before its purge time.
TEST_F(Share, AWaitingRequestGetsInOnceARequestHasPrinted) {
    ASSERT_NO_FATAL_FAILURE(start("4", "2", "3600"));
    std::vector<std::string> held;
    for (const std::string& user : {b.name(), b.name(), std::string(), std::string()}) {
        RunResult r = held_as(user, "held\n");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        held.push_back(id_of(r));
    }
    RunResult w = lp_as(a.name(), {"-d", "office"}, "it waited\n");
    ASSERT_EQ(w.exit_code, 0) << w.err;
    EXPECT_TRUE(waits(w)) << w.out;
    const std::string rid = id_of(w);
    RunResult release = lp_as("", {"-i", held[0], "-H", "resume"}, "");
    ASSERT_EQ(release.exit_code, 0) << release.err;
    EXPECT_TRUE(zeltest::wait_until([&] { return h.exists("output/office/" + rid); }, 60s))
        << h.read("messages/messages");
    EXPECT_EQ(h.read("output/office/" + rid), "it waited\n");
    EXPECT_EQ(h.read("output/office/" + held[0]), "held\n");
    EXPECT_EQ(h.log_matching("Request " + held[0] + " purged before its purge time: its table entry was needed").size(),
              1u)
        << h.read("messages/messages");
    for (std::size_t i = 1; i < held.size(); ++i) EXPECT_TRUE(h.exists("queues/" + held[i])) << held[i];
}

// A submission over its share is refused at the door, before a number is
// taken: its run (every system call of it, read from strace) never writes
// the request counter and makes, links or removes nothing in the queue
// folder. The later check with the new queue file would refuse it too, but
// only after the counter moved and the file was made.
TEST_F(Share, ARefusalAtTheDoorTakesNoNumberAndMakesNoFile) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
    ASSERT_NO_FATAL_FAILURE(start("8", "2"));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(held_as("", "held\n").exit_code, 0);
    const std::string log = h / "refused.trace";
    h.write("in.txt", "one too many\n");
    RunResult r = zeltest::run({"/usr/bin/strace", "-f", "-y", "-qq", "-s", "256", "-o", log, "-e",
                                "trace=openat,write,pwrite64,ftruncate,link,linkat,unlink,unlinkat,rename,renameat,"
                                "renameat2",
                                prog, "-d", "office", "-h", h / "in.txt"},
                               env, {}, 120s);
    expect_refused(r, "root", 2);
    for (const zeltest::TraceCall& c : zeltest::read_trace(h.read("refused.trace"))) {
        const bool counter = c.text.find("constants/number") != std::string::npos;
        const bool queues = c.text.find(h / "queues") != std::string::npos;
        if (!counter && !queues) continue;
        const bool writes = c.name != "openat" || c.text.find("O_WRONLY") != std::string::npos ||
                            c.text.find("O_RDWR") != std::string::npos || c.text.find("O_CREAT") != std::string::npos ||
                            c.text.find("O_TMPFILE") != std::string::npos;
        EXPECT_FALSE(writes) << c.text;
    }
}

}  // namespace
