// The status server zelbkst as a client sees it, over TCP on loopback in
// private namespaces: the daemon's start, single instance and stop; the
// greeting; bad frames and silence; the command table with the argument
// vector and environment each command gets; rights; hostile values.
#include "bkst_client.h"
#include "bkst_recorder.h"
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelframe.h"
#include "zelnames.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelarchtest.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <set>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using namespace std::string_literals;
using bksttest::Client;
using bksttest::kOtherHost;
using bksttest::kRecorder;
using zeltest::children_of;

namespace {

const std::string kOk("\0OK", 3);
const std::string kDenied("\x01" "DENIED", 7);
const std::string kFail("\x01", 1);

// The outside commands the server starts, replaced in the test's home tree
// by the recorder.
const char* const kCommands[] = {"zellp",    "zelcancel", "zelsuspend", "zelrange",  "zelenable",
                                 "zeldisable", "zelaccept", "zelreject", "zelattach", "zelmount"};

class Bkst : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;

    void SetUp() override {
        home.use();
        env = home.env();
    }

    zeltest::RunResult start() {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
        return r;
    }
    int daemon_pid() { return zel::lock_holder(zel::kBkstLockFile); }

    void use_recorders() { bksttest::use_recorders(home, kCommands); }
    // The records of the commands run so far, each as its lines.
    std::vector<std::vector<std::string>> records() { return bksttest::records(home); }
    void clear_records() { bksttest::clear_records(home); }
};

TEST_F(Bkst, StartsWithoutLphomeRefusedAndOnlyOnceWithLphome) {
    zel::Env bare = env;
    zel::env_unset(bare, "LPHOME");
    auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, bare);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("LPD049E"), std::string::npos) << r.err;

    // "Started" is said once the daemon serves: its lock is held and its
    // port answers the moment the starter returns.
    auto first = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find("Status server started"), std::string::npos) << first.out;
    EXPECT_EQ(zel::isbkstup(), 1);
    int pid = daemon_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(home.read(zel::kBkstLockFile), std::to_string(pid));
    {
        Client c(kOtherHost);
        EXPECT_TRUE(c.ok());
    }

    // A second copy ends at its bind, and its starter says why on the
    // terminal; the first one goes on serving and holding the lock.
    auto second = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
    EXPECT_EQ(second.exit_code, 255);
    EXPECT_EQ(second.out.find("started"), std::string::npos) << second.out;
    EXPECT_EQ(second.err, "LPD052E The status server is already running (its port is in use)\n");
    EXPECT_FALSE(home.log_matching("LPD052E").empty());
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_EQ(home.read(zel::kBkstLockFile), std::to_string(pid));
    Client c(kOtherHost);
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c.greet(kOtherHost, "bob"));
}

TEST_F(Bkst, Sigusr1StopsTheDaemonCutsConnectionsAndFreesTheLock) {
    start();
    int pid = daemon_pid();
    Client c(kOtherHost);
    ASSERT_TRUE(c.greet(kOtherHost, "bob"));
    auto r = zeltest::run({home / "bin/zelbkstshut"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 0; }));
    EXPECT_TRUE(c.closed());
    // The test is the reaper of the detached daemon.
    EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
    // The port and the lock are free for the next start.
    start();
    Client again(kOtherHost);
    EXPECT_TRUE(again.greet(kOtherHost, "bob"));
}

TEST_F(Bkst, GreetingIsEchoedByteForByte) {
    start();
    const std::string node = sectest::node_name();
    // A host of 40 characters whose first 32, the part the server keeps and
    // identifies the caller by, are an address of the client's own (the
    // IPv6 spelling of 127.0.0.2).
    const std::string host40 = "000:0000:0000:0000:0:ffff:7f00:2" + std::string(8, 'h');
    ASSERT_EQ(host40.size(), 40u);
    struct Case {
        const char* source;
        std::string greeting, echo;
    };
    const Case cases[] = {
        {"127.0.0.1", "\x05" + node + ",bob", "\x05" + node + ",bob"},
        {kOtherHost, "\x05" + host40 + ",averylongusername", "\x05" + host40 + ",averylongusername"},
        {"127.0.0.1", "\x05" + node + ",bob\0tail"s, "\x05" + node + ",bob"},  // up to the first NUL
        {kOtherHost, "\x05" "127.0.0.2,bob", "\x05" "127.0.0.2,bob"},
    };
    for (const auto& [source, greeting, echo] : cases) {
        Client c(source);
        ASSERT_TRUE(c.send(greeting));
        EXPECT_EQ(c.receive(), echo);
        // The connection goes on to its commands: 0x04 ends it quietly.
        ASSERT_TRUE(c.send("\x04"));
        EXPECT_TRUE(c.closed());
    }
}

TEST_F(Bkst, BadFramesAndSilenceEndOnlyTheirConnection) {
    start();
    int pid = daemon_pid();
    struct Case {
        std::string bytes;
        const char* logged;  // a log text the server writes for it
    };
    const Case cases[] = {
        {"0001v", "LPD054E"},                // not a greeting: no reply
        // Before a greeting the peer is named by its address.
        {"0009\x05hostonly", "LPD057E Unknown or malformed command from 127.0.0.1"},  // greeting without a comma
        {"-001x", "LPD057E Unknown or malformed command from 127.0.0.1"},  // a sign in the length field
        {"12ab", "LPD057E Unknown or malformed command from 127.0.0.1"},   // letters
        {" 123", "LPD057E Unknown or malformed command from 127.0.0.1"},   // a blank
        {"9999" + std::string(100, 'x'), "LPD057E Unknown or malformed command from 127.0.0.1"},  // over 8000
        {"0000", "LPD057E Unknown or malformed command from 127.0.0.1"},   // an empty payload
        {"00", "LPD047E"},                   // the peer closes half way
    };
    for (const auto& c : cases) {
        std::size_t before = home.log_matching(c.logged).size();
        {
            Client cl;
            ASSERT_TRUE(cl.send_raw(c.bytes));
            if (c.bytes == "00") continue;  // closed by the client
            EXPECT_EQ(cl.receive(), std::nullopt) << c.bytes;
            EXPECT_TRUE(cl.closed()) << c.bytes;
        }
        EXPECT_TRUE(zeltest::wait_until([&] { return home.log_matching(c.logged).size() > before; })) << c.bytes;
    }
    // An unknown command byte gets the failure byte and the connection ends.
    {
        Client cl(kOtherHost);
        ASSERT_TRUE(cl.greet(kOtherHost, "bob"));
        ASSERT_TRUE(cl.send("0"));
        EXPECT_EQ(cl.receive(), kFail);
        EXPECT_TRUE(cl.closed());
    }
    EXPECT_TRUE(zeltest::wait_until(
        [&] { return !home.log_matching("LPD057E Unknown or malformed command from 127.0.0.2").empty(); }));
    for (const std::string& line : home.log_matching("LPD057E")) EXPECT_FALSE(line.ends_with("from ")) << line;
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; })) << children_of(pid);
    Client last(kOtherHost);
    ASSERT_TRUE(last.ok());
    EXPECT_TRUE(last.greet(kOtherHost, "bob"));
    EXPECT_EQ(daemon_pid(), pid);
}

// A client ends its session by closing the connection once its last command
// is answered: the server ends that connection quietly. A close before the
// greeting, or with a frame begun, is the peer's failure and still logged.
TEST_F(Bkst, ACloseBetweenCommandsIsNoErrorButOneInsideAFrameIs) {
    start();
    const int pid = daemon_pid();
    struct Case {
        const char* what;
        bool greet;
        std::string then;  // raw bytes sent before the close
        bool logged;
    };
    const Case cases[] = {
        {"closed right after the greeting", true, "", false},
        // The pending-form question: answered, and the connection waits for
        // the next command.
        {"closed after a command's reply", true, *zel::build_frame("plp9,x"), false},
        {"closed inside a length field", true, "00", true},
        {"closed inside a payload", true, "0009abc", true},
        {"closed before any greeting", false, "", true},
    };
    for (const auto& c : cases) {
        const std::size_t before = home.log_matching("LPD047E").size();
        {
            Client cl(kOtherHost);
            ASSERT_TRUE(cl.ok()) << c.what;
            if (c.greet) {
                ASSERT_TRUE(cl.greet(kOtherHost, "bob")) << c.what;
            }
            if (!c.then.empty()) {
                ASSERT_TRUE(cl.send_raw(c.then)) << c.what;
            }
            if (!c.logged && !c.then.empty()) {
                EXPECT_EQ(cl.receive(), "0") << c.what;
            }
        }
        // A connection closed before its greeting may not have been taken
        // yet when its client is gone: a logged case waits for its line.
        if (c.logged) zeltest::wait_until([&] { return home.log_matching("LPD047E").size() > before; });
        ASSERT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; })) << c.what;
        EXPECT_EQ(home.log_matching("LPD047E").size() > before, c.logged) << c.what << "\n"
                                                                        << home.read("messages/messages");
    }
}

