// What zelcancel, zelsuspend, zeldisable and zelreject answer, through the
// real scheduler, zellp, zelprint and an interface script: exit 0 only for a
// change that happened and is in the files, a reason and exit 1 otherwise;
// and a cancel answered with 0 holds: in a request still being spooled
// (waiting for a table entry or in the table), across a restart of the
// scheduler, and in a job whose interface script has not yet passed the
// signal on to its back-end.
#include "zelfiles.h"
#include "zelreqread.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <set>
#include <sys/msg.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The standard model with a first step of its own before its back-end
// starts: a pause until work/go exists, then `then` (shell lines).
std::string held_model(const std::string& standard, const std::string& then = "") {
    std::string model = standard;
    model.insert(10, "n=0\nwhile [ ! -e \"$LPHOME/work/go\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n" + then);
    return model;
}

// A submission whose standard input the test holds: its data arrives when
// the test writes it, so the request stays in status 9 (being spooled) for
// as long as the test likes.
struct PipedSubmission {
    pid_t pid = -1;
    int in = -1;
    std::string out_path, err_path;

    void write(const std::string& data) const { ASSERT_EQ(::write(in, data.data(), data.size()), static_cast<ssize_t>(data.size())); }
    int finish() {
        ::close(in);
        in = -1;
        return zeltest::wait_exit(pid);
    }
};

