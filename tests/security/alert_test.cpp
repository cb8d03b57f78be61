// The alert device against an operator who holds only the attach right on
// one printer (a real user made with useradd): every path the operator can
// plant (a link in a folder of its own under /dev/shm to a root-only place,
// a plain file, a missing name, a device in a folder users can write, a
// linked folder, a FIFO) is refused by zelattach run set-user-id and by the
// status server's 't', and an attach record written by hand with such a
// path makes root create nothing and write nothing there when zelalert asks
// for a form; so is another user's terminal. The operator's own terminal
// and root's are taken; root's gets the scheduler's form-mount notice. The daemons and what
// they start run with umask 022, and what they make keeps its mode.
#include "bkst_client.h"
#include "secsupport.h"
#include "zelalertterm.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelmodes.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The configuration of printer lp1 as the printer definition editor writes it.
constexpr const char* kConfig =
    "Mode: serial\nDevice: /dev/null\nTerminfo: dumb\nStty: 9600 cs8 -cstopb -parenb ixon\n"
    "Filter: $LPHOME/bin/zelfilter\nEnabled: y\nActive: n\nFilename: none\nBanner: banner\nForm: stock\n"
    "Sleep: 05\nPendform: xxxx\nStatus: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\n"
    "Filebreak: y\nCopybreak: y\nLf_crlf: n\nDef_form: stock\nPurgetime: 300\nPcap: none\n";

const std::string kOk("\0OK", 3);

// The umask a running process has (the kernel's "Umask:" status line), or -1.
int umask_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Umask:")) return static_cast<int>(std::stoul(line.substr(6), nullptr, 8));
    return -1;
}