// The host and user of a greeting are a peer's bytes: whatever the server
// logs of them is escaped, each message on one line of printable text. (A
// user with a control character is refused by the security module before
// anything is logged.)
TEST_F(Bkst, PeerBytesInTheGreetingAreLoggedEscaped) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_model(sec("lv0.M"), std::string(zel::kModelSlots, '0')), 0);
    for (const char* g : {"default.G", "guest.G"})
        ASSERT_EQ(zel::write_group_file(sec(g), 'n', {{"default", "lv0"}}), 0);
    start();
    const std::string host = "h\x1b]0;x\x07\xe9";
    const std::string user = "u\xe9\\x41";
    const std::string logged_host = "h\\x1b]0;x\\x07\\xe9";
    const std::string logged_user = "u\\xe9\\x5cx41";
    {
        Client cl;  // a host no address proves: refused, with the host logged
        ASSERT_TRUE(cl.send("\x05" + host + "," + user));
        EXPECT_TRUE(cl.closed());
    }
    {
        Client cl;  // root of this host acting for that user: a right refused, the user logged
        ASSERT_TRUE(cl.greet(sectest::node_name(), user));
        ASSERT_TRUE(cl.send("C,p0"));
        EXPECT_EQ(cl.receive(), kDenied);
        EXPECT_TRUE(cl.closed());
    }
    EXPECT_TRUE(zeltest::wait_until([&] { return home.log_matching("Permission denied").size() == 1; }));
    auto host_refused = home.log_matching("LPD700E");
    ASSERT_EQ(host_refused.size(), 1u);
    EXPECT_NE(host_refused[0].find("host " + logged_host + " claimed"), std::string::npos) << host_refused[0];
    auto denied = home.log_matching("Permission denied");
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_NE(denied[0].find(":" + logged_user), std::string::npos) << denied[0];
    for (unsigned char b : home.read("messages/messages"))
        EXPECT_TRUE(b == '\n' || (b >= 0x20 && b < 0x7f)) << static_cast<int>(b);
}

// One address holds at most constants/peermax connections (8): 100 silent
// clients from another host hold eight processes, the rest are closed at
// once and their refusal is logged once; a caller from elsewhere is served
// meanwhile.
TEST_F(Bkst, SilentClientsOfOneAddressStarveNobody) {
    start();
    int pid = daemon_pid();
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<Client>("127.0.0.2"));
        ASSERT_TRUE(silent.back()->ok()) << i;
    }
    ASSERT_TRUE(silent.front()->send_raw("0010\x05ho"));  // half a greeting
    auto closed = [&] {
        int n = 0;
        for (auto& c : silent) n += c->closed(20ms) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(zeltest::wait_until([&] { return closed() == 92; })) << closed();
    EXPECT_EQ(children_of(pid), 8);
    EXPECT_EQ(home.log_matching("LPD720W Connection from 127.0.0.2 refused").size(), 1u);

    Client other("127.0.0.3");
    ASSERT_TRUE(other.greet("127.0.0.3", "alice"));
    ASSERT_TRUE(other.send("v"));
    EXPECT_EQ(other.receive(), "0");
    silent.clear();
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; })) << children_of(pid);
    // The address's places are free again.
    Client back("127.0.0.2");
    EXPECT_TRUE(back.greet("127.0.0.2", "bob"));
}

