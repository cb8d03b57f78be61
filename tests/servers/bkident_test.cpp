// Who the status server believes a caller is, over TCP on loopback in
// private namespaces: 127.0.0.1 is this host, 127.0.0.2 stands for another
// host (security/remote.R keyed on "127.0.0.2"), and a real ordinary user
// made with useradd calls from this host. Forged greetings are refused
// before their echo; callers of another host that the remote users table
// does not map get the guest rights; legitimate callers act within their
// rights and hand the commands the identity that was proved. Then the
// throttle of failed web logins, and its counts as a table.
#include "bkst_client.h"
#include "bkst_recorder.h"
#include "secsupport.h"
#include "zelbkst.h"
#include "zeldaemon.h"
#include "zelpeercap.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
using namespace std::string_literals;
using bksttest::Client;
using bksttest::kOtherHost;

namespace {

const std::string kOk("\0OK", 3);
const std::string kDenied("\x01" "DENIED", 7);

// Outside commands the server starts, replaced by the recorder.
const char* const kCommands[] = {"zellp",      "zelcancel", "zelsuspend", "zelrange", "zelenable", "zeldisable",
                                 "zelaccept",  "zelreject", "zelattach",  "zelmount", "lpadmin"};

// The rights of the fixture's models: a user's own requests (level 1) for
// every request right, no printer right, submitting and seeing printers
// always, the log (S_STATUS at level 3) only for staff.
std::string model(char status) {
    std::string m(zel::kModelSlots, '0');
    for (int s : {zel::S_VIEW, zel::S_CANCEL, zel::S_SUSPEND, zel::S_RANGE, zel::S_TITLE, zel::S_COPIES, zel::S_HOLD,
                  zel::S_PRTY, zel::S_FORM, zel::S_PRT_CNTL, zel::S_TIMED, zel::S_FLEXFORM, zel::S_DEST_CHG,
                  zel::S_PURGE, zel::S_BANNER, zel::S_RESTART})
        m[static_cast<std::size_t>(s)] = '1';
    m[zel::S_DEST] = '3';
    m[zel::S_P_STATUS] = '3';
    m[zel::S_STATUS] = status;
    return m;
}

// What became of one attempt: the greeting was refused (no echo, the
// connection closed), or the command's first reply was DENIED, OK or
// something else (a list's first frame).
enum class Outcome { GreetingRefused = 0, Denied = 1, Ok = 2, Other = 3, Broken = 4 };

const char* name_of(Outcome o) {
    switch (o) {
    case Outcome::GreetingRefused: return "greeting refused";
    case Outcome::Denied: return "DENIED";
    case Outcome::Ok: return "OK";
    case Outcome::Other: return "other reply";
    default: return "broken";
    }
}

struct Caller {
    const char* source;
    std::string host, user;
    uid_t uid = 0;  // the process's user; 0 stays root
    gid_t gid = 0;
    bool this_host = false;  // a source address of this host's other than 127.0.0.1
};

// A real user of a name of the test's choosing (longer than eight characters).
using NamedUser = sectest::TestUser;

class BkIdent : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    sectest::TestUser user{'i'};
    const std::string node = sectest::node_name();

    void SetUp() override {
        ASSERT_TRUE(user.ok());
        home.use();
        env = home.env();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}, {user.name(), "staff"}}), 0);
        ASSERT_EQ(zel::write_model(sec("guestm.M"), model('1')), 0);
        ASSERT_EQ(zel::write_model(sec("staffm.M"), model('3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("guest.G"), 'n', {{"default", "guestm"}}), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "staffm"}}), 0);
        ASSERT_EQ(zel::write_remote_table(sec("remote.R"), {{"127.0.0.2", "ruth", "alice"}}), 0);
        home.write_queue_file("RID0001", {"DT lp0", "US root", "HO " + node + "!root", "FT simple"});
        home.write_queue_file("RID0002", {"DT lp0", "US alice", "HO " + node + "!alice", "FT simple"});
        home.write_queue_file("RID0003", {"DT lp0", "US " + user.name(), "HO " + node + "!" + user.name(), "FT simple"});
        home.write("reports/RID0001", "root's secret report\n");
        home.write("messages/messages", "Sat Dec 12 10:00:00 2026 an earlier line\n");
    }

    void use_recorders() { bksttest::use_recorders(home, kCommands); }
    // The records of the commands run so far, each as its lines.
    std::vector<std::vector<std::string>> records() { return bksttest::records(home); }
    void clear_records() { bksttest::clear_records(home); }

    void start() {
        auto r = zeltest::run({home / "bin/zelbkst", "localhost"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; })) << home.read("messages/messages");
    }

    // One connection in a child process of the caller's user: the greeting,
    // then one command and its first reply.
    Outcome attempt(const Caller& c, const std::string& payload) {
        pid_t pid = zeltest::fork_run([&] {
            if (c.uid != 0 && !sectest::become(c.uid, c.gid, c.uid, c.gid)) return 4;
            Client cl(c.source, c.this_host);
            if (!cl.ok()) return 4;
            const std::string greeting = "\x05" + c.host + "," + c.user;
            if (!cl.send(greeting)) return 4;
            auto echo = cl.receive();
            if (!echo) return cl.closed() ? 0 : 4;
            if (*echo != greeting || !cl.send(payload)) return 4;
            // An option list has no reply: the end of the connection tells
            // that its command has run.
            if (payload[0] == 'j') return cl.send("\x04") && cl.closed() ? 2 : 4;
            auto reply = cl.receive();
            if (reply == kDenied) return cl.closed() ? 1 : 4;
            if (reply == kOk) {
                cl.send("\x04");
                cl.closed();
                return 2;
            }
            return 3;
        });
        return static_cast<Outcome>(zeltest::wait_exit(pid));
    }

    bool logged(const std::vector<std::string>& parts) {
        for (const auto& line : home.log_lines()) {
            bool all = true;
            for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
            if (all) return true;
        }
        return false;
    }
};

