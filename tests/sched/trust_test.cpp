// Only the system changes the system: a real scheduler, real printing and an
// ordinary user made with useradd. The user's hostile acts on the scheduler's
// queue, table, semaphore, logs, page files and lock files are refused and
// change nothing; stopped readers and held locks do not stop the service; the
// user's own paths (submit, change, read the table) still work.
#include "secsupport.h"
#include "zelchkpag.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelreqread.h"
#include "zelstrace.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t owner_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_uid : 9999;
}

using zeltest::StoppedChild;

class Trust : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    sectest::TestUser user{'t'};
    zel::Env env;

    void SetUp() override {
        ASSERT_TRUE(user.ok());
        home.use();
        env = home.env();
        // Only the files' own modes keep the user out, not the tree's.
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        std::string prog = home / "bin/zellp";
        std::filesystem::remove(prog);
        std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        home.write("constants/acctlog", "y\n");
        home.write("constants/reqmax", "50\n");  // readers of the table need it
        // What an older installation left open to everyone.
        for (const char* log : {"messages/messages", "messages/debug", "messages/acctlog"}) {
            home.write(log, "");
            ASSERT_EQ(::chmod((home / log).c_str(), 0666), 0);
        }
        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-onobanner", "-osleep=0", "-v" + (home / "output"),
                               "-omode=directory"},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
        home.write("in.txt", "some text\n");
    }
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s); }

    static std::string rid_of(const zeltest::RunResult& r) {
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }
    std::string submit(std::vector<std::string> args, const zel::Env& e) {
        args.insert(args.begin(), home / "bin/zellp");
        args.push_back(home / "in.txt");
        auto r = zeltest::run(args, e);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return rid_of(r);
    }
    std::vector<std::string> as_user(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                   "--regid=" + std::to_string(user.gid()), "--clear-groups"});
        return argv;
    }
    zeltest::RunResult run_as_user(std::vector<std::string> argv) const { return zeltest::run(as_user(argv), env); }
    std::string submit_as_user(std::vector<std::string> args) {
        args.insert(args.begin(), home / "bin/zellp");
        args.push_back(home / "in.txt");
        auto r = run_as_user(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return rid_of(r);
    }
    // Runs fn in a child with the user's ids; its result is the exit code.
    int in_user_child(const std::function<int()>& fn) const {
        uid_t uid = user.uid();
        gid_t gid = user.gid();
        return zeltest::wait_exit(zeltest::fork_run([&] {
            if (!sectest::become(uid, gid, uid, gid)) return 254;
            return fn();
        }));
    }
    std::string key(const std::string& rid, const std::string& k) const {
        return home.queue_key(rid, k);
    }
    // Printed: its end status is in and the output is there. The bound only
    // shows that printing goes on; it is no measure of speed.
    bool prints(const std::string& rid) const {
        return !rid.empty() &&
               zeltest::wait_until([&] { return key(rid, "ST") == "1" && home.exists("output/" + rid); }, 60s);
    }
};

// errno of a call that failed, 0 when it succeeded.
int err_of(int rc) { return rc == -1 ? errno : 0; }