class AlertDevice : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    zel::Env user_env;  // a set-user-id program must not take the tree the user names
    sectest::TestUser op{'o'};
    const std::string node = sectest::node_name();
    // The operator's own folder under /dev/shm, where it plants its paths,
    // and the names it may take straight in /dev/shm (sticky, root's).
    const std::string shm = "/dev/shm/zelalert." + std::to_string(::getpid());
    const std::string own = shm + ".own";

    void SetUp() override {
        ASSERT_TRUE(op.ok());
        home.use();
        env = home.env();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        // The operator may attach lp1 and nothing else.
        std::string attach_only(zel::kModelSlots, '0');
        attach_only[zel::S_ATTACH] = '3';
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{op.name(), "opers"}}), 0);
        ASSERT_EQ(zel::write_model(sec("attm.M"), attach_only), 0);
        ASSERT_EQ(zel::write_model(sec("nonem.M"), std::string(zel::kModelSlots, '0')), 0);
        ASSERT_EQ(zel::write_group_file(sec("opers.G"), 'n', {{"lp1", "attm"}, {"default", "nonem"}}), 0);
        home.write("printers/lp1/configuration", kConfig);
        home.write("printers/lp1/lock", "0");
        home.write("attach/attachfile", "lp1 /dev/console \xFF \xFF ");
        home.write("constants/mail", "n\n");
        // A root-only place the operator aims at.
        ASSERT_EQ(::mkdir((home / "rootonly").c_str(), 0700), 0);
        home.write("rootonly/crontab", "root's own lines\n", 0600);
        ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
        ASSERT_EQ(::chown(own.c_str(), op.uid(), op.gid()), 0);
        // zelattach installed set-user-id root; such a program takes the tree
        // it lies in, so the tree gets a copy of its own.
        const std::string prog = home / "bin/zelattach";
        fs::remove(prog);
        fs::copy_file(zeltest::stage_dir() + "/bin/zelattach", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        user_env = env;
        zel::env_set(user_env, "LPHOME", "/nonexistent/tree");
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            if (e.path().string().starts_with(shm)) fs::remove_all(e.path(), ec);
    }

    // Plants `path` as the operator would: made by root here, then given to
    // the operator (a link or file of its own, in its folder or in /dev/shm).
    void give(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), op.uid(), op.gid()), 0) << path; }

    std::string attach_file() const { return home.read("attach/attachfile"); }
    std::size_t logged(const std::string& text) const { return home.log_matching(text).size(); }

    // zelattach run by the operator (set-user-id root: the operator's real
    // ids, root's effective ones).
    zeltest::RunResult attach_as_operator(const std::string& device, const std::string& printer = "lp1") {
        return zeltest::run({"/usr/bin/setpriv", "--reuid=" + std::to_string(op.uid()),
                             "--regid=" + std::to_string(op.gid()), "--clear-groups", home / "bin/zelattach",
                             "-d" + printer, "-t" + device},
                            user_env);
    }

    void start_status_server() {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    }
    // The status server's 't' from the operator's own process on this host
    // (the server runs zelattach as root for the operator and does not judge
    // the device itself): the server's answer, OK or 0x01 with what
    // zelattach said, once the server has ended the exchange; empty when the
    // exchange itself failed.
    std::string attach_through_server(const std::string& device) {
        int p[2];
        if (::pipe(p) != 0) return {};
        pid_t pid = zeltest::fork_run([&] {
            ::close(p[0]);
            if (!sectest::become(op.uid(), op.gid(), op.uid(), op.gid())) return 4;
            bksttest::Client cl("127.0.0.1");
            if (!cl.ok() || !cl.greet(node, op.name()) || !cl.send("tlp1," + device)) return 4;
            auto answer = cl.receive();
            if (!answer || zel::write_all(p[1], *answer) != 0) return 3;
            // A failed action leaves the connection open, as an OK does.
            cl.send("\x04");
            return cl.closed() ? 0 : 4;
        });
        ::close(p[1]);
        std::string answer;
        const bool read = zel::read_fd(p[0], answer, 1 << 16) == 0;
        ::close(p[0]);
        return zeltest::wait_exit(pid) == 0 && read ? answer : std::string();
    }

    // zelalert as the scheduler starts it for a request whose form is not
    // mounted: two notices, no wait between them.
    void fire_alert() {
        ASSERT_NE(::msgget(home.key(), IPC_CREAT | 0600), -1);
        auto r = zeltest::run({home / "bin/zelalert", "lp1", "letter", "RID0001", "2", "0"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(logged("Please mount form letter on printer lp1 for request RID0001"), 2u)
            << home.read("messages/messages");
    }
};

TEST_F(AlertDevice, PlantedPathsAreRefusedAndAHandWrittenOneIsNeitherMadeNorWritten) {
    // What the operator plants.
    ASSERT_EQ(::symlink((home / "rootonly/crontab").c_str(), (own + "/x").c_str()), 0);
    give(own + "/x");
    ASSERT_EQ(::symlink((home / "rootonly/planted").c_str(), (own + "/y").c_str()), 0);
    give(own + "/y");
    ASSERT_EQ(::symlink((home / "rootonly/planted").c_str(), (shm + ".link").c_str()), 0);
    give(shm + ".link");
    { std::ofstream(shm + ".file") << "the operator's file\n"; }
    give(shm + ".file");
    ASSERT_EQ(::mknod((own + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::symlink("/dev", (shm + ".dev").c_str()), 0);
    give(shm + ".dev");
    ASSERT_EQ(::mkfifo((shm + ".fifo").c_str(), 0666), 0);
    give(shm + ".fifo");

    // Another user's terminal, closed to messages (mesg n).
    sectest::TestUser other{'v'};
    ASSERT_TRUE(other.ok());
    zeltest::AlertTerminal theirs(other.uid());
    ASSERT_EQ(::chmod(theirs.path().c_str(), 0600), 0);

    const std::string kUntrusted = "a folder on its path can be changed by users";
    const std::string kLink = "a symbolic link is on its path";
    const std::string kNoDevice = "not a terminal";
    struct Case {
        const char* what;
        std::string device;
        std::string why;
        std::string not_written = {};  // when the notification says it otherwise
    };
    const Case cases[] = {
        {"another user's terminal", theirs.path(), "another user's terminal",
         "the terminal is neither root's nor the attached user's"},
        {"a link in its folder to a root-only file", own + "/x", kUntrusted},
        {"a link in its folder to a free root-only name", own + "/y", kUntrusted},
        {"a link straight in /dev/shm", shm + ".link", kLink},
        {"a plain file", shm + ".file", kNoDevice},
        {"a missing path", shm + ".missing", "no such device"},
        {"a device in a folder it can write", own + "/null", kUntrusted},
        {"a device behind a linked folder", shm + ".dev/null", kLink},
        {"a FIFO", shm + ".fifo", kNoDevice},
    };
    start_status_server();
    const std::string record = attach_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refused = "Alert device " + c.device + " of printer lp1 refused: " + c.why;
        auto r = attach_as_operator(c.device);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("refused: " + c.why), std::string::npos) << r.err;
        EXPECT_EQ(logged(refused), 1u) << home.read("messages/messages");
        // The server answers with zelattach's refusal, not with OK.
        const std::string answer = attach_through_server(c.device);
        EXPECT_EQ(answer.substr(0, 1), "\x01") << answer;
        EXPECT_NE(answer.find("refused: " + c.why), std::string::npos) << answer;
        EXPECT_TRUE(zeltest::wait_until([&] { return logged(refused) == 2; })) << home.read("messages/messages");
        EXPECT_EQ(attach_file(), record);

        // Written by hand, the record still leads root nowhere.
        home.write("attach/attachfile", "lp1 " + c.device + " \xFF \xFF ");
        fire_alert();
        EXPECT_EQ(logged("Alert device " + c.device + " not written: " + (c.not_written.empty() ? c.why : c.not_written)), 1u)
            << home.read("messages/messages");
        home.write("messages/messages", "");
        home.write("attach/attachfile", record);
    }
    EXPECT_EQ(theirs.text(), "");
    EXPECT_EQ(home.read("rootonly/crontab"), "root's own lines\n");
    EXPECT_FALSE(home.exists("rootonly/planted"));
    EXPECT_FALSE(fs::exists(shm + ".missing"));
    std::string text;
    EXPECT_EQ(zel::read_file(shm + ".file", text), 0);
    EXPECT_EQ(text, "the operator's file\n");
    // What the operator may not attach is not looked at: a printer it holds
    // no right on.
    home.write("printers/lp2/configuration", kConfig);
    auto r = attach_as_operator(own + "/x", "lp2");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find("Permission denied: S_ATTACH"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(logged("Alert device"), 0u) << home.read("messages/messages");
}

// The honest operator: its own terminal, a terminal of root's (a console,
// a serial line), /dev/null and the desktop notifier are taken through both
// doors. Root's terminal gets the scheduler's notice for a request whose
// form is not mounted; the operator's own gets nothing while no attached
// user owns it, since the record cannot tell its session from the next
// one on the same line. The scheduler, the alert program it starts and the
// LPD server run with umask 022; what they make keeps the modes the system
// gives it.
TEST_F(AlertDevice, RootsTerminalGetsTheNoticeAndTheDaemonsMaskIs022) {
    zeltest::AlertTerminal term(op.uid()), console;
    start_status_server();
    for (const std::string& device :
         {std::string("/dev/null"), "desk!" + op.name(), term.path(), console.path()}) {
        SCOPED_TRACE(device);
        auto r = attach_as_operator(device);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(attach_file(), "lp1 " + device + " \xFF \xFF ");
        home.write("attach/attachfile", "lp1 /dev/console \xFF \xFF ");
        EXPECT_EQ(attach_through_server(device), kOk);
        EXPECT_TRUE(zeltest::wait_until([&] { return attach_file() == "lp1 " + device + " \xFF \xFF "; }))
            << attach_file();
    }
    EXPECT_EQ(logged("Alert device"), 0u) << home.read("messages/messages");
    EXPECT_EQ(zeltest::mode_of(home / "attach/attachfile"), 0644u);

    // The operator's own terminal, as zelattach took it, with no attached
    // user: not written, said once.
    ASSERT_EQ(attach_as_operator(term.path()).exit_code, 0);
    fire_alert();
    EXPECT_EQ(logged("Alert device " + term.path() + " not written: the terminal is neither root's nor the attached user's"), 1u)
        << home.read("messages/messages");
    EXPECT_FALSE(term.wait_for("Please mount", 1s)) << term.text();
    home.write("messages/messages", "");

    // A request for a form lp1 does not have: the scheduler starts zelalert,
    // which tells root's terminal.
    ASSERT_EQ(attach_as_operator(console.path()).exit_code, 0);
    ASSERT_EQ(zeltest::start_scheduler(home, env), "");
    home.write("in.txt", "a letter\n");
    auto lp = zeltest::run({home / "bin/zellp", "-d", "lp1", "-f", "letter", home / "in.txt"}, env);
    ASSERT_EQ(lp.exit_code, 0) << lp.out << lp.err;
    const std::size_t at = lp.out.find("RID");
    ASSERT_NE(at, std::string::npos) << lp.out;
    const std::string rid = lp.out.substr(at, 7);
    EXPECT_TRUE(console.wait_for("Please mount form letter on printer lp1 for request " + rid)) << console.text();
    EXPECT_EQ(logged("Alert device"), 0u) << home.read("messages/messages");

    auto sched = zeltest::processes_running(home / "bin/zelsched");
    auto alert = zeltest::processes_running(home / "bin/zelalert");
    ASSERT_EQ(sched.size(), 1u);
    ASSERT_EQ(alert.size(), 1u);
    EXPECT_EQ(umask_of(sched[0]), 022);
    EXPECT_EQ(umask_of(alert[0]), 022);
    auto lpd = zeltest::run({home / "bin/zellpdser", "localhost"}, env);
    ASSERT_EQ(lpd.exit_code, 0) << lpd.err;
    ASSERT_TRUE(zeltest::wait_until([] { return zel::islpdup() == 1; })) << home.read("messages/messages");
    auto lpdser = zeltest::processes_running(home / "bin/zellpdser");
    ASSERT_FALSE(lpdser.empty());
    EXPECT_EQ(umask_of(lpdser[0]), 022);

    // What the scheduler, zellp and the library made keeps its listed mode.
    EXPECT_EQ(zeltest::mode_of(home / ("queues/" + rid)), zel::kModeQueueFile);
    EXPECT_EQ(zeltest::mode_of(home / ("reports/" + rid)), zel::kModeReport);
    EXPECT_EQ(zeltest::mode_of(home / "system/lock"), zel::kModeDaemonLock);
    EXPECT_EQ(zeltest::mode_of(home / "system/lpdprocess"), zel::kModeDaemonLock);
    EXPECT_EQ(zeltest::mode_of(home / "messages/messages"), zel::kModeLog);
    EXPECT_EQ(zeltest::mode_of(home / "printers/lp1/configuration"), 0644u);
    EXPECT_EQ(zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s).exit_code, 0);
}

}  // namespace
