// The scheduler daemon as a real process: start checks, the three IPC
// objects, the rebuild of the request table from queue files, stops, signals
// and refused messages. Each test runs zelsched in its own tree and IPC
// namespace.
#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelshared.h"
#include "zellog.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A copy of the request table taken under its semaphore, as readers take it.
struct TableCopy {
    bool ok = false;
    std::int32_t used_head = -1, free_head = -1;
    std::map<std::string, std::string> requests;  // rid -> slot text
    std::map<std::string, std::int32_t> times;    // rid -> slot time
    int free_count = 0;
};

TableCopy read_table(int key, int reqmax) {
    TableCopy t;
    int sem = ::semget(key, 1, 0);
    int shm = ::shmget(key, zel::request_table_size(reqmax), 0);
    if (sem == -1 || shm == -1) return t;
    void* at = ::shmat(shm, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return t;
    struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    struct sembuf unlock[1] = {{0, -1, SEM_UNDO}};
    if (::semop(sem, lock, 2) != 0) {
        ::shmdt(at);
        return t;
    }
    const char* base = static_cast<const char*>(at);
    auto head = reinterpret_cast<const zel::RequestTableHead*>(base);
    auto slots = reinterpret_cast<const zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
    t.used_head = head->used_head;
    t.free_head = head->free_head;
    int steps = 0;
    for (int i = head->used_head; i >= 0 && i < reqmax && steps++ < reqmax; i = slots[i].next) {
        std::string text(slots[i].text, strnlen(slots[i].text, sizeof slots[i].text));
        std::string rid = text.substr(3, 7);
        t.requests[rid] = text;
        t.times[rid] = slots[i].time;
    }
    steps = 0;
    for (int i = head->free_head; i >= 0 && i < reqmax && steps++ < reqmax; i = slots[i].next)
        if (std::string(slots[i].text) == "EMPTY") ++t.free_count;
    ::semop(sem, unlock, 1);
    ::shmdt(at);
    t.ok = true;
    return t;
}

bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

bool ipc_objects_exist(int key) {
    return ::msgget(key, 0) != -1 || ::shmget(key, 0, 0) != -1 || ::semget(key, 0, 0) != -1;
}

std::string month_day() {
    std::time_t now = std::time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    char mmdd[32];
    std::snprintf(mmdd, sizeof mmdd, "%02d%02d", tmv.tm_mon + 1, tmv.tm_mday);
    return mmdd;
}

// One scheduler in a private namespace and home tree.
class Sched : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;

    void SetUp() override { home.use(); }

    std::string bin(const char* prog) const { return home / (std::string("bin/") + prog); }

    zeltest::RunResult start(zel::Env env = {}) {
        if (env.empty()) env = home.env();
        return zeltest::run({bin("zelsched")}, env, {}, 60s);
    }

    // The catalog text of a system message up to its first conversion.
    std::string stem(SysMsg number) const {
        std::string t = zel::catalog_text(number);
        return t.substr(0, t.find('%'));
    }
    std::size_t logged(SysMsg number) const { return home.log_matching(stem(number)).size(); }

    // Starts the scheduler and waits for its start message 33.
    void start_running() {
        std::size_t before = logged(SysMsg::print_scheduler_started);
        auto r = start();
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) > before; })) << home.read("messages/messages");
    }

    pid_t daemon_pid() const { return zel::lock_holder(zel::kSchedLockFile); }

    // Signals the running scheduler (never a process group: the pid must be real).
    void signal_daemon(int sig) {
        pid_t pid = daemon_pid();
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, sig), 0);
    }

    zeltest::RunResult msg(std::vector<std::string> args) {
        args.insert(args.begin(), ZEL_SCHEDMSG);
        return zeltest::run(args, home.env());
    }

    void stop_and_wait() {
        auto r = zeltest::run({bin("zelshut")}, home.env(), {}, 60s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }

    bool dump_written() const {
        return home.read("messages/mem_debug").find(std::string(75, '*')) != std::string::npos;
    }

    static std::vector<std::string> full_record(const std::string& st) {
        return {"DT lp1",     "ST " + st,  "EX 0",       "TL 000000001000", "FL RID0001",    "HO here!ann",
                "FE none",    "CR 001",    "HD resume",  "CP 000",          "PT 0000001",    "PP 0000000",
                "OP keep ",   "TT Title",  "FM stock",   "PC default",      "CS default",    "FT simple",
                "PR 20",      "TM 000000000000",         "LP 66",           "US ann",        "TE 000000000000"};
    }
};

TEST_F(Sched, StartsOnceHoldsTheLockAndOwnsThreeObjectsUntilStopped) {
    auto r = start();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(stem(SysMsg::print_scheduler_release_starting) + "1.0.0"), std::string::npos) << r.out;
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; }));
    EXPECT_EQ(logged(SysMsg::print_scheduler_release_starting), 1u);
    EXPECT_EQ(zel::isitup(), 1);

    int key = home.key();
    int q = ::msgget(key, 0), shm = ::shmget(key, 0, 0), sem = ::semget(key, 0, 0);
    ASSERT_NE(q, -1);
    ASSERT_NE(shm, -1);
    ASSERT_NE(sem, -1);
    struct msqid_ds mq {};
    struct shmid_ds sd {};
    struct semid_ds sm {};
    ASSERT_EQ(::msgctl(q, IPC_STAT, &mq), 0);
    ASSERT_EQ(::shmctl(shm, IPC_STAT, &sd), 0);
    ASSERT_EQ(::semctl(sem, 0, IPC_STAT, &sm), 0);
    // Only root sends and operates the semaphore; others may read the table.
    EXPECT_EQ(mq.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(sd.shm_perm.mode & 0777, 0644u);
    EXPECT_EQ(sm.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(sd.shm_segsz, 500u * 400u + 12u);  // no constants/reqmax: 500 slots

    // A second copy is refused and the first keeps running.
    auto second = start();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find(stem(SysMsg::print_scheduler_already_running)), std::string::npos) << second.out << second.err;
    EXPECT_EQ(second.out.find(stem(SysMsg::print_scheduler_already_running)), std::string::npos) << second.out;
    EXPECT_EQ(logged(SysMsg::print_scheduler_already_running), 1u);
    EXPECT_EQ(zel::isitup(), 1);

    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 1);
    stop_and_wait();
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_EQ(zel::isitup(), 0);
    EXPECT_FALSE(ipc_objects_exist(key));
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopping_command), 1u);
    EXPECT_EQ(logged(SysMsg::scheduler_command_received_times), 21u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::scheduler_command_received_times) + "5 received 1 times").size(), 1u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::scheduler_messages_received) + "1").size(), 1u);
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopped), 1u);
}

TEST_F(Sched, StartMessageShowsTheReleaseText) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "0.0.0"}, {"2.5\n", "2.5"}, {"2.5", "2.5"}, {"123456789012\n", "1234567890"}};
    for (const auto& [content, shown] : cases) {
        SCOPED_TRACE(shown);
        home.remove("system/release");
        if (content) home.write("system/release", *content);
        auto r = start();
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), stem(SysMsg::print_scheduler_release_starting) + shown + " starting");
        ASSERT_TRUE(zeltest::wait_until([&] { return zel::isitup() == 1; }));
        stop_and_wait();
    }
}