class Answers : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        for (const char* v : {"LPDEST", "SILENT", "TVXNOTUP", "TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST"})
            zel::env_unset(env, v);
        fs::create_directories(home / "output/office");
        fs::create_directories(home / "output/off");
        fs::create_directories(home / "output/idle");
        fs::create_directories(home / "work");
        standard = home.read("model/lpstandard");
        ASSERT_TRUE(standard.starts_with("#!/bin/sh\n"));
    }
    void TearDown() override {
        if (piped.in >= 0) ::close(piped.in);
        ::unlink((home / "work/go").c_str());
        home.write("work/go", "");
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
    }

    void start() { ASSERT_EQ(zeltest::start_scheduler(home, env), ""); }
    pid_t scheduler() const { return zeltest::file_lock_holder(home / "system/lock"); }
    void kill_scheduler() {
        pid_t s = scheduler();
        ASSERT_GT(s, 1);
        ASSERT_EQ(::kill(s, SIGKILL), 0);
        ASSERT_TRUE(zeltest::wait_until([&] { return scheduler() == 0; }));
    }
    // A directory printer writing into output/<name>, with the model
    // `model` (installed as model/<model>), enabled when asked.
    void printer(const std::string& name, const std::string& model, bool enabled) {
        auto r = zeltest::run({home / "bin/lpadmin", "-p", name, "-v" + (home / ("output/" + name)), "-omode=directory",
                               "-m" + model, "-onobanner", "-osleep=0"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        if (enabled) {
            ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-d" + name}, env).exit_code, 0);
        }
    }
    std::string submit(const std::string& dest, const std::string& data) {
        home.write("work/in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", dest, home / "work/in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("Request id is RID");
        return at == std::string::npos ? "" : r.out.substr(at + 14, 7);
    }
    zeltest::RunResult cmd(const std::vector<std::string>& argv) const {
        std::vector<std::string> a = argv;
        a[0] = home / ("bin/" + a[0]);
        return zeltest::run(a, env, {}, 120s);
    }
    std::string st(const std::string& rid) const { return home.queue_key(rid, "ST"); }
    std::string prt(const std::string& name, const std::string& key) const {
        for (const std::string& l : zel::split_lines(home.read("printers/" + name + "/configuration")))
            if (l.starts_with(key + ": ")) return l.substr(key.size() + 2);
        return {};
    }
    // Messages waiting on the scheduler's queue (for it and for each
    // printer's zelprint).
    long queued_messages() const {
        int q = ::msgget(home.key(), 0);
        struct msqid_ds ds {};
        if (q < 0 || ::msgctl(q, IPC_STAT, &ds) != 0) return -1;
        return static_cast<long>(ds.msg_qnum);
    }
    std::set<std::string> queue_files() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(home / "queues")) out.insert(e.path().filename().string());
        return out;
    }
    bool in_table(const std::string& rid) const {
        zel::TableSnapshot t;
        if (zel::read_request_table(t) != 0) return false;
        for (const auto& r : t.requests)
            if (r.rid == rid) return true;
        return false;
    }
    void start_piped(const std::string& dest) {
        int p[2];
        ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
        piped.out_path = home / "work/piped.out";
        piped.err_path = home / "work/piped.err";
        std::vector<std::string> argv{home / "bin/zellp", "-d", dest};
        const zel::Env e = env;
        const std::string out = piped.out_path, err = piped.err_path;
        piped.pid = zeltest::fork_run([&]() -> int {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || r < 0 || ::dup2(p[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(r, 2) < 0) return 126;
            std::vector<char*> a, en;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            for (const auto& s : e) en.push_back(const_cast<char*>(s.c_str()));
            en.push_back(nullptr);
            ::execve(a[0], a.data(), en.data());
            return 127;
        });
        ::close(p[0]);
        piped.in = p[1];
        ASSERT_GT(piped.pid, 0);
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string standard;
    PipedSubmission piped;
};

// A scheduler that takes no command (stopped here; busy or slow elsewhere):
// each command waits its time, then says what it did not do, exit 1, and
// the files are as they were.
TEST_F(Answers, ACommandTheSchedulerDoesNotTakeIsNoSuccess) {
    home.write("model/heldstandard", held_model(standard), 0755);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(printer("office", "heldstandard", true));
    ASSERT_NO_FATAL_FAILURE(printer("off", "lpstandard", false));
    ASSERT_NO_FATAL_FAILURE(printer("idle", "lpstandard", true));
    const std::string waiting = submit("off", "waits for a printer that is off\n");
    const std::string printing = submit("office", "held in its first step\n");
    ASSERT_TRUE(zeltest::wait_until([&] { return st(printing) == "4"; })) << home.read("messages/messages");

    pid_t s = scheduler();
    ASSERT_GT(s, 1);
    ASSERT_EQ(::kill(s, SIGSTOP), 0);
    struct Case {
        std::vector<std::string> argv;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"zelcancel", "-i" + waiting}, waiting + " is not cancelled (status 0): the scheduler did not answer within 10 seconds"},
        {{"zelsuspend", "-i" + printing}, printing + " is not suspended (status 4): the scheduler did not answer within 10 seconds"},
        {{"zeldisable", "-didle"}, "idle is not disabled: the scheduler did not answer within 5 seconds"},
        {{"zelreject", "-didle"}, "the scheduler has not changed idle: it did not show within 5 seconds"},
    };
    std::vector<std::future<zeltest::RunResult>> runs;
    for (const Case& c : cases) runs.push_back(std::async(std::launch::async, [&] { return cmd(c.argv); }));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        zeltest::RunResult r = runs[i].get();
        SCOPED_TRACE(cases[i].argv[0]);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(cases[i].said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(st(waiting), "0");
    EXPECT_EQ(st(printing), "4");
    EXPECT_EQ(prt("idle", "Enabled"), "y");
    EXPECT_EQ(prt("idle", "Status"), "accept");
    ::kill(s, SIGCONT);
}

// A request that printed is not cancelled, and the caller is told; the
// record says it printed, and goes at the next scan when -k asks so.
TEST_F(Answers, ACancelOfARequestThatPrintedSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(printer("office", "lpstandard", true));
    const std::string rid = submit("office", "printed before the cancel\n");
    ASSERT_TRUE(zeltest::wait_until([&] { return st(rid) == "1"; })) << home.read("messages/messages");
    auto r = cmd({"zelcancel", "-i" + rid});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(rid + " has already printed: it is not cancelled"), std::string::npos) << r.err;
    r = cmd({"zelcancel", "-i" + rid, "-k"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(rid + " has already printed: it is not cancelled"), std::string::npos) << r.err;
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists("queues/" + rid); }, 60s)) << home.read("queues/" + rid);
    EXPECT_EQ(home.read("output/office/" + rid), "printed before the cancel\n");
}