TEST_F(Trust, HostileActsOfAnOrdinaryUserAreRefusedAndChangeNothing) {
    // A printed request of root's with its page files, and a held one.
    zel::Env indexed = env;
    zel::env_set(indexed, "INDEX", "y");
    std::string done = submit({"-d", "office"}, indexed);
    ASSERT_TRUE(prints(done)) << home.read("queues/" + done);
    std::string held = submit({"-d", "office", "-h"}, env);
    ASSERT_FALSE(held.empty());
    zel::debug1("trust", "test", 1, 2);  // the debug log written once by the system
    const std::string index = "indices/" + done, count = "indices/P" + done.substr(3);
    ASSERT_TRUE(home.exists(index) && home.exists(count));

    // Every state file has its listed mode, the old ones put right.
    const std::pair<std::string, mode_t> files[] = {
        {"messages/messages", zel::kModeLog},      {"messages/debug", zel::kModeLog},
        {"messages/acctlog", zel::kModeAcctLog},   {index, zel::kModePageIndex},
        {count, zel::kModePageCount},              {"printers/office/lock", zel::kModePrinterLock},
        {"system/lock", zel::kModeDaemonLock},     {"queues/" + held, zel::kModeQueueFile}};
    for (const auto& [rel, mode] : files) {
        EXPECT_EQ(mode_of(home / rel), mode) << rel;
        EXPECT_EQ(owner_of(home / rel), 0u) << rel;
    }
    std::map<std::string, std::string> before;
    for (const auto& [rel, mode] : files) before[rel] = home.read(rel);
    before.erase("messages/messages");  // the system logs on
    before.erase("system/lock");

    // Every command code on the scheduler's queue: refused by the kernel.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25}) {
        SCOPED_TRACE(code);
        auto r = run_as_user({ZEL_SCHEDMSG, "send", "--code", std::to_string(code), "--rid", held, "--name", "office",
                              "--value", "1"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    }
    // A command an ordinary user runs says so plainly.
    auto shut = run_as_user({home / "bin/zelshut"});
    EXPECT_EQ(shut.exit_code, 1);
    EXPECT_NE(shut.err.find("Permission denied on the scheduler queue"), std::string::npos) << shut.err;

    const int ipc_key = home.key();
    auto path = [&](const std::string& rel) { return home / rel; };
    struct Act {
        std::string what;
        std::function<int()> act;
        int refused_with;
    };
    std::vector<Act> acts = {
        {"attach the table read-write", [&] { return ::shmat(::shmget(ipc_key, 0, 0), nullptr, 0) == reinterpret_cast<void*>(-1) ? errno : 0; }, EACCES},
        {"take the semaphore",
         [&] {
             struct sembuf lock[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
             return err_of(::semop(::semget(ipc_key, 0, 0), lock, 2));
         },
         EACCES},
        {"set the semaphore", [&] { return err_of(::semctl(::semget(ipc_key, 0, 0), 0, SETVAL, 1)); }, EACCES},
        {"remove the queue", [&] { return err_of(::msgctl(::msgget(ipc_key, 0), IPC_RMID, nullptr)); }, EPERM},
        {"remove the table", [&] { return err_of(::shmctl(::shmget(ipc_key, 0, 0), IPC_RMID, nullptr)); }, EPERM},
        {"open the printer's lock file (to lock it)", [&] { return err_of(::open(path("printers/office/lock").c_str(), O_RDONLY)); }, EACCES},
        {"open the scheduler's lock file", [&] { return err_of(::open(path("system/lock").c_str(), O_RDONLY)); }, EACCES},
        {"open the request counter", [&] { return err_of(::open(path("constants/number").c_str(), O_RDONLY)); }, EACCES},
        {"rewrite another user's page index", [&] { return err_of(::open(path(index).c_str(), O_WRONLY)); }, EACCES},
        {"rewrite another user's page-count file", [&] { return err_of(::open(path(count).c_str(), O_RDWR)); }, EACCES},
        {"remove another user's page index", [&] { return err_of(::unlink(path(index).c_str())); }, EACCES},
        {"replace another user's page-count file", [&] { return err_of(::rename(path("in.txt").c_str(), path(count).c_str())); }, EACCES},
    };
    for (const char* log : {"messages/messages", "messages/debug", "messages/acctlog"}) {
        std::string p = path(log);
        acts.push_back({std::string("append to ") + log,
                        [p] { return err_of(::open(p.c_str(), O_WRONLY | O_APPEND)); }, EACCES});
        acts.push_back({std::string("truncate ") + log, [p] { return err_of(::truncate(p.c_str(), 0)); }, EACCES});
    }
    for (const auto& a : acts) EXPECT_EQ(in_user_child(a.act), a.refused_with) << a.what;

    // Nothing changed, nothing reached the scheduler, and it keeps serving.
    for (const auto& [rel, text] : before) EXPECT_EQ(home.read(rel), text) << rel;
    EXPECT_EQ(key(held, "ST"), "0");
    EXPECT_EQ(key(held, "HD"), "hold");
    EXPECT_TRUE(home.log_matching("Unknown scheduler command").empty());
    EXPECT_EQ(zel::isitup(), 1);
    EXPECT_EQ(zeltest::run({ZEL_SCHEDMSG, "count"}, env).out, "0\n");
    EXPECT_TRUE(prints(submit({"-d", "office"}, env)));
}

// Every file of the tree an ordinary user may open for reading in the
// folders of the system's shared state (queue files, printer and class
// files, the security tables, the attach file, the constants, the logs).
std::vector<std::string> readable_state_files(const zeltest::HomeTree& home) {
    std::vector<std::string> out;
    for (const char* dir : {"queues", "printers", "classes", "security", "attach", "messages", "constants"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home / dir, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) != 0)
                out.push_back(it->path());
        }
    }
    return out;
}

