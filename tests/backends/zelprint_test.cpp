// zelprint run as the scheduler runs it: 29 arguments, a private scheduler
// queue, real printer locks, real scripts, directory printers and a pty.
#include "zelprint_support.h"
#include "zelnames.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using zpt::JobArgs;
using zpt::PrintEnv;

namespace {

class ZelprintTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;  // first: the queue lives in it
    PrintEnv pe;
    std::string outdir;

    void SetUp() override {
        outdir = pe.home / "output";
        std::filesystem::create_directories(outdir);
    }
    JobArgs dir_job() const {
        JobArgs a;
        a.device = outdir;
        return a;
    }
};

const char* kCatScript = "#!/bin/sh\ncat \"$6\"\nexit 0\n";

TEST_F(ZelprintTest, DirectoryPrinterGetsTheExactBytesAndReportsZero) {
    std::string data("line one\r\nbinary \x01\x02\xff end", 25);
    pe.printer("p1", kCatScript);
    pe.request("RID0001", data);
    // A stale file of an earlier try is replaced whole, not overwritten in part.
    pe.home.write("output/.RID0001", std::string(200, 'X'));
    auto m = zpt::run_job(pe, dir_job());
    EXPECT_EQ(m.code, 1);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(zel::field_text(m.rid, sizeof m.rid), "RID0001");
    EXPECT_EQ(zel::field_text(m.name, sizeof m.name), "p1");
    EXPECT_EQ(pe.home.read("output/RID0001"), data);
    EXPECT_FALSE(pe.home.exists("output/.RID0001"));
    EXPECT_EQ(pe.home.read("printers/p1/lock"), "0");
}

// A user of the host for one test, made with useradd and removed after.
class HostUser {
public:
    HostUser() : name_("zlp" + std::to_string(::getpid() % 100000)) {
        for (int i = 0; i < 50 && !ok_; ++i) {
            ok_ = zeltest::run({"/usr/sbin/useradd", "-M", "-N", "-g", "users", name_}, zel::current_env()).exit_code == 0;
            if (!ok_) ::usleep(200000);
        }
        if (struct passwd* pw = ok_ ? ::getpwnam(name_.c_str()) : nullptr) uid_ = pw->pw_uid;
    }
    ~HostUser() {
        if (ok_) zeltest::run({"/usr/sbin/userdel", name_}, zel::current_env());
    }
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    bool ok() const { return ok_ && uid_ != 0; }

private:
    std::string name_;
    uid_t uid_ = 0;
    bool ok_ = false;
};

// A directory printer's output is its owner's when the host knows the owner
// by that name, and stays root's otherwise: an unknown name, and a name that
// is another user's number (which the user database would take as an id).
TEST_F(ZelprintTest, DirectoryOutputBelongsToItsOwnerOnlyByName) {
    HostUser user;
    ASSERT_TRUE(user.ok());
    struct Case {
        std::string owner;
        uid_t want;
    } cases[] = {{user.name(), user.uid()}, {"zlpnobody", 0}, {std::to_string(user.uid()), 0}};
    pe.printer("p1", kCatScript);
    int n = 0;
    for (const Case& c : cases) {
        std::string rid = "RID000" + std::to_string(++n);
        pe.request(rid, "data\n");
        JobArgs a = dir_job();
        a.rid = a.report = rid;
        a.owner = c.owner;
        auto m = zpt::run_job(pe, a);
        EXPECT_EQ(m.value, 0) << c.owner;
        struct stat st {};
        ASSERT_EQ(::stat((outdir + "/" + rid).c_str(), &st), 0) << c.owner;
        EXPECT_EQ(st.st_uid, c.want) << c.owner;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.owner;
    }
}