// A cancel of a request whose data is still arriving (status 9): the
// request is cancelled when the command says so, and stays so when its
// submission writes its record at the end of its data, whether it waited
// for a table entry or had one, across a restart of the scheduler between
// the cancel and that end, and when its purge removed it before that end
// (the submission does not make it again). It never prints; its
// submission says that it was cancelled and ends with 1.
struct SpoolingCase {
    const char* name;
    bool table_full;
    bool restart;
    bool purged = false;  // cancelled with -k: purged before its data ends
};

void PrintTo(const SpoolingCase& c, std::ostream* os) { *os << c.name; }

class SpoolingCancel : public Answers, public ::testing::WithParamInterface<SpoolingCase> {};

TEST_P(SpoolingCancel, HoldsWhenTheSubmissionEnds) {
    const SpoolingCase& c = GetParam();
    // A table of four entries: four requests of another host for a printer
    // that is off fill it, or three leave one entry.
    home.write("constants/reqmax", "4\n");
    ASSERT_NO_FATAL_FAILURE(printer("office", "lpstandard", true));
    ASSERT_NO_FATAL_FAILURE(printer("off", "lpstandard", false));
    const int fillers = c.table_full ? 4 : 3;
    for (int i = 1; i <= fillers; ++i) {
        const std::string rid = "RID000" + std::to_string(i);
        home.write_queue_file(rid, {"DT off", "ST 0", "EX 0", "TL 00170000000" + std::to_string(i), "FL " + rid,
                                    "HO otherhost!ann", "FE none", "CR 001", "HD resume", "CP 000", "PT 0000001",
                                    "PP 0000000", "OP nob", "TT filler", "FM standard", "PC default", "CS default",
                                    "FT simple", "PR 20", "TM 000000000000", "LP 66", "US ann", "TE 000000000000"});
        home.write("reports/" + rid, "filler " + std::to_string(i) + "\n");
    }
    home.write("constants/number", "0010\n");
    ASSERT_NO_FATAL_FAILURE(start());

    const std::set<std::string> before = queue_files();
    ASSERT_NO_FATAL_FAILURE(start_piped("office"));
    ASSERT_NO_FATAL_FAILURE(piped.write("the first part of the data\n"));
    std::string rid;
    ASSERT_TRUE(zeltest::wait_until([&] {
        for (const std::string& f : queue_files())
            if (!before.contains(f)) rid = f;
        if (rid.empty()) return false;
        return c.table_full ? !home.log_matching("request " + rid + " waits for a free entry").empty() : in_table(rid);
    })) << home.read("messages/messages");
    ASSERT_EQ(st(rid), "9");

    auto r = c.purged ? cmd({"zelcancel", "-i" + rid, "-k"}) : cmd({"zelcancel", "-i" + rid});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    if (c.purged) {
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.exists("queues/" + rid); }, 60s)) << home.read("queues/" + rid);
    } else {
        EXPECT_EQ(st(rid), "5");
    }
    if (c.restart) {
        ASSERT_NO_FATAL_FAILURE(kill_scheduler());
    }

    ASSERT_NO_FATAL_FAILURE(piped.write("the rest of the data\n"));
    EXPECT_EQ(piped.finish(), 1) << home.read("work/piped.out") << home.read("work/piped.err");
    EXPECT_NE(home.read("work/piped.err").find("Request " + rid + " was cancelled while its data was spooled"),
              std::string::npos)
        << home.read("work/piped.err");
    EXPECT_EQ(home.read("work/piped.out").find("Request id is"), std::string::npos) << home.read("work/piped.out");
    if (c.purged) {
        // Not made again.
        EXPECT_FALSE(home.exists("queues/" + rid)) << home.read("queues/" + rid);
    } else {
        EXPECT_EQ(st(rid), "5");
        EXPECT_EQ(home.queue_key(rid, "EX"), "10");
    }
    if (c.restart) {
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // Entries for it and for one more: the cancelled request comes in
    // first (it is older) and would print first if it were ready.
    if (c.table_full) {
        for (const char* filler : {"RID0001", "RID0002"}) ASSERT_EQ(cmd({"zelcancel", "-i" + std::string(filler), "-k"}).exit_code, 0);
    } else {
        ASSERT_EQ(cmd({"zelcancel", "-iRID0001", "-k"}).exit_code, 0);
    }
    ASSERT_TRUE(zeltest::wait_until([&] { return in_table(rid) || !home.exists("queues/" + rid); }, 60s))
        << home.read("messages/messages");
    const std::string after = submit("office", "printed after the cancelled one\n");
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("output/office/" + after); }, 60s))
        << home.read("messages/messages");
    // Nothing of the cancelled request came out (its number may be the
    // next request's once it is purged).
    for (const auto& e : fs::directory_iterator(home / "output/office"))
        EXPECT_EQ(home.read("output/office/" + e.path().filename().string()).find("the first part of the data"),
                  std::string::npos)
            << e.path() << home.read("messages/messages");
    if (after != rid) {
        EXPECT_TRUE(!home.exists("queues/" + rid) || st(rid) == "5") << st(rid);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpoolingCancel,
                         ::testing::Values(SpoolingCase{"WaitingForAnEntry", true, false},
                                           SpoolingCase{"InTheTable", false, false},
                                           SpoolingCase{"WaitingAcrossARestart", true, true},
                                           SpoolingCase{"InTheTableAcrossARestart", false, true},
                                           SpoolingCase{"PurgedBeforeItsDataEnds", false, false, true}),
                         [](const ::testing::TestParamInfo<SpoolingCase>& i) { return std::string(i.param.name); });