TEST_F(Sched, MissingDirectoryIsReportedAndTheStartGoesOn) {
    home.remove("shells");
    auto r = start();
    ASSERT_EQ(r.exit_code, 0) << r.signal << " " << r.err;
    std::string line = stem(SysMsg::cannot_open_directory) + home.path() + "/shells";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.out << r.err;  // a fault: on standard error
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; }));
    EXPECT_EQ(home.log_matching(line).size(), 1u);
    EXPECT_EQ(logged(SysMsg::cannot_open_directory), 1u);
    EXPECT_EQ(zel::isitup(), 1);
    stop_and_wait();
}

// The detached daemon keeps no descriptor of its starter (here a pipe whose
// reader waits for its end), holds /dev/null on 0 to 2, and opens everything
// else close-on-exec.
TEST_F(Sched, DetachedDaemonHoldsOnlyItsOwnDescriptors) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    int high = ::fcntl(p[1], F_DUPFD_CLOEXEC, 300);  // above any small range
    ASSERT_GE(high, 300);
    ::close(p[1]);
    p[1] = high;
    zel::SpawnOptions opts;
    opts.keep_fds = {p[1]};
    pid_t starter = zel::spawn({bin("zelsched")}, home.env(), opts);
    ASSERT_GT(starter, 0);
    ::close(p[1]);
    EXPECT_EQ(zeltest::wait_exit(starter), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; }));
    char c;
    EXPECT_EQ(::read(p[0], &c, 1), 0);  // every writer has closed the pipe
    ::close(p[0]);

    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 1);
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        int fd = std::stoi(e.path().filename().string());
        std::string target = std::filesystem::read_symlink(e.path()).string();
        SCOPED_TRACE(std::to_string(fd) + " -> " + target);
        if (fd <= 2) {
            EXPECT_EQ(target, "/dev/null");
            ++count;
            continue;
        }
        std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        std::string key, flags;
        while (in >> key >> flags && key != "flags:") {
        }
        EXPECT_TRUE(std::stoul(flags, nullptr, 8) & O_CLOEXEC) << flags;
    }
    EXPECT_EQ(count, 3);
    stop_and_wait();
}

TEST_F(Sched, RelativeHomeIsMadeAbsoluteBeforeTheDaemonLeavesItsDirectory) {
    home.write_queue_file("RID0042", full_record("0"));
    std::string rel = std::filesystem::relative(home.path()).string();
    ASSERT_NE(rel[0], '/');
    zel::Env env = home.env();
    zel::env_set(env, "LPHOME", rel);
    auto r = start(env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; }));
    EXPECT_EQ(read_table(home.key(), 500).requests.count("RID0042"), 1u);
    stop_and_wait();
}

// Queue files left by an earlier run, and what the table and the files hold
// after the start.
// A request left printing whose job the LPD client had handed over whole
// (its mark tmp/RIDnnnn.sent) ends at start as sent, with the accounting
// record the mark still holds written once; a mark beside an end already
// recorded is removed (soon after the start), one beside a request needing attention stays for its
// resume to honour.
TEST_F(Sched, RebuildEndsHandedOverRequestsAsSent) {
    home.write("constants/acctlog", "y\n");
    const std::string pending = "Sun Dec 13 04:50:49 2026 ,RID0011,here!ann,lp1,0011-Title,stock,1,5,0,0,staff\n";
    struct Case {
        const char* rid;
        const char* st_before;
        std::string mark;  // empty: none
        const char* st_after;
        const char* ex_after;
        bool mark_after;
    };
    const Case cases[] = {
        {"RID0011", "4", "12\nA " + pending, "8", "12", false},
        {"RID0012", "3", "0\n", "1", "0", false},
        {"RID0013", "4", "", "2", "0", false},
        {"RID0014", "8", "12\n", "8", "0", false},
        {"RID0015", "2", "12\n", "2", "0", true},
        {"RID0016", "4", "13\n", "2", "0", true},  // not a mark of a job sent
    };
    for (const auto& c : cases) {
        home.write_queue_file(c.rid, full_record(c.st_before));
        home.write(std::string("reports/") + c.rid, "data\n");
        if (!c.mark.empty()) home.write(std::string("tmp/") + c.rid + ".sent", c.mark, 0600);
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 500);
    ASSERT_TRUE(t.ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rid);
        std::string file = home.read(std::string("queues/") + c.rid);
        EXPECT_TRUE(has_line(file, std::string("ST ") + c.st_after)) << file;
        EXPECT_TRUE(has_line(file, std::string("EX ") + c.ex_after)) << file;
        EXPECT_TRUE(has_line(t.requests[c.rid], std::string("ST ") + c.st_after)) << t.requests[c.rid];
        // A spent mark goes in the background, soon after the start.
        const std::string mark = std::string("tmp/") + c.rid + ".sent";
        if (c.mark_after)
            EXPECT_TRUE(home.exists(mark));
        else
            EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists(mark); }));
        bool handed = std::string(c.st_before) != std::string(c.st_after) && std::string(c.st_after) != "2";
        EXPECT_EQ(home.log_matching(stem(SysMsg::request_handed_over_found_at_start) + c.rid + " handed over").size(), handed ? 1u : 0u);
        EXPECT_EQ(home.log_matching(std::string(c.rid) + " was printing when the scheduler ended").size(),
                  std::string(c.st_after) == "2" && std::string(c.st_before) == "4" ? 1u : 0u);
        if (handed) {
            EXPECT_FALSE(has_line(file, "TE 000000000000")) << file;
        }
    }
    EXPECT_EQ(home.read("messages/acctlog"), pending);
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_handed_over_found_at_start) + "RID0011 handed over before "
                                "the scheduler stopped: ends as sent, code 12").size(), 1u)
        << home.read("messages/messages");
    stop_and_wait();
}

// The request id of number i ("RID0042").
std::string rid_of(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "RID%04d", i % 10000);
    return b;
}

// A start with thousands of requests caught printing: every queue file ends
// with its recovered status (on disk once the scheduler serves), the table
// agrees, each request is logged once before the start message, and the
// hand-over marks of those sent whole go with their request's new end.
TEST_F(Sched, RebuildOfThousandsCaughtPrintingRewritesAndLogsEachOnce) {
    constexpr int kRequests = 2000;
    home.write("constants/reqmax", "2500\n");
    // Enough marks to be read beside the queue files, not one by one.
    auto handed_over = [](int i) { return i % 10 == 0; };
    for (int i = 1; i <= kRequests; ++i) {
        home.write_queue_file(rid_of(i), full_record(i % 2 ? "3" : "4"));
        if (handed_over(i)) home.write("tmp/" + rid_of(i) + ".sent", "0\n", 0600);
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 2500);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), static_cast<std::size_t>(kRequests));

    std::string log = home.read("messages/messages");
    std::map<std::string, int> caught;
    bool started_seen = false, caught_after_start = false;
    for (const auto& line : zel::split_lines(log)) {
        if (line.find(stem(SysMsg::print_scheduler_started)) != std::string::npos) started_seen = true;
        std::size_t at = line.find(" was printing when the scheduler ended");
        if (at == std::string::npos || at < 7) continue;
        ++caught[line.substr(at - 7, 7)];
        if (started_seen) caught_after_start = true;
    }
    EXPECT_FALSE(caught_after_start);
    EXPECT_EQ(caught.size(), static_cast<std::size_t>(kRequests - kRequests / 10));
    for (int i = 1; i <= kRequests; ++i) {
        std::string rid = rid_of(i);
        SCOPED_TRACE(rid);
        std::string want = handed_over(i) ? "ST 1" : "ST 2";
        std::string file = home.read("queues/" + rid);
        ASSERT_TRUE(has_line(file, want)) << file;
        ASSERT_TRUE(has_line(t.requests[rid], want)) << t.requests[rid];
        ASSERT_EQ(caught.count(rid) ? caught[rid] : 0, handed_over(i) ? 0 : 1);
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.exists("tmp/" + rid + ".sent"); }));
    }
    EXPECT_EQ(home.log_matching(" handed over before the scheduler stopped").size(), static_cast<std::size_t>(kRequests / 10));
    stop_and_wait();
}