// A look-up that fails (getent ends with neither a line nor "unknown") is
// said in the log; the output is written all the same and stays root's.
// The test's own mount namespace puts a failing getent in place.
TEST_F(ZelprintTest, FailedOwnerLookUpIsLoggedAndTheOutputStaysRoots) {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    pe.home.write("fake-getent", "#!/bin/sh\nexit 3\n", 0755);
    ASSERT_EQ(::mount((pe.home / "fake-getent").c_str(), "/usr/bin/getent", nullptr, MS_BIND, nullptr), 0);
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "data\n");
    JobArgs a = dir_job();
    a.owner = "root";
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(pe.home.read("output/RID0001"), "data\n");
    struct stat st {};
    ASSERT_EQ(::stat((outdir + "/RID0001").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(pe.home.log_matching("Cannot look up root, owner of the output of printer p1").size(), 1u)
        << pe.home.read("messages/messages");
}

TEST_F(ZelprintTest, SuffixNamesTheFileAndScriptGetsItsTwelveArguments) {
    pe.home.write("constants/suffix", "ps\n");
    pe.printer("p1",
               "#!/bin/sh\n"
               "for a in \"$0\" \"$@\"; do printf '%s|' \"$a\"; done > \"$LPHOME/args\"\n"
               "printf '%s' \"$#\" >> \"$LPHOME/args\"\n"
               "cat \"$6\"\n");
    pe.request("RID0001", "data");
    JobArgs a = dir_job();
    a.options = "ban nofb cb ";
    a.title = "two words";
    a.copies = "002";
    a.charset = "latin";
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(pe.home.read("output/RID0001.ps"), "data");
    // $0 is the shell's view of the script; the printer name is argv[0].
    std::string args = pe.home.read("args");
    std::string expect = "|RID0001|alice|\"two words\"|002|\" banner nofilebreak copybreak \" |" +
                         pe.home.path() + "/reports/RID0001|host1!alice|p1|standard|latin|60|11";
    EXPECT_NE(args.find(expect), std::string::npos) << args;
}

TEST_F(ZelprintTest, ScriptExitCodeIsTheEndStatus) {
    for (int code : {3, 12}) {
        pe.printer("p1", "#!/bin/sh\nexit " + std::to_string(code) + "\n");
        pe.request("RID0001", "x");
        auto m = zpt::run_job(pe, dir_job());
        EXPECT_EQ(m.value, code);
    }
    // Only a printed job is logged as finished; a failed one says how it
    // ended, a hand-over to a remote spooler is no failure.
    EXPECT_TRUE(pe.home.log_matching("finished").empty());
    EXPECT_EQ(pe.home.log_matching("Request RID0001 not printed on p1: end status 3").size(), 1u);
    EXPECT_TRUE(pe.home.log_matching("end status 12").empty());
    pe.printer("p1", kCatScript);
    EXPECT_EQ(zpt::run_job(pe, dir_job()).value, 0);
    EXPECT_EQ(pe.home.log_matching("Request RID0001 finished on p1").size(), 1u);
}

TEST_F(ZelprintTest, ScriptKilledBySignalsNeverReadsAsCancelOrSuspend) {
    // A kill by SIGUSR1 (10), SIGSEGV (11) or SIGUSR2 (12) must not be
    // taken for a cancel, a suspend or a remote hand-over.
    // The script inherits USR1 and USR2 ignored, so perl restores them first.
    for (auto [sig, expect] : {std::pair{"SEGV", 8}, {"KILL", 9}, {"USR1", 8}, {"USR2", 8}}) {
        pe.printer("p1", std::string("#!/usr/bin/perl\n$SIG{") + sig + "} = 'DEFAULT';\nkill '" + sig +
                             "', $$;\nsleep 5;\n");
        pe.request("RID0001", "x");
        auto m = zpt::run_job(pe, dir_job());
        EXPECT_EQ(m.value, expect) << sig;
    }
    EXPECT_TRUE(pe.home.log_matching("finished").empty());
    for (int sig : {SIGSEGV, SIGKILL, SIGUSR1, SIGUSR2})
        EXPECT_EQ(pe.home.log_matching("Request RID0001 not printed on p1: its interface script was ended by signal " +
                                       std::to_string(sig))
                      .size(),
                  1u)
            << sig;
}

// The script inherits ignored the ten signals zelprint ignores, and at their
// default every signal zelprint catches, whatever zelprint was started with:
// nothing ignored, or what the scheduler leaves ignored (hang-up, USR2, the
// terminal stops and SIGPIPE, which zelprint catches).
TEST_F(ZelprintTest, ScriptInheritsTheIgnoredSignalsAndNoneOfTheCaught) {
    pe.printer("p1", "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status > \"$LPHOME/sigs\"\ncat \"$6\"\n");
    const std::vector<int> ignored{SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU};
    const std::vector<int> caught{SIGALRM, SIGCHLD, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    const std::vector<std::vector<int>> starts{{}, {SIGHUP, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}};
    for (const auto& start_ignored : starts) {
        SCOPED_TRACE(start_ignored.size());
        pe.request("RID0001", "x");
        std::vector<struct sigaction> saved(start_ignored.size());
        for (std::size_t i = 0; i < start_ignored.size(); ++i) {
            struct sigaction ign {};
            ign.sa_handler = SIG_IGN;
            ::sigaction(start_ignored[i], &ign, &saved[i]);
        }
        auto m = zpt::run_job(pe, dir_job());
        for (std::size_t i = 0; i < start_ignored.size(); ++i) ::sigaction(start_ignored[i], &saved[i], nullptr);
        EXPECT_EQ(m.value, 0);
        std::string line = pe.home.read("sigs");
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
        for (int sig : ignored) EXPECT_TRUE((mask >> (sig - 1)) & 1U) << "signal " << sig << " not ignored";
        for (int sig : caught) EXPECT_FALSE((mask >> (sig - 1)) & 1U) << "signal " << sig << " ignored";
    }
}

TEST_F(ZelprintTest, WrongArgumentCountGives99) {
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "x");
    pid_t pid = pe.start(dir_job(), 1);
    auto m = pe.command1();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 99);
    EXPECT_EQ(zel::field_text(m->name, sizeof m->name), "p1");
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_FALSE(pe.home.exists("output/RID0001"));
    EXPECT_FALSE(pe.home.log_matching("started with 28 arguments").empty());
}

