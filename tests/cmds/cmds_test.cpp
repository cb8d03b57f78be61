// Our own outside commands against a running scheduler, run as root (also
// as the status server runs them, with TVXRUSER) and as an ordinary user made
// with useradd: the request or printer changes as the monitor and the status
// server expect, a right the caller lacks is refused with message 522 and
// exit 1, and a hostile id or name is refused and changes nothing. The
// scheduler's bin/zelprint is the dispatcher tests' stand-in, which holds a
// job "printing" until the scheduler cancels or suspends it.
#include "dispatch_support.h"
#include "secsupport.h"
#include "zelbackend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/msg.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using dispatch_test::Dispatch;

class Cmds : public Dispatch {
protected:
    sectest::TestUser user{'c'};
    std::string node = sectest::node_name();
    zel::Env user_env;

    void SetUp() override {
        Dispatch::SetUp();
        ASSERT_TRUE(user.ok());
        // Only the files' own modes keep the user out, not the tree's.
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        // The tree's programs link to the stage; a set-user-id program takes
        // the tree it lies in, so these two are copies of its own.
        for (const char* cmd : {"zelcancel", "zelsuspend"}) {
            std::string prog = home / ("bin/" + std::string(cmd));
            std::filesystem::remove(prog);
            std::filesystem::copy_file(zeltest::stage_dir() + "/bin/" + cmd, prog);
            ASSERT_EQ(::chmod(prog.c_str(), 04755), 0) << cmd;
        }
        // A set-user-id command must not take the tree the user names.
        user_env = home.env();
        zel::env_set(user_env, "LPHOME", "/nonexistent/tree");
        printer("lp1");
        printer("off", {{"Enabled", "n"}});
        home.write("classes/grp", ".accept\nlp1\noff\n");
        home.write("tran/upper", std::string(256, 'U'));
    }
    void TearDown() override {
        if (daemon > 1) stop();
    }

    // A request of `owner` from this host.
    void request(const std::string& rid, const std::string& owner, const std::string& dest,
                 const std::string& mode = "") const {
        queue(rid, {{"US", owner}, {"HO", node + "!" + owner}, {"DT", dest}}, mode);
    }
    zeltest::RunResult as_root(const std::vector<std::string>& argv, const zel::Env* e = nullptr) const {
        std::vector<std::string> a = argv;
        a[0] = home / ("bin/" + a[0]);
        return zeltest::run(a, e != nullptr ? *e : home.env());
    }
    zeltest::RunResult as_user(const std::vector<std::string>& argv) const {
        std::vector<std::string> a{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                   "--regid=" + std::to_string(user.gid()), "--clear-groups",
                                   home / ("bin/" + argv[0])};
        a.insert(a.end(), argv.begin() + 1, argv.end());
        // The printer commands are not set-user-id: the user's LPHOME counts.
        bool setuid = argv[0] == "zelcancel" || argv[0] == "zelsuspend";
        return zeltest::run(a, setuid ? user_env : home.env());
    }
    static bool refused(const zeltest::RunResult& r, const std::string& right) {
        // The refusal is an error: on standard error, nothing on standard output.
        return r.exit_code == 1 && r.out.empty() && r.err.find("Permission denied: " + right) != std::string::npos;
    }
    std::string attach_file() const { return home.exists("attach/attachfile") ? home.read("attach/attachfile") : ""; }
};