// Every forged identity, followed by every command that needs a right:
// refused at the greeting, or DENIED, each logged, and nothing changed.
TEST_F(BkIdent, ForgedIdentitiesAreRefusedAndChangeNothing) {
    use_recorders();
    start();
    const std::string uid = std::to_string(user.uid());
    struct Forged {
        const char* what;
        Caller caller;
        std::vector<std::string> greeting_log;  // empty: greeted, then refused per command
    };
    const Forged forged[] = {
        {"this host's name from another address", {kOtherHost, node, "root"},
         {"LPD700E", "host " + node + " claimed from address 127.0.0.2"}},
        {"another host's address from the wrong one", {kOtherHost, "127.0.0.3", "root"},
         {"LPD700E", "host 127.0.0.3 claimed from address 127.0.0.2"}},
        {"a name that does not resolve", {kOtherHost, "nosuchhost.invalid", "root"},
         {"LPD700E", "host nosuchhost.invalid claimed from address 127.0.0.2"}},
        {"an ordinary user claiming root", {"127.0.0.1", node, "root", user.uid(), user.gid()},
         {"LPD701E", "user root claimed by uid " + uid + " from 127.0.0.1"}},
        {"an ordinary user claiming another user", {"127.0.0.1", node, "alice", user.uid(), user.gid()},
         {"LPD701E", "user alice claimed by uid " + uid + " from 127.0.0.1"}},
        {"an unmapped root of another host", {kOtherHost, "127.0.0.2", "root"}, {}},
        {"an unmapped local user's name of another host", {kOtherHost, "127.0.0.2", "alice"}, {}},
    };
    struct Command {
        std::string payload;
        std::string right;  // the refusal's log text
    };
    const Command commands[] = {
        {"b-p evil -v /some/root/file -omode=parallel", "Permission denied: Admin"},
        {"elp0", "Permission denied: S_ENAB_DISAB for lp0"},
        {"CRID0001,lp0", "Permission denied: S_CANCEL for lp0"},
        {"CRID0002,lp0", "Permission denied: S_CANCEL for lp0"},
        {"VRID0001,0,", "Permission denied: S_VIEW for lp0"},
        {"VRID0002,0,", "Permission denied: S_VIEW for lp0"},
        {"L", "Permission denied: S_STATUS for default"},
        {"QRID0002,stolen,lp0", "Permission denied: S_TITLE for lp0"},
        {"DRID0001,lp1", "Permission denied: S_DEST_CHG for lp0"},
        {"w,,,,,,,,,,,,", "Permission denied: Archive"},
        {"s", "Permission denied: Admin"},
    };
    const std::string queues_before = home.read("queues/RID0001") + home.read("queues/RID0002");
    for (const auto& f : forged) {
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(f.what) + ": " + c.payload);
            home.write("messages/messages", "");
            Outcome o = attempt(f.caller, c.payload);
            if (!f.greeting_log.empty()) {
                EXPECT_EQ(name_of(o), name_of(Outcome::GreetingRefused));
                EXPECT_TRUE(zeltest::wait_until([&] { return logged(f.greeting_log); })) << home.read("messages/messages");
            } else {
                EXPECT_EQ(name_of(o), name_of(Outcome::Denied));
                EXPECT_TRUE(logged({c.right, "by 127.0.0.2:" + f.caller.user})) << home.read("messages/messages");
            }
        }
    }
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(home.exists("printers/evil"));
    EXPECT_EQ(home.read("queues/RID0001") + home.read("queues/RID0002"), queues_before);
}