// A start with hundreds of requests reads each under its writers' lock,
// though it takes the locks of many at once: a writer holding one of the
// files when the scheduler starts keeps the start waiting for that file, and
// the start finds what the writer left (here the request made ready again),
// never the text before it.
TEST_F(Sched, AStartOfManyWaitsForAWriterOfOneOfItsFiles) {
    constexpr int kRequests = 300;
    home.write("constants/reqmax", "500\n");
    for (int i = 1; i <= kRequests; ++i) home.write_queue_file(rid_of(i), full_record("4"));
    const std::string held = rid_of(150);
    const std::string path = home / ("queues/" + held);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t writer = zeltest::fork_run([&] {
        zel::StateLock lock;
        if (lock.take(path, 0) != zel::LockWait::locked) return 1;
        (void)!::write(ready[1], "x", 1);
        // Longer than the start takes to reach the file, shorter than the
        // bound of its wait.
        ::usleep(1500 * 1000);
        std::string text;
        if (zel::read_file(path, text) != 0) return 3;
        std::size_t at = text.find("\nST 4\n");
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (at == std::string::npos || fd < 0 || ::pwrite(fd, "0", 1, static_cast<off_t>(at + 4)) != 1) return 2;
        ::close(fd);
        return 0;
    });
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_NO_FATAL_FAILURE(start_running());
    EXPECT_EQ(zeltest::wait_exit(writer), 0);
    TableCopy t = read_table(home.key(), 500);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), static_cast<std::size_t>(kRequests));
    EXPECT_TRUE(has_line(t.requests[held], "ST 0")) << t.requests[held];
    EXPECT_TRUE(has_line(home.read("queues/" + held), "ST 0")) << home.read("queues/" + held);
    EXPECT_TRUE(home.log_matching(held + " was printing when the scheduler ended").empty());
    for (int i : {1, 149, 151, kRequests}) {
        EXPECT_TRUE(has_line(t.requests[rid_of(i)], "ST 2")) << rid_of(i);
        EXPECT_TRUE(has_line(home.read("queues/" + rid_of(i)), "ST 2")) << rid_of(i);
    }
    stop_and_wait();
}

// A start with hundreds of requests whose submission died (taken out of the
// way beside the reading of the others): before the scheduler serves, every
// file each left is gone and each is logged once, while the ready requests
// among them are in the table with their files whole.
TEST_F(Sched, ManyDeadSubmissionsAreAllGoneBeforeTheSchedulerServes) {
    constexpr int kRequests = 600;
    home.write("constants/reqmax", "1000\n");
    auto dead = [](int i) { return i % 4 != 0; };
    for (int i = 1; i <= kRequests; ++i) {
        std::string rid = rid_of(i);
        home.write_queue_file(rid, full_record(dead(i) ? "9" : "0"));
        if (i % 2 == 0 || !dead(i)) home.write("reports/" + rid, "data\n");
        if (i % 3 == 0) home.write("indices/" + rid, std::string(16, '\0'));
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 1000);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), static_cast<std::size_t>(kRequests / 4));
    for (int i = 1; i <= kRequests; ++i) {
        std::string rid = rid_of(i);
        SCOPED_TRACE(rid);
        for (const char* dir : {"queues/", "reports/"}) ASSERT_EQ(home.exists(dir + rid), !dead(i)) << dir;
        ASSERT_EQ(home.exists("indices/" + rid), !dead(i) && i % 3 == 0);
        ASSERT_EQ(t.requests.count(rid), dead(i) ? 0u : 1u);
        ASSERT_EQ(home.log_matching("Request " + rid + " removed").size(), dead(i) ? 1u : 0u);
    }
    stop_and_wait();
}

TEST_F(Sched, RebuildRecoversRequestsLeftInFlight) {
    struct Case {
        const char* rid;
        const char* st_before;
        const char* st_after;
    };
    const Case cases[] = {
        {"RID0001", "0", "0"}, {"RID0002", "3", "2"}, {"RID0003", "4", "2"},   {"RID0004", "6", "0"},
        {"RID0005", "9", nullptr}, {"RID0006", "9", "9"}, {"RID0007", "1", "1"}, {"RID0008", "10", "10"},
        {"RID0009", "9", "9"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = full_record(c.st_before);
        // A timed request whose time has not come (the dispatcher readies a
        // due one at once).
        if (std::string(c.st_before) == "10")
            std::replace(lines.begin(), lines.end(), std::string("TM 000000000000"), std::string("TM 999999999999"));
        home.write_queue_file(c.rid, lines);
        home.write(std::string("reports/") + c.rid, "data\n");
    }
    // A submission still copying the data of RID0006 holds its report open;
    // that of RID0009 holds only its queue file (its report is not made
    // yet). Nobody holds RID0005: its submission died half way.
    int held = ::open((home / "reports/RID0006").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    home.remove("reports/RID0009");
    int held_queue = ::open((home / "queues/RID0009").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held_queue, 0);
    home.write("indices/RID0005", std::string(16, '\0'));
    home.write("indices/P0005", "0000003\n");
    ASSERT_NO_FATAL_FAILURE(start_running());
    ::close(held);
    ::close(held_queue);

    TableCopy t = read_table(home.key(), 500);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), std::size(cases) - 1);
    EXPECT_EQ(t.free_count, 500 - static_cast<int>(std::size(cases) - 1));
    // The half-spooled request is gone with every file it left, and logged.
    EXPECT_EQ(t.requests.count("RID0005"), 0u);
    for (const char* f : {"queues/RID0005", "reports/RID0005", "indices/RID0005", "indices/P0005"})
        EXPECT_FALSE(home.exists(f)) << f;
    EXPECT_EQ(home.log_matching("Request RID0005 removed").size(), 1u);
    EXPECT_EQ(home.log_matching(" removed: ").size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rid);
        if (c.st_after == nullptr) continue;
        ASSERT_EQ(t.requests.count(c.rid), 1u);
        const std::string& text = t.requests[c.rid];
        EXPECT_EQ(text.rfind(std::string("RI ") + c.rid + "\n", 0), 0u) << text;
        EXPECT_TRUE(has_line(text, std::string("ST ") + c.st_after)) << text;
        std::string file = home.read(std::string("queues/") + c.rid);
        EXPECT_TRUE(has_line(file, std::string("ST ") + c.st_after)) << file;
        EXPECT_EQ(file.find("RI "), std::string::npos);
    }
    // Requests now ready are in the request-id cache, which the dump lists.
    ASSERT_NO_FATAL_FAILURE(signal_daemon(SIGUSR1));
    ASSERT_TRUE(zeltest::wait_until([&] { return dump_written(); }));
    std::string dump = home.read("messages/mem_debug");
    std::size_t at = dump.find("*cache entries* 9\n");
    ASSERT_NE(at, std::string::npos) << dump;
    std::string cache = dump.substr(at);
    EXPECT_NE(cache.find("RID0001 "), std::string::npos) << cache;
    EXPECT_NE(cache.find("RID0004 "), std::string::npos) << cache;
    EXPECT_EQ(cache.find("RID0003 "), std::string::npos) << cache;
    stop_and_wait();
}