TEST_F(ZelprintTest, TwoJobsOnOnePrinterNeverOverlap) {
    // Each job records its start and end; the printer lock must keep the
    // intervals apart for the whole job.
    pe.printer("p1",
               "#!/bin/sh\n"
               "echo \"start $(date +%s%N)\" >> \"$LPHOME/times\"\n"
               "sleep 0.3\n"
               "cat \"$6\"\n"
               "echo \"end $(date +%s%N)\" >> \"$LPHOME/times\"\n");
    std::vector<pid_t> pids;
    for (int i = 1; i <= 5; ++i) {
        std::string rid = "RID000" + std::to_string(i);
        pe.request(rid, "job " + rid);
        JobArgs a = dir_job();
        a.rid = rid;
        a.report = rid;
        pids.push_back(pe.start(a));
    }
    for (int i = 0; i < 5; ++i) {
        auto m = pe.command1();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value, 0);
    }
    for (pid_t p : pids) EXPECT_EQ(zeltest::wait_exit(p), 0);
    std::istringstream in(pe.home.read("times"));
    std::vector<std::pair<std::string, long long>> events;
    std::string what;
    long long t;
    while (in >> what >> t) events.emplace_back(what, t);
    ASSERT_EQ(events.size(), 10u);
    std::stable_sort(events.begin(), events.end(), [](auto& x, auto& y) { return x.second < y.second; });
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].first, i % 2 == 0 ? "start" : "end") << "jobs overlap at event " << i;
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(pe.home.read("output/RID000" + std::to_string(i)), "job RID000" + std::to_string(i));
}

TEST_F(ZelprintTest, MissingDeviceDirectoryRunsOpenfailAndGives98) {
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "x");
    pe.home.write("event/openfail.sh",
                  "#!/bin/sh\n"
                  "printf '%s\\n' \"$PRINTER\" \"$RID\" \"$USER\" \"$TITLE\" \"$HOST\" \"$HANDLE\" \"$ERRNO\""
                  " > \"$LPHOME/openfail.out\"\n",
                  0755);
    JobArgs a = dir_job();
    a.device = pe.home / "no/such/dir";
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 98);
    EXPECT_EQ(pe.home.read("openfail.out"),
              "p1\nRID0001\nalice\n\"report\"\nhost1!alice\n-1\n" + std::to_string(ENOENT) + "\n");
    EXPECT_FALSE(pe.home.log_matching("Cannot open the output of printer p1").empty());
}

TEST_F(ZelprintTest, HostileTitleReachesTheScriptIntact) {
    std::string title = "a\"b$(touch CANARY)`touch CANARY2`\\c;d\ne|f&'g";
    pe.printer("p1",
               "#!/bin/sh\n"
               "printf '%s' \"$TITLE\" > \"$LPHOME/title.env\"\n"
               "printf '%s' \"$3\" > \"$LPHOME/title.arg\"\n"
               "cat \"$6\"\n");
    pe.request("RID0001", "x");
    JobArgs a = dir_job();
    a.title = title;
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(pe.home.read("title.env"), "\"" + title + "\"");
    EXPECT_EQ(pe.home.read("title.arg"), "\"" + title + "\"");
    for (const char* c : {"CANARY", "CANARY2"}) {
        EXPECT_FALSE(std::filesystem::exists(pe.home / c));
        EXPECT_FALSE(std::filesystem::exists(std::string("/") + c));
    }
}

TEST_F(ZelprintTest, PrinterControlNameThatLeavesPrtcntlIsRefused) {
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "x");
    pe.home.write("secret/preload", "SECRET");
    for (const char* name : {"../secret", ".hidden", "a/b"}) {
        JobArgs a = dir_job();
        a.control = name;
        auto m = zpt::run_job(pe, a);
        EXPECT_EQ(m.value, 97) << name;
    }
}