// Every address of this host is one host, whose places its users share:
// an ordinary user holding silent connections from 127.0.0.1 and from
// 127.0.0.3 to 127.0.0.9 gets half of this host's eight places, the rest of
// its connections are closed at once (logged once with its uid), and
// another local user (root here) and a caller of another host are served
// meanwhile.
TEST_F(Bkst, OneLocalUserCannotTakeAllOfThisHostsPlaces) {
    sectest::TestUser user{'f'};
    ASSERT_TRUE(user.ok());
    start();
    int pid = daemon_pid();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = zeltest::fork_run([&] {
        ::close(ready[0]);
        if (!sectest::become(user.uid(), user.gid(), user.uid(), user.gid())) return 1;
        std::vector<std::unique_ptr<Client>> held;
        for (int host = 1; host <= 9; ++host) {
            if (host == 2) continue;
            const std::string source = "127.0.0." + std::to_string(host);
            for (int i = 0; i < 2; ++i) {
                held.push_back(std::make_unique<Client>(source.c_str(), true));
                if (!held.back()->ok()) return 2;
            }
        }
        int closed = 0;
        for (auto& c : held) closed += c->closed(std::chrono::milliseconds(500)) ? 1 : 0;
        const char n = static_cast<char>(closed);
        (void)!::write(ready[1], &n, 1);
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char closed = 0;
    ASSERT_EQ(::read(ready[0], &closed, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(closed, 16 - 4);
    EXPECT_EQ(children_of(pid), 4);
    EXPECT_EQ(home.log_matching("LPD824W").size(), 1u) << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("refused: uid " + std::to_string(user.uid()) + " holds 4 of this host's 8 places")
                  .size(),
              1u)
        << home.read("messages/messages");
    // The others are served.
    Client root_here("127.0.0.1");
    ASSERT_TRUE(root_here.greet(sectest::node_name(), "root"));
    ASSERT_TRUE(root_here.send("v"));
    EXPECT_EQ(root_here.receive(), "0");
    Client other_host(kOtherHost);
    ASSERT_TRUE(other_host.greet(kOtherHost, "alice"));
    ASSERT_TRUE(other_host.send("v"));
    EXPECT_EQ(other_host.receive(), "0");
    ::kill(holder, SIGKILL);
    zeltest::wait_exit(holder);
    EXPECT_TRUE(zeltest::wait_until([&] { return children_of(pid) == 0; })) << children_of(pid);
}

// The command table: the argument vector each command byte starts, with the
// identity in its environment only, and no inherited identity passed on.
TEST_F(Bkst, CommandsRunTheirArgumentVectorsWithTheCallersIdentity) {
    use_recorders();
    home.write_queue_file("RID0001", {"DT lp0", "US root", "HO " + sectest::node_name() + "!root", "FT simple"});
    home.write_queue_file("RID0002", {"DT lp2", "US root", "HO " + sectest::node_name() + "!root", "FT simple"});
    zel::env_set(env, "TVXSECURED", "1");
    zel::env_set(env, "TVXRHOST", "elsewhere");
    zel::env_set(env, "TVXRUSER", "intruder");
    start();
    using V = std::vector<std::string>;
    struct Case {
        std::string payload;
        V argv;
        bool reply = true;  // 'j' sends none
    };
    const Case cases[] = {
        {"\x07RID0001,lp0", {"zellp", "-iRID0001", "-oarch"}},
        {"\x08RID0001,lp0", {"zellp", "-iRID0001", "-oarchk"}},
        {"\x09RID0001,lp0", {"zellp", "-iRID0001", "-oarchu"}},
        {"\x0ARID0001,lp0", {"zellp", "-iRID0001", "-oarchuk"}},
        {"\x0BRID0001,lp0", {"zellp", "-iRID0001", "-onoarch"}},
        {"ARID0001,lp0", {"zellp", "-iRID0001", "-onobanner"}},
        {"BRID0001,lp0", {"zellp", "-iRID0001", "-obanner"}},
        {"CRID0001,lp0", {"zelcancel", "-iRID0001"}},
        {"C,lp0", {"zelcancel", "-i"}},
        {"fRID0001,lp0", {"zelcancel", "-iRID0001", "-k"}},
        {"DRID0001,lp7", {"zellp", "-iRID0001", "-dlp7"}},
        {"ERID0001,30,lp0", {"zellp", "-iRID0001", "-q30"}},
        {"GRID0001,stock,lp0", {"zellp", "-iRID0001", "-fstock"}},
        {"HRID0001,lp0", {"zellp", "-iRID0001", "-Hhold"}},
        {"RRID0001,lp0", {"zellp", "-iRID0001", "-Hresume"}},
        {"IRID0001,pc1,lp0", {"zellp", "-iRID0001", "-ppc1"}},
        {"KRID0001,lp0", {"zellp", "-iRID0001", "-onopurge"}},
        {"PRID0001,lp0", {"zellp", "-iRID0001", "-opurge"}},
        {"NRID0001,2,lp0", {"zellp", "-iRID0001", "-n002"}},
        {"ORID0001,12,lp0", {"zellp", "-iRID0001", "-orestart=12"}},
        {"QRID0001,A title, with comma,lp0", {"zellp", "-iRID0001", "-tA title"}},
        {"SRID0001,lp0", {"zelsuspend", "-iRID0001"}},
        {"TRID0001,011227,1200,lp0", {"zellp", "-iRID0001", "-W011227,1200"}},
        {"YRID0001,ffe1,lp0", {"zellp", "-iRID0001", "-Fffe1"}},
        {"ZRID0001,3-5,lp0", {"zelrange", "RID0001", "r=3-5", "d=lp0"}},
        // The print-jobs page names no destination (nor may the monitor):
        // the pages go to the request's own.
        {"ZRID0001,3-5,lp7", {"zelrange", "RID0001", "r=3-5", "d=lp7"}},
        {"ZRID0002,3-5", {"zelrange", "RID0002", "r=3-5", "d=lp2"}},
        {"ZRID0002,3-5,", {"zelrange", "RID0002", "r=3-5", "d=lp2"}},
        {"jRID0001,nobanner,cpi=12,\"a;b\"", {"zellp", "-iRID0001", "-onobanner,cpi=12,\"a;b\""}, false},
        {"alp0", {"zelaccept", "-dlp0"}},
        {"rlp0", {"zelreject", "-dlp0"}},
        {"elp0", {"zelenable", "-dlp0"}},
        {"dlp0", {"zeldisable", "-dlp0"}},
        {"tlp0,/dev/tty9", {"zelattach", "-dlp0", "-t/dev/tty9"}},
        {"ulp0,alice", {"zelattach", "-dlp0", "-ualice"}},
        {"klp0,tab1,lp0", {"zelattach", "-dlp0", "-xtab1"}},
        {"Mlp0,stock", {"zelmount", "-u", "-dlp0", "-fstock"}},
    };
    for (const auto& c : cases) {
        clear_records();
        Client cl;
        ASSERT_TRUE(cl.greet(sectest::node_name(), "root"));
        ASSERT_TRUE(cl.send(c.payload));
        if (c.reply) {
            EXPECT_EQ(cl.receive(), kOk) << c.payload;
        }
        // The server runs the command before it reads the next frame.
        ASSERT_TRUE(cl.send("\x04"));
        ASSERT_TRUE(cl.closed());
        auto recs = records();
        ASSERT_EQ(recs.size(), 1u) << c.payload;
        V want = c.argv;
        want.push_back("--");
        want.push_back("TVXCALLER=zelbkst");
        want.push_back(c.payload[0] == 'j' ? "TVXOREPL=y" : "TVXOREPL=n");
        want.push_back("TVXRUSER=root");
        EXPECT_EQ(recs[0], want) << c.payload;
    }
    // Two actions on one connection each get their reply and run.
    clear_records();
    Client cl;
    ASSERT_TRUE(cl.greet(sectest::node_name(), "root"));
    ASSERT_TRUE(cl.send("HRID0001,lp0"));
    EXPECT_EQ(cl.receive(), kOk);
    ASSERT_TRUE(cl.send("RRID0001,lp0"));
    EXPECT_EQ(cl.receive(), kOk);
    ASSERT_TRUE(cl.send("\x04"));
    ASSERT_TRUE(cl.closed());
    EXPECT_EQ(records().size(), 2u);
}

// An action is answered once its command has ended: the OK reply for exit
// 0, otherwise 0x01 and what the command wrote on its standard output and
// error; either way the connection goes on to the client's next command.
// The same holds for a request action, a printer action and the alert
// device ('t').
TEST_F(Bkst, AnActionIsAnsweredWithItsCommandsOutcome) {
    home.write_queue_file("RID0001", {"DT lp0", "US root", "HO " + sectest::node_name() + "!root", "FT simple"});
    start();
    struct Case {
        const char* what;
        std::string script;  // the body of the stand-in
        std::optional<std::string> reply;  // nullopt: the OK reply
    };
    const std::string holder = home / "holder";
    const Case cases[] = {
        {"exit 0 with words", "echo all done; echo note >&2; exit 0", std::nullopt},
        {"words on standard output", "echo 'Destination lp7 is unknown'; exit 1", "Destination lp7 is unknown"},
        {"words on standard error", "echo 'Start time 13/45 is not valid' >&2; exit 2", "Start time 13/45 is not valid"},
        {"both, blank lines and trailing blanks dropped", "echo first; echo >&2; echo 'second  ' >&2; exit 1",
         "first\nsecond"},
        {"control bytes blanked", "printf 'a\\tb\\033[2Jc\\r\\n'; exit 1", "a b [2Jc"},
        {"nothing said", "exit 3", "%s ended with exit status 3 without saying why"},
        {"only the word DENIED", "echo DENIED; exit 1", "%s ended with exit status 1 without saying why"},
        {"killed", "kill -9 $$", "%s ended with exit status 137 without saying why"},
        // A process left behind holding the output is not waited for.
        {"a holder left behind", "sleep 60 & echo $! > " + holder + "; echo left; exit 1", "left"},
    };
    const std::pair<std::string, std::string> actions[] = {
        {"zellp", "HRID0001,lp0"}, {"zelcancel", "CRID0001,lp0"}, {"zelenable", "elp0"}, {"zelattach", "tlp0,/dev/tty9"}};
    for (const auto& [program, payload] : actions) {
        for (const auto& c : cases) {
            home.write("bin/" + program, "#!/bin/sh\n" + c.script + "\n", 0755);
            Client cl;
            ASSERT_TRUE(cl.greet(sectest::node_name(), "root"));
            ASSERT_TRUE(cl.send(payload));
            auto reply = cl.receive();
            ASSERT_TRUE(reply.has_value()) << program << ": " << c.what;
            std::string want = kOk;
            if (c.reply) {
                want = "\x01" + *c.reply;
                if (auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, program);
            }
            EXPECT_EQ(*reply, want) << program << ": " << c.what;
            // The connection goes on to the next action, which is answered
            // the same way.
            ASSERT_TRUE(cl.send(payload)) << program << ": " << c.what;
            EXPECT_EQ(cl.receive(), want) << program << ": " << c.what;
            ASSERT_TRUE(cl.send("\x04"));
            EXPECT_TRUE(cl.closed()) << program << ": " << c.what;
            if (home.exists("holder")) {
                ::kill(std::stoi(home.read("holder")), SIGKILL);
                std::filesystem::remove(home / "holder");
            }
        }
    }
}

// Rights levels 0 to 3 of a model against the request's owner: the caller
// itself, a member of the caller's group, and a user of another group.
TEST_F(Bkst, RightsLevelsAgainstTheOwnerGiveOkOrDenied) {
    use_recorders();
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}, {"bob", "staff"}, {"carol", "ops"}}), 0);
    for (char level : std::string("0123"))
        ASSERT_EQ(zel::write_model(sec(std::string("lv") + level + ".M"), std::string(zel::kModelSlots, level)), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"p0", "lv0"}, {"p1", "lv1"}, {"p2", "lv2"}, {"p3", "lv3"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("ops.G"), 'n', {{"default", "lv3"}}), 0);
    const std::string node = sectest::node_name();
    const char* owners[] = {"alice", "bob", "carol"};
    // granted[level][owner]
    const bool granted[4][3] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, true, true}};
    int n = 0;
    for (int level = 0; level < 4; ++level) {
        for (int o = 0; o < 3; ++o) {
            char rid[16];
            std::snprintf(rid, sizeof rid, "RID%04d", ++n);
            home.write_queue_file(rid, {"DT p" + std::to_string(level), "US "s + owners[o], "HO " + node + "!" + owners[o]});
        }
    }
    start();
    n = 0;
    for (int level = 0; level < 4; ++level) {
        for (int o = 0; o < 3; ++o) {
            char rid[16];
            std::snprintf(rid, sizeof rid, "RID%04d", ++n);
            clear_records();
            Client cl;
            ASSERT_TRUE(cl.greet(node, "alice"));
            ASSERT_TRUE(cl.send("C"s + rid + ",p" + std::to_string(level)));
            std::string what = "level " + std::to_string(level) + " owner " + owners[o];
            if (granted[level][o]) {
                EXPECT_EQ(cl.receive(), kOk) << what;
                ASSERT_TRUE(cl.send("\x04"));
                ASSERT_TRUE(cl.closed());
                EXPECT_EQ(records().size(), 1u) << what;
            } else {
                EXPECT_EQ(cl.receive(), kDenied) << what;
                EXPECT_TRUE(cl.closed()) << what;
                EXPECT_TRUE(records().empty()) << what;
            }
        }
    }
    EXPECT_FALSE(home.log_matching("Permission denied: S_CANCEL for p1 by " + node + ":alice").empty());
    // A missing request and an id that is not one are refused alike.
    for (const char* payload : {"CRID9999,p3", "C../queues/RID0001,p3", "CRID00012,p3"}) {
        Client cl;
        ASSERT_TRUE(cl.greet(node, "alice"));
        ASSERT_TRUE(cl.send(payload));
        EXPECT_EQ(cl.receive(), kDenied) << payload;
        EXPECT_TRUE(cl.closed());
    }
    EXPECT_FALSE(home.log_matching("RID9999").empty());
    // Without a request id the right is checked for the destination named.
    for (auto [payload, reply] : {std::pair{"C,p3", kOk}, std::pair{"C,p0", kDenied}, std::pair{"ep0", kDenied},
                                  std::pair{"ep3", kOk}}) {
        Client cl;
        ASSERT_TRUE(cl.greet(node, "alice"));
        ASSERT_TRUE(cl.send(payload));
        EXPECT_EQ(cl.receive(), reply) << payload;
    }
}

// Hostile values in titles, forms, printer names and options arrive
// literally or are refused; nothing they name ever runs.
TEST_F(Bkst, HostileValuesArriveLiterallyAndRunNothing) {
    use_recorders();
    home.write_queue_file("RID0001", {"DT lp0", "US root", "HO " + sectest::node_name() + "!root"});
    start();
    const std::string hostile[] = {"$(touch CANARY)", "`touch CANARY`", "a;touch CANARY", "a|touch CANARY",
                                   "a&touch CANARY",  "q'\"q",          "a\nb",           "../x",
                                   std::string(300, 'n'), ""};
    struct Entry {
        const char* what;
        std::string (*payload)(const std::string&);
        std::string (*arg)(const std::string&);  // the argument it must arrive as
        bool is_name;
    };
    const Entry entries[] = {
        {"title", [](const std::string& v) { return "QRID0001," + v + ",lp0"; },
         [](const std::string& v) { return "-t" + v; }, false},
        {"form", [](const std::string& v) { return "GRID0001," + v + ",lp0"; },
         [](const std::string& v) { return "-f" + v; }, true},
        {"printer", [](const std::string& v) { return "e" + v; }, [](const std::string& v) { return "-d" + v; }, true},
        {"options", [](const std::string& v) { return "jRID0001," + v; }, [](const std::string& v) { return "-o" + v; },
         false},
    };
    for (const auto& e : entries) {
        for (const auto& v : hostile) {
            clear_records();
            std::string what = std::string(e.what) + " '" + v + "'";
            bool refused = e.is_name                          ? !zel::valid_name(v, 14)
                           : std::string(e.what) == "options" ? !zel::check_option_list(v).ok
                                                              : v.find('\n') != std::string::npos;
            Client cl;
            ASSERT_TRUE(cl.greet(sectest::node_name(), "root"));
            ASSERT_TRUE(cl.send(e.payload(v)));
            if (std::string(e.what) != "options") {
                EXPECT_EQ(cl.receive(), refused ? kFail : kOk) << what;
            }
            cl.send("\x04");
            EXPECT_TRUE(cl.closed()) << what;
            auto recs = records();
            if (refused) {
                EXPECT_TRUE(recs.empty()) << what;
            } else {
                ASSERT_EQ(recs.size(), 1u) << what;
                EXPECT_NE(std::find(recs[0].begin(), recs[0].end(), e.arg(v)), recs[0].end()) << what;
            }
            EXPECT_FALSE(home.exists("CANARY")) << what;
            EXPECT_FALSE(std::filesystem::exists("CANARY")) << what;
        }
    }
}