// What the start drops leaves its place (the files of a request whose
// submission died before the scheduler serves, spent hand-over marks soon
// after) and is unlinked in the background from tmp/.gone, which then ends
// empty, an earlier start's leftovers included. A tmp/.gone that is not the
// scheduler's own private directory is never written into: the files are
// unlinked instead.
TEST_F(Sched, DroppedFilesLeaveAtOnceAndAreUnlinkedInTheBackground) {
    namespace fs = std::filesystem;
    const std::string gone = home / "tmp/.gone";
    const std::string elsewhere = home / "save/elsewhere";
    enum class Gone { none, leftovers, link, open_mode, directory };
    const std::pair<Gone, const char*> cases[] = {{Gone::none, "none"},
                                                  {Gone::leftovers, "leftovers"},
                                                  {Gone::link, "link"},
                                                  {Gone::open_mode, "mode 0777"},
                                                  {Gone::directory, "an entry that cannot be unlinked"}};
    for (const auto& [kind, name] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(gone);
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        switch (kind) {
        case Gone::none: break;
        case Gone::leftovers:
            fs::create_directory(gone);
            fs::permissions(gone, fs::perms::owner_all);
            home.write("tmp/.gone/1.1.RID0099", "left by a start that was stopped\n");
            break;
        case Gone::link: fs::create_directory_symlink(elsewhere, gone); break;
        case Gone::open_mode:
            fs::create_directory(gone);
            fs::permissions(gone, fs::perms::all);
            home.write("tmp/.gone/planted", "not the scheduler's\n");
            break;
        case Gone::directory:
            fs::create_directory(gone);
            fs::permissions(gone, fs::perms::owner_all);
            fs::create_directory(gone + "/1.1.dir");
            break;
        }
        home.write_queue_file("RID0005", full_record("9"));  // its submission died
        home.write("reports/RID0005", "data\n");
        home.write("indices/RID0005", std::string(16, '\0'));
        home.write_queue_file("RID0006", full_record("4"));  // handed over whole
        home.write("tmp/RID0006.sent", "0\n", 0600);
        home.write_queue_file("RID0007", full_record("1"));  // a mark left beside its end
        home.write("tmp/RID0007.sent", "0\n", 0600);

        ASSERT_NO_FATAL_FAILURE(start_running());
        for (const char* f : {"queues/RID0005", "reports/RID0005", "indices/RID0005"}) EXPECT_FALSE(home.exists(f)) << f;
        // Spent marks leave from the background thread, soon after.
        for (const char* f : {"tmp/RID0006.sent", "tmp/RID0007.sent"})
            EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists(f); })) << f;
        EXPECT_TRUE(has_line(home.read("queues/RID0006"), "ST 1"));
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (kind == Gone::directory) {
            // The clearing ends with the files gone and the directory left:
            // its thread does not spin on what it cannot unlink.
            pid_t pid = daemon_pid();
            EXPECT_TRUE(zeltest::wait_until([&] {
                return std::distance(fs::directory_iterator(gone), {}) == 1 &&
                       std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"), {}) == 1;
            })) << std::distance(fs::directory_iterator(gone), {});
        } else if (kind == Gone::open_mode) {
            EXPECT_EQ(home.read("tmp/.gone/planted"), "not the scheduler's\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(gone), {}), 1);
        } else if (kind != Gone::link) {
            EXPECT_TRUE(zeltest::wait_until([&] { return fs::is_empty(gone); }))
                << std::distance(fs::directory_iterator(gone), {});
            EXPECT_EQ(fs::status(gone).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        EXPECT_EQ(home.log_matching("Request RID0005 removed").size(), 1u);
        stop_and_wait();
        home.remove("messages/messages");
        home.remove("queues/RID0006");
        home.remove("queues/RID0007");
    }
}

TEST_F(Sched, RebuildCompletesRecordsAndKeepsRepeatedLinesOnlyInTheFile) {
    home.write_queue_file("RID0100", {"ST 0", "HO far!bob", "FL RID0100", "TT a title", "TE 000000000077",
                                      "ST 5", "LD NotFound", "XX kept"});
    home.write_queue_file("RID0101", {"ST 3", "HO far!bob", "FL RID0101", "TT a title", "TE 000000000077",
                                      "LD NotFound", "XX kept"});
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 500);
    ASSERT_EQ(t.requests.count("RID0100"), 1u);
    const std::string& text = t.requests["RID0100"];
    EXPECT_EQ(t.times["RID0100"], 77);
    for (const char* line :
         {"US bob", "DT lp01", "TE 000000000077", "LD NotFound", "XX kept", "TT a title", "OP keep", "PR 20"})
        EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    EXPECT_FALSE(has_line(text, "ST 5")) << text;  // the first ST line counts
    EXPECT_NE(text.find("\nTL "), std::string::npos);

    std::string file = home.read("queues/RID0100");
    EXPECT_TRUE(has_line(file, "ST 5")) << file;  // the file keeps both
    EXPECT_TRUE(has_line(file, "US bob")) << file;
    EXPECT_TRUE(has_line(file, "DT lp01")) << file;
    // A request caught printing gets its recovered status and the lines its
    // record was missing, on disk as in the table.
    file = home.read("queues/RID0101");
    for (const char* line : {"ST 2", "US bob", "DT lp01", "PR 20"}) {
        EXPECT_TRUE(has_line(t.requests["RID0101"], line)) << line << "\n" << t.requests["RID0101"];
        EXPECT_TRUE(has_line(file, line)) << line << "\n" << file;
    }
    stop_and_wait();
}

// Files too short to be a record are corrupt: their reports are saved and
// their files removed. Files too long (a 29th line, more than 391 bytes) are
// never thrown away for their length: kept as they are, outside the table.
TEST_F(Sched, CorruptQueueFilesAreSavedAndRemovedAndLongOnesKept) {
    std::vector<std::string> lines29;
    for (int i = 0; i < 29; ++i) lines29.push_back("X" + std::to_string(i));
    home.write_queue_file("RID0201", lines29);
    home.write("queues/RID0202", std::string(399, 'a') + "\n", 0444);  // 400 bytes
    home.write("queues/RID0203", "ST 0\n", 0444);                      // 5 bytes
    home.write_queue_file("RID0204", full_record("0"));
    home.write("queues/RID0205", std::string(48, 'b') + "\n", 0444);             // 49 bytes
    home.write("queues/RID0206", "ST 0\nDT lp1\nUS ann\nHO h!ann\nTT " + std::string(19, 't') + "\n",
               0444);                                                              // 50 bytes
    for (const char* rid : {"RID0201", "RID0202", "RID0203", "RID0204", "RID0205", "RID0206"}) {
        home.write(std::string("reports/") + rid, std::string("report of ") + rid + "\n");
        home.write(std::string("indices/") + rid, "idx");
    }
    std::string long_ones[] = {home.read("queues/RID0201"), home.read("queues/RID0202")};
    ASSERT_NO_FATAL_FAILURE(start_running());

    for (const char* rid : {"RID0203", "RID0205"}) {
        SCOPED_TRACE(rid);
        EXPECT_EQ(home.read(std::string("save/") + rid + "." + month_day()),
                  std::string("report of ") + rid + "\n");
        EXPECT_FALSE(home.exists(std::string("queues/") + rid));
        EXPECT_FALSE(home.exists(std::string("reports/") + rid));
        EXPECT_FALSE(home.exists(std::string("indices/") + rid));
        EXPECT_EQ(home.log_matching(stem(SysMsg::queue_file_corrupt_report_saved) + rid).size(), 1u);
    }
    EXPECT_EQ(logged(SysMsg::queue_file_corrupt_report_saved), 2u);
    const char* kept[] = {"RID0201", "RID0202"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kept[i]);
        EXPECT_EQ(home.read(std::string("queues/") + kept[i]), long_ones[i]);
        EXPECT_TRUE(home.exists(std::string("reports/") + kept[i]));
        EXPECT_TRUE(home.exists(std::string("indices/") + kept[i]));
        EXPECT_FALSE(home.exists(std::string("save/") + kept[i] + "." + month_day()));
        EXPECT_EQ(home.log_matching(std::string(kept[i]) + " is too long for the request table").size(), 1u);
    }
    TableCopy t = read_table(home.key(), 500);
    EXPECT_EQ(t.requests.size(), 2u);
    EXPECT_EQ(t.requests.count("RID0204"), 1u);
    EXPECT_EQ(t.requests.count("RID0206"), 1u);
    EXPECT_TRUE(home.exists("reports/RID0204"));
    EXPECT_TRUE(home.exists("reports/RID0206"));
    stop_and_wait();
}