TEST_F(ZelprintTest, FreePrintPortPcapAndSourceSetMakeAPerJobSetThatIsRemoved) {
    pe.printer("p1",
               "#!/bin/sh\n"
               "printf '%s' \"$8\" > \"$LPHOME/control\"\n"
               "cp \"$LPHOME/prtcntl/$8/precopy\" \"$LPHOME/precopy.seen\"\n"
               "printf '%s|%s' \"$DEVICE\" \"$TVXFREE\" > \"$LPHOME/device\"\n"
               "cat \"$6\"\n");
    pe.request("RID0001", "DATA");
    pe.home.write("constants/freeprint02", "\x1b" "FREE2-this-is-longer-than-twenty-five");
    pe.home.write("prtcntl/std/preload", "PRE");
    pe.home.write("prtcntl/std/postload", "POST");
    pe.home.write("prtcntl/std/precopy", "PRECOPY");
    pe.home.write("pcap/laser", "o0012\np10:x:h:1B2873\np12:x:a:twelve\\r\\n\n");
    pe.home.write("forms/standard/download", "DOWN");
    JobArgs a = dir_job();
    a.device = outdir + "(2)";
    a.control = "std";
    a.pcap = "laser";
    a.options = "ban 0012=10 ";
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 0);
    std::string freeprint = std::string("\x1b" "FREE2-this-is-longer-than-twenty-five").substr(0, 25);
    EXPECT_EQ(pe.home.read("output/RID0001"), freeprint + "\x1b(s" + "PRE" + "DOWN" + "DATA" + "POST");
    std::string control = pe.home.read("control");
    EXPECT_EQ(control.rfind("std", 0), 0u);
    EXPECT_GT(control.size(), 3u);
    EXPECT_EQ(pe.home.read("precopy.seen"), "PRECOPY");
    EXPECT_EQ(pe.home.read("device"), outdir + "|y");
    EXPECT_FALSE(pe.home.exists("prtcntl/" + control));
    EXPECT_TRUE(pe.home.exists("prtcntl/std/preload"));
}

// A pty stands for the serial printer: the line settings must be those of
// the stty words and the bytes must arrive in the job's order.
TEST_F(ZelprintTest, SerialPrinterOnAPtyGetsLineSettingsAndBytesInOrder) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave_path = ::ptsname(master);
    int slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);

    std::string tdir = pe.home / "terminfo";
    pe.home.write("zeltestlp.src",
                  "zeltestlp|spooler test printer,\n"
                  "\tis1=IS1\\n, is2=IS2\\n, is3=IS3\\n,\n"
                  "\tcsnm=%?%p1%{0}%=%tusascii%e%p1%{1}%=%tgerman%;,\n"
                  "\tscs=cs%p1%d,\n");
    auto tic = zeltest::run({"/usr/bin/tic", "-x", "-o", tdir, pe.home / "zeltestlp.src"}, pe.env);
    ASSERT_EQ(tic.exit_code, 0) << tic.err;
    zel::env_set(pe.env, "TERMINFO", tdir);
    zel::env_set(pe.env, "CHARSETDIR", pe.home / "charsets");
    pe.home.write("charsets/cs1", "CSET1\n");
    pe.home.write("constants/freeprint02", "FREE2\n");
    pe.home.write("prtcntl/std/preload", "PRE\n");
    pe.home.write("prtcntl/std/postload", "POST\n");
    pe.home.write("forms/standard/download", "DOWN\n");
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "DATA\n");

    JobArgs a;
    a.mode = "serial";
    a.device = slave_path + "(2)";
    a.term = "zeltestlp";
    a.charset = "german";
    a.control = "std";
    a.stty = "9600 cs7 parenb ixon -icrnl -echo -opost -9600 96000";
    pid_t pid = pe.start(a);
    std::string got;
    std::optional<zel::sched_msg> m;
    zeltest::wait_until(
        [&] {
            char buf[256];
            ssize_t n;
            while ((n = ::read(master, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
            if (!m) m = pe.command1(std::chrono::milliseconds(1));
            return m && got.find("POST\n") != std::string::npos;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 0);
    EXPECT_EQ(got, "IS1\nIS2\nIS3\nCSET1\nFREE2\nPRE\nDOWN\nDATA\nPOST\n");

    struct termios t {};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), B9600);  // the bad speed words changed nothing
    std::string debug = pe.home.read("messages/debug");
    EXPECT_NE(debug.find("-9600"), std::string::npos) << debug;
    EXPECT_NE(debug.find("96000"), std::string::npos) << debug;
    // A pty keeps eight bits without parity whatever it is told; character
    // size and parity are shown on the settings themselves elsewhere.
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_iflag & ICRNL);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_oflag & OPOST);
    ::close(slave);
    ::close(master);
}

}  // namespace

namespace {

const char* kWaitScript =
    "#!/bin/sh\n"
    "touch \"$LPHOME/started\"\n"
    "while [ ! -f \"$LPHOME/go\" ]; do sleep 0.05; done\n"
    "cat \"$6\"\n";

TEST_F(ZelprintTest, CancelOfAnotherRequestAndPrinterIsDropped) {
    pe.printer("p1", kWaitScript);
    pe.request("RID0001", "data");
    pid_t pid = pe.start(dir_job());
    ASSERT_TRUE(zeltest::wait_until([&] { return pe.home.exists("started"); }));
    pe.send(3, 2, "RID0009", "p9");
    pe.send(3, 10, "RID0009", "p9");
    pe.home.write("go", "");
    auto m = pe.command1();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 0);
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_EQ(pe.home.read("output/RID0001"), "data");
}