// The option replacement runs only a well-formed list, and a list that
// changes the request's purge state only for a caller with S_PURGE.
TEST_F(Bkst, OptionReplacementChecksItsListAndThePurgeRight) {
    use_recorders();
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    std::string model(zel::kModelSlots, '3');
    model[zel::S_PURGE] = '0';
    ASSERT_EQ(zel::write_model(sec("nopurge.M"), model), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "nopurge"}}), 0);
    const std::string node = sectest::node_name();
    home.write_queue_file("RID0001", {"DT lp0", "OP ban purge ", "US alice", "HO " + node + "!alice"});
    home.write_queue_file("RID0002", {"DT lp0", "US alice", "HO " + node + "!alice"});
    start();
    struct Case {
        std::string user, payload;
        bool runs;
    };
    const Case cases[] = {
        {"alice", "jRID0001,nob,purge", false},       // purge stored again: S_PURGE, as zellp asks
        {"alice", "jRID0001,nob", false},             // purge dropped: needs S_PURGE
        {"alice", "jRID0001,nob,keep", false},
        {"root", "jRID0001,nob", true},
        {"alice", "jRID0002,nob", true},              // nothing stored, nothing set
        {"alice", "jRID0002,nob,purge", false},
        {"alice", "jRID0002,nob cpi=12", false},      // a blank between words
        {"alice", "jRID0002,\"nob", false},
        {"alice", "jRID0009,nob", false},             // no such request
        {"alice", "j../RID0002,nob", false},
    };
    for (const auto& c : cases) {
        clear_records();
        Client cl;
        ASSERT_TRUE(cl.greet(node, c.user));
        ASSERT_TRUE(cl.send(c.payload));
        // No reply either way; the connection goes on.
        ASSERT_TRUE(cl.send("\x04"));
        ASSERT_TRUE(cl.closed()) << c.payload;
        EXPECT_EQ(records().size(), c.runs ? 1u : 0u) << c.user << " " << c.payload;
    }
    EXPECT_FALSE(home.log_matching("Permission denied: S_PURGE for lp0 by " + node + ":alice").empty());
}

// The option words of 'j' and the page of 'O' pass zellp's option check
// for the request's owner before anything runs: a word that would store a
// guarded form needs its right, whatever its spelling; a word with a blank
// and a restart page that is not a number run nothing for anyone.
TEST_F(Bkst, OptionCommandsRunNothingTheOptionCheckRefuses) {
    use_recorders();
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    std::string model(zel::kModelSlots, '3');
    for (int s : {zel::S_PURGE, zel::S_BANNER, zel::S_FILEBREAK, zel::S_COPYBREAK, zel::S_RESTART, zel::S_LFC,
                  zel::S_ARCHIVE_OPT})
        model[static_cast<std::size_t>(s)] = '0';
    ASSERT_EQ(zel::write_model(sec("noopts.M"), model), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "noopts"}}), 0);
    home.write("constants/capxref", "0001:big:ban\n0002:rs:restart=\n");
    const std::string node = sectest::node_name();
    const std::vector<std::string> stored = {"DT lp0", "OP wpn ", "US alice", "HO " + node + "!alice"};
    home.write_queue_file("RID0001", stored);
    const std::string before = home.read("queues/RID0001");
    start();
    struct Case {
        std::string user, payload;
        std::string reply;  // empty: none ('j')
        bool runs;
    };
    const Case cases[] = {
        {"alice", "jRID0001,search,noarch", "", true},
        {"alice", "jRID0001,ban", "", false},
        {"alice", "jRID0001,cb", "", false},
        {"alice", "jRID0001,archk", "", false},
        {"alice", "jRID0001,search,bannerx", "", false},
        {"alice", "jRID0001,nobody", "", false},
        {"alice", "jRID0001,big", "", false},            // capxref: ban
        {"alice", "jRID0001,rs=4", "", false},           // capxref: restart=4
        {"alice", "jRID0001,\"ban$\"", "", false},
        {"alice", "jRID0001,restart=2", "", false},
        {"root", "jRID0001,ban,archk,restart=2", "", true},
        {"root", "jRID0001,restart=2x", "", false},
        {"root", "jRID0001,\"x y arch\"", "", false},
        {"alice", "ORID0001,2,lp0", kDenied, false},
        {"root", "ORID0001,2x,lp0", kFail, false},
        {"root", "ORID0001,2 nob,lp0", kFail, false},
        {"root", "ORID0001,-2,lp0", kOk, true},
    };
    for (const auto& c : cases) {
        clear_records();
        Client cl;
        ASSERT_TRUE(cl.greet(node, c.user));
        ASSERT_TRUE(cl.send(c.payload));
        if (!c.reply.empty()) {
            EXPECT_EQ(cl.receive(), c.reply) << c.user << " " << c.payload;
        }
        cl.send("\x04");
        ASSERT_TRUE(cl.closed()) << c.payload;
        auto recs = records();
        EXPECT_EQ(recs.size(), c.runs ? 1u : 0u) << c.user << " " << c.payload;
        EXPECT_EQ(home.read("queues/RID0001"), before) << c.payload;
    }
    EXPECT_FALSE(home.log_matching("Permission denied: S_BANNER for lp0 by " + node + ":alice").empty());
    EXPECT_FALSE(home.log_matching("Permission denied: S_ARCHIVE_OPT for archive by " + node + ":alice").empty());
    EXPECT_FALSE(home.log_matching("LPD741E Options for request RID0001 from").empty());
}

// -h traces routines and frames into tmp/lpddebug, -g routines only; a
// single "-g" is taken as the host name, which is unknown.
TEST_F(Bkst, TraceOptions) {
    auto trace_of = [&](const char* flag) {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost", flag}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));
        {
            Client cl(kOtherHost);
            EXPECT_TRUE(cl.greet(kOtherHost, "bob"));
            EXPECT_TRUE(cl.send("\x04"));
            EXPECT_TRUE(cl.closed());
        }
        {
            Client cl(kOtherHost);
            EXPECT_TRUE(cl.greet(kOtherHost, "bob"));
            EXPECT_TRUE(cl.send("gwebann,topsecret"));
            EXPECT_EQ(cl.receive(), kDenied);
        }
        int pid = daemon_pid();
        EXPECT_EQ(zeltest::run({home / "bin/zelbkstshut"}, env).exit_code, 0);
        EXPECT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 0; }));
        EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }));
        std::string t = home.exists("tmp/lpddebug") ? home.read("tmp/lpddebug") : "";
        home.remove("tmp/lpddebug");
        return t;
    };
    std::string h = trace_of("-h");
    for (const char* want : {"\nmain", "\nestablish_session", "\nopen_socket", "\nprocess_request", "\nreceive_data",
                             "\nsend_data", "\nrecv=\n\x05" "127.0.0.2,bob", "\nsend=\n0014\x05" "127.0.0.2,bob", "\nrecv=\n\x04"})
        EXPECT_NE(h.find(want), std::string::npos) << want << " in " << h;
    // A web login's password is not written down.
    EXPECT_NE(h.find("\nrecv=\ngwebann,"), std::string::npos) << h;
    EXPECT_EQ(h.find("topsecret"), std::string::npos) << h;
    std::string g = trace_of("-g");
    EXPECT_NE(g.find("\nprocess_request"), std::string::npos) << g;
    EXPECT_EQ(g.find("recv="), std::string::npos) << g;
    // Another option, or a trace option without the host before it, is
    // refused with the usage: nothing starts, logs or traces.
    const std::size_t logged = home.log_lines().size();
    for (std::vector<std::string> args : {std::vector<std::string>{"localhost", "-x"}, {"-g"}, {"localhost", "-g", "x"}}) {
        args.insert(args.begin(), home / "bin/zelbkst");
        auto r = zeltest::run(args, env);
        EXPECT_EQ(r.exit_code, 1) << args[1];
        EXPECT_NE(r.err.find("usage: zelbkst [host [-g | -h]]"), std::string::npos) << r.err;
        EXPECT_EQ(zel::isbkstup(), 0);
        EXPECT_EQ(home.log_lines().size(), logged) << home.read("messages/messages");
        EXPECT_FALSE(home.exists("tmp/lpddebug"));
    }
}

// A daemon that ends before it serves (its host cannot be looked up, its
// port is taken) is reported by its starter: no "started", a non-zero exit,
// and nothing left running.
TEST_F(Bkst, AFailedStartIsSaidWithANonZeroExit) {
    struct Case {
        const char* what;
        std::string host;
        const char* logged;
    };
    // The service's port on the loopback address, taken by a listener that
    // is not the status server.
    int port = 0;
    if (const servent* se = ::getservbyname("zelbkst", "tcp")) port = ntohs(static_cast<uint16_t>(se->s_port));
    else port = 5397;
    zel::Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(taken);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(taken.get(), 1), 0);

    for (const Case& c : {Case{"unknown host", "nosuchhost.invalid", "LPD001E"}, Case{"port taken", "127.0.0.1", "LPD052E"}}) {
        auto r = zeltest::run({home / "bin/zelbkst", c.host}, env);
        EXPECT_EQ(r.exit_code, 255) << c.what;
        EXPECT_EQ(r.out.find("started"), std::string::npos) << c.what << ": " << r.out;
        // The reason the log has is said on standard error too.
        EXPECT_TRUE(r.err.starts_with(c.logged)) << c.what << ": " << r.err;
        EXPECT_FALSE(home.log_matching(c.logged).empty()) << c.what << ": " << home.read("messages/messages");
        EXPECT_TRUE(home.log_matching("LPD050I").empty()) << c.what;
        EXPECT_EQ(zel::isbkstup(), 0) << c.what;
        // The ended daemon is reaped here (the test is its reaper).
        EXPECT_TRUE(zeltest::wait_until([] {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return children_of(::getpid()) == 0;
        })) << c.what;
    }
}

}  // namespace