// What a crash of the machine leaves of a submission is no corrupt request:
// a queue file whose name survived without its data (empty, or zeros) is an
// interrupted submission, removed with its files as one in status 9 that
// nobody holds, with nothing saved; a file the start does find corrupt says
// so without claiming a report it did not have (none, or an empty one); a
// record padded with empty lines by a rewrite that shrank loads as the
// record alone, even at 28 lines; and the temporaries a crash left before
// their link or rename go, unless a process holds one open.
TEST_F(Sched, WhatACrashLeavesIsRemovedQuietlyAndNothingIsCalledSavedThatWasNot) {
    enum class Report { none, empty, data };
    struct Case {
        const char* rid;
        std::string queue;
        Report report;
        bool corrupt;
    };
    const Case dropped[] = {
        {"RID0301", "", Report::data, false},
        {"RID0302", "", Report::none, false},
        {"RID0303", std::string(300, '\0'), Report::data, false},
        {"RID0304", std::string(20, '\0'), Report::empty, false},
        {"RID0305", "ST 0\n", Report::none, true},
        {"RID0306", "ST 0\n", Report::empty, true},
    };
    for (const auto& c : dropped) {
        home.write(std::string("queues/") + c.rid, c.queue, 0444);
        if (c.report != Report::none) home.write(std::string("reports/") + c.rid, c.report == Report::data ? "data\n" : "");
        home.write(std::string("indices/") + c.rid, std::string(16, '\0'));
    }
    // 28 lines, then the padding of a rewrite that shrank by 60 bytes.
    std::vector<std::string> lines = full_record("0");
    for (int i = 0; i < 5; ++i) lines.push_back("XX " + std::to_string(i));
    ASSERT_EQ(lines.size(), 28u);
    std::string record;
    for (const auto& l : lines) record += l + "\n";
    home.write("queues/RID0310", record + std::string(60, '\n'), 0444);
    ASSERT_LE(home.read("queues/RID0310").size(), 391u);
    home.write("reports/RID0310", "data\n");
    // Temporaries: a queue file written aside, a hand-over mark before its
    // rename, a half-made saved copy; and one a writer still holds.
    const char* gone[] = {"queues/.RID0311.Ab12Cd", "tmp/RID0312.sent.Qw12Er", "save/.RID0313.part4242"};
    for (const char* f : gone) home.write(f, "DT lp1\n");
    home.write("queues/.RID0314.Zz99Yy", "DT lp1\n");
    int held = ::open((home / "queues/.RID0314.Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_NO_FATAL_FAILURE(start_running());
    ::close(held);

    for (const auto& c : dropped) {
        SCOPED_TRACE(c.rid);
        for (const char* dir : {"queues/", "reports/", "indices/"}) EXPECT_FALSE(home.exists(dir + std::string(c.rid))) << dir;
        EXPECT_FALSE(home.exists(std::string("save/") + c.rid + "." + month_day()));
        EXPECT_EQ(home.log_matching(stem(SysMsg::queue_file_corrupt_no_report) + c.rid).size(), c.corrupt ? 1u : 0u);
        EXPECT_EQ(home.log_matching("Request " + std::string(c.rid) + " removed").size(), c.corrupt ? 0u : 1u);
    }
    EXPECT_EQ(home.log_matching("report saved").size(), 0u);
    TableCopy t = read_table(home.key(), 500);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), 1u);
    ASSERT_EQ(t.requests.count("RID0310"), 1u);
    EXPECT_EQ(t.requests["RID0310"], "RI RID0310\n" + record);
    EXPECT_EQ(home.log_matching("RID0310").size(), 0u) << home.read("messages/messages");
    for (const char* f : gone) EXPECT_FALSE(home.exists(f)) << f;
    EXPECT_TRUE(home.exists("queues/.RID0314.Zz99Yy"));
    stop_and_wait();
}

// End marks that zelprint leaves for a printed job: a request caught
// printing whose job marked its end ends printed; a mark that is not the
// system's, or says something else, is no end; every mark goes at the start.
TEST_F(Sched, EndMarksOfPrintedJobsAreTakenAtTheStart) {
    struct Case {
        const char* rid;
        const char* st_before;
        const char* mark;  // nullptr: none
        uid_t owner;
        const char* st_after;
    };
    const Case cases[] = {
        {"RID0501", "4", "0\n", 0, "1"},     // printing: it had printed
        {"RID0502", "3", "0\n", 0, "1"},     // being started: the same
        {"RID0503", "0", "0\n", 0, "0"},     // a leftover of an earlier job
        {"RID0504", "4", "0\n", 4242, "2"},  // planted by someone else
        {"RID0505", "4", "1\n", 0, "2"},     // not a printed job's mark
        {"RID0506", "4", nullptr, 0, "2"},    // no mark: caught printing
    };
    for (const Case& c : cases) {
        home.write_queue_file(c.rid, full_record(c.st_before));
        if (c.mark == nullptr) continue;
        std::string mark = std::string("tmp/") + c.rid + ".end";
        home.write(mark, c.mark, 0644);
        ASSERT_EQ(::chown((home / mark).c_str(), c.owner, 0), 0);
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rid);
        std::string file = home.read(std::string("queues/") + c.rid);
        EXPECT_TRUE(has_line(file, std::string("ST ") + c.st_after)) << file;
        EXPECT_TRUE(has_line(t.requests[c.rid], std::string("ST ") + c.st_after)) << t.requests[c.rid];
        EXPECT_EQ(home.log_matching(std::string(c.rid) + " had printed before its end").size(),
                  std::string(c.st_after) == "1" ? 1u : 0u);
        EXPECT_FALSE(home.exists(std::string("tmp/") + c.rid + ".end"));
    }
    stop_and_wait();
}

// A queue file still being written when the scheduler starts (30 bytes) is
// tested again a second later, and loaded when it has grown by then.
TEST_F(Sched, ShortQueueFileIsRetestedAfterASecond) {
    home.write("queues/RID0401", "DT lp1\nST 0\nFL RID0401\nUS ann\n", 0444);
    ASSERT_LT(home.read("queues/RID0401").size(), 50u);
    auto r = start();
    ASSERT_EQ(r.exit_code, 0);
    // Message 82 comes just before the rebuild, whose retest is a second away.
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::request_table_bytes_requests) == 1; }, 10s));
    std::string text;
    for (const auto& l : full_record("0")) text += l + "\n";
    home.write("queues/RID0401.new", text, 0444);
    ASSERT_EQ(::rename((home / "queues/RID0401.new").c_str(), (home / "queues/RID0401").c_str()), 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; }));
    EXPECT_EQ(logged(SysMsg::queue_file_corrupt_report_saved), 0u);
    EXPECT_EQ(read_table(home.key(), 500).requests.count("RID0401"), 1u);
    EXPECT_TRUE(home.exists("queues/RID0401"));
    stop_and_wait();
}