TEST_F(Trust, HoldingWhatAUserCanHoldDoesNotStopTheService) {
    // Some jobs printed without any lock of the user's, as the measure.
    auto print_batch = [&](int n) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> rids;
        for (int i = 0; i < n; ++i) rids.push_back(submit({"-d", "office"}, env));
        for (const auto& rid : rids) EXPECT_TRUE(prints(rid)) << rid << home.read("queues/" + rid);
        return std::chrono::steady_clock::now() - start;
    };
    const int kJobs = 5;
    auto unlocked = print_batch(kJobs);
    std::string held = submit({"-d", "office", "-h"}, env);
    ASSERT_FALSE(held.empty());
    home.write("classes/desk", "office\n", 0644);
    // The user attaches the table read-only (what readers take), read-locks
    // every state file it may open and stops.
    uid_t uid = user.uid();
    gid_t gid = user.gid();
    int ipc_key = home.key();
    const std::vector<std::string> lockable = readable_state_files(home);
    for (const char* must : {"printers/office/configuration", "messages/messages", "messages/acctlog", "classes/desk"})
        ASSERT_NE(std::find(lockable.begin(), lockable.end(), home / must), lockable.end()) << must;
    ASSERT_NE(std::find(lockable.begin(), lockable.end(), home / ("queues/" + held)), lockable.end());
    StoppedChild reader;
    reader.pid = zeltest::fork_run([&] {
        if (!sectest::become(uid, gid, uid, gid)) return 1;
        if (::shmat(::shmget(ipc_key, 0, 0), nullptr, SHM_RDONLY) == reinterpret_cast<void*>(-1)) return 2;
        for (const auto& p : lockable) {
            int fd = ::open(p.c_str(), O_RDONLY);
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) return 3;
        }
        // The lock registry is the one file of locks that matters, and the
        // user cannot open it at all.
        if (::open((home / "system/filelocks").c_str(), O_RDONLY) >= 0) return 4;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(reader.stopped());

    // New requests print about as fast as without the locks (the bound is
    // generous: it only tells a wait for the user's locks from none), the
    // held one is released and prints too, and nobody waited for a lock.
    auto locked = print_batch(kJobs);
    EXPECT_LT(locked, unlocked * 3 + 3s) << "without the user's locks "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(unlocked).count()
                                         << " ms, with them "
                                         << std::chrono::duration_cast<std::chrono::milliseconds>(locked).count() << " ms";
    auto r = zeltest::run({home / "bin/zellp", "-i", held, "-H", "resume"}, env, {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(prints(held));
    auto r2 = zeltest::run({home / "bin/zelreject", "-doffice"}, env, {}, 60s);
    EXPECT_EQ(r2.exit_code, 0) << r2.out << r2.err;
    EXPECT_TRUE(home.log_matching("stayed locked").empty()) << home.read("messages/messages");
}

// A field of /proc/<pid>/status ("Uid", "SigBlk"), empty when it is gone.
std::string proc_status(pid_t pid, const std::string& key) {
    std::string text;
    zel::Fd fd(::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || zel::read_fd(fd.get(), text, 1 << 16) != 0) return {};
    text.insert(0, "\n");
    std::size_t at = text.find("\n" + key + ":");
    if (at == std::string::npos) return {};
    std::size_t from = text.find_first_not_of(" \t", at + key.size() + 2);
    return text.substr(from, text.find('\n', from) - from);
}

// A set-user-id zellp inside the window of a lock others wait for (the
// request counter, a queue file's writers' lock): its caller cannot stop it.
// The window is reached for sure by making zellp wait there for a root
// holder of the same lock; the user's SIGSTOP is refused, the terminal's
// SIGTSTP is blocked, and once the holder lets go zellp finishes and others
// are served.
TEST_F(Trust, AUserCannotStopZellpWhileItHoldsASystemLock) {
    std::string held = submit_as_user({"-d", "office", "-h"});
    ASSERT_FALSE(held.empty());
    struct Case {
        const char* what;
        std::function<bool()> hold;  // in a root child: takes the lock
        std::vector<std::string> args;
    };
    const std::string counter = home / "constants/number";
    const std::string queue = home / ("queues/" + held);
    std::vector<Case> cases = {
        {"request counter",
         [&] {
             int fd = ::open(counter.c_str(), O_RDWR);
             return fd >= 0 && ::lockf(fd, F_LOCK, 0) == 0;
         },
         {home / "bin/zellp", "-d", "office", home / "in.txt"}},
        {"queue file",
         [&] {
             static zel::StateLock lock;
             return lock.take(queue, 1000) == zel::LockWait::locked && lock.held();
         },
         {home / "bin/zellp", "-i", held, "-H", "resume"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int go[2], ready[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = zeltest::fork_run([&] {
            if (!c.hold()) return 1;
            (void)!::write(ready[1], "x", 1);
            char b;
            (void)!::read(go[0], &b, 1);
            return 0;
        });
        ::close(ready[1]);
        char b = 0;
        ASSERT_EQ(::read(ready[0], &b, 1), 1);
        ::close(ready[0]);

        pid_t lp = zel::spawn(as_user(c.args), env);
        ASSERT_GT(lp, 0);
        // Waiting for the lock, zellp is in its window: real uid root's.
        bool lent = zeltest::wait_until(
            [&] { return proc_status(lp, "Name") == "zellp" && proc_status(lp, "Uid").starts_with("0\t"); }, 8s);
        EXPECT_TRUE(lent) << proc_status(lp, "Uid");
        if (lent) {
            pid_t target = lp;
            EXPECT_EQ(in_user_child([target] { return ::kill(target, SIGSTOP) == -1 && errno == EPERM ? 0 : 1; }), 0);
            unsigned long long blocked = std::stoull(proc_status(lp, "SigBlk"), nullptr, 16);
            for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) EXPECT_NE(blocked & (1ULL << (sig - 1)), 0u) << sig;
        }
        (void)!::write(go[1], "x", 1);
        ::close(go[1]);
        ::close(go[0]);
        EXPECT_EQ(zeltest::wait_exit(holder), 0);
        int status = 0;
        bool ended = zeltest::wait_until([&] { return ::waitpid(lp, &status, WNOHANG) == lp; }, 30s);
        if (!ended) {
            ::kill(lp, SIGKILL);
            ::waitpid(lp, nullptr, 0);
        }
        ASSERT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Outside the window the caller is the owner again: its own signals work.
    EXPECT_TRUE(prints(held));
    EXPECT_TRUE(prints(submit({"-d", "office"}, env)));
}

// The mount point of the cgroup v2 hierarchy, or "" when there is none.
std::string cgroup2_mount() {
    std::string mounts;
    if (zel::read_file("/proc/self/mounts", mounts, 1 << 20) != 0) return {};
    std::size_t pos = 0;
    while (pos < mounts.size()) {
        std::size_t end = mounts.find('\n', pos);
        if (end == std::string::npos) end = mounts.size();
        std::string line = mounts.substr(pos, end - pos);
        pos = end + 1;
        std::size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
        if (a != std::string::npos && b != std::string::npos && line.substr(b + 1, c - b - 1) == "cgroup2")
            return line.substr(a + 1, b - a - 1);
    }
    return {};
}

bool write_text(const std::string& path, std::string_view text) {
    zel::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && zel::write_all(fd.get(), text) == 0;
}

// A cgroup of its own, delegated to a user as systemd delegates one to
// every user; thawed, emptied and removed at its end.
struct UserCgroup {
    std::string dir;
    std::vector<pid_t> members;
    bool make(const std::string& mount, uid_t uid, gid_t gid) {
        if (mount.empty()) return false;
        dir = mount + "/zeltrust-" + std::to_string(::getpid());
        if (::mkdir(dir.c_str(), 0755) != 0) {
            dir.clear();
            return false;
        }
        for (const char* f : {"", "/cgroup.procs", "/cgroup.freeze"})
            if (::chown((dir + f).c_str(), uid, gid) != 0) return false;
        struct stat st {};
        return ::stat((dir + "/cgroup.freeze").c_str(), &st) == 0;
    }
    bool freeze(bool on) { return write_text(dir + "/cgroup.freeze", on ? "1" : "0"); }
    bool frozen() const {
        std::string events;
        if (zel::read_file(dir + "/cgroup.events", events, 4096) != 0) return false;
        return events.find("frozen 1") != std::string::npos;
    }
    ~UserCgroup() {
        if (dir.empty()) return;
        (void)freeze(false);
        for (pid_t p : members) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        for (int i = 0; i < 200 && ::rmdir(dir.c_str()) != 0; ++i) ::usleep(10000);
    }
};

// A caller that freezes its own set-user-id zellp while it holds the request
// counter's lock (the cgroup freezer: no signal, so lending the real uid to
// root does not keep it out) holds up no other submission past the lock's
// bound, and no number is handed out twice: the lock only spreads the runs
// over the numbers, a number is made one run's by its claim. The frozen run
// is caught holding the lock by freezing it while it walks over numbers in
// use. Where the machine has no cgroup v2 freezer, the holder is a root
// process stopped with SIGSTOP while it holds the lock.
TEST_F(Trust, AFrozenHolderOfTheRequestCounterHoldsUpNoSubmission) {
    const std::string counter = home / "constants/number";
    // Numbers 0001 to 4000 in use (their page-count files are left): a run
    // holds the counter's lock while it walks over them.
    constexpr int kInUse = 4000;
    for (int n = 1; n <= kInUse; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "indices/P%04d", n);
        zel::Fd fd(::open((home / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd) << name;
    }
    home.write("constants/number", "0001\n", 0600);

    UserCgroup cg;
    const bool freezer = cg.make(cgroup2_mount(), user.uid(), user.gid());
    StoppedChild stopped;
    pid_t frozen = -1;
    if (freezer) {
        // The user's zellp, run in its cgroup, with a title of its own.
        std::vector<std::string> args = as_user({home / "bin/zellp", "-d", "office", "-t", "Frozen", home / "in.txt"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs = env;
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string procs = cg.dir + "/cgroup.procs";
        const std::string out = home / "frozen.out";
        bool caught = false;
        for (int attempt = 0; attempt < 30 && !caught; ++attempt) {
            home.write("constants/number", "0001\n", 0600);
            pid_t lp = ::fork();
            ASSERT_GE(lp, 0);
            if (lp == 0) {
                int p = ::open(procs.c_str(), O_WRONLY);
                if (p < 0 || ::write(p, "0", 1) != 1) ::_exit(126);
                ::close(p);
                int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (o >= 0) ::dup2(o, 1);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            cg.members.push_back(lp);
            // Frozen once it holds the lock through its walk (a hold seen
            // again a moment later: the first step of the counter alone is
            // too short to freeze it in); thawed again when it let go before
            // the freeze took hold.
            for (int i = 0; i < 2000000; ++i) {
                if (zeltest::file_lock_holder(counter) == lp) {
                    ::usleep(1000);
                    if (zeltest::file_lock_holder(counter) == lp) break;
                }
                if (::waitpid(lp, nullptr, WNOHANG) == lp) {
                    cg.members.pop_back();
                    lp = -1;
                    break;
                }
            }
            if (lp < 0) continue;
            ASSERT_TRUE(cg.freeze(true));
            ASSERT_TRUE(zeltest::wait_until([&] { return cg.frozen(); }, 10s));
            caught = zeltest::file_lock_holder(counter) == lp;
            if (caught) {
                frozen = lp;
                break;
            }
            ASSERT_TRUE(cg.freeze(false));
            ASSERT_EQ(zeltest::wait_exit(lp), 0);
            cg.members.pop_back();
        }
        ASSERT_TRUE(caught) << "zellp was never caught holding the counter's lock";
    } else {
        stopped.pid = zeltest::fork_run([&] {
            int fd = ::open(counter.c_str(), O_RDWR);
            if (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0) return 1;
            ::raise(SIGSTOP);
            return 0;
        });
        ASSERT_TRUE(stopped.stopped());
        frozen = stopped.pid;
    }

    // Others submit while the holder stays held: each is taken, with a
    // number of its own.
    std::map<std::string, std::string> title_of;
    for (int i = 0; i < 3; ++i) {
        std::string title = "Other" + std::to_string(i);
        std::string rid = i == 1 ? submit_as_user({"-d", "office", "-t", title}) : submit({"-d", "office", "-t", title}, env);
        ASSERT_FALSE(rid.empty());
        EXPECT_TRUE(title_of.emplace(rid, title).second) << rid << " handed out twice";
    }
    EXPECT_EQ(zeltest::file_lock_holder(counter), frozen) << "the holder let go meanwhile";
    EXPECT_FALSE(home.log_matching("stayed locked for 2 seconds: going on without the lock").empty())
        << home.read("messages/messages");

    // Thawed, the holder ends its run with a number nobody else got.
    if (freezer) {
        ASSERT_TRUE(cg.freeze(false));
        EXPECT_EQ(zeltest::wait_exit(frozen), 0);
        cg.members.clear();
        std::string out = home.read("frozen.out");
        std::size_t at = out.find("RID");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_TRUE(title_of.emplace(out.substr(at, 7), "Frozen").second) << out.substr(at, 7) << " handed out twice";
    } else {
        ::kill(stopped.pid, SIGKILL);
        ::waitpid(stopped.pid, nullptr, 0);
        stopped.pid = -1;
    }
    for (const auto& [rid, title] : title_of) {
        EXPECT_GT(std::stoi(rid.substr(3)), kInUse) << rid;
        EXPECT_EQ(key(rid, "TT"), title) << rid;
    }
}

// Whether root may raise a hard limit here: CAP_SYS_RESOURCE (24) is in the
// bounding set (a container may withhold it).
bool root_may_raise_hard_limits() {
    std::string status;
    if (zel::read_file("/proc/self/status", status, 1 << 16) != 0) return false;
    std::size_t at = status.find("CapBnd:");
    if (at == std::string::npos) return false;
    return (std::stoull(status.substr(at + 7), nullptr, 16) >> 24 & 1) != 0;
}

// The caller's file-size limit is the caller's, not the system's: a user
// with `ulimit -f 1` (SIGXFSZ ignored, so writes past it fail with EFBIG, or
// left as it is, so they would end the run) still has a whole request and
// its lines in the system log, which is longer than the limit already. The
// hard limit too where root may raise it; the soft one alone everywhere.
TEST_F(Trust, TheCallersFileSizeLimitLosesNoneOfTheSystemsWrites) {
    std::string filler;
    for (int i = 0; i < 100; ++i) filler += "Mon Jan  1 00:00:00 2026 an older line of the log, to make it long\n";
    home.write("messages/messages", filler, 0644);
    const std::string data(8192, 'x');
    home.write("big.txt", data + "\n");
    struct LimitCase {
        const char* what;
        bool hard;     // the hard limit lowered too (bash's `ulimit -f 1`)
        bool ignored;  // SIGXFSZ ignored
    };
    const bool hard_ok = root_may_raise_hard_limits();
    if (!hard_ok) std::fprintf(stderr, "root may not raise a hard limit here: the soft limit alone is lowered\n");
    for (const LimitCase& c : {LimitCase{"soft and hard, SIGXFSZ ignored", true, true},
                               LimitCase{"soft and hard, SIGXFSZ as it is", true, false},
                               LimitCase{"soft, SIGXFSZ ignored", false, true},
                               LimitCase{"soft, SIGXFSZ as it is", false, false}}) {
        if (c.hard && !hard_ok) continue;
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = as_user({home / "bin/zellp", "-d", "office", "-h", home / "big.txt"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envs = env;
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = home / "limited.out";
        const std::size_t log_size = home.read("messages/messages").size();
        pid_t lp = ::fork();
        ASSERT_GE(lp, 0);
        if (lp == 0) {
            struct rlimit one {1024, c.hard ? 1024 : RLIM_INFINITY};
            if (::setrlimit(RLIMIT_FSIZE, &one) != 0) ::_exit(126);
            if (c.ignored) ::signal(SIGXFSZ, SIG_IGN);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o >= 0) ::dup2(o, 1);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_EQ(zeltest::wait_exit(lp), 0);
        std::string said = home.read("limited.out");
        std::size_t at = said.find("RID");
        ASSERT_NE(at, std::string::npos) << said << home.read("messages/messages").substr(log_size);
        const std::string rid = said.substr(at, 7);
        EXPECT_EQ(key(rid, "HD"), "hold") << home.read("queues/" + rid);
        EXPECT_NE(key(rid, "ST"), "2") << home.read("queues/" + rid);
        EXPECT_EQ(home.read("reports/" + rid), data + "\n");
        // zellp's own line: what it told the caller, logged too.
        const std::string told = said.substr(0, said.find('\n'));
        ASSERT_NE(told.find(rid), std::string::npos) << said;
        EXPECT_NE(home.read("messages/messages").substr(log_size).find(told), std::string::npos)
            << told << "\n" << home.read("messages/messages").substr(log_size);
    }
}

TEST_F(Trust, AStoppedRootHolderOfTheSemaphoreDoesNotFreezeTheScheduler) {
    int sem = ::semget(home.key(), 0, 0);
    ASSERT_NE(sem, -1);
    StoppedChild holder;
    holder.pid = zeltest::fork_run([&] {
        struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
        if (::semop(sem, lock, 2) != 0) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(holder.stopped());
    std::string rid = submit({"-d", "office"}, env);
    EXPECT_TRUE(prints(rid)) << home.read("queues/" + rid);
    auto taken = home.log_matching("Request table semaphore held by process " + std::to_string(holder.pid));
    EXPECT_FALSE(taken.empty()) << home.read("messages/messages");

    // The holder's end gives nothing back that it still held: the table
    // stays usable.
    ::kill(holder.pid, SIGKILL);
    ::waitpid(holder.pid, nullptr, 0);
    holder.pid = -1;
    EXPECT_TRUE(prints(submit({"-d", "office"}, env)));
}

TEST_F(Trust, TheUsersOwnPathsStillWork) {
    // Submit (held), see it in the table as a reader of any user does, change
    // it (title, release) with zellp -i, and it prints.
    std::string rid = submit_as_user({"-d", "office", "-h"});
    ASSERT_FALSE(rid.empty());
    EXPECT_EQ(key(rid, "US"), user.name());
    int seen = in_user_child([&] {
        zel::TableSnapshot t;
        if (zel::read_request_table(t) != 0) return 1;
        for (const auto& req : t.requests)
            if (req.rid == rid) return req.text.find("\nUS " + user.name() + "\n") != std::string::npos ? 0 : 2;
        return 3;
    });
    EXPECT_EQ(seen, 0);
    auto r = run_as_user({home / "bin/zellp", "-i", rid, "-t", "Mine", "-H", "resume"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << home.read("messages/messages");
    EXPECT_TRUE(prints(rid)) << home.read("queues/" + rid);
    EXPECT_EQ(key(rid, "TT"), "Mine");
    EXPECT_EQ(home.read("output/" + rid), "some text\n");
}

// What a directory printer writes for a user is that user's alone: mode
// 0600 and owned by the user from its creation, so another user can neither
// read it nor plant a file under its hidden name to be written into.
TEST_F(Trust, ADirectoryPrintersOutputIsItsOwnersAlone) {
    sectest::TestUser other{'o'};
    ASSERT_TRUE(other.ok());
    // A drop directory that everyone may write into, as sites share one.
    ASSERT_EQ(::chmod((home / "output").c_str(), 01777), 0);
    const std::string rid = "RID" + home.read("constants/number").substr(0, 4);
    const std::string planted = home / ("output/." + rid);
    uid_t ouid = other.uid();
    gid_t ogid = other.gid();
    ASSERT_EQ(zeltest::wait_exit(zeltest::fork_run([&] {
                  if (!sectest::become(ouid, ogid, ouid, ogid)) return 254;
                  int fd = ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                  return fd >= 0 && ::fchmod(fd, 0666) == 0 ? 0 : 1;
              })),
              0);
    int planted_fd = ::open(planted.c_str(), O_RDONLY);
    ASSERT_GE(planted_fd, 0);
    zel::Fd keep(planted_fd);

    ASSERT_EQ(submit_as_user({"-d", "office"}), rid);
    ASSERT_TRUE(prints(rid)) << home.read("queues/" + rid) << home.read("messages/messages");
    const std::string out = home / ("output/" + rid);
    EXPECT_EQ(mode_of(out), 0600u);
    EXPECT_EQ(owner_of(out), user.uid());
    struct stat st {};
    ASSERT_EQ(::fstat(keep.get(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the planted file got the data";

    auto read_as = [&](uid_t uid, gid_t gid) {
        return zeltest::wait_exit(zeltest::fork_run([&] {
            if (!sectest::become(uid, gid, uid, gid)) return 254;
            std::string text;
            if (zel::read_file(out, text) != 0) return errno == EACCES ? 13 : 1;
            return text == "some text\n" ? 0 : 2;
        }));
    };
    EXPECT_EQ(read_as(user.uid(), user.gid()), 0);
    EXPECT_EQ(read_as(ouid, ogid), 13);
}

TEST_F(Trust, AWaitForAQueueFileLockEndsOnSigterm) {
    std::string held = submit({"-d", "office", "-h"}, env);
    ASSERT_FALSE(held.empty());
    std::string q = home / ("queues/" + held);
    // A stuck writer of the system (a root process) holds the file's
    // writers' lock: a user can no longer take it.
    StoppedChild locker;
    locker.pid = zeltest::fork_run([&] {
        zel::StateLock lock;
        if (lock.take(q, 1000) != zel::LockWait::locked || !lock.held()) return 2;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(locker.stopped());
    std::string text = home.read("queues/" + held);

    pid_t lp = zel::spawn({home / "bin/zellp", "-i", held, "-t", "Changed"}, env);
    ASSERT_GT(lp, 0);
    // Signalled once it holds the queue file open, waiting for its lock
    // (a fixed pause may fall before that on a loaded machine).
    auto holds_queue_file = [&] {
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(lp) + "/fd", ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == q) return true;
        return false;
    };
    EXPECT_TRUE(zeltest::wait_until(holds_queue_file, 8s)) << "zellp never opened the queue file";
    ::usleep(300 * 1000);
    ASSERT_EQ(::kill(lp, SIGTERM), 0);
    int status = 0;
    bool ended = zeltest::wait_until([&] { return ::waitpid(lp, &status, WNOHANG) == lp; }, 8s);
    if (!ended) {
        ::kill(lp, SIGKILL);
        ::waitpid(lp, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "zellp outlived SIGTERM while waiting for the lock";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(home.read("queues/" + held), text);  // nothing changed
    EXPECT_EQ(home.log_matching("Request " + held + " interrupted by signal 15").size(), 1u)
        << home.read("messages/messages");
}

// ---------------------------------------------------------------------------
// The table reader believes only sound slots.

TEST(TableReader, LeavesOutTornForgedAndLoopingSlots) {
    zeltest::PrivateNamespaces ns;
    const int key = 4242, reqmax = 5;
    int shm = ::shmget(key, zel::request_table_size(reqmax), IPC_CREAT | 0600);
    ASSERT_NE(shm, -1);
    char* base = static_cast<char*>(::shmat(shm, nullptr, 0));
    ASSERT_NE(base, reinterpret_cast<char*>(-1));
    auto head = reinterpret_cast<zel::RequestTableHead*>(base);
    auto slots = reinterpret_cast<zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
    auto put = [&](int i, int next, const std::string& text) {
        slots[i].next = next;
        std::memset(slots[i].text, 0, sizeof slots[i].text);
        std::memcpy(slots[i].text, text.data(), std::min(text.size(), sizeof slots[i].text));
    };
    head->used_head = 0;
    head->free_head = 4;
    put(0, 1, "RI RID0001\nST 0\nUS ann\n");
    put(1, 2, std::string(sizeof slots[1].text, 'x'));  // no end within the slot
    put(2, 3, "RI RID0001\nST 9\n");                      // the same request again
    put(3, 0, "RI RID12\nST 0\n");                        // a bad id, and a loop back to 0
    put(4, -1, "EMPTY");
    slots[0].time = 77;

    zel::TableSnapshot t;
    ASSERT_EQ(zel::read_request_table(key, reqmax, t), 0);
    ASSERT_EQ(t.requests.size(), 1u);
    EXPECT_EQ(t.requests[0].rid, "RID0001");
    EXPECT_EQ(t.requests[0].time, 77);
    EXPECT_EQ(t.requests[0].text, "RI RID0001\nST 0\nUS ann\n");
    EXPECT_EQ(t.bad_slots, 3);
    EXPECT_TRUE(t.steady);

    // A table of another size is not read at all.
    EXPECT_EQ(zel::read_request_table(key, reqmax + 1, t), -1);
    EXPECT_EQ(errno, EINVAL);
    ::shmdt(base);
    ::shmctl(shm, IPC_RMID, nullptr);
}

// ---------------------------------------------------------------------------
// Modes whatever the umask, and the installation's repair of an old tree.

TEST(StateModes, CreatedWithListedModesWhateverTheUmaskAndOldFilesPutRight) {
    zeltest::HomeTree home;
    home.use();
    sectest::TestUser other('m');
    ASSERT_TRUE(other.ok());
    // A log that an ordinary user made and left open to everyone.
    home.write("messages/messages", "old\n");
    ASSERT_EQ(::chown((home / "messages/messages").c_str(), other.uid(), other.gid()), 0);
    ASSERT_EQ(::chmod((home / "messages/messages").c_str(), 0666), 0);

    ASSERT_EQ(::mkdir((home / "printers/p1").c_str(), 0755), 0);
    mode_t old = ::umask(077);
    zel::error_msg(SysMsg::print_scheduler_started, " ", 0, 'n', " ", " ");
    zel::debug1("a", "b", 1, 2);
    int fd = zel::lock_prt("p1");
    ::setenv("INDEX", "y", 1);
    {
        zel::PageCounter pc;
        std::string data = "page\f";
        pc.page_check("RID0001", data, nullptr, 66, 0, "simple");
        pc.close_index();
    }
    ::unsetenv("INDEX");
    ::umask(old);
    zel::unlock_prt(fd);
    EXPECT_EQ(mode_of(home / "messages/messages"), zel::kModeLog);
    EXPECT_EQ(owner_of(home / "messages/messages"), 0u);
    EXPECT_EQ(home.read("messages/messages").substr(0, 4), "old\n");
    EXPECT_EQ(mode_of(home / "messages/debug"), zel::kModeLog);
    EXPECT_EQ(mode_of(home / "printers/p1/lock"), zel::kModePrinterLock);
    EXPECT_EQ(mode_of(home / "indices/RID0001"), zel::kModePageIndex);

    // The installation's walk over a tree an older version left behind.
    for (const char* rel : {"printers/p2/lock", "system/lock", "indices/P0001", "messages/acctlog", "constants/number"}) {
        home.write(rel, "0");
        ASSERT_EQ(::chmod((home / rel).c_str(), 0666), 0);
    }
    std::vector<std::string> changed;
    EXPECT_EQ(zel::fix_modes(home.path(), &changed), 5) << ::testing::PrintToString(changed);
    EXPECT_EQ(mode_of(home / "printers/p2/lock"), zel::kModePrinterLock);
    EXPECT_EQ(mode_of(home / "system/lock"), zel::kModeDaemonLock);
    EXPECT_EQ(mode_of(home / "indices/P0001"), zel::kModePageCount);
    EXPECT_EQ(mode_of(home / "messages/acctlog"), zel::kModeAcctLog);
    EXPECT_EQ(mode_of(home / "constants/number"), zel::kModeRequestCounter);
    EXPECT_EQ(zel::fix_modes(home.path()), 0);  // nothing left to put right
}

// What the caller of the set-user-id zellp hands down to slow it (a nice
// value, an idle or batch policy, the idle I/O class) is undone before the
// run takes its first lock, so no holder of a lock that others wait for
// runs slowed. Read from the run's system calls (strace, which runs the
// caller's command as the user).
TEST_F(Trust, ASlowedCallerDoesNotSlowTheRunsLocks) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
    using Call = zeltest::TraceCall;
    auto has = [](const Call& c, const char* s) { return c.text.find(s) != std::string::npos; };
    struct Case {
        const char* what;
        std::vector<std::string> slowed;  // the command that starts zellp slowed
        std::function<bool(const Call&)> undone;
    };
    const Case cases[] = {
        {"nice 19", {"/usr/bin/nice", "-n", "19"},
         [&](const Call& c) { return c.name == "setpriority" && c.args.size() == 3 && c.args[2] == "0"; }},
        {"SCHED_IDLE", {"/usr/bin/chrt", "--idle", "0"},
         [&](const Call& c) { return c.name == "sched_setscheduler" && has(c, "SCHED_OTHER"); }},
        {"SCHED_BATCH", {"/usr/bin/chrt", "--batch", "0"},
         [&](const Call& c) { return c.name == "sched_setscheduler" && has(c, "SCHED_OTHER"); }},
        {"the idle I/O class", {"/usr/bin/ionice", "-c3"},
         [&](const Call& c) { return c.name == "ioprio_set" && has(c, "IOPRIO_CLASS_BE"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string log = home / "slowed.trace";
        std::vector<std::string> argv{"/usr/bin/strace", "-f", "-y", "-qq", "-o", log, "-u", user.name(), "-e",
                                      "trace=setpriority,sched_setscheduler,ioprio_set,fcntl"};
        argv.insert(argv.end(), k.slowed.begin(), k.slowed.end());
        argv.insert(argv.end(), {home / "bin/zellp", "-d", "office", "-h", home / "in.txt"});
        auto r = zeltest::run(argv, env, {}, 120s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_FALSE(rid_of(r).empty()) << r.out;
        std::vector<Call> calls = zeltest::read_trace(home.read("slowed.trace"));
        const Call* undo = nullptr;
        for (const Call& c : calls)
            if (undo == nullptr && k.undone(c) && c.result == "0") undo = &c;
        ASSERT_NE(undo, nullptr) << home.read("slowed.trace");
        const Call* lock = nullptr;
        for (const Call& c : calls)
            if (lock == nullptr && c.pid == undo->pid && c.name == "fcntl" && has(c, "SETLK") && !has(c, "F_UNLCK"))
                lock = &c;
        ASSERT_NE(lock, nullptr) << home.read("slowed.trace");
        EXPECT_LT(undo->done, lock->start) << undo->text << "\n" << lock->text;
    }
}

}  // namespace