namespace {

// All frames of a list reply up to and including the end-of-list byte.
std::vector<std::string> list_reply(Client& cl) {
    std::vector<std::string> out;
    while (auto f = cl.receive()) {
        out.push_back(*f);
        if (*f == "\x04" || *f == "\x15") break;
    }
    return out;
}

std::string rid_of(const std::string& frame) { return frame.substr(0, 10); }

class BkstSnapshot : public Bkst {
protected:
    std::string node = sectest::node_name();

    void SetUp() override {
        Bkst::SetUp();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}, {"bob", "staff"}}), 0);
        ASSERT_EQ(zel::write_model(sec("lv1.M"), std::string(zel::kModelSlots, '1')), 0);
        ASSERT_EQ(zel::write_model(sec("lv3.M"), std::string(zel::kModelSlots, '3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"lp0", "lv1"}, {"default", "lv3"}}), 0);
        request("RID0001", "lp0", "alice");
        request("RID0002", "lp1", "bob");
        request("RID0003", "lp2", "alice");
        request("RID0004", "lp0", "bob");
        home.write("indices/P0001", "00000003");
        home.write("reports/RID0001", std::string(5000, 'x'));
    }
    // A real scheduler with a table of 50 requests, stopped at the test's end.
    bool scheduler_up = false;
    void start_scheduler() {
        home.write("constants/reqmax", "50\n");
        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        scheduler_up = true;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
    }
    void TearDown() override {
        if (scheduler_up) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        Bkst::TearDown();
    }
    void request(const std::string& rid, const std::string& dest, const std::string& user) {
        home.write_queue_file(rid, {"DT " + dest, "ST 0", "TL 000000001000", "HO " + node + "!" + user, "CR 001",
                                    "HD resume", "CP 000", "PT 0000000", "PP 0000000", "FT simple", "US " + user});
    }
    std::vector<std::string> ask(const std::string& user, const std::string& payload) {
        Client cl;
        EXPECT_TRUE(cl.greet(node, user));
        EXPECT_TRUE(cl.send(payload));
        auto frames = list_reply(cl);
        EXPECT_TRUE(cl.closed());
        return frames;
    }
    std::vector<std::string> rids(const std::vector<std::string>& frames) {
        std::vector<std::string> out;
        for (const auto& f : frames) out.push_back(f.size() > 1 ? rid_of(f) : f);
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(BkstSnapshot, FromTheQueueFilesWithTheCallersRights) {
    // A page-count file a power cut left zero-filled is no count.
    home.write("indices/P0004", std::string(8, '\0'));
    start();
    // Files in id order, each "RI " and its name first.
    EXPECT_EQ(rids(ask("root", "\x02lp0,lp1")), (V{"RI RID0001", "RI RID0002", "RI RID0004", "\x04"}));
    auto frames = ask("root", "\x02lp0");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].ends_with("US alice\nPP 0000003")) << frames[0];  // no pages-spooled line
    EXPECT_TRUE(frames[1].ends_with("US bob\n")) << frames[1];
    // Level 1 for lp0: alice sees only her own request there; level 3 elsewhere.
    EXPECT_EQ(rids(ask("alice", "\x02lp0,lp1,lp2")), (V{"RI RID0001", "RI RID0002", "RI RID0003", "\x04"}));
    // One user's requests.
    EXPECT_EQ(rids(ask("root", "Walice\x06lp0,lp1,lp2")), (V{"RI RID0001", "RI RID0003", "\x04"}));
    EXPECT_EQ(ask("root", "Walice"), (V{"\x04"}));
    // Only 13 characters of a destination count; an empty list matches nothing.
    EXPECT_EQ(ask("root", "\x02lp0abcdefghijk"), (V{"\x04"}));
    EXPECT_EQ(ask("root", "\x02"), (V{"\x04"}));
    // By id: the record with its page lines, then "purged" for one gone; an
    // id that is not one is never opened.
    frames = ask("bob", "\x03RID0001RID0009R../../\x04");
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(frames[0].starts_with("DT lp0\n")) << frames[0];
    EXPECT_TRUE(frames[0].ends_with("US alice\nPT 0000000\nKB 5000\nPP 0000003")) << frames[0];
    EXPECT_EQ(frames[1], "purged");
    EXPECT_EQ(frames[2], "purged");
    EXPECT_EQ(frames[3], "\x04");

    // Page-count files not looked at on the files path after "n".
    ASSERT_EQ(zeltest::run({home / "bin/zelbkstshut"}, env).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 0; }));
    home.write("constants/pcount", "n\n");
    start();
    frames = ask("root", "\x02lp0");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].ends_with("US alice\n")) << frames[0];
}

// A printer of 14 characters and one sharing its first 13 are two
// destinations, and a user asked for is the whole name sent.
TEST_F(BkstSnapshot, DestinationsAndUsersAreComparedWhole) {
    request("RID0005", "abcdefghijklmn", "alice");
    request("RID0006", "abcdefghijklm", "bob");
    request("RID0007", "lp1", "abcdefghijklmn");
    start();
    struct Case {
        const char* payload;
        V want;
    };
    for (const Case& c : {
             Case{"\x02" "abcdefghijklmn", {"RI RID0005", "\x04"}},
             Case{"\x02" "abcdefghijklm", {"RI RID0006", "\x04"}},
             Case{"\x02" "abcdefghijklm,abcdefghijklmn", {"RI RID0005", "RI RID0006", "\x04"}},
             Case{"\x02" "abcdefghijklmno", {"\x04"}},
             Case{"\x02" "abcdefghijkl", {"\x04"}},
             Case{"Walice\x06" "abcdefghijklmn,abcdefghijklm", {"RI RID0005", "\x04"}},
             Case{"Wabcdefghijklmn\x06" "lp1", {"RI RID0007", "\x04"}},
             Case{"Wabcdefghijklmno\x06" "lp1", {"\x04"}},
         })
        EXPECT_EQ(rids(ask("root", c.payload)), c.want) << (c.payload + 1);
}