// A sound queue file whose record, with its RI line, is longer than a slot:
// kept on disk untouched and left out of the table.
TEST_F(Sched, RecordTooLongForASlotStaysOnDisk) {
    std::vector<std::string> lines = full_record("0");
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    lines.push_back("XX " + std::string(391 - text.size() - 4, 'x'));
    home.write_queue_file("RID0301", lines);
    home.write_queue_file("RID0302", full_record("0"));
    ASSERT_EQ(home.read("queues/RID0301").size(), 391u);
    std::string before = home.read("queues/RID0301");
    ASSERT_NO_FATAL_FAILURE(start_running());
    EXPECT_EQ(home.log_matching(stem(SysMsg::request_too_long_request_table) + "RID0301").size(), 1u) << home.read("messages/messages");
    TableCopy t = read_table(home.key(), 500);
    EXPECT_EQ(t.requests.count("RID0301"), 0u);
    EXPECT_EQ(t.requests.count("RID0302"), 1u);
    EXPECT_EQ(home.read("queues/RID0301"), before);
    EXPECT_EQ(logged(SysMsg::queue_file_corrupt_report_saved), 0u);
    stop_and_wait();
}

// Requests beyond the table's size wait for free entries: each is taken in
// as soon as a finished request is removed, without a restart.
TEST_F(Sched, MoreQueueFilesThanSlotsWaitAndComeInAsEntriesFree) {
    home.write("constants/reqmax", "3");  // no newline: still 3
    // All were caught printing: those the table cannot take are recovered
    // all the same, never left looking printed.
    for (int i = 1; i <= 5; ++i) home.write_queue_file("RID000" + std::to_string(i), full_record("4"));
    ASSERT_NO_FATAL_FAILURE(start_running());
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(home.queue_key("RID000" + std::to_string(i), "ST"), "2") << i;
    EXPECT_EQ(home.log_matching(stem(SysMsg::more_requests_request_table_slots) + "3 loaded").size(), 1u)
        << home.read("messages/messages");
    TableCopy t = read_table(home.key(), 3);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.requests.size(), 3u);
    EXPECT_EQ(t.free_head, -1);
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(home.exists("queues/RID000" + std::to_string(i)));

    // Two loaded requests are cancelled for removal: the two waiting ones
    // take their entries.
    std::vector<std::string> loaded, waiting;
    for (int i = 1; i <= 5; ++i) {
        std::string rid = "RID000" + std::to_string(i);
        (t.requests.count(rid) ? loaded : waiting).push_back(rid);
    }
    ASSERT_EQ(waiting.size(), 2u);
    // A waiting request can be cancelled: it comes in cancelled.
    ASSERT_EQ(msg({"send", "--code", "2", "--rid", waiting[0]}).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(waiting[0], "ST") == "5"; }))
        << home.read("queues/" + waiting[0]);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(msg({"send", "--code", "2", "--value", "1", "--rid", loaded[static_cast<std::size_t>(i)]}).exit_code, 0);
    // Each comes in once, in the scheduler's order (the two entries may be
    // freed by different scans).
    ASSERT_TRUE(zeltest::wait_until([&] {
        for (const auto& rid : waiting)
            if (home.log_matching(rid + " taken into the request table").empty()) return false;
        return true;
    }, 45s)) << home.read("messages/messages");
    for (const auto& rid : waiting)
        EXPECT_EQ(home.log_matching(rid + " taken into the request table").size(), 1u);
    EXPECT_TRUE(has_line(read_table(home.key(), 3).requests[waiting[1]], "ST " + home.queue_key(waiting[1], "ST")));
    // The cancelled one came in cancelled (and may be purged already).
    std::string st = home.queue_key(waiting[0], "ST");
    EXPECT_TRUE(st == "5" || st.empty()) << st;
    stop_and_wait();
}

// A request that printed and waits for an entry (kept: no purge): a cancel
// leaves it printed, as in the table, and only marks it for removal.
TEST_F(Sched, ACancelOfAPrintedRequestWaitingForAnEntryLeavesItPrinted) {
    home.write("constants/reqmax", "2\n");
    for (const char* rid : {"RID0001", "RID0002"}) home.write_queue_file(rid, full_record("0"));
    std::vector<std::string> printed = full_record("1");
    for (auto& l : printed)
        if (l.starts_with("TL ")) l = "TL 000000002000";
    home.write_queue_file("RID0003", printed);
    ASSERT_NO_FATAL_FAILURE(start_running());
    ASSERT_EQ(read_table(home.key(), 2).requests.count("RID0003"), 0u);
    ASSERT_EQ(msg({"send", "--code", "2", "--rid", "RID0003"}).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key("RID0003", "OP") == "purge"; }))
        << home.read("queues/RID0003");
    EXPECT_EQ(home.queue_key("RID0003", "ST"), "1");
    EXPECT_EQ(home.queue_key("RID0003", "EX"), "0");
    EXPECT_EQ(home.log_matching("Request RID0003 cancelled after it printed").size(), 1u) << home.read("messages/messages");
    stop_and_wait();
}

// Requests that find the table full simply wait: each is logged once as
// waiting, and its submission's command 12 (which finds no entry yet) is no
// fault to log.
TEST_F(Sched, ARequestWaitingForAnEntryIsLoggedOnceAsWaitingAndNeverAsNotFound) {
    home.write("constants/reqmax", "2\n");
    ASSERT_NO_FATAL_FAILURE(start_running());
    for (int i = 1; i <= 4; ++i) {
        std::string rid = "RID000" + std::to_string(i);
        home.write_queue_file(rid, full_record("0"));
        // As a submission tells it: command 11, then 12 once its files are whole.
        ASSERT_EQ(msg({"send", "--code", "11", "--rid", rid, "--name", "lp1"}).exit_code, 0);
        ASSERT_EQ(msg({"send", "--code", "12", "--rid", rid, "--name", "lp1", "--flag", "n"}).exit_code, 0);
    }
    // Commands are taken in order: once this one is logged, all were handled.
    ASSERT_EQ(msg({"send", "--code", "30", "--rid", "RID0009"}).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::unknown_scheduler_command_request_code) > 0; }))
        << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("not found in the request table").size(), 0u) << home.read("messages/messages");
    for (const char* rid : {"RID0003", "RID0004"})
        EXPECT_EQ(home.log_matching("Request table full: request " + std::string(rid) + " waits").size(), 1u)
            << home.read("messages/messages");
    EXPECT_EQ(read_table(home.key(), 2).requests.size(), 2u);
    stop_and_wait();
}

TEST_F(Sched, KilledSchedulerIsReplacedAndEveryRequestRecovered) {
    for (int i = 1; i <= 4; ++i) home.write_queue_file("RID010" + std::to_string(i), full_record(i % 2 ? "4" : "0"));
    ASSERT_NO_FATAL_FAILURE(start_running());
    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 1);
    int old_shm = ::shmget(home.key(), 0, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    zeltest::wait_exit(pid);
    EXPECT_TRUE(ipc_objects_exist(home.key()));  // left behind
    // Sent while no scheduler runs: dropped unread by the next start.
    ASSERT_EQ(msg({"send", "--code", "12", "--rid", "RID0101", "--name", "lp1"}).exit_code, 0);

    ASSERT_NO_FATAL_FAILURE(start_running());
    EXPECT_NE(::shmget(home.key(), 0, 0), old_shm);
    TableCopy t = read_table(home.key(), 500);
    EXPECT_EQ(t.requests.size(), 4u);
    for (int i = 1; i <= 4; ++i) {
        std::string rid = "RID010" + std::to_string(i);
        EXPECT_TRUE(has_line(t.requests[rid], i % 2 ? "ST 2" : "ST 0")) << t.requests[rid];
    }
    stop_and_wait();
    EXPECT_EQ(home.log_matching(stem(SysMsg::scheduler_command_received_times) + "12 received 0 times").size(), 1u);
}