// Commands on the printer's queue before zelprint looks: the scheduler
// passes a cancel or suspend on as soon as it has started the job, so on a
// busy machine one for this very request can be there first. It ends the job
// as asked, before anything of it runs; another request's is an earlier
// job's and is dropped.
TEST_F(ZelprintTest, CommandsWaitingBeforeTheStart) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, const char*>> sent;  // code, request
        int status;
    };
    const Case cases[] = {
        {"a cancel of this request", {{2, "RID0001"}}, 10},
        {"a suspend of this request", {{10, "RID0001"}}, 11},
        {"a suspend, then a cancel, of this request", {{10, "RID0001"}, {2, "RID0001"}}, 10},
        {"another request's cancel and suspend", {{2, "RID0009"}, {10, "RID0009"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pe.home.remove("started");
        pe.printer("p1", "#!/bin/sh\ntouch \"$LPHOME/started\"\ncat \"$6\"\n");
        pe.request("RID0001", "the data\n");
        for (const auto& [code, rid] : c.sent) pe.send(3, code, rid, "p1");
        pid_t pid = pe.start(dir_job());
        auto m = pe.command1();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value, c.status);
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        EXPECT_EQ(pe.home.exists("started"), c.status == 0);
        EXPECT_EQ(pe.home.exists("output/RID0001"), c.status == 0);
        EXPECT_FALSE(pe.home.exists("output/.RID0001"));
        for (const auto& e : std::filesystem::directory_iterator(outdir)) std::filesystem::remove(e.path());
    }
}

// A cancel that comes while the script is in a step of its own (the signal
// is ignored there, so a back-end started afterwards never sees it): the
// job ends cancelled however the script ends, and a directory printer's
// file never takes its name.
TEST_F(ZelprintTest, CancelInTheScriptsFirstStepEndsTheJobCancelled) {
    struct Case {
        const char* what;
        const char* then;  // after the pause
        int status;        // without a cancel
    };
    const Case cases[] = {
        {"the script copies the whole job and ends 0", "cat \"$6\"\nexit 0\n", 0},
        {"the script ends with a failure", "exit 3\n", 3},
    };
    for (const Case& c : cases) {
        for (bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (cancelled ? ", cancelled" : ""));
            pe.home.remove("started");
            pe.home.remove("go");
            pe.printer("p1", std::string("#!/bin/sh\ntouch \"$LPHOME/started\"\n"
                                         "while [ ! -f \"$LPHOME/go\" ]; do sleep 0.05; done\n") +
                                 c.then);
            pe.request("RID0001", "the data\n");
            pid_t pid = pe.start(dir_job());
            ASSERT_TRUE(zeltest::wait_until([&] { return pe.home.exists("started"); }));
            if (cancelled) {
                pe.send(3, 2, "RID0001", "p1");
                // zelprint took it (and signalled the job) before the script goes on.
                ASSERT_TRUE(zeltest::wait_until([&] {
                    struct msqid_ds ds {};
                    return ::msgctl(pe.qid, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
                }));
            }
            pe.home.write("go", "");
            auto m = pe.command1();
            ASSERT_TRUE(m);
            EXPECT_EQ(m->value, cancelled ? 10 : c.status);
            EXPECT_EQ(zeltest::wait_exit(pid), 0);
            EXPECT_EQ(pe.home.exists("output/RID0001"), !cancelled && c.status == 0);
            EXPECT_FALSE(pe.home.exists("output/.RID0001"));
            for (const auto& e : std::filesystem::directory_iterator(outdir)) std::filesystem::remove(e.path());
        }
    }
}

TEST_F(ZelprintTest, FaultInZelprintStillReportsEightAndFreesThePrinter) {
    pe.printer("p1", kWaitScript);
    pe.request("RID0001", "data");
    pid_t pid = pe.start(dir_job());
    ASSERT_TRUE(zeltest::wait_until([&] { return pe.home.exists("started"); }));
    ::kill(pid, SIGSEGV);
    auto m = pe.command1();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value, 8);
    EXPECT_EQ(zel::field_text(m->rid, sizeof m->rid), "RID0001");
    zeltest::wait_exit(pid);
    // The lock died with the process: a second job gets the printer.
    pe.home.write("go", "");
    JobArgs a = dir_job();
    a.rid = a.report = "RID0002";
    pe.request("RID0002", "second");
    auto m2 = zpt::run_job(pe, a);
    EXPECT_EQ(m2.value, 0);
}

}  // namespace