TEST_F(Cmds, CancelAndSuspendAsTheOwnerAsRootAndAsTheStatusServer) {
    const std::string me = user.name();
    request("RID0001", me, "lp1", "wait");
    request("RID0002", me, "off");
    request("RID0003", "ann", "off");
    request("RID0004", "ann", "off");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));

    // The owner suspends the job printing and cancels a waiting request
    // (both argument forms the callers use); the change is in the queue file
    // when the command ends, which is when the monitor re-reads it.
    auto r = as_user({"zelsuspend", "-iRID0001"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(key("RID0001", "ST"), "7");
    EXPECT_EQ(key("RID0001", "EX"), "11");
    r = as_user({"zelcancel", "-i", "RID0002"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(key("RID0002", "ST"), "5");
    EXPECT_EQ(key("RID0002", "OP"), "purge");

    // Another user's request: refused with message 522, logged, unchanged.
    r = as_user({"zelcancel", "-iRID0003"});
    EXPECT_TRUE(refused(r, "S_CANCEL")) << r.exit_code << r.out << r.err;
    r = as_user({"zelsuspend", "-iRID0003"});
    EXPECT_TRUE(refused(r, "S_SUSPEND")) << r.exit_code << r.out << r.err;
    EXPECT_EQ(key("RID0003", "ST"), "0");
    EXPECT_EQ(home.log_matching("Permission denied: S_CANCEL for off by " + node + ":" + me).size(), 1u)
        << home.read("messages/messages");

    // The status server runs the commands as root for a remote user: the
    // user it names is judged, not root.
    zel::Env server = home.env();
    zel::env_set(server, "TVXCALLER", "zelbkst");
    zel::env_set(server, "TVXRUSER", me);
    r = as_root({"zelcancel", "-iRID0003", "-k"}, &server);
    EXPECT_TRUE(refused(r, "S_CANCEL")) << r.exit_code << r.out << r.err;
    EXPECT_EQ(key("RID0003", "ST"), "0");
    zel::env_set(server, "TVXRUSER", "ann");
    r = as_root({"zelcancel", "-iRID0003"}, &server);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(key("RID0003", "ST"), "5");

    // Root: -k has the request removed at the scheduler's next scan.
    r = as_root({"zelcancel", "-i", "RID0004", "-k"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(!home.exists("queues/RID0004") || key("RID0004", "TE") == "000000000001");
    // Suspending a request that does not print says so.
    r = as_root({"zelsuspend", "-iRID0002"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("RID0002 is not printing"), std::string::npos) << r.err;
    // A request that does not exist.
    r = as_root({"zelcancel", "-iRID0099"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no request RID0099"), std::string::npos) << r.err;
}

TEST_F(Cmds, ACancelOfAJobPrintingEndsItAndTheCommandNeedsTheScheduler) {
    request("RID0001", "ann", "lp1", "wait");
    request("RID0002", "ann", "off");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    auto r = as_root({"zelcancel", "-iRID0001"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(key("RID0001", "ST"), "5");
    EXPECT_EQ(key("RID0001", "EX"), "10");
    stop();
    r = as_root({"zelcancel", "-iRID0002"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the scheduler is not running: RID0002 stays as it is"), std::string::npos) << r.err;
    EXPECT_EQ(key("RID0002", "ST"), "0");
}

// A job that ends printed while its cancel travels: the scheduler takes the
// end first (it waited on the queue first). The record keeps its status,
// and the command says the request printed, with exit 1.
TEST_F(Cmds, ACancelThatMeetsItsJobsPrintedEndSaysSo) {
    request("RID0001", "ann", "lp1", "hang");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(reaches("RID0001", "4"));
    int q = ::msgget(home.key(), 0);
    ASSERT_GE(q, 0);
    auto waiting = [&] {
        struct msqid_ds ds {};
        return ::msgctl(q, IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_qnum) : -1L;
    };
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    send({"--code", "1", "--value", "0", "--rid", "RID0001", "--name", "lp1"});
    auto cancel = std::async(std::launch::async, [&] { return as_root({"zelcancel", "-iRID0001"}); });
    bool both = zeltest::wait_until([&] { return waiting() == 2; });
    ASSERT_EQ(::kill(daemon, SIGCONT), 0);
    ASSERT_TRUE(both);
    auto r = cancel.get();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("RID0001 printed before the cancel reached it: it is not cancelled"), std::string::npos) << r.err;
    EXPECT_EQ(key("RID0001", "ST"), "1");
    EXPECT_EQ(key("RID0001", "EX"), "0");
}

TEST_F(Cmds, PrinterCommandsAsRootAndRefusedForAnOrdinaryUser) {
    ASSERT_NO_FATAL_FAILURE(start());
    home.write("attach/attachfile", "lp9 /dev/tty9 \xFF bob ");

    // Root: each printer action as the monitor and the server start it.
    struct Step {
        std::vector<std::string> argv;
        std::function<bool()> shows;
    };
    std::vector<Step> steps = {
        {{"zeldisable", "-dlp1"}, [&] { return prt("lp1", "Enabled") == "n"; }},
        {{"zelenable", "-d", "lp1"}, [&] { return prt("lp1", "Enabled") == "y"; }},
        {{"zelreject", "-dlp1"}, [&] { return prt("lp1", "Status") == "reject"; }},
        {{"zelaccept", "-dlp1"}, [&] { return prt("lp1", "Status") == "accept"; }},
        {{"zelreject", "-dgrp"}, [&] { return lines("classes/grp").at(0) == ".reject"; }},
        {{"zelaccept", "-dgrp"}, [&] { return lines("classes/grp") == std::vector<std::string>{".accept", "lp1", "off"}; }},
        {{"zelattach", "-dlp1", "-t/dev/tty5"}, [&] { return attach_file() == "lp9 /dev/tty9 \xFF bob lp1 /dev/tty5 \xFF \xFF "; }},
        {{"zelattach", "-dlp1", "-u" + user.name()},
         [&] { return attach_file() == "lp9 /dev/tty9 \xFF bob lp1 /dev/tty5 \xFF " + user.name() + " "; }},
        {{"zelattach", "-dlp1", "-xupper", "-tdesk!ann"},
         [&] { return attach_file() == "lp9 /dev/tty9 \xFF bob lp1 desk!ann upper " + user.name() + " "; }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.argv[0] + " " + s.argv[1]);
        auto r = as_root(s.argv);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(s.shows()) << home.read("printers/lp1/configuration") << home.read("classes/grp") << attach_file();
    }
    // The back-ends read what zelattach wrote.
    zel::TranTable table{};
    zel::AttachInfo info = zel::chkattach("lp1", table, home.path());
    EXPECT_EQ(info.alert_device, "desk!ann");
    EXPECT_EQ(info.user, user.name());
    EXPECT_EQ(table[0], 'U');
    // The user told must be one of the host's; a name longer than the
    // security tables' 8 letters is a name like any other.
    const std::string before = attach_file();
    auto unknown = as_root({"zelattach", "-dlp1", "-unosuchusr"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_NE(unknown.err.find("there is no user 'nosuchusr' on this host"), std::string::npos) << unknown.err;
    EXPECT_EQ(attach_file(), before);
    EXPECT_EQ(as_root({"zelattach", "-dlp1", "-umessagebus"}).exit_code,
              ::getpwnam("messagebus") != nullptr ? 0 : 1);
    // A disable by the scheduler leaves the printer's other lines alone.
    EXPECT_EQ(prt("lp1", "Status"), "accept");
    // A class the scheduler has not loaded (made after its start, no
    // command 17) is not changed: that is said, not reported as done.
    home.write("classes/late", ".accept\nlp1\n");
    auto late = as_root({"zelreject", "-dlate"});
    EXPECT_EQ(late.exit_code, 1);
    EXPECT_NE(late.err.find("the scheduler has not changed late"), std::string::npos) << late.err;
    EXPECT_EQ(home.read("classes/late"), ".accept\nlp1\n");

    // An ordinary user holds none of these rights: refused, nothing changed.
    const std::string config = home.read("printers/lp1/configuration"), cls = home.read("classes/grp"),
                      attach = attach_file();
    const std::vector<std::pair<std::vector<std::string>, std::string>> denied = {
        {{"zeldisable", "-dlp1"}, "S_ENAB_DISAB"}, {{"zelenable", "-doff"}, "S_ENAB_DISAB"},
        {{"zelreject", "-dlp1"}, "S_ACPT_RJCT"},   {{"zelreject", "-dgrp"}, "S_ACPT_RJCT"},
        {{"zelattach", "-dlp1", "-t/dev/tty1"}, "S_ATTACH"}, {{"zelattach", "-dlp1", "-uroot"}, "S_ATTACH"},
        {{"zelattach", "-dlp1", "-xupper"}, "S_TRAN"},
    };
    for (const auto& [argv, right] : denied) {
        SCOPED_TRACE(argv[0] + " " + argv[1]);
        auto r = as_user(argv);
        EXPECT_TRUE(refused(r, right)) << r.exit_code << r.out << r.err;
    }
    EXPECT_EQ(home.read("printers/lp1/configuration"), config);
    EXPECT_EQ(prt("off", "Enabled"), "n");
    EXPECT_EQ(home.read("classes/grp"), cls);
    EXPECT_EQ(attach_file(), attach);
}

TEST_F(Cmds, AcceptAndRejectWithoutTheSchedulerChangeTheFiles) {
    home.write("classes/grp", ".accept\nlp1\n");
    for (const auto& [argv, shows] : std::vector<std::pair<std::vector<std::string>, std::function<bool()>>>{
             {{"zelreject", "-dlp1"}, [&] { return prt("lp1", "Status") == "reject"; }},
             {{"zelreject", "-dgrp"}, [&] { return lines("classes/grp").at(0) == ".reject"; }},
             {{"zeldisable", "-dlp1"}, [&] { return prt("lp1", "Enabled") == "n"; }},
         }) {
        auto r = as_root(argv);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(shows()) << argv[1];
    }
    // A class file that is not one the system reads is left alone.
    home.write("classes/bad", ".accept\nlp1\n.accept\n");
    auto r = as_root({"zelreject", "-dbad"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(home.read("classes/bad"), ".accept\nlp1\n.accept\n");
}

// Every id or name argument of every command, with the table of hostile
// values: refused with exit 1 (a value) or 2 (the argument form), nothing
// changed, no shell ran. Each command form is a test of its own: every form
// runs 34 to 68 commands, and ctest spreads the forms over its jobs.
struct HostileForm {
    const char* name;
    std::vector<std::string> before;  // the value follows the last word
    std::vector<std::string> after;
};

void PrintTo(const HostileForm& f, std::ostream* os) { *os << f.name; }

class CmdsHostile : public Cmds, public ::testing::WithParamInterface<HostileForm> {};

TEST_P(CmdsHostile, IdsAndNamesAreRefusedAndChangeNothing) {
    const HostileForm& f = GetParam();
    request("RID0001", "ann", "off");
    ASSERT_NO_FATAL_FAILURE(start());
    home.write("attach/attachfile", "lp1 /dev/tty5 \xFF ann ");
    const std::vector<std::string> hostile = {
        "$(touch CANARY)", "`touch CANARY`", "lp1;touch CANARY", "lp1|touch CANARY", "lp1&touch CANARY",
        "lp1'", "lp1\"", "lp1\ntouch CANARY", "../lp1", "../../etc/passwd", std::string(300, 'x'), "",
        "RID0001;x", "RID0001 ", "/dev/../etc/passwd", "/etc/passwd", "lp1 -k",
    };
    auto snapshot = [&] {
        std::string all;
        for (const char* rel : {"queues/RID0001", "printers/lp1/configuration", "printers/off/configuration",
                                "classes/grp", "attach/attachfile"})
            all += home.read(rel) + "\n--\n";
        return all;
    };
    const std::string before = snapshot();
    for (const auto& v : hostile) {
        // Both the attached form (-dVALUE) and the separate one (-d VALUE).
        for (bool attached : {true, false}) {
            std::vector<std::string> argv = f.before;
            if (attached) argv.back() += v;
            else argv.push_back(v);
            argv.insert(argv.end(), f.after.begin(), f.after.end());
            SCOPED_TRACE(::testing::PrintToString(argv));
            // Root, and an ordinary user for the set-user-id commands.
            std::vector<zeltest::RunResult> runs{as_root(argv)};
            if (argv[0] == "zelcancel" || argv[0] == "zelsuspend") runs.push_back(as_user(argv));
            for (const auto& r : runs) {
                EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
                EXPECT_FALSE(r.err.empty()) << "no word of why";
                // A value is never echoed with its control characters.
                EXPECT_EQ(r.err.find("\ntouch"), std::string::npos) << r.err;
            }
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists("CANARY"));
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(home.exists("bin/CANARY"));
    EXPECT_EQ(zeltest::run({ZEL_SCHEDMSG, "count"}, home.env()).out, "0\n");
    EXPECT_TRUE(home.log_matching("Unknown scheduler command").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CmdsHostile,
    ::testing::Values(HostileForm{"cancel", {"zelcancel", "-i"}, {}}, HostileForm{"suspend", {"zelsuspend", "-i"}, {}},
                      HostileForm{"enable", {"zelenable", "-d"}, {}}, HostileForm{"disable", {"zeldisable", "-d"}, {}},
                      HostileForm{"accept", {"zelaccept", "-d"}, {}}, HostileForm{"reject", {"zelreject", "-d"}, {}},
                      HostileForm{"attach_dest", {"zelattach", "-d"}, {"-t/dev/tty1"}},
                      HostileForm{"attach_tty", {"zelattach", "-dlp1", "-t"}, {}},
                      HostileForm{"attach_user", {"zelattach", "-dlp1", "-u"}, {}},
                      HostileForm{"attach_detach", {"zelattach", "-dlp1", "-x"}, {}}),
    [](const ::testing::TestParamInfo<HostileForm>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// The server stops: the signal goes to the lock holder the lock file names.

struct FakeServer {
    pid_t pid = -1;
    ~FakeServer() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A child that takes the lock of `path`, writes `written` (its own pid when
// 0) into it and waits for a signal; it exits with the signal's number.
pid_t serve_lock(const std::string& path, int written) {
    return zeltest::fork_run([=] {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::lockf(fd, F_TLOCK, 0) != 0) return 100;
        if (::ftruncate(fd, 0) != 0) return 102;
        std::string id = std::to_string(written == 0 ? ::getpid() : written) + "\n";
        if (::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) return 101;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigaddset(&set, SIGUSR2);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        int sig = 0;
        sigwait(&set, &sig);
        return sig;
    });
}

TEST(ServerStops, SignalTheServerHoldingItsLockAndWaitForItsEnd) {
    zeltest::HomeTree home;
    home.use();
    struct Case {
        std::vector<std::string> argv;
        const char* lock;
        int signal;
    };
    for (const Case& c : {Case{{"zellpdshut"}, "system/lpdprocess", SIGUSR2},
                          Case{{"zellpdshut", "-i"}, "system/lpdprocess", SIGUSR1},
                          Case{{"zellpdshut", "immediate"}, "system/lpdprocess", SIGUSR1},
                          Case{{"zelbkstshut"}, "system/bkstprocess", SIGUSR1}}) {
        SCOPED_TRACE(c.argv.back());
        std::vector<std::string> argv = c.argv;
        argv[0] = home / ("bin/" + argv[0]);
        // Not running: nothing to signal.
        home.remove(c.lock);
        auto r = zeltest::run(argv, home.env());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("is not running"), std::string::npos) << r.err;

        FakeServer server;
        server.pid = serve_lock(home / c.lock, 0);
        ASSERT_TRUE(zeltest::wait_until([&] { return zel::lock_holder(c.lock) == server.pid; }));
        r = zeltest::run(argv, home.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(zeltest::wait_exit(server.pid), c.signal);
        server.pid = -1;
    }
}

TEST(ServerStops, AForgedOrStaleProcessIdIsNeverSignalled) {
    zeltest::HomeTree home;
    home.use();
    // A bystander that must survive: the lock file names it, but another
    // process holds the lock. Process 1 and 0 are never signalled either.
    FakeServer bystander;
    bystander.pid = serve_lock(home / "system/other", 0);
    ASSERT_TRUE(zeltest::wait_until([&] { return zel::lock_holder("system/other") == bystander.pid; }));
    for (int named : {static_cast<int>(bystander.pid), 1, 0, -1}) {
        SCOPED_TRACE(named);
        FakeServer server;
        // 0 writes the holder's own id; here the written id is replaced.
        server.pid = serve_lock(home / "system/lpdprocess", named == 0 ? 424242 : named);
        ASSERT_TRUE(zeltest::wait_until([&] { return zel::lock_holder("system/lpdprocess") == server.pid; }));
        auto r = zeltest::run({home / "bin/zellpdshut", "-i"}, home.env());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("nothing is signalled"), std::string::npos) << r.err;
        EXPECT_EQ(::waitpid(server.pid, nullptr, WNOHANG), 0);  // still running
    }
    EXPECT_EQ(::waitpid(bystander.pid, nullptr, WNOHANG), 0);
}

// Usage and wrong arguments, as every program has them.
TEST(CommandUsage, HelpAndWrongArguments) {
    zeltest::HomeTree home;
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
        bool on_stdout;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {{"zelcancel", "--help"}, 0, true, "usage: zelcancel -iRIDnnnn [-k]"},
             {{"zelsuspend", "-h"}, 0, true, "usage: zelsuspend -iRIDnnnn"},
             {{"zelaccept", "--help"}, 0, true, "usage: zelaccept -dNAME"},
             {{"zelreject", "-h"}, 0, true, "usage: zelreject -dNAME"},
             {{"zelattach", "--help"}, 0, true, "usage: zelattach -dPRINTER"},
             {{"zellpdshut", "--help"}, 0, true, "usage: zellpdshut [-i | immediate]"},
             {{"zelbkstshut", "-h"}, 0, true, "usage: zelbkstshut"},
             {{"zelcancel"}, 1, false, "usage: zelcancel"},
             {{"zelcancel", "-iRID0001", "-x"}, 1, false, "unknown option '-x'"},
             {{"zelsuspend", "-iRID0001", "-k"}, 1, false, "usage: zelsuspend"},
             {{"zelaccept", "lp1"}, 1, false, "unexpected argument 'lp1'"},
             {{"zelattach", "-dlp1"}, 1, false, "usage: zelattach"},
             {{"zelbkstshut", "-i"}, 1, false, "usage: zelbkstshut"},
             {{"zellpdshut", "bogus"}, 1, false, "usage: zellpdshut"},
             // One request or destination a command: a second is refused,
             // never dropped without a word.
             {{"zelcancel", "-iRID0017", "-iRID0018"}, 1, false, "option -i given more than once"},
             {{"zelenable", "-dlp1", "-d", "lp2"}, 1, false, "option -d given more than once"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        std::vector<std::string> argv = c.argv;
        argv[0] = home / ("bin/" + argv[0]);
        auto r = zeltest::run(argv, home.env());
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    }
    // A missing home tree is named.
    zel::Env none = home.env();
    zel::env_set(none, "LPHOME", home / "missing");
    for (const char* cmd : {"zelcancel", "zelattach", "zelaccept", "zellpdshut"}) {
        std::vector<std::string> argv{home / ("bin/" + std::string(cmd))};
        if (std::string(cmd) == "zelcancel") argv.push_back("-iRID0001");
        if (std::string(cmd) == "zelattach") argv.insert(argv.end(), {"-dlp1", "-uann"});
        if (std::string(cmd) == "zelaccept") argv.push_back("-dlp1");
        auto r = zeltest::run(argv, none);
        EXPECT_EQ(r.exit_code, 1) << cmd;
        EXPECT_NE(r.err.find(std::string(cmd) + ": no spooler home tree at " + home.path() + "/missing"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