TEST_F(Sched, FatalSignalsRemoveTheObjectsAndExitTwo) {
    struct Case {
        int sig;
        const char* word;
    };
    for (Case c : {Case{SIGTERM, "term"}, Case{SIGFPE, "fpe"}, Case{SIGSEGV, "segv"}}) {
        SCOPED_TRACE(c.word);
        ASSERT_NO_FATAL_FAILURE(start_running());
        pid_t pid = daemon_pid();
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid, c.sig), 0);
        EXPECT_EQ(zeltest::wait_exit(pid), 2);
        EXPECT_FALSE(ipc_objects_exist(home.key()));
        EXPECT_EQ(home.log_matching(stem(SysMsg::print_scheduler_ended_signal) + c.word).size(), 1u) << home.read("messages/messages");
        EXPECT_EQ(zel::isitup(), 0);
        home.remove("messages/messages");
    }
}

TEST_F(Sched, ImmediateStopEndsWithNothingPrinting) {
    ASSERT_NO_FATAL_FAILURE(start_running());
    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 1);
    auto r = zeltest::run({bin("zelshut"), "-i"}, home.env(), {}, 60s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_FALSE(ipc_objects_exist(home.key()));
    EXPECT_EQ(logged(SysMsg::print_scheduler_stopped), 1u);
}

// A scheduler that cannot take the stop (here: stopped itself) does not hold
// zelshut for ever: after its bound zelshut ends it with SIGTERM, which
// still removes its IPC objects.
TEST_F(Sched, ShutEndsAStuckSchedulerAfterItsBound) {
    ASSERT_NO_FATAL_FAILURE(start_running());
    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 1);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto begin = std::chrono::steady_clock::now();
    auto r = zeltest::run({bin("zelshut")}, home.env(), {}, 60s);
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("did not stop within 15 seconds; it was ended with SIGTERM"), std::string::npos) << r.err;
    EXPECT_LT(took, 25s);
    EXPECT_EQ(zeltest::wait_exit(pid), 2);
    EXPECT_FALSE(ipc_objects_exist(home.key()));
    EXPECT_EQ(zel::isitup(), 0);
}

TEST_F(Sched, ShutReportsWhenNoSchedulerRuns) {
    auto r = zeltest::run({bin("zelshut")}, home.env(), {}, 60s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zelshut: the scheduler is not running\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Sched, BadMessagesAreLoggedAndChangeNothing) {
    home.write_queue_file("RID0001", full_record("0"));
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy before = read_table(home.key(), 500);
    std::string file_before = home.read("queues/RID0001");

    const std::vector<std::string> hostile = {"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|b",
                                              "a&b", "'q\"", "a\nb", "../x", "..", "/etc/passwd", ".hidden", "",
                                              "RID0001/../x", "RID00011", "rid0001"};
    int sent = 0;
    for (const auto& h : hostile) {
        SCOPED_TRACE(h);
        // As the request id of commands 11 and 12.
        ASSERT_EQ(msg({"send", "--code", "11", "--rid", h, "--name", "lp1"}).exit_code, 0);
        ASSERT_EQ(msg({"send", "--code", "12", "--rid", h, "--name", "lp1", "--flag", "n"}).exit_code, 0);
        sent += 2;
        // As a printer name, where it could lead out of printers/.
        if (h.empty() || h[0] == '.' || h.find_first_of("/\n") != std::string::npos) {
            ASSERT_EQ(msg({"send", "--code", "8", "--rid", "xxx", "--name", h}).exit_code, 0);
            ++sent;
        }
    }
    // Fields without their NUL.
    ASSERT_EQ(msg({"send", "--code", "4", "--name", "lp1", "--fill", "form", "F"}).exit_code, 0);
    ASSERT_EQ(msg({"send", "--code", "6", "--rid", "xxx", "--fill", "name", "A"}).exit_code, 0);
    ASSERT_EQ(msg({"send", "--code", "1", "--fill", "rid", "R"}).exit_code, 0);
    sent += 3;
    // Unknown codes.
    ASSERT_EQ(msg({"send", "--code", "0", "--rid", "RID0001"}).exit_code, 0);
    ASSERT_EQ(msg({"send", "--code", "25", "--rid", "RID0001"}).exit_code, 0);

    ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::unknown_scheduler_command_request_code) == 2u; })) << home.read("messages/messages");
    EXPECT_EQ(msg({"count"}).out, "0\n");
    EXPECT_EQ(static_cast<int>(logged(SysMsg::scheduler_refused_message_bad_field)), sent) << home.read("messages/messages");
    EXPECT_EQ(home.log_matching(stem(SysMsg::unknown_scheduler_command_request_code) + "RID0001 code 0").size(), 1u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::unknown_scheduler_command_request_code) + "RID0001 code 25").size(), 1u);

    TableCopy after = read_table(home.key(), 500);
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(home.read("queues/RID0001"), file_before);
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
    EXPECT_EQ(zel::isitup(), 1);

    stop_and_wait();
    // Code 0 is never counted; code 25 is beyond the counters; both are in the total.
    EXPECT_EQ(home.log_matching(stem(SysMsg::scheduler_command_received_times) + "0 received 0 times").size(), 1u);
    EXPECT_EQ(home.log_matching(stem(SysMsg::scheduler_messages_received) + std::to_string(sent + 3)).size(), 1u)
        << home.read("messages/messages");
}

// A signal that cuts the scheduler's wait for the request table's semaphore
// (a child's end, the alarm) is nothing amiss: the wait goes on without a log
// line, and the change is made once the reader lets the semaphore go.
TEST_F(Sched, ASemaphoreWaitCutBySignalsGoesOnUnlogged) {
    ASSERT_NO_FATAL_FAILURE(start_running());
    int sem = ::semget(home.key(), 1, 0);
    ASSERT_NE(sem, -1);
    // A reader holds the semaphore, as the monitors take it.
    struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    ASSERT_EQ(::semop(sem, lock, 2), 0);
    struct Released {
        int sem;
        bool done = false;
        void now() {
            if (done) return;
            struct sembuf unlock = {0, -1, SEM_UNDO | IPC_NOWAIT};
            ::semop(sem, &unlock, 1);
            done = true;
        }
        ~Released() { now(); }
    } released{sem};
    home.write_queue_file("RID0001", full_record("0"));
    ASSERT_EQ(msg({"send", "--code", "11", "--rid", "RID0001", "--name", "lp1"}).exit_code, 0);
    // The scheduler waits for the semaphore: signals cut its wait.
    ASSERT_TRUE(zeltest::wait_until([&] { return ::semctl(sem, 0, GETZCNT) >= 1; }));
    for (int i = 0; i < 3; ++i) signal_daemon(SIGCHLD);
    released.now();
    ASSERT_TRUE(zeltest::wait_until([&] { return read_table(home.key(), 500).requests.count("RID0001") == 1; }))
        << home.read("messages/messages");
    EXPECT_EQ(logged(SysMsg::request_table_lock_interrupted_retrying), 0u) << home.read("messages/messages");
    EXPECT_EQ(logged(SysMsg::cannot_lock_request_table), 0u) << home.read("messages/messages");
}