namespace {

// The shipped model with a stand-in for the back-end that records how it is
// called and ends with the code it is told to. The exit file is the one
// zelprint made for the job: mode 0600 while the job runs (the model empties
// it between copies), and gone after the job.
TEST_F(ZelprintTest, LpstandardModelRunsTheBackEndPerCopyAndEndsWithItsCode) {
    pe.home.write("filter.sh",
                  "#!/bin/sh\n"
                  "printf '%s|' \"$@\" >> \"$LPHOME/filter.args\"; echo >> \"$LPHOME/filter.args\"\n"
                  "printf '%s|%s|%s|%s\\n' \"$REQUEST_ID\" \"$TITLE\" \"$FORM_NAME\" \"$CONTROL_NAME\""
                  " >> \"$LPHOME/filter.env\"\n"
                  "stat -c '%n %a' \"$EXIT_FILE\" >> \"$LPHOME/filter.exitfile\"\n"
                  "cat\n"
                  "printf '%s' \"$FILTER_CODE\" > \"$EXIT_FILE\"\n",
                  0755);
    // A back-end of its own: root approved it.
    pe.home.write("constants/filters", "$LPHOME/filter.sh\n");
    // A job that fails (5, after its first copy) leaves no file under the
    // final name.
    for (auto [code, expect_out] : {std::pair{"0", "DATA\nDATA\n"}, {"5", ""}}) {
        SCOPED_TRACE(code);
        pe.home.remove("output/RID0001");
        pe.home.remove("filter.args");
        pe.home.remove("filter.env");
        pe.home.remove("filter.exitfile");
        pe.printer("p1", pe.home.read("model/lpstandard"));
        pe.request("RID0001", "DATA\n");
        zel::env_set(pe.env, "FILTER_CODE", code);
        JobArgs a = dir_job();
        a.copies = "002";
        a.title = "a \"b\" $c";
        a.filter = pe.home / "filter.sh";
        auto m = zpt::run_job(pe, a);
        EXPECT_EQ(m.value, std::atoi(code));
        EXPECT_EQ(pe.home.exists("output/RID0001"), *expect_out != '\0');
        EXPECT_EQ(pe.home.read("output/RID0001"), expect_out);
        std::string args = pe.home.read("filter.args");
        EXPECT_EQ(args.substr(0, args.find('\n')), "0|alice|p1|" + pe.home.path() + "|60|1|1|RID0001|");
        std::string env = pe.home.read("filter.env");
        EXPECT_EQ(env.substr(0, env.find('\n')), "RID0001|a \"b\" $c|standard|p1");
        std::string seen = pe.home.read("filter.exitfile");
        std::string one = pe.home.path() + "/tmp/exit.p1 600\n";
        EXPECT_EQ(seen, std::string(code) == "0" ? one + one : one);
        EXPECT_EQ(zpt::exit_files(pe.home), std::vector<std::string>{});
    }
}

// An exit file left behind by a zelprint that was killed (with a wider mode
// and a code of its job), or a link put in its place, is replaced by a new
// empty file of mode 0600 for the next job; what the link named is left
// alone. The job's exit file is a spare file of tmp/ when one is there
// (emptied: the last job's code is gone) and is kept as a spare once the job
// is over; a spare that is a link is removed, never written through.
TEST_F(ZelprintTest, ExitFileLeftBehindIsMadeAnewForTheNextJob) {
    pe.home.write("outside", "untouched\n", 0644);
    const std::string spare = pe.home / "tmp/spare.0";
    auto inode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    struct Case {
        const char* what;
        std::function<void()> leave;
        bool spare_taken;  // the spare is the job's exit file
    };
    const Case cases[] = {
        {"none", [] {}, false},
        {"an old file", [&] { pe.home.write("tmp/exit.p1", "8\n", 0666); }, false},
        {"a link", [&] { ASSERT_EQ(::symlink((pe.home / "outside").c_str(), (pe.home / "tmp/exit.p1").c_str()), 0); },
         false},
        {"a spare with the last job's code", [&] { pe.home.write("tmp/spare.0", "17", 0600); }, true},
        {"a spare that is a link", [&] { ASSERT_EQ(::symlink((pe.home / "outside").c_str(), spare.c_str()), 0); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(spare.c_str());
        c.leave();
        const ino_t before = inode(spare);
        pe.printer("p1", "#!/bin/sh\nstat -c '%a %s %F' \"$EXIT_FILE\" > \"$LPHOME/seen\"\n"
                         "stat -c '%i' \"$EXIT_FILE\" > \"$LPHOME/seen.inode\"\ncat\n");
        pe.request("RID0001", "DATA\n");
        auto m = zpt::run_job(pe, dir_job());
        EXPECT_EQ(m.value, 0);
        EXPECT_EQ(pe.home.read("seen"), "600 0 regular empty file\n");
        // (A new file may get a freed inode's number: only a taken spare is told.)
        if (c.spare_taken) {
            EXPECT_EQ(pe.home.read("seen.inode"), std::to_string(before) + "\n");
        }
        EXPECT_EQ(pe.home.read("outside"), "untouched\n");
        EXPECT_EQ(zpt::exit_files(pe.home), std::vector<std::string>{});
        // Kept as a spare, emptied, for the next job.
        EXPECT_EQ(inode(spare), std::stoul(pe.home.read("seen.inode")));
        EXPECT_EQ(pe.home.read("tmp/spare.0"), "");
        pe.home.remove("output/RID0001");
    }
}

// An interface script killed in the middle of its job leaves its back-end
// running: zelprint ends it (SIGTERM, and SIGKILL for one that ignores
// that, helpers included) before it tells the end, so nothing of the job
// runs once the scheduler has the end status. A back-end that handed the
// job over whole (its mark is there) ends the job as sent.
TEST_F(ZelprintTest, KilledScriptEndsItsBackEndBeforeTheEndIsTold) {
    struct Case {
        const char* name;
        std::string backend;
        int expect;
    };
    const std::string ticks = "while :; do echo t >> \"$LPHOME/ticks\"; sleep 0.05; done\n";
    const Case cases[] = {
        {"ends on SIGTERM",
         "#!/usr/bin/perl\n"
         "$SIG{TERM} = sub { open(my $f, '>', $ENV{EXIT_FILE}); print $f \"15\\n\"; close $f; exit 15; };\n"
         "open(my $p, '>', \"$ENV{LPHOME}/backend.pid\"); print $p \"$$\\n\"; close $p;\n"
         "while (1) { open(my $t, '>>', \"$ENV{LPHOME}/ticks\"); print $t \"t\\n\"; close $t;"
         " select(undef, undef, undef, 0.05); }\n",
         9},
        {"deaf to SIGTERM, with a helper",
         "#!/bin/sh\nsleep 1000 &\necho $! > \"$LPHOME/helper.pid\"\necho $$ > \"$LPHOME/backend.pid\"\n" + ticks, 9},
        {"handed over",
         "#!/bin/sh\nprintf '12\\n' > \"$LPHOME/tmp/RID0001.sent\"\necho $$ > \"$LPHOME/backend.pid\"\n" + ticks, 12},
    };
    pe.printer("p1",
               "#!/bin/sh\necho $$ > \"$LPHOME/script.pid\"\n\"$LPHOME/backend\" \"$@\"\nexit $?\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"script.pid", "backend.pid", "helper.pid", "ticks", "tmp/RID0001.sent"})
            pe.home.remove(f);
        pe.home.write("backend", c.backend, 0755);
        pe.request("RID0001", "data");
        pid_t pid = pe.start(dir_job());
        ASSERT_TRUE(zeltest::wait_until([&] {
            return pe.home.exists("ticks") && pe.home.exists("backend.pid") && pe.home.exists("script.pid");
        }));
        pid_t backend = std::stoi(pe.home.read("backend.pid"));
        pid_t helper = pe.home.exists("helper.pid") ? std::stoi(pe.home.read("helper.pid")) : 0;
        ASSERT_EQ(::kill(std::stoi(pe.home.read("script.pid")), SIGKILL), 0);
        auto m = pe.command1();
        ASSERT_TRUE(m);
        // Nothing of the job runs once its end is told.
        EXPECT_FALSE(zpt::alive(backend));
        if (helper != 0) {
            EXPECT_FALSE(zpt::alive(helper));
        }
        EXPECT_EQ(zpt::group_members(pid), std::vector<pid_t>{});
        std::string seen = pe.home.read("ticks");
        ::usleep(300 * 1000);
        EXPECT_EQ(pe.home.read("ticks"), seen);
        EXPECT_EQ(m->value, c.expect);
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        EXPECT_EQ(zpt::exit_files(pe.home), std::vector<std::string>{});
    }
    EXPECT_EQ(pe.home.log_matching("Request RID0001 not printed on p1: its interface script was ended by signal 9").size(),
              2u);
    EXPECT_EQ(pe.home.log_matching("Request RID0001 on p1 handed over before its job ended: ends as sent, code 12").size(),
              1u);
}

// constants/opentimeout is honoured below the 30 seconds of one open
// attempt: a FIFO nobody reads is given up after about 3 seconds.
TEST_F(ZelprintTest, ShortOpenTimeOutIsHonoured) {
    pe.home.write("constants/opentimeout", "3\n");
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "data");
    std::string fifo = pe.home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    JobArgs a;
    a.mode = "pipe";
    a.device = fifo;
    auto begin = std::chrono::steady_clock::now();
    auto m = zpt::run_job(pe, a, std::chrono::seconds(60));
    EXPECT_EQ(m.value, 98);
    // A bound on the behaviour, not a measure: the old rule took 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(pe.home.log_matching("Open of printer p1 timed out").size(), 1u);
}

TEST_F(ZelprintTest, ScriptThatCannotRunEndsWithOne) {
    pe.request("RID0001", "x");
    std::filesystem::create_directories(pe.home / "printers/p1");
    pe.home.write("printers/p1/lock", "0");
    auto m = zpt::run_job(pe, dir_job());
    EXPECT_EQ(m.value, 1);
    EXPECT_FALSE(pe.home.log_matching("Cannot start the interface script of printer p1").empty());
}

// A directory printer's file is named only when the job printed: whatever
// collects files from the folder takes a named file as a finished job. A
// job that did not print leaves neither its name nor its hidden part.
TEST_F(ZelprintTest, DirectoryFileIsNamedOnlyWhenTheJobPrinted) {
    struct Case {
        const char* what;
        const char* script;  // nullptr: no interface script at all
        int status;
    };
    const Case cases[] = {
        {"the interface script cannot start", nullptr, 1},
        {"the script wrote part and failed", "#!/bin/sh\nprintf 'half of it'\nexit 3\n", 3},
        {"the job ended as cancelled", "#!/bin/sh\nprintf 'some'\nexit 10\n", 10},
        {"the job ended as suspended", "#!/bin/sh\nprintf 'some'\nexit 11\n", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(pe.home / "interfaces/p1");
        if (c.script != nullptr) {
            pe.printer("p1", c.script);
        } else {
            std::filesystem::create_directories(pe.home / "printers/p1");
            pe.home.write("printers/p1/lock", "0");
        }
        pe.request("RID0001", "the data\n");
        auto m = zpt::run_job(pe, dir_job());
        EXPECT_EQ(m.value, c.status);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(outdir)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << "left in the folder: " << left.front();
        for (const auto& e : std::filesystem::directory_iterator(outdir)) std::filesystem::remove(e.path());
    }
    // The same printer, printing: the file is there under its name, whole.
    pe.printer("p1", kCatScript);
    pe.request("RID0001", "the data\n");
    EXPECT_EQ(zpt::run_job(pe, dir_job()).value, 0);
    EXPECT_EQ(pe.home.read("output/RID0001"), "the data\n");
    EXPECT_FALSE(pe.home.exists("output/.RID0001"));
}

}  // namespace

namespace {

TEST_F(ZelprintTest, TerminalServerPrinterWritesTheHoldingFileWithoutPostload) {
    pe.printer("p1", "#!/bin/sh\ncat \"$6\"\n");
    pe.request("RID0001", "DATA");
    pe.home.write("tmp/host1!9100", std::string(100, 'X'));
    pe.home.write("prtcntl/p1/preload", "PRE");
    pe.home.write("prtcntl/p1/postload", "POST");
    JobArgs a;
    a.mode = "termserv";
    a.device = "host1!9100";
    auto m = zpt::run_job(pe, a);
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(pe.home.read("tmp/host1!9100"), "PREDATA");
}

}  // namespace

namespace {

TEST_F(ZelprintTest, RemovedSchedulerQueueGives94OnTheQueueOfTheKey) {
    pe.printer("p1", "#!/bin/sh\ntouch \"$LPHOME/started\"\nsleep 120\n");
    pe.request("RID0001", "x");
    pid_t pid = pe.start(dir_job());
    ASSERT_TRUE(zeltest::wait_until([&] { return pe.home.exists("started"); }));
    ASSERT_EQ(::msgctl(pe.qid, IPC_RMID, nullptr), 0);
    pe.qid = ::msgget(pe.home.key(), IPC_CREAT | 0666);
    auto m = pe.command1();
    ASSERT_TRUE(m) << pe.home.read("messages/messages");
    EXPECT_EQ(m->value, 94);
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_FALSE(pe.home.log_matching("The scheduler queue of printer p1 is gone").empty());
}

}  // namespace

namespace {

// Request text in every argument that reaches a path, the environment or the
// script: the job either runs with the text as it is or is refused with 97
// (a printer-control name that cannot be a name); nothing is ever run.
TEST_F(ZelprintTest, HostileRequestTextRunsNothing) {
    const std::vector<std::string> hostile = {
        "$(touch CANARY)", "`touch CANARY`", ";touch CANARY", "|touch CANARY", "&touch CANARY",
        "\"'", "a\nb", "../x", std::string(300, 'a'), ""};
    pe.printer("p1", "#!/bin/sh\ncat \"$6\"\n");
    pe.request("RID0001", "data");
    for (const auto& v : hostile) {
        for (const char* field : {"title", "options", "owner", "form", "charset", "control", "hostuser"}) {
            SCOPED_TRACE(std::string(field) + "=" + v);
            JobArgs a = dir_job();
            std::string f = field;
            (f == "title" ? a.title : f == "options" ? a.options : f == "owner" ? a.owner
             : f == "form" ? a.form : f == "charset" ? a.charset : f == "control" ? a.control
                                                                      : a.hostuser) = v;
            bool bad_control = f == "control" && (v.empty() || v.size() > 39 || v[0] == '.' ||
                                                  v.find('/') != std::string::npos ||
                                                  v.find('\n') != std::string::npos);
            auto m = zpt::run_job(pe, a);
            EXPECT_EQ(m.value, bad_control ? 97 : 0);
            if (!bad_control) {
                EXPECT_EQ(pe.home.read("output/RID0001"), "data");
            }
            pe.home.remove("output/RID0001");
        }
    }
    for (const char* dir : {"/", "/tmp/"})
        EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "CANARY"));
    EXPECT_FALSE(std::filesystem::exists(pe.home / "CANARY"));
}

}  // namespace