TEST_F(BkstSnapshot, FromTheRequestTableOfARunningScheduler) {
    ASSERT_NO_FATAL_FAILURE(start_scheduler());
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v/dev/null"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    home.write("in.txt", "some text\n");
    // The printer starts disabled: the request stays queued in the table.
    r = zeltest::run({home / "bin/zellp", "-d", "office", home / "in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto at = r.out.find("RID");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string rid = r.out.substr(at, 7);
    start();
    auto frames = ask("root", "\x02office");
    ASSERT_EQ(frames.size(), 2u) << frames.size();
    EXPECT_TRUE(frames[0].starts_with("RI " + rid + "\n")) << frames[0];
    // The added lines after the record's own: pages spooled, then the size.
    auto report = std::filesystem::file_size(home / ("reports/" + rid));
    EXPECT_TRUE(frames[0].ends_with("PT 0000000\nKB " + std::to_string(report) + "\n")) << frames[0];
    EXPECT_EQ(frames[1], "\x04");
}

// The real zellp started by the server: the change reaches the request,
// with the title arriving literally.
TEST_F(BkstSnapshot, RequestActionsRunTheRealZellp) {
    ASSERT_NO_FATAL_FAILURE(start_scheduler());
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "office", "-v/dev/null"}, env).exit_code, 0);
    home.write("in.txt", "some text\n");
    auto r = zeltest::run({home / "bin/zellp", "-d", "office", home / "in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string rid = r.out.substr(r.out.find("RID"), 7);
    start();
    for (std::string payload : {"H" + rid + ",office", "Q" + rid + ",$(touch${IFS}C)`x`|,office"}) {
        Client cl;
        ASSERT_TRUE(cl.greet(node, "root"));
        ASSERT_TRUE(cl.send(payload));
        EXPECT_EQ(cl.receive(), kOk) << payload;
        ASSERT_TRUE(cl.send("\x04"));
        ASSERT_TRUE(cl.closed());
    }
    std::string queue = home.read("queues/" + rid);
    EXPECT_NE(queue.find("\nHD hold\n"), std::string::npos) << queue;
    EXPECT_NE(queue.find("\nTT $(touch${IFS}C)`x`|\n"), std::string::npos) << queue;
    EXPECT_FALSE(home.exists("C"));

    // What the real commands refuse comes back in their own words, and the
    // connection goes on: its next command is answered. A start time in the
    // past, a destination that does not exist, an alert device outside
    // /dev, pages reprinted to a destination that does not exist (zellp's
    // reason passed on by zelrange).
    const std::pair<std::string, std::string> refused[] = {
        {"T" + rid + ",01/01/01,00:00,office", "Start time 01/01/01,00:00 is not valid"},
        {"D" + rid + ",nowhere", "nowhere"},
        {"toffice,/etc/passwd", "not '/etc/passwd'"},
        {"Z" + rid + ",1-1,nowhere", "nowhere"},
    };
    for (const auto& [payload, said] : refused) {
        Client cl;
        ASSERT_TRUE(cl.greet(node, "root"));
        ASSERT_TRUE(cl.send(payload));
        auto reply = cl.receive();
        ASSERT_TRUE(reply.has_value()) << payload;
        EXPECT_TRUE(reply->starts_with("\x01")) << payload << ": " << *reply;
        EXPECT_NE(reply->find(said), std::string::npos) << payload << ": " << *reply;
        EXPECT_EQ(reply->find("without saying why"), std::string::npos) << payload << ": " << *reply;
        EXPECT_NE(*reply, kDenied) << payload;
        ASSERT_TRUE(cl.send("v")) << payload;
        EXPECT_EQ(cl.receive(), "1") << payload;
        EXPECT_TRUE(cl.closed()) << payload;
    }
    EXPECT_EQ(home.read("queues/" + rid), queue);

    // Pages reprinted as the print-jobs page asks (no destination) go to
    // the request's own destination as a new request.
    auto rids = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    const auto before = rids();
    {
        Client cl;
        ASSERT_TRUE(cl.greet(node, "root"));
        ASSERT_TRUE(cl.send("Z" + rid + ",1-1"));
        EXPECT_EQ(cl.receive(), kOk);
        ASSERT_TRUE(cl.send("\x04"));
        ASSERT_TRUE(cl.closed());
    }
    auto after = rids();
    for (const auto& n : before) after.erase(n);
    ASSERT_EQ(after.size(), 1u);
    const std::string copy = "\n" + home.read("queues/" + *after.begin());
    EXPECT_NE(copy.find("\nDT office\n"), std::string::npos) << copy;
}

// Pages reprinted and copies set through the real zelrange and zellp: a
// first page beyond the last, a reversed range and copies outside 1 to 999
// are refused with the reason and nothing is queued or changed; the
// connection goes on. What the commands accept (a range ending on the last
// page, one running past it, the last page alone, 1 and 999 copies) is
// answered OK only once it is done: the new request is whole in the queue
// when the reply arrives.
TEST_F(BkstSnapshot, ReprintsAndCopiesAreCheckedAndAnsweredOkOnlyWhenDone) {
    home.write("constants/index", "y\n");
    ASSERT_NO_FATAL_FAILURE(start_scheduler());
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "office", "-v/dev/null"}, env).exit_code, 0);
    auto pages = [](int from, int to) {
        std::string s;
        for (int p = from; p <= to; ++p) s += "page " + std::to_string(p) + (p < 4 ? "\n\f" : "\n");
        return s;
    };
    home.write("in.txt", pages(1, 4));
    auto r = zeltest::run({home / "bin/zellp", "-d", "office", home / "in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string rid = r.out.substr(r.out.find("RID"), 7);
    ASSERT_NE(home.read("queues/" + rid).find("\nPT 0000004\n"), std::string::npos) << home.read("queues/" + rid);
    start();
    auto queued = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    auto copies = [&] {
        const std::string q = "\n" + home.read("queues/" + rid);
        auto at = q.find("\nCR ");
        return at == std::string::npos ? std::string() : q.substr(at + 4, 3);
    };
    struct Case {
        std::string payload;
        std::string said;    // in the failure reply; empty: OK
        std::string report;  // of the request queued; empty: none
        std::string copies;  // the request's copies afterwards
    };
    const Case cases[] = {
        {"Z" + rid + ",9-12,office", rid + " has 4 pages: there is no page 9", "", "001"},
        {"Z" + rid + ",5-5,office", rid + " has 4 pages: there is no page 5", "", "001"},
        {"Z" + rid + ",3-1,office", "the range 3-1 is reversed", "", "001"},
        {"Z" + rid + ",3-1", "the range 3-1 is reversed", "", "001"},
        {"Z" + rid + ",x-2,office", "the range 'x-2' is not first-last", "", "001"},
        {"Z" + rid + ",2-4,office", "", pages(2, 4), "001"},
        {"Z" + rid + ",3-9999999,office", "", pages(3, 4), "001"},
        {"Z" + rid + ",4-4", "", pages(4, 4), "001"},
        {"N" + rid + ",0,office", "Copies must be 1 to 999, not 0", "", "001"},
        {"N" + rid + ",000,office", "Copies must be 1 to 999, not 000", "", "001"},
        {"N" + rid + ",1000,office", "Copies must be 1 to 999, not 1000", "", "001"},
        {"N" + rid + ",,office", "Copies must be 1 to 999, not ", "", "001"},
        {"N" + rid + ",999,office", "", "", "999"},
        {"N" + rid + ",1,office", "", "", "001"},
    };
    for (const auto& c : cases) {
        const auto before = queued();
        Client cl;
        ASSERT_TRUE(cl.greet(node, "root"));
        ASSERT_TRUE(cl.send(c.payload));
        auto reply = cl.receive();
        ASSERT_TRUE(reply.has_value()) << c.payload;
        auto after = queued();
        for (const auto& n : before) after.erase(n);
        if (c.said.empty()) {
            EXPECT_EQ(*reply, kOk) << c.payload;
        } else {
            EXPECT_TRUE(reply->starts_with("\x01")) << c.payload << ": " << *reply;
            EXPECT_NE(reply->find(c.said), std::string::npos) << c.payload << ": " << *reply;
        }
        if (c.report.empty()) {
            EXPECT_TRUE(after.empty()) << c.payload;
        } else {
            ASSERT_EQ(after.size(), 1u) << c.payload;
            const std::string made = *after.begin();
            EXPECT_EQ(home.read("reports/" + made), c.report) << c.payload;
            EXPECT_NE(("\n" + home.read("queues/" + made)).find("\nDT office\n"), std::string::npos) << c.payload;
        }
        EXPECT_EQ(copies(), c.copies) << c.payload;
        // The connection takes the next command.
        ASSERT_TRUE(cl.send("v")) << c.payload;
        EXPECT_EQ(cl.receive(), "1") << c.payload;
        EXPECT_TRUE(cl.closed()) << c.payload;
    }
}

}  // namespace

namespace {

// The configuration and list replies, over one fixture of printers, classes
// and rights: alice (group staff) may not see p3; every other right is hers.
class BkstConfig : public Bkst {
protected:
    std::string node = sectest::node_name();