// The legitimate callers: root here, an ordinary user on its own request, a
// user of another host mapped by remote.R within the mapped user's rights;
// each command gets the identity that was proved, an unmapped caller the
// unmapped owner's name and its host.
TEST_F(BkIdent, LegitimateCallersActWithinTheirRightsAndHandTheirIdentityOn) {
    use_recorders();
    // A request that came from the other host for a user its remote users
    // table does not map: the unmapped owner's.
    home.write_queue_file("RID0004", {"DT lp0", "US tovrix", "HO 127.0.0.2!root", "FT simple"});
    start();
    const Caller root{"127.0.0.1", node, "root"};
    const Caller ordinary{"127.0.0.1", node, user.name(), user.uid(), user.gid()};
    const Caller localhost{"127.0.0.1", "localhost", user.name(), user.uid(), user.gid()};
    const Caller ruth{kOtherHost, "127.0.0.2", "ruth"};
    const Caller unmapped{kOtherHost, "127.0.0.2", "root"};
    struct Case {
        const char* what;
        Caller caller;
        std::string payload;
        Outcome outcome;
        std::vector<std::string> run;  // the record of the command run, when one runs
    };
    const std::string u = user.name();
    const Case cases[] = {
        {"root enables a printer", root, "elp0", Outcome::Ok,
         {"zelenable", "-dlp0", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=root"}},
        {"root defines a printer", root, "b-p lp9 -v/dev/null", Outcome::Ok,
         {"lpadmin", "-p", "lp9", "-v/dev/null", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=root"}},
        {"root reads the log", root, "L", Outcome::Other, {}},
        {"a user cancels its own request", ordinary, "CRID0003,lp0", Outcome::Ok,
         {"zelcancel", "-iRID0003", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=" + u}},
        {"a user greeting as localhost", localhost, "HRID0003,lp0", Outcome::Ok,
         {"zellp", "-iRID0003", "-Hhold", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=" + u}},
        {"a user on root's request", ordinary, "CRID0001,lp0", Outcome::Denied, {}},
        {"a user of staff reads the log", ordinary, "L", Outcome::Other, {}},
        {"a user may not enable", ordinary, "elp0", Outcome::Denied, {}},
        {"a mapped remote user on its local user's request", ruth, "CRID0002,lp0", Outcome::Ok,
         {"zelcancel", "-iRID0002", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRHOST=127.0.0.2", "TVXRUSER=ruth"}},
        {"a mapped remote user on root's request", ruth, "CRID0001,lp0", Outcome::Denied, {}},
        {"a mapped remote user views its local user's report", ruth, "VRID0002,0,", Outcome::Ok, {}},
        {"an unmapped remote user on a request of its host's unmapped owner", unmapped, "HRID0004,lp0", Outcome::Ok,
         {"zellp", "-iRID0004", "-Hhold", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRHOST=127.0.0.2",
          "TVXRUSER=tovrix"}},
        {"an unmapped remote user on root's request", unmapped, "HRID0001,lp0", Outcome::Denied, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_records();
        Outcome o = attempt(c.caller, c.payload);
        EXPECT_EQ(name_of(o), name_of(c.outcome)) << home.read("messages/messages");
        if (c.run.empty()) {
            EXPECT_TRUE(records().empty());
            continue;
        }
        ASSERT_TRUE(zeltest::wait_until([&] { return records().size() == 1; })) << home.read("messages/messages");
        EXPECT_EQ(records()[0], c.run);
    }
}

// The second check of the commands: the real zellp, handed the identity the
// server gives an unmapped user of another host (the unmapped owner's name
// and its host), gives it no more than the guest rights, not those of the
// local user whose name it gave; through the server its option list is
// refused before anything runs. The mapped user changes its local user's
// request.
TEST_F(BkIdent, TheRealZellpGivesAnUnmappedCallerTheGuestRightsOnly) {
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null"}, env).exit_code, 0);
    home.write("in.txt", "some text\n");
    zel::Env as_alice = env;
    zel::env_set(as_alice, "TVXRUSER", "alice");
    auto r = zeltest::run({home / "bin/zellp", "-d", "lp0", home / "in.txt"}, as_alice);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string rid = r.out.substr(r.out.find("RID"), 7);
    ASSERT_NE(home.read("queues/" + rid).find("\nUS alice\n"), std::string::npos) << home.read("queues/" + rid);
    auto options = [&] {
        std::string q = home.read("queues/" + rid);
        auto at = q.find("\nOP ");
        return at == std::string::npos ? std::string() : q.substr(at + 4, q.find('\n', at + 1) - at - 4);
    };
    const std::string before = home.read("queues/" + rid);
    ASSERT_EQ(options().find("nob"), std::string::npos) << before;

    zel::Env unmapped = env;
    for (const char* kv : {"TVXRUSER=tovrix", "TVXRHOST=127.0.0.2", "TVXCALLER=zelbkst", "TVXOREPL=y"})
        unmapped.push_back(kv);
    r = zeltest::run({home / "bin/zellp", "-i" + rid, "-opurge,nobanner"}, unmapped);
    EXPECT_NE(r.exit_code, 0) << r.out;
    // The refusal names the caller (the unmapped identity of that host),
    // not alice, who owns the request and asked nothing.
    EXPECT_TRUE(logged({"Permission denied: S_PURGE for lp0 by 127.0.0.2:tovrix"}) &&
                logged({"The request was not accepted"}))
        << home.read("messages/messages");
    EXPECT_EQ(home.read("queues/" + rid), before);

    start();
    home.write("messages/messages", "");
    // The server runs zellp before it takes the connection's next frame, so
    // an attempt ends after zellp.
    EXPECT_EQ(name_of(attempt({kOtherHost, "127.0.0.2", "alice"}, "j" + rid + ",purge,nobanner")), name_of(Outcome::Ok));
    EXPECT_TRUE(logged({"Permission denied: S_", " for lp0 by 127.0.0.2:alice"})) << home.read("messages/messages");
    EXPECT_FALSE(logged({"The request was not accepted"})) << home.read("messages/messages");
    EXPECT_EQ(home.read("queues/" + rid), before);
    EXPECT_EQ(name_of(attempt({kOtherHost, "127.0.0.2", "ruth"}, "j" + rid + ",purge,nobanner")), name_of(Outcome::Ok));
    EXPECT_NE(options().find("nob"), std::string::npos) << home.read("queues/" + rid)
                                                         << home.read("messages/messages");
}

// Names are compared whole and carried whole: a user whose name is another
// user's name with a letter added may not greet as that user, nor touch its
// requests; greeting as its own name (up to 32 characters, the longest login
// name) it acts on its own requests, and the commands get the whole name. A
// name longer than any user's is refused as no name.
TEST_F(BkIdent, NamesAreComparedWholeAndCarriedWhole) {
    NamedUser longer(user.name() + "x");
    NamedUser longest(user.name() + std::string(24, 'q'));
    ASSERT_TRUE(longer.ok() && longest.ok());
    ASSERT_EQ(longest.name().size(), 32u);
    use_recorders();
    home.write_queue_file("RID0005", {"DT lp0", "US " + longer.name(), "HO " + node + "!" + longer.name(), "FT simple"});
    home.write_queue_file("RID0006", {"DT lp0", "US " + longest.name(), "HO " + node + "!" + longest.name(), "FT simple"});
    start();
    const Caller as_victim{"127.0.0.1", node, user.name(), longer.uid(), longer.gid()};
    const Caller as_itself{"127.0.0.1", node, longer.name(), longer.uid(), longer.gid()};
    const Caller as_longest{"127.0.0.1", node, longest.name(), longest.uid(), longest.gid()};
    const Caller too_long{"127.0.0.1", node, longest.name() + "z", longest.uid(), longest.gid()};
    const Caller root_too_long{"127.0.0.1", node, std::string(33, 'r')};
    struct Case {
        const char* what;
        Caller caller;
        std::string payload;
        Outcome outcome;
        std::vector<std::string> run;
    };
    const Case cases[] = {
        {"greeting as the user of its first eight characters", as_victim, "CRID0003,lp0", Outcome::GreetingRefused, {}},
        {"greeting as the victim to read its report", as_victim, "VRID0003,0,", Outcome::GreetingRefused, {}},
        {"its own name on the victim's request", as_itself, "CRID0003,lp0", Outcome::Denied, {}},
        {"its own name on its own request", as_itself, "CRID0005,lp0", Outcome::Ok,
         {"zelcancel", "-iRID0005", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=" + longer.name()}},
        {"32 characters on its own request", as_longest, "HRID0006,lp0", Outcome::Ok,
         {"zellp", "-iRID0006", "-Hhold", "--", "TVXCALLER=zelbkst", "TVXOREPL=n", "TVXRUSER=" + longest.name()}},
        {"33 characters", too_long, "HRID0006,lp0", Outcome::GreetingRefused, {}},
        {"33 characters, even from root", root_too_long, "v", Outcome::GreetingRefused, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_records();
        home.write("messages/messages", "");
        EXPECT_EQ(name_of(attempt(c.caller, c.payload)), name_of(c.outcome)) << home.read("messages/messages");
        if (c.outcome == Outcome::GreetingRefused) {
            EXPECT_TRUE(zeltest::wait_until([&] { return logged({"LPD701E", "user " + c.caller.user.substr(0, 8)}); }))
                << home.read("messages/messages");
        }
        if (c.run.empty()) {
            EXPECT_TRUE(records().empty());
            continue;
        }
        ASSERT_TRUE(zeltest::wait_until([&] { return records().size() == 1; })) << home.read("messages/messages");
        EXPECT_EQ(records()[0], c.run);
    }
    EXPECT_TRUE(home.exists("queues/RID0003"));
}

// Every loopback address is this host: a user calling from 127.0.0.3 and
// naming it is a local caller, judged by the owner of its socket (its own
// requests, never root's or another user's), not a guest of another host.
TEST_F(BkIdent, AnotherLoopbackAddressIsThisHost) {
    use_recorders();
    start();
    const std::string u = user.name();
    const Caller own{"127.0.0.3", "127.0.0.3", u, user.uid(), user.gid(), true};
    const Caller as_root{"127.0.0.3", "127.0.0.3", "root", user.uid(), user.gid(), true};
    const Caller as_alice{"127.0.0.9", "127.0.0.9", "alice", user.uid(), user.gid(), true};
    const Caller root_there{"127.0.0.3", "127.0.0.3", "root", 0, 0, true};
    EXPECT_EQ(name_of(attempt(own, "CRID0003,lp0")), name_of(Outcome::Ok)) << home.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return records().size() == 1; }));
    // Judged as this host's user: no remote host handed on.
    EXPECT_EQ(records()[0], (std::vector<std::string>{"zelcancel", "-iRID0003", "--", "TVXCALLER=zelbkst",
                                                      "TVXOREPL=n", "TVXRUSER=" + u}));
    clear_records();
    EXPECT_EQ(name_of(attempt(own, "CRID0001,lp0")), name_of(Outcome::Denied));
    EXPECT_EQ(name_of(attempt(as_root, "CRID0001,lp0")), name_of(Outcome::GreetingRefused));
    EXPECT_TRUE(zeltest::wait_until([&] {
        return logged({"LPD701E", "user root claimed by uid " + std::to_string(user.uid()) + " from 127.0.0.3"});
    })) << home.read("messages/messages");
    EXPECT_EQ(name_of(attempt(as_alice, "CRID0002,lp0")), name_of(Outcome::GreetingRefused));
    EXPECT_TRUE(records().empty());
    // Root from there is this host's root.
    EXPECT_EQ(name_of(attempt(root_there, "CRID0001,lp0")), name_of(Outcome::Ok));
}

// The guest tables as installed: a caller of another host that the remote
// users table does not map sees its group's requests but never the system
// log (user names, request ids, failed logins); a mapped user whose group
// has the status right for every request reads it.
TEST_F(BkIdent, TheInstalledGuestModelGivesNoLog) {
    for (const char* f : {"guest.G", "guest.M"}) {
        std::filesystem::remove(home / ("security/" + std::string(f)));
        std::filesystem::copy_file(zeltest::stage_dir() + "/security/" + f, home / ("security/" + std::string(f)));
    }
    start();
    const Caller guest{"127.0.0.2", "127.0.0.2", "bob"};
    const Caller mapped{"127.0.0.2", "127.0.0.2", "ruth"};
    EXPECT_EQ(name_of(attempt(guest, "L")), name_of(Outcome::Denied)) << home.read("messages/messages");
    EXPECT_TRUE(logged({"Permission denied: S_STATUS for default by 127.0.0.2:bob"})) << home.read("messages/messages");
    EXPECT_EQ(name_of(attempt(mapped, "L")), name_of(Outcome::Other));
}

// A connection lasts at most its life, however busy its client keeps it: a
// client sending a frame now and then, and a client that never reads what
// it asked for, are both cut at the end of it, and the cut is logged. (The
// server's connections live kConnectionLife; here a connection of the same
// code is given two seconds.)
TEST_F(BkIdent, AConnectionIsCutAtTheEndOfItsLife) {
    for (bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "a frame every half second" : "a reader that takes nothing");
        home.write("messages/messages", "");
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        const auto began = std::chrono::steady_clock::now();
        pid_t pid = zeltest::fork_run([&]() -> int {
            ::close(sv[0]);
            zelbkst::Connection conn(sv[1], std::chrono::seconds(2));
            conn.remote_host = "holder";
            conn.peer = "192.0.2.44";
            if (reads)
                for (;;) (void)conn.receive();
            const std::string big(8000, 'r');
            for (;;) conn.send(big);
        });
        ::close(sv[1]);
        int status = 0;
        pid_t ended = 0;
        while (ended == 0 && std::chrono::steady_clock::now() - began < 10s) {
            if (reads) (void)::send(sv[0], "0001v", 5, MSG_NOSIGNAL);
            std::this_thread::sleep_for(reads ? 500ms : 50ms);
            ended = ::waitpid(pid, &status, WNOHANG);
        }
        const auto lasted = std::chrono::steady_clock::now() - began;
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            zeltest::wait_exit(pid);
        }
        ::close(sv[0]);
        ASSERT_EQ(ended, pid) << "the connection outlived its life";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
        EXPECT_GE(lasted, 1900ms);
        EXPECT_EQ(home.log_matching("LPD825W Connection from 192.0.2.44 (holder) cut after 2 seconds, its longest life").size(), 1u)
            << home.read("messages/messages");
    }
}

// Five failed web logins for one login (or from one source) within ten
// minutes hold further tries back, the right password too, unchecked and
// answered with the seconds still to wait: one second after the fifth
// failure, then twice as long after each further one. After the hold the right password is taken.
// Each failure is logged with the login and the address, never the
// password.
TEST_F(BkIdent, FailedWebLoginsAreLoggedAndThrottled) {
    ASSERT_EQ(zel::write_internet_table(home / "security/internet.I",
                                        {{"webann", "pw1", "alice"}, {"webbob", "pwb", "alice"}}),
              0);
    start();
    const Caller here{"127.0.0.1", node, "root"};
    const Caller there{kOtherHost, "127.0.0.2", "ruth"};
    enum Answer { Accepted, Refused, HeldBack, Broken };
    std::string held_for;
    auto login = [&](const Caller& c, const std::string& text) {
        Client cl(c.source);
        if (!cl.greet(c.host, c.user) || !cl.send("g" + text)) return Broken;
        auto reply = cl.receive();
        if (reply && reply->starts_with(std::string("\x01" "WAIT ", 6))) {
            held_for = reply->substr(6);
            return HeldBack;
        }
        return reply == kDenied ? Refused : reply == "nalice" ? Accepted : Broken;
    };
    auto failures_logged = [&] { return home.log_matching("LPD702W Web login failed: login webann from 127.0.0.1").size(); };
    EXPECT_EQ(login(here, "webann,pw1"), Accepted);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(here, "webann,guess" + std::to_string(i)), Refused) << i;
    EXPECT_EQ(failures_logged(), 5u);
    // Each further failure, once the hold before it has passed, doubles the
    // hold: 1, 2 and 4 seconds, then 8.
    for (int wait_ms : {1100, 2100, 4100}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        std::size_t before = failures_logged();
        EXPECT_EQ(login(here, "webann,again"), Refused);
        EXPECT_EQ(failures_logged(), before + 1) << wait_ms;
    }
    // Held back for 8 seconds: the right password, from here and from
    // another address. Root (like the web programs' account) calls for
    // clients: its address is no source of failures, so another login from
    // it is not held back.
    EXPECT_EQ(login(here, "webann,pw1"), HeldBack);
    // Whole seconds, rounded up, of the hold of 8 seconds.
    EXPECT_TRUE(held_for.find_first_not_of("0123456789") == std::string::npos && std::atoi(held_for.c_str()) >= 1 &&
                std::atoi(held_for.c_str()) <= 8)
        << held_for;
    EXPECT_EQ(login(there, "webann,pw1"), HeldBack);
    EXPECT_EQ(failures_logged(), 8u);
    EXPECT_EQ(home.log_matching("LPD703W Web login of webann from 127.0.0.1 refused unchecked").size(), 1u);
    EXPECT_EQ(home.log_matching("LPD703W Web login of webann from 127.0.0.2 refused unchecked").size(), 1u);
    EXPECT_EQ(login(here, "webbob,pwb"), Accepted);
    // Another login from another address is not held back.
    EXPECT_EQ(login(there, "webbob,pwb"), Accepted);
    std::this_thread::sleep_for(8100ms);
    EXPECT_EQ(login(here, "webann,pw1"), Accepted);
    EXPECT_EQ(login(here, "webbob,pwb"), Accepted);
    std::string log = home.read("messages/messages");
    for (const char* secret : {"guess", "again", "pw1", "pwb"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
    // The counts are root's alone.
    struct stat st {};
    ASSERT_EQ(::stat((home / zelbkst::kThrottleFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

// All web logins reach the server from the web server's address and
// account: made-up logins with wrong passwords through it hold back only
// themselves and the client they came from (the address the web programs
// name after the login's NUL byte), never the real users of other clients.
// A login that fails five times is held back from every client. Only the web
// programs' account is believed about its clients: an ordinary local user
// naming addresses has its failures counted against itself. Every failure
// is logged with the login and the address.
TEST_F(BkIdent, FailedWebLoginsHoldBackTheirLoginAndClientNotTheWebServer) {
    NamedUser ordinary(user.name() + "o");
    ASSERT_TRUE(ordinary.ok());
    ASSERT_EQ(zel::write_internet_table(home / "security/internet.I",
                                        {{"webann", "pw1", "alice"}, {"webbob", "pwb", "alice"}, {"webcid", "pwc", "alice"}}),
              0);
    home.write("constants/webuser", user.name() + "\n");
    start();
    const Caller web{"127.0.0.1", node, user.name(), user.uid(), user.gid()};
    const Caller local{"127.0.0.1", node, ordinary.name(), ordinary.uid(), ordinary.gid()};
    enum Answer { Accepted = 0, Refused = 1, Broken = 2, HeldBack = 3 };
    auto login = [&](const Caller& c, const std::string& text, const std::string& client) {
        pid_t pid = zeltest::fork_run([&] {
            if (!sectest::become(c.uid, c.gid, c.uid, c.gid)) return 2;
            Client cl(c.source);
            std::string payload = "g" + text;
            if (!client.empty()) payload += std::string(1, '\0') + client;
            if (!cl.greet(c.host, c.user) || !cl.send(payload)) return 2;
            auto reply = cl.receive();
            if (reply && reply->starts_with(std::string("\x01" "WAIT ", 6))) return 3;
            return reply == kDenied ? 1 : reply == "nalice" ? 0 : 2;
        });
        return static_cast<Answer>(zeltest::wait_exit(pid));
    };
    const std::string attacker = "198.51.100.7", honest = "203.0.113.9";
    // The counts as the server keeps them (system/loginfail).
    auto count_of = [&](char kind, const std::string& key) {
        for (const auto& r : zelbkst::parse_throttle(home.read(zelbkst::kThrottleFile)))
            if (r.kind == kind && r.key == key) return r.failures;
        return 0;
    };
    // Made-up logins from one client count against that client and each
    // made-up login, never against the web server's address or account.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(web, "fake" + std::to_string(i) + ",guess", attacker), Refused) << i;
    EXPECT_EQ(count_of('A', attacker), 5);
    EXPECT_EQ(count_of('L', "fake0"), 1);
    EXPECT_EQ(count_of('A', "127.0.0.1"), 0);
    EXPECT_EQ(count_of('A', zel::local_place(user.uid())), 0);
    EXPECT_EQ(home.log_matching("LPD702W Web login failed: login fake0 from " + attacker + " via 127.0.0.1").size(), 1u)
        << home.read("messages/messages");
    // Every other client of the same web server logs in, and so does a
    // login that names no client.
    EXPECT_EQ(login(web, "webann,pw1", honest), Accepted);
    EXPECT_EQ(login(web, "webbob,pwb", "2001:db8::5"), Accepted);
    EXPECT_EQ(login(web, "webann,pw1", ""), Accepted);
    // A login that fails from five clients counts against that login.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(web, "webcid,wrong", "192.0.2." + std::to_string(10 + i)), Refused);
    EXPECT_EQ(count_of('L', "webcid"), 5);
    EXPECT_EQ(count_of('A', "192.0.2.10"), 1);
    // An ordinary user is not believed about clients: its failures count
    // against itself, whatever address it names, and are logged with its
    // real one.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(local, "made" + std::to_string(i) + ",up", "192.0.2.99"), Refused);
    EXPECT_EQ(count_of('A', "192.0.2.99"), 0);
    EXPECT_EQ(count_of('A', zel::local_place(ordinary.uid())), 5);
    EXPECT_EQ(home.log_matching("LPD702W Web login failed: login made0 from 127.0.0.1").size(), 1u);
    // What those counts hold back: the attacker's client, the login under
    // attack and the ordinary user, each for a while (a minute here, so
    // that no load on the machine outlasts it); nobody else.
    {
        auto records = zelbkst::parse_throttle(home.read(zelbkst::kThrottleFile));
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        const long long later = static_cast<long long>(ts.tv_sec) * 1000 + 60000;
        for (auto& r : records)
            if (r.failures >= zelbkst::kThrottleFreeFailures) r.until_ms = later;
        std::ofstream(home / zelbkst::kThrottleFile, std::ios::trunc) << zelbkst::format_throttle(records);
    }
    EXPECT_EQ(login(web, "webbob,pwb", attacker), HeldBack);
    EXPECT_EQ(home.log_matching("LPD703W Web login of webbob from " + attacker + " via 127.0.0.1 refused unchecked").size(),
              1u);
    EXPECT_EQ(login(web, "webcid,pwc", "192.0.2.20"), HeldBack);
    EXPECT_EQ(home.log_matching("LPD703W Web login of webcid from 192.0.2.20 via 127.0.0.1 refused unchecked").size(), 1u);
    EXPECT_EQ(login(web, "webbob,pwb", "192.0.2.20"), Accepted);
    EXPECT_EQ(login(local, "webann,pw1", "192.0.2.98"), HeldBack);
    EXPECT_EQ(login(web, "webann,pw1", "192.0.2.99"), Accepted);
    std::string log = home.read("messages/messages");
    for (const char* secret : {"guess", "wrong", "pw1", "pwb", "pwc"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// The address a web login names after its NUL byte: numeric IPv4 or IPv6
// only, written as the kernel writes it; anything else is none.
TEST(BkThrottle, TheClientAddressOfAWebLogin) {
    using zelbkst::web_client_address;
    const std::pair<std::string, std::string> cases[] = {
        {"gann,pw"s, ""},
        {"gann,pw\0"s, ""},
        {"gann,pw\0" "198.51.100.7"s, "198.51.100.7"},
        {"gann,pw\0" "2001:DB8:0::5"s, "2001:db8::5"},
        {"gann,pw\0" "::ffff:192.0.2.1"s, "::ffff:192.0.2.1"},
        {"gann,pw\0" "198.51.100.7\0" "junk"s, "198.51.100.7"},
        {"gann,pw\0" "host.example"s, ""},
        {"gann,pw\0" "198.51.100.7 "s, ""},
        {"gann,pw\0" "1.2.3.4\n"s, ""},
        {"gann,pw\0" + std::string(100, '1'), ""},
    };
    for (const auto& [payload, want] : cases) EXPECT_EQ(web_client_address(payload), want) << payload;
}

// The counts as the connections keep them: no hold before the fifth
// failure in ten minutes, then one second doubling up to five minutes; a
// pause of ten minutes starts anew; a success clears its login's count;
// damaged lines are dropped; the file keeps at most its bound of records,
// those that hold back longest first.
TEST(BkThrottle, HoldsDoubleUpToTheBoundAndTheFileStaysBounded) {
    using namespace zelbkst;
    std::vector<ThrottleRecord> recs;
    const long long t0 = 1'800'000'000'000LL;
    const long long want[] = {0, 0, 0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    long long now = t0;
    for (std::size_t i = 0; i < std::size(want); ++i) {
        throttle_failure(recs, "webann", "127.0.0.1", now);
        EXPECT_EQ(throttle_wait(recs, "webann", "10.0.0.9", now), want[i]) << i;
        EXPECT_EQ(throttle_wait(recs, "other", "127.0.0.1", now), want[i]) << i;
        EXPECT_EQ(throttle_wait(recs, "other", "10.0.0.9", now), 0) << i;
        now += 1000;
    }
    // The text round-trips.
    EXPECT_EQ(format_throttle(parse_throttle(format_throttle(recs))), format_throttle(recs));
    // Ten quiet minutes after the hold: the next failure counts as the first.
    now += kThrottleMaxDelayMs + kThrottleWindowMs + 1;
    throttle_failure(recs, "webann", "127.0.0.1", now);
    EXPECT_EQ(throttle_wait(recs, "webann", "127.0.0.1", now), 0);
    // A success clears the login's count, not the address's.
    for (int i = 0; i < 5; ++i) throttle_failure(recs, "webann", "127.0.0.1", now);
    throttle_success(recs, "webann");
    EXPECT_EQ(throttle_wait(recs, "webann", "10.0.0.9", now), 0);
    EXPECT_GT(throttle_wait(recs, "other", "127.0.0.1", now), 0);
    // Damaged lines are dropped, whole ones kept.
    const std::string text = "L 5 1 2 " + std::string("7765626") + "\n"  // an odd number of hex digits
                             "X 1 1 1 61\nL -1 1 1 61\nL 1 1 61\nL 1 a 1 61\nL 1 1 1 \n"
                             "L 2 3 4 776562616e6e\nA 1 1 1 61 extra\nA 7 8 9 31";  // the last without its end
    auto parsed = parse_throttle(text);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].key, "webann");
    EXPECT_EQ(parsed[0].failures, 2);
    // Old records go; a flood of keys leaves the newest within the bound.
    std::vector<ThrottleRecord> many;
    for (std::size_t i = 0; i < kThrottleMaxRecords + 500; ++i)
        throttle_failure(many, "login" + std::to_string(i), "", t0 + static_cast<long long>(i));
    throttle_prune(many, t0 + 1000);
    ASSERT_EQ(many.size(), kThrottleMaxRecords);
    EXPECT_EQ(many.front().key, "login" + std::to_string(kThrottleMaxRecords + 499));
    throttle_prune(many, t0 + kThrottleWindowMs + 100000);
    EXPECT_TRUE(many.empty());
    // A login under attack keeps its count however many made-up logins
    // fail after it: the records that hold back longest are kept.
    std::vector<ThrottleRecord> attacked;
    for (int i = 0; i < 8; ++i) throttle_failure(attacked, "webann", "", t0 + i);
    for (std::size_t i = 0; i < kThrottleMaxRecords + 500; ++i)
        throttle_failure(attacked, "made" + std::to_string(i), "", t0 + 10 + static_cast<long long>(i));
    throttle_prune(attacked, t0 + 3000);
    ASSERT_EQ(attacked.size(), kThrottleMaxRecords);
    EXPECT_GT(throttle_wait(attacked, "webann", "", t0 + 3000), 0);
    // No source (the web server itself) holds nothing back.
    EXPECT_EQ(throttle_wait(attacked, "someone", "", t0 + 3000), 0);
}

}  // namespace