// A cancel that reaches a job while its interface script is still in a
// step of its own (a shell cannot take a signal it was started with
// ignored, so the signal is gone when the back-end starts), however the
// script ends then: the job ends cancelled, the command says 0, the printer
// stays enabled and nothing is left in its folder.
struct FirstStepCase {
    const char* name;
    const char* then;  // shell lines after the pause, before the back-end
};

void PrintTo(const FirstStepCase& c, std::ostream* os) { *os << c.name; }

class FirstStepCancel : public Answers, public ::testing::WithParamInterface<FirstStepCase> {};

TEST_P(FirstStepCancel, EndsTheJobCancelled) {
    home.write("model/heldstandard", held_model(standard, GetParam().then), 0755);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(printer("office", "heldstandard", true));
    const std::string rid = submit("office", "a job cancelled before its copy began\n");
    ASSERT_TRUE(zeltest::wait_until([&] { return st(rid) == "4"; })) << home.read("messages/messages");

    auto cancel = std::async(std::launch::async, [&] { return cmd({"zelcancel", "-i" + rid}); });
    // The cancel is with the job's zelprint (the scheduler passed it on and
    // nothing waits on the queue), which has signalled the job.
    ASSERT_TRUE(zeltest::wait_until([&] { return st(rid) == "3" && queued_messages() == 0; }))
        << st(rid) << home.read("messages/messages");
    home.write("work/go", "");
    zeltest::RunResult r = cancel.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(st(rid), "5");
    EXPECT_EQ(home.queue_key(rid, "EX"), "10");
    ASSERT_TRUE(zeltest::wait_until([&] { return prt("office", "Active") == "n"; }));
    EXPECT_EQ(prt("office", "Enabled"), "y");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(home / "output/office")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(Scripts, FirstStepCancel,
                         ::testing::Values(FirstStepCase{"PausesThenCopies", ""},
                                           FirstStepCase{"PausesThenFails", "exit 3\n"}),
                         [](const ::testing::TestParamInfo<FirstStepCase>& i) { return std::string(i.param.name); });

}  // namespace