    void SetUp() override {
        Bkst::SetUp();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
        ASSERT_EQ(zel::write_model(sec("lv0.M"), std::string(zel::kModelSlots, '0')), 0);
        ASSERT_EQ(zel::write_model(sec("lv3.M"), std::string(zel::kModelSlots, '3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"p3", "lv0"}, {"default", "lv3"}}), 0);
        home.write("printers/p1/configuration", "Mode: parallel\nDevice: /dev/null\nPendform: A4form\n");
        home.write("printers/p1/accessories", "URL: none\nCMD1: none\n");
        home.write("printers/p1/lock", "1");
        std::filesystem::create_directories(home / "printers/p2");  // no configuration
        home.write("printers/p3/configuration", "Mode: parallel\nPendform: xxxx\n");
        home.write("classes/c1", ".accept\np1\n");
        home.write("classes/c2", "p0\np1\n");
        home.write("classes/c3", ".accept\np0\n\np1\n");  // p1 after an empty line
    }
    // Every frame of one command's reply, up to the server's close.
    std::vector<std::string> ask(const std::string& user, const std::string& payload) {
        Client cl;
        EXPECT_TRUE(cl.greet(node, user));
        EXPECT_TRUE(cl.send(payload));
        std::vector<std::string> frames;
        while (auto f = cl.receive()) frames.push_back(*f);
        EXPECT_TRUE(cl.closed()) << payload;
        return frames;
    }
};

TEST_F(BkstConfig, PrinterConfigurationsFullUnknownAndDenied) {
    start();
    // Classes changed after the start are not seen by 'c' ...
    home.write("classes/c4", "p1\n");
    const char sep = 0x06;
    // The list ends at 0x04; p9, which no comma ends, is not served.
    auto frames = ask("alice", "cp1,p2,p3,../p1,p9\x04p1,");
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], "p1"s + sep + "1" + home.read("printers/p1/configuration") +
                             home.read("printers/p1/accessories") + sep + "c1,c2,");
    EXPECT_EQ(frames[1], "p2"s + sep + "UNKNOWN" + sep);
    EXPECT_EQ(frames[2], "p3"s + sep + "DENIED" + sep);
    EXPECT_EQ(frames[3], "../p1"s + sep + "UNKNOWN" + sep);
    EXPECT_EQ(frames[4], "\x04");
    EXPECT_FALSE(home.log_matching("Permission denied: S_P_STATUS for p3 by " + node + ":alice").empty());
    // ... while 'm' reads the classes again. A name no comma ends is not served.
    EXPECT_EQ(ask("alice", "m"), (V{"c1,c2,c3,c4,\x04"}));
    EXPECT_EQ(ask("alice", "cp1"), (V{"\x04"}));
    // The flag is '0' without the lock file; a long definition is cut at
    // 1000 bytes of frame.
    home.remove("printers/p1/lock");
    home.write("printers/p1/configuration", std::string(1500, 'x'));
    frames = ask("root", "cp1,");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "p1"s + sep + "0" + std::string(996, 'x') + sep + "c1,c2,");
    // The printers alice may see (directories of printers/ only).
    home.write("printers/stray", "");
    EXPECT_EQ(ask("alice", "x"), (V{"p1,p2,\x04"}));
    EXPECT_EQ(ask("root", "x"), (V{"p1,p2,p3,\x04"}));
}

TEST_F(BkstConfig, NameListsDefaultsAttachRecordsHostsAndStates) {
    std::filesystem::create_directories(home / "forms/f1");
    std::filesystem::create_directories(home / "forms/f2");
    std::filesystem::create_directories(home / "forms/.hidden");
    home.write("ffe/fan1", "066 Y\n");
    home.write("ffe/fan1.ext", "x\n");
    home.write("tran/t1", "");
    std::filesystem::create_directories(home / "prtcntl/pc1");
    home.write("pcap/cap1", "");
    std::filesystem::create_directories(home / "pcap/subdir");
    home.write("constants/stty", "sane\n");
    home.remove("constants/typedefault");
    home.write("constants/modeldefault", "lpstandard\n");
    home.write("constants/purgetime", "300");  // no newline: its last character goes
    home.write("constants/fmdefault", "stock\n");
    home.write("attach/attachfile", "p0 /dev/tty1 \xff ann p1 /dev/tty5 tab1 \xff ");
    home.write("security/rmhosts", "hostb " + std::string("localhost") + "\nhostc\n");
    start();
    const std::string ok = kOk;
    EXPECT_EQ(ask("alice", "F"), (V{ok, "f1", "f2", "\x04"}));
    EXPECT_EQ(ask("alice", "X"), (V{ok, "fan1", "\x04"}));
    // The tree's own "standard" table (installed) and the test's.
    EXPECT_EQ(ask("alice", "lanything"), (V{ok, "standard", "t1", "\x04"}));
    EXPECT_EQ(ask("alice", "Jp1"), (V{ok, "pc1", "\x04"}));
    EXPECT_EQ(ask("alice", "Jp3"), (V{kDenied}));
    auto users = ask("alice", "U");
    ASSERT_GE(users.size(), 3u);
    EXPECT_EQ(users.front(), ok);
    EXPECT_EQ(users.back(), "\x04");
    EXPECT_NE(std::find(users.begin(), users.end(), "root"), users.end());
    EXPECT_EQ(ask("alice", "n"), (V{"cap1,\x04"}));
    EXPECT_EQ(ask("alice", "o"), (V{"lpstandard,lpsystem,lptermserv,\x04"}));
    EXPECT_EQ(ask("alice", "q"), (V{"sane,,lpstandard,30,stock,\x04"}));
    EXPECT_EQ(ask("alice", "hp1"), (V{"p1,/dev/tty5,tab1,\xff,\x04"}));
    EXPECT_EQ(ask("alice", "hp7"), (V{"\x04"}));
    EXPECT_EQ(ask("alice", "i"), (V{"localhost,hostb,hostc,\x04"}));
    EXPECT_EQ(ask("alice", "v"), (V{"0"}));
    EXPECT_EQ(ask("root", "s"), (V{ok}));
    EXPECT_EQ(ask("alice", "s"), (V{kDenied}));
    // The administration asked for is this host's (the server started as
    // localhost).
    EXPECT_EQ(home.log_matching("Permission denied: Admin for localhost by " + node + ":alice").size(), 1u)
        << home.read("messages/messages");
    // A pending form: asked twice on one connection (the loop goes on).
    Client cl;
    ASSERT_TRUE(cl.greet(node, "alice"));
    for (auto [payload, answer] : {std::pair{"pp1,x", "1A4form"}, std::pair{"pp3,x", "0"}, std::pair{"pp2,", "0"},
                                   std::pair{"p../p1,", "0"}}) {
        ASSERT_TRUE(cl.send(payload));
        EXPECT_EQ(cl.receive(), answer) << payload;
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

using zeltest::archive_date;
using zeltest::page_index;

// Reports, the log and the archive: a text report of ten pages of 300
// bytes, a page-described one, and an archive with a compressed report.
class BkstReport : public BkstConfig {
protected:
    std::string pages[10];
    std::string text_report;
    const std::string arch_name = "1700000000";
    std::string arch_dir;

    void SetUp() override {
        BkstConfig::SetUp();
        std::vector<std::int32_t> offsets;
        for (int p = 0; p < 10; ++p) {
            pages[p] = "page " + std::to_string(p + 1) + " " + std::string(292, static_cast<char>('a' + p)) + "\n";
            pages[p].resize(300, '.');
            offsets.push_back(static_cast<std::int32_t>(text_report.size()));
            text_report += pages[p];
        }
        home.write_queue_file("RID0001", {"DT p1", "US root", "HO " + node + "!root", "FT simple"});
        home.write("reports/RID0001", text_report);
        home.write("indices/RID0001", page_index(offsets));
        // Prologue, then three pages.
        home.write_queue_file("RID0002", {"DT p1", "US root", "HO " + node + "!root", "FT post-DSC"});
        home.write("reports/RID0002", "PROLOGUE\nP1\nP2\nP3\n");
        home.write("indices/RID0002", page_index({0, 9, 12, 15}));

        arch_dir = home / ("archive/" + archive_date(1700000000));
        std::string rel = "archive/" + archive_date(1700000000);
        home.write(rel + "/queues/" + arch_name,
                   "DT p1\nTT Invoice\nFL RID0042\nHO " + node + "!alice\nUS alice\nFT simple\nPT 0000010\n");
        home.write(rel + "/indices/" + arch_name, page_index({0, 300, 600}));
        home.write("archive/plain", text_report.substr(0, 900));
        fs::create_directories(arch_dir + "/reports");
        pack(home / "archive/plain", arch_dir + "/reports/" + arch_name);
        home.write("constants/archive_tdir", home / "atmp" + "\n");
        // Something outside the archive that no path may reach.
        home.write("outside/reports/" + arch_name, "SECRET\n");
        home.write("outside/queues/" + arch_name, home.read(rel + "/queues/" + arch_name));
    }
    static void pack(const std::string& from, const std::string& to) { zeltest::compress_file(from, to); }
    // The data of a view reply: the frames between the header and 0x04.
    static std::string data_of(const std::vector<std::string>& frames) {
        std::string out;
        for (std::size_t i = 2; i + 1 < frames.size(); ++i) out += frames[i];
        return out;
    }
};

TEST_F(BkstReport, SpooledReportsWholeAndByPages) {
    start();
    auto frames = ask("root", "VRID0001,0,");
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0], kOk);
    EXPECT_EQ(frames[1], home / "reports/RID0001,simple");
    EXPECT_EQ(frames[2].size(), 1000u);
    EXPECT_EQ(frames.back(), "\x04");
    EXPECT_EQ(data_of(frames), text_report);
    struct Case {
        const char* payload;
        std::string data;
    };
    const Case cases[] = {
        {"VRID0001,3,4,", pages[2] + pages[3]},
        {"VRID0001,10,10,", pages[9]},      // the last page alone
        {"VRID0001,9,99,", pages[8] + pages[9]},
        {"VRID0001,4,2,", pages[3]},         // a last page below the first
        {"VRID0002,2,2,", "PROLOGUE\nP2\n"},  // page-described: the prologue first
        {"VRID0002,3,3,", "PROLOGUE\nP3\n"},
    };
    for (const auto& c : cases) {
        frames = ask("root", c.payload);
        ASSERT_GE(frames.size(), 3u) << c.payload;
        EXPECT_EQ(frames.back(), "\x04") << c.payload;
        EXPECT_EQ(data_of(frames), c.data) << c.payload;
    }
    // Beyond the index: the header, then the failure byte. Pages that are
    // not page numbers are refused before anything is read.
    EXPECT_EQ(ask("root", "VRID0001,11,11,"), (V{kOk, home / "reports/RID0001,simple", kFail}));
    for (const char* p : {"VRID0001,-1,2,", "VRID0001,99999999,99999999,", "VRID0001,3,", "V,0,"})
        EXPECT_EQ(ask("root", p), (V{kFail})) << p;
    EXPECT_EQ(ask("root", "VRID0009,0,"), (V{kDenied}));
}

TEST_F(BkstReport, LogTailInFramesOf1000) {
    std::string log;
    for (int i = 0; log.size() < 20000; ++i) log += "Sat Dec 12 10:00:00 2026 line " + std::to_string(i) + "\n";
    home.write("messages/messages", log);
    start();
    auto frames = ask("alice", "L");
    ASSERT_EQ(frames.size(), 9u);
    std::string got;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), 1000u);
        got += frames[i];
    }
    EXPECT_EQ(frames.back(), "\x04");
    std::string now = home.read("messages/messages");
    EXPECT_EQ(got, now.substr(now.size() - 8000));
}