TEST_F(Sched, DumpOfAnEmptyTableListsEverySlotAsFree) {
    home.write("constants/reqmax", "4\n");
    ASSERT_NO_FATAL_FAILURE(start_running());
    ASSERT_NO_FATAL_FAILURE(signal_daemon(SIGUSR1));
    ASSERT_TRUE(zeltest::wait_until([&] { return dump_written(); }));
    std::string dump = home.read("messages/mem_debug");
    EXPECT_NE(dump.find("begin request chain = -1\nbegin free chain = 0\n*list used chain*\nNONE\n"
                        "*list free chain*\n0  1\n1  2\n2  3\n3  -1\n*total (free + used) = 4\n"
                        "*entries in order*\n0  1 EMPTY\n1  2 EMPTY\n2  3 EMPTY\n3  -1 EMPTY\n"
                        "*total entries = 4\n*seg size = 1612\n"),
              std::string::npos)
        << dump;
    // The daemon goes on and still takes commands.
    EXPECT_EQ(zel::isitup(), 1);
    stop_and_wait();
}


// With more queue files than entries, the start takes the requests in the
// order they came (their submission times, whatever the names or the
// directory say), the others wait in that order, and a waiting request
// comes in right after a purge frees an entry, not at the next tick. The
// site's purge script here takes its time (it waits to be let go): the end
// of a child brings the loop round within a second, so a script that ended
// at once would hide a take-in left to the next tick of the 15-second alarm.
TEST_F(Sched, StartTakesTheOldestRequestsFirstAndTheRestComeInInOrderAsPurgesFreeEntries) {
    home.write("constants/reqmax", "3\n");
    home.write("event/purge.sh",
               "#!/bin/sh\n"
               "n=0\n"
               "while [ ! -f \"$LPHOME/tmp/purge.go\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
               "rm -f \"$@\"\n",
               0755);
    const std::map<std::string, std::string> came{{"RID0001", "6000"}, {"RID0002", "1000"}, {"RID0003", "5000"},
                                                  {"RID0004", "2000"}, {"RID0005", "4000"}, {"RID0006", "3000"}};
    for (const auto& [rid, tl] : came) {
        auto lines = full_record("0");
        for (auto& l : lines)
            if (l.starts_with("TL ")) l = "TL 00000000" + tl;
        home.write_queue_file(rid, lines);
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    TableCopy t = read_table(home.key(), 3);
    ASSERT_TRUE(t.ok);
    std::vector<std::string> in;
    for (const auto& [rid, text] : t.requests) in.push_back(rid);
    EXPECT_EQ(in, (std::vector<std::string>{"RID0002", "RID0004", "RID0006"})) << home.read("messages/messages");

    // Each removal frees one entry: the oldest waiting request takes it, as
    // soon as the purge is made (the scan after the cancel), well before
    // the next tick of the scheduler's 15-second alarm, and while the purge
    // script still runs.
    for (const auto& [gone, next] : {std::pair{"RID0002", "RID0005"}, {"RID0004", "RID0003"}}) {
        home.remove("tmp/purge.go");
        ASSERT_EQ(msg({"send", "--code", "2", "--value", "1", "--rid", gone}).exit_code, 0);
        ASSERT_TRUE(zeltest::wait_until(
            [&] { return !home.log_matching(std::string(gone) + " removed from the request table").empty(); }, 30s))
            << home.read("messages/messages");
        EXPECT_TRUE(zeltest::wait_until([&] { return !home.log_matching(std::string(next) + " taken into the request table").empty(); }, 8s))
            << home.read("messages/messages");
        EXPECT_TRUE(home.exists(std::string("queues/") + gone));  // the script has not let go yet
        EXPECT_TRUE(home.log_matching(std::string(next == std::string("RID0005") ? "RID0003" : "RID0001") +
                                      " taken into the request table").empty())
            << home.read("messages/messages");
        home.write("tmp/purge.go", "");
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.exists(std::string("queues/") + gone); }, 30s));
    }
    stop_and_wait();
}

// A purge removes the report and page files before the queue file; one cut
// at any step (a crash, a killed script) leaves, after the next start, no
// report, page index or page-count file without its queue file. A request
// whose queue file is left stays a request (and is purged again). Files a
// submission may still be writing (written within the last minute) stay.
TEST_F(Sched, StartRemovesWhatACutPurgeLeft) {
    struct Cut {
        const char* rid;
        bool queue, report, index, pages, young;
    };
    const Cut cuts[] = {
        {"RID0011", true, true, true, true, false},     // before the first step
        {"RID0012", true, false, true, true, false},    // after the report
        {"RID0013", true, false, false, true, false},   // after the page index
        {"RID0014", true, false, false, false, false},  // after the page-count file
        {"RID0015", false, true, true, true, false},    // a script that takes the queue file first
        {"RID0016", false, true, false, false, false},
        {"RID0017", false, false, true, true, false},
        {"RID0018", false, true, true, false, true},    // a fan-out copy being written
    };
    const std::timespec old_times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    for (const Cut& c : cuts) {
        std::string rid = c.rid, n = rid.substr(3);
        if (c.queue) home.write_queue_file(rid, full_record("1"));
        if (c.report) home.write("reports/" + rid, "data\n", 0400);
        if (c.index) home.write("indices/" + rid, std::string(16, '\0'));
        if (c.pages) home.write("indices/P" + n, "1\n");
        if (c.young) continue;
        for (const std::string& rel : {"reports/" + rid, "indices/" + rid, "indices/P" + n}) {
            if (home.exists(rel)) {
                ASSERT_EQ(::utimensat(AT_FDCWD, (home / rel).c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(start_running());
    for (const Cut& c : cuts) {
        std::string rid = c.rid, n = rid.substr(3);
        bool stays = c.queue || c.young;
        EXPECT_EQ(home.exists("queues/" + rid), c.queue) << rid;
        EXPECT_EQ(home.exists("reports/" + rid), c.report && stays) << rid;
        EXPECT_EQ(home.exists("indices/" + rid), c.index && stays) << rid;
        EXPECT_EQ(home.exists("indices/P" + n), c.pages && stays) << rid;
        EXPECT_EQ(home.log_matching("Files of " + rid + " left by a purge").size(), stays ? 0u : 1u)
            << home.read("messages/messages");
    }
    stop_and_wait();

    // The purge script the system installs removes the queue file last.
    home.write("bin-log/rm", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"$RMLOG\"; done\nexec /bin/rm \"$@\"\n", 0755);
    home.write_queue_file("RID0021", full_record("1"));
    home.write("reports/RID0021", "data\n", 0400);
    home.write("indices/RID0021", std::string(16, '\0'));
    home.write("indices/P0021", "1\n");
    zel::Env env = home.env();
    zel::env_set(env, "PATH", home / "bin-log" + ":/usr/bin:/bin");
    zel::env_set(env, "RMLOG", home / "rm.log");
    auto r = zeltest::run({home / "event/purge.sh", home / "queues/RID0021", home / "reports/RID0021",
                           home / "indices/RID0021", home / "indices/P0021"},
                          env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string log = home.read("rm.log");
    EXPECT_TRUE(log.ends_with(home / "queues/RID0021\n")) << log;
    for (const char* rel : {"queues/RID0021", "reports/RID0021", "indices/RID0021", "indices/P0021"})
        EXPECT_FALSE(home.exists(rel)) << rel;
}

}  // namespace