TEST_F(BkstReport, ArchivedReportsSearchReprintAndRemoval) {
    use_recorders();
    start();
    // A compressed report viewed twice: unpacked once into the temporary
    // directory named by constants/archive_tdir, the same data both times.
    std::string y = "y" + arch_dir + "," + arch_name + ",2,3,";
    auto first = ask("alice", y);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[1], arch_dir + "/reports/" + arch_name + ",simple");
    EXPECT_EQ(data_of(first), pages[1] + pages[2]);
    const fs::path copies = home / "atmp/unpacked" + arch_dir + "/reports/" + arch_name;
    EXPECT_EQ(std::distance(fs::directory_iterator(copies), fs::directory_iterator()), 1);
    EXPECT_FALSE(home.exists("atmp/" + arch_name));
    EXPECT_EQ(ask("alice", y), first);
    EXPECT_EQ(data_of(ask("alice", "y" + arch_dir + "," + arch_name + ",0,")), text_report.substr(0, 900));

    // The search: every field empty lists it; eleven commas fail.
    auto found = ask("alice", ",,,,,,,,,,,,"s.insert(0, "w"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], arch_dir + "," + arch_name + ",RID0042,N," + archive_date(1700000000).substr(0, 4) + "," +
                            archive_date(1700000000).substr(4, 2) + "," + archive_date(1700000000).substr(6, 2) +
                            ",Invoice,alice,p1,0000010,simple,");
    EXPECT_EQ(found[1], "\x04");
    EXPECT_EQ(ask("alice", "w,,,,,,,,,,,"), (V{kFail}));
    EXPECT_FALSE(home.log_matching("Archive search failed").empty());
    // With and without case: the report holds "page 2".
    EXPECT_EQ(ask("alice", "w,,,,,,,,,PAGE 2,N,,").size(), 2u);
    EXPECT_EQ(ask("alice", "w,,,,,,,,,PAGE 2,Y,,"), (V{"\x04"}));
    EXPECT_EQ(ask("alice", "w,,,,,,,,,page 2,Y,,").size(), 2u);
    EXPECT_EQ(ask("alice", "2"), (V{kFail}));  // not the disc set

    // Hostile archive paths and names: refused, nothing outside read.
    fs::path outside = home / "outside";
    const std::pair<std::string, std::string> hostile[] = {
        {outside.string(), arch_name},
        {arch_dir + "/../../outside", arch_name},
        {arch_dir, "../../../outside/reports/" + arch_name},
        {"/etc", "passwd"},
        {arch_dir + "\n", arch_name},
    };
    for (const auto& [dir, name] : hostile) {
        EXPECT_EQ(ask("alice", "y" + dir + "," + name + ",0,"), (V{kDenied})) << dir << " " << name;
        EXPECT_EQ(ask("alice", "1" + dir + "," + name), (V{kDenied})) << dir << " " << name;
    }
    // Each refusal is logged with the entry as asked for, its bytes escaped,
    // an empty name too.
    EXPECT_EQ(ask("alice", "y" + arch_dir + ",,0,"), (V{kDenied}));
    for (const std::string& asked : {arch_dir + "\\x0a/" + arch_name, arch_dir + "/", std::string("/etc/passwd")})
        EXPECT_FALSE(home.log_matching("Request " + asked + " cannot be found or read").empty())
            << asked << "\n" << home.read("messages/messages");
    // A reports directory that is a symlink out of the archive: nothing read.
    std::string second = "1700100000";
    home.write("archive/" + archive_date(1700100000) + "/queues/" + second, home.read("archive/" + archive_date(1700000000) + "/queues/" + arch_name));
    std::string dir2 = home / ("archive/" + archive_date(1700100000));
    fs::create_directory_symlink(outside / "reports", dir2 + "/reports");
    home.write("outside/reports/" + second, "SECRET\n");
    auto v = ask("alice", "y" + dir2 + "," + second + ",0,");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2], kFail);
    // Its removal fails (its reports folder is no folder of the archive),
    // and is told so: the request stays listed.
    auto removal = ask("alice", "1" + dir2 + "," + second);
    ASSERT_EQ(removal.size(), 1u);
    EXPECT_TRUE(removal[0].starts_with("\x01" "Archived request " + dir2 + "/" + second + " was not removed: error "))
        << removal[0];
    EXPECT_TRUE(fs::exists(dir2 + "/queues/" + second));
    EXPECT_TRUE(home.exists("outside/reports/" + second));
    EXPECT_TRUE(home.exists("outside/reports/" + arch_name));

    // Reprint of a range and removal.
    clear_records();
    EXPECT_EQ(ask("alice", "z" + arch_dir + "," + arch_name + ",2,3,p1"), (V{kOk}));
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(recs[0].begin(), recs[0].begin() + 5),
              (V{"zelrange", arch_dir + "/reports/" + arch_name, "r=2-3", "d=p1", "--"}));
    EXPECT_EQ(ask("alice", "1" + arch_dir + "," + arch_name), (V{kOk}));
    for (const char* sub : {"queues/", "indices/", "reports/"})
        EXPECT_FALSE(fs::exists(arch_dir + "/" + sub + arch_name)) << sub;
}

// The reprint of an archived range, the removal of an archived request and
// a printer definition answer once their work is done, with its outcome:
// the OK reply, or 0x01 and what the command said (the catalog's line for
// the removal); a failed removal keeps the request listed.
TEST_F(BkstReport, ArchiveActionsAndPrinterDefinitionsAnswerWithTheirOutcome) {
    start();
    const std::string z = "z" + arch_dir + "," + arch_name + ",2,3,p1";
    home.write("bin/zelrange", "#!/bin/sh\necho 'Destination p1 is not accepting requests'\nexit 1\n", 0755);
    EXPECT_EQ(ask("alice", z), (V{"\x01" "Destination p1 is not accepting requests"}));
    home.write("bin/zelrange", "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_EQ(ask("alice", z), (V{kOk}));

    home.write("bin/lpadmin", "#!/bin/sh\necho 'lpadmin: no device /dev/nope' >&2\nexit 1\n", 0755);
    EXPECT_EQ(ask("root", "b-p lp9 -v/dev/nope"), (V{"\x01" "lpadmin: no device /dev/nope"}));
    home.write("bin/lpadmin", "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_EQ(ask("root", "b-p lp9 -v/dev/null"), (V{kOk}));

    // A report that cannot be removed (a folder in its place).
    const std::string report = arch_dir + "/reports/" + arch_name;
    fs::remove(report);
    fs::create_directory(report);
    home.write("keep", "x");
    fs::copy_file(home / "keep", report + "/x");
    const std::string rm = "1" + arch_dir + "," + arch_name;
    auto r = ask("alice", rm);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].starts_with("\x01" "Archived request " + arch_dir + "/" + arch_name + " was not removed: error "))
        << r[0];
    EXPECT_TRUE(fs::exists(arch_dir + "/queues/" + arch_name));
    EXPECT_FALSE(home.log_matching("Archived request " + arch_dir + "/" + arch_name + " was not removed").empty());
    fs::remove_all(report);
    EXPECT_EQ(ask("alice", rm), (V{kOk}));
    for (const char* sub : {"queues/", "indices/", "reports/"})
        EXPECT_FALSE(fs::exists(arch_dir + "/" + sub + arch_name)) << sub;
}

TEST_F(BkstReport, ArchiveRightsPrinterDefinitionsAndWebLogins) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    std::string model(zel::kModelSlots, '3');
    model[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(sec("noarch.M"), model), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"archive", "noarch"}, {"default", "lv3"}}), 0);
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}, {"carol", "ops"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("ops.G"), 'y', {{"default", "lv3"}}), 0);
    ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webann", "pw1", "alice"},
                                                            {"webcarol", "secret", "carol"},
                                                            {"annlongloginnamexyz", "pw19", "alice"},
                                                            {"annlonglogin15x", "pw15", "carol"}}),
              0);
    home.write("bin/lpadmin", kRecorder, 0755);
    start();
    EXPECT_EQ(ask("alice", "w,,,,,,,,,,,,"), (V{kDenied}));
    // The refusal names the item the right is asked for.
    EXPECT_FALSE(home.log_matching("Permission denied: Archive for archive by " + node + ":alice").empty())
        << home.read("messages/messages");

    clear_records();
    EXPECT_EQ(ask("root", "b-p lp9 -v/dev/null -ocmnt=\"two words\" -ourl=$(touch CANARY) -z"), (V{kOk}));
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(recs[0].begin(), recs[0].begin() + 8),
              (V{"lpadmin", "-p", "lp9", "-v/dev/null", "-ocmnt=two words", "-ourl=$(touch", "CANARY)", "-z"}));
    clear_records();
    EXPECT_EQ(ask("root", "b-p lp9;touch CANARY"), (V{kDenied}));
    EXPECT_EQ(ask("alice", "b-p lp9"), (V{kDenied}));
    EXPECT_EQ(ask("alice", "b-v/dev/null -z"), (V{kDenied}));
    EXPECT_TRUE(records().empty());
    // Each refusal names what it was for: the printer of the definition, or
    // this host for arguments that name none.
    for (const std::string& line : {"Permission denied: Admin for lp9;touch by " + node + ":root",
                                   "Permission denied: Admin for lp9 by " + node + ":alice",
                                   "Permission denied: Admin for localhost by " + node + ":alice"})
        EXPECT_EQ(home.log_matching(line).size(), 1u) << line << "\n" << home.read("messages/messages");
    EXPECT_FALSE(home.exists("CANARY"));

    EXPECT_EQ(ask("bob", "gwebann,pw1"), (V{"nalice"}));
    EXPECT_EQ(ask("bob", "gwebcarol,secret"), (V{"ycarol"}));
    // Every login the table can hold signs in, up to 19 characters; one
    // longer is no login of the table, never cut to one.
    EXPECT_EQ(ask("bob", "gannlongloginnamexyz,pw19"), (V{"nalice"}));
    EXPECT_EQ(ask("bob", "gannlonglogin15x,pw15"), (V{"ycarol"}));
    for (const char* bad : {"gwebann,pw2", "gwebann", "gwebannxxx,pw1", "g,", "gwebann1x,pw1",
                            "gannlongloginnamexyzX,pw19", "gannlongloginnamexy,pw19", "gannlonglogin15x,pw15X"})
        EXPECT_EQ(ask("bob", bad), (V{kDenied})) << bad;
    EXPECT_FALSE(home.log_matching("Web login failed: login annlongloginnamexyzX ").empty())
        << home.read("messages/messages");
}

}  // namespace

namespace {

// constants/archive_tdir is read at the start: present but without a word,
// compressed reports are unpacked into the archive tree itself.
TEST_F(BkstReport, AnEmptyArchiveTemporaryDirectoryMeansTheArchive) {
    home.write("constants/archive_tdir", "\n");
    start();
    auto frames = ask("alice", "y" + arch_dir + "," + arch_name + ",1,1,");
    EXPECT_EQ(data_of(frames), pages[0]);
    EXPECT_TRUE(fs::is_directory(home / "archive/unpacked" + arch_dir + "/reports/" + arch_name));
    EXPECT_FALSE(home.exists("atmp"));
}

}  // namespace
