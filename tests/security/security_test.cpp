// The security module: rights answered from group files and models, the
// identity environment and who may use it, the failure messages of secure,
// the web login, and the tables shipped with the installation.
#include "secsupport.h"
#include "zelfiles.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using sectest::node_name;
using zeltest::HomeTree;

namespace {

constexpr uid_t kNobody = 65534;

// A set of tables with one model per level (every slot at that level):
//   alice, bob: staff (rows p0..p3 with levels 0..3, default level 3)
//   carol: ops, an administrator group (row lp9 level 3, no default row)
//   frank: nogroup, whose group file does not exist
//   everyone else: guest (default level 1, g2 level 2)
//   remote.R: user ralph of farhost acts as alice
void write_tables(const HomeTree& home) {
    auto sec = [&](const std::string& file) { return home / ("security/" + file); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"},
                                                    {"bob", "staff"},
                                                    {"carol", "ops"},
                                                    {"frank", "nogroup"}}), 0);
    for (char level : std::string("0123"))
        ASSERT_EQ(zel::write_model(sec(std::string("lv") + level + ".M"),
                                   std::string(zel::kModelSlots, level)), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n',
                                    {{"p0", "lv0"}, {"p1", "lv1"}, {"p2", "lv2"},
                                     {"p3", "lv3"}, {"default", "lv3"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("ops.G"), 'y', {{"lp9", "lv3"}}), 0);
    ASSERT_EQ(zel::write_group_file(sec("guest.G"), 'n', {{"default", "lv1"}, {"g2", "lv2"}}), 0);
    ASSERT_EQ(zel::write_remote_table(sec("remote.R"), {{"farhost", "ralph", "alice"}}), 0);
}

class SecurityTables : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        node = node_name();
        ASSERT_FALSE(node.empty());
        ASSERT_NO_FATAL_FAILURE(write_tables(home));
    }

    std::string sec(const std::string& file) const { return home / ("security/" + file); }

    HomeTree home;
    std::string node;
};

void clear_identity_env() {
    for (const char* v : {"TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST", "TVXRGROUP"}) ::unsetenv(v);
}

// One question to the module, asked in a child process of its own identity.
struct Identity {
    const char* secured = nullptr;  // TVXSECURED
    const char* ruser = nullptr;    // TVXRUSER
    const char* caller = nullptr;   // TVXCALLER
    uid_t ruid = 0;                 // real user id of the child
    uid_t euid = 0;                 // effective user id of the child
};

void take_identity(const Identity& id) {
    clear_identity_env();
    if (id.secured) ::setenv("TVXSECURED", id.secured, 1);
    if (id.ruser) ::setenv("TVXRUSER", id.ruser, 1);
    if (id.caller) ::setenv("TVXCALLER", id.caller, 1);
    if ((id.ruid != 0 || id.euid != 0) && !sectest::become(id.ruid, id.ruid, id.euid, id.euid))
        ::_exit(90);
}

struct AuthorityCase {
    const char* what;
    Identity id;
    const char* secure_host;  // nullptr: the local node
    int slot;
    const char* dest;
    const char* owner;
    const char* owner_host;   // nullptr: the local node
    int expected;
};

TEST_F(SecurityTables, AuthorityAnswersEachCaseOfTheTable) {
    const Identity alice{nullptr, "alice"}, carol{nullptr, "carol"}, dave{nullptr, "dave"};
    const Identity ralph{nullptr, "ralph"}, zed{nullptr, "zed"}, root{}, root_of_farhost{nullptr, "root"};
    const int C = zel::S_CANCEL;
    const AuthorityCase cases[] = {
        {"own row level 0 wins over a default row", alice, nullptr, C, "p0", "alice", nullptr, 0},
        {"level 1, own request", alice, nullptr, C, "p1", "alice", nullptr, 1},
        {"level 1, request of another", alice, nullptr, C, "p1", "bob", nullptr, 0},
        {"level 2, owner of the same group", alice, nullptr, C, "p2", "bob", nullptr, 1},
        {"level 2, owner of another group", alice, nullptr, C, "p2", "carol", nullptr, 0},
        {"level 2, owner without a record is guest", alice, nullptr, C, "p2", "dave", nullptr, 0},
        {"level 3, anyone's request", alice, nullptr, C, "p3", "carol", nullptr, 1},
        {"no row of its own: the default row", alice, nullptr, C, "elsewhere", "carol", nullptr, 1},
        {"no row and no default row", carol, nullptr, C, "elsewhere", "carol", nullptr, 0},
        {"own row in a group without default", carol, nullptr, C, "lp9", "bob", nullptr, 1},
        {"no user record: guest default, own", dave, nullptr, C, "any", "dave", nullptr, 1},
        {"no user record: guest default, other", dave, nullptr, C, "any", "erin", nullptr, 0},
        {"two users without records share guest", dave, nullptr, C, "g2", "erin", nullptr, 1},
        {"guest and staff are not one group", dave, nullptr, C, "g2", "alice", nullptr, 0},
        {"mapped remote user acts as the local user", ralph, "farhost", C, "p1", "alice", "farhost", 1},
        {"mapped remote user, unmapped owner", ralph, "farhost", C, "p1", "tovrix", "farhost", 0},
        {"mapped remote user, request of another", ralph, "farhost", C, "p1", "bob", "farhost", 0},
        {"unmapped remote user, unmapped owner", zed, "farhost", C, "any", "tovrix", "farhost", 1},
        {"unmapped remote user, request of another", zed, "farhost", C, "any", "bob", "farhost", 0},
        {"unmapped remote user under its own name", zed, "farhost", C, "any", "zed", "farhost", 1},
        {"unmapped remote user of a local name does not own its requests", {nullptr, "alice"}, "farhost", C, "any",
         "alice", nullptr, 0},
        {"unmapped remote user of a local name has the guest rights, not the local group's", {nullptr, "alice"},
         "farhost", C, "p3", "carol", "farhost", 0},
        {"unmapped remote user of a local name is in the guest group", {nullptr, "alice"}, "farhost", C, "g2",
         "bob", nullptr, 0},
        {"unmapped remote root is not root", root_of_farhost, "farhost", zel::S_ENAB_DISAB, "p0", "bob", nullptr, 0},
        {"unmapped remote root has the guest rights", root_of_farhost, "farhost", C, "any", "bob", nullptr, 0},
        {"root may do everything", root, nullptr, zel::S_ENAB_DISAB, "p0", "bob", nullptr, 1},
        {"slot outside the models", alice, nullptr, 50, "p3", "alice", nullptr, 0},
        {"TVXSECURED 1 set by root grants", {"1", "carol"}, nullptr, C, "elsewhere", "bob", nullptr, 1},
        {"TVXSECURED 0 is not set", {"0", "carol"}, nullptr, C, "elsewhere", "bob", nullptr, 0},
        {"TVXSECURED yes is not set", {"yes", "carol"}, nullptr, C, "elsewhere", "bob", nullptr, 0},
        {"TVXSECURED from an ordinary user is ignored",
         {"1", nullptr, nullptr, kNobody, kNobody}, nullptr, C, "any", "bob", nullptr, 0},
        {"TVXRUSER root from an ordinary user is ignored",
         {nullptr, "root", nullptr, kNobody, kNobody}, nullptr, C, "any", "bob", nullptr, 0},
        {"TVXCALLER of a server from a set-user-id root program is ignored",
         {"1", "root", "zellpdser", kNobody, 0}, nullptr, C, "any", "bob", nullptr, 0},
        {"the ordinary user keeps its own rights",
         {"1", "root", "zellpdser", kNobody, 0}, nullptr, C, "any", "nobody", nullptr, 1},
    };
    for (const AuthorityCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string host = c.secure_host ? c.secure_host : node;
        std::string owner_host = c.owner_host ? c.owner_host : node;
        pid_t pid = zeltest::fork_run([&] {
            take_identity(c.id);
            if (zel::secure(host) != 0) return 100;
            return zel::authority(c.slot, c.dest, c.owner, owner_host);
        });
        EXPECT_EQ(zeltest::wait_exit(pid), c.expected);
    }
}

// The right for what belongs to no single owner: only level 3 (always),
// root here, or TVXSECURED from root grant it; levels 1 and 2 do not.
TEST_F(SecurityTables, AuthorityForAllOwnersNeedsLevelThree) {
    const Identity alice{nullptr, "alice"}, carol{nullptr, "carol"}, root{}, root_of_farhost{nullptr, "root"};
    const int C = zel::S_CANCEL;
    const AuthorityCase cases[] = {
        {"level 0", alice, nullptr, C, "p0", "", nullptr, 0},
        {"level 1", alice, nullptr, C, "p1", "", nullptr, 0},
        {"level 2", alice, nullptr, C, "p2", "", nullptr, 0},
        {"level 3", alice, nullptr, C, "p3", "", nullptr, 1},
        {"no row and no default row", carol, nullptr, C, "elsewhere", "", nullptr, 0},
        {"root", root, nullptr, C, "p0", "", nullptr, 1},
        {"unmapped remote root is not root", root_of_farhost, "farhost", C, "p0", "", nullptr, 0},
        {"TVXSECURED 1 set by root", {"1", "carol"}, nullptr, C, "elsewhere", "", nullptr, 1},
    };
    for (const AuthorityCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string host = c.secure_host ? c.secure_host : node;
        pid_t pid = zeltest::fork_run([&] {
            take_identity(c.id);
            if (zel::secure(host) != 0) return 100;
            return zel::authority_all(c.slot, c.dest);
        });
        EXPECT_EQ(zeltest::wait_exit(pid), c.expected);
    }
}

TEST_F(SecurityTables, SecureFixesUserGroupAndAdministratorFlag) {
    struct Case {
        Identity id;
        const char* user;
        const char* group;
        int admin;
    } cases[] = {
        {{nullptr, "alice"}, "alice", "staff", 0},
        {{nullptr, "carol"}, "carol", "ops", 1},
        {{nullptr, "dave"}, "dave", "guest", 0},
        {{}, "root", "guest", 1},
        {{"1", "alice"}, "", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::string out = home / "tmp/answer";
        pid_t pid = zeltest::fork_run([&] {
            take_identity(c.id);
            if (zel::secure(node) != 0) return 100;
            const char* g = std::getenv("TVXRGROUP");
            std::ofstream(out) << zel::acting_user() << ' ' << (g ? g : "") << ' ' << zel::admin_yes_no();
            return 0;
        });
        ASSERT_EQ(zeltest::wait_exit(pid), 0);
        EXPECT_EQ(home.read("tmp/answer"), std::string(c.user) + " " + c.group + " " + std::to_string(c.admin));
    }
    // Refusing an administrator names the user.
    EXPECT_EQ(home.log_matching("User alice is not an administrator").size(), 1u);
    EXPECT_EQ(home.log_matching("User dave is not an administrator").size(), 1u);
}

TEST_F(SecurityTables, GroupTablesSwitchWithTheUserAndAFailedCallLeavesNoRights) {
    pid_t pid = zeltest::fork_run([&] {
        clear_identity_env();
        ::setenv("TVXRUSER", "carol", 1);
        if (zel::secure(node) != 0 || zel::authority(zel::S_CANCEL, "lp9", "bob", node) != 1) return 1;
        ::setenv("TVXRUSER", "alice", 1);
        if (zel::secure(node) != 0 || zel::authority(zel::S_CANCEL, "lp9", "bob", node) != 1 ||
            zel::authority(zel::S_CANCEL, "p0", "bob", node) != 0)
            return 2;
        // Back to a cached group: the rows of ops again, not those of staff.
        ::setenv("TVXRUSER", "carol", 1);
        if (zel::secure(node) != 0 || zel::authority(zel::S_CANCEL, "elsewhere", "carol", node) != 0)
            return 3;
        // frank's group file is missing: nothing of carol's rights stays.
        ::setenv("TVXRUSER", "frank", 1);
        if (zel::secure(node) != -1) return 4;
        if (zel::authority(zel::S_CANCEL, "lp9", "bob", node) != 0) return 5;
        if (zel::admin_yes_no() != 0) return 6;
        return 0;
    });
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
}

// A name handed over by a trusted caller is either refused, which stops
// secure and leaves no rights (above all not those of root, the caller), or
// taken literally as a user without a record; nothing in it is run.
TEST_F(SecurityTables, HostileNamesFromATrustedCallerAreRefusedOrTakenLiterally) {
    struct Case {
        std::string name;
        bool refused;
    } cases[] = {
        {"$(touch CANARY)", false}, {"`touch CANARY`", false}, {"a;touch CANARY", false},
        {"a|b", false}, {"a&b", false}, {"a'b\"c", false}, {"a\nb", true}, {"../x", true},
        {".hidden", true}, {std::string(300, 'n'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = zeltest::fork_run([&] {
            take_identity({nullptr, c.name.c_str()});
            if (::chdir(home.path().c_str()) != 0) return 90;
            int rc = zel::secure(node);
            if (c.refused)
                return rc == -1 && zel::authority(zel::S_CANCEL, "p3", "bob", node) == 0 ? 0 : 1;
            if (rc != 0 || zel::acting_user() != c.name || zel::acting_group() != "guest") return 2;
            // guest's default row: level 1, own requests only.
            return zel::authority(zel::S_CANCEL, "any", c.name, node) == 1 &&
                           zel::authority(zel::S_CANCEL, "any", "bob", node) == 0
                       ? 0
                       : 3;
        });
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
    }
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_EQ(home.log_matching("Cannot find the name of the user").size(), 4u);
}

TEST_F(SecurityTables, ViolationLogsAndPrintsTheRefusal) {
    std::string out = home / "tmp/stdout";
    pid_t pid = zeltest::fork_run([&] {
        take_identity({nullptr, "alice"});
        if (zel::secure(node) != 0) return 100;
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) return 101;
        return zel::violation(zel::S_CANCEL, "p1", "alice");
    });
    ASSERT_EQ(zeltest::wait_exit(pid), 0);
    std::string text = "Permission denied: S_CANCEL for p1 by " + node + ":alice";
    EXPECT_EQ(home.read("tmp/stdout"), text + "\n");
    EXPECT_EQ(home.log_matching(text).size(), 1u);
}

// Each failure of secure: its message in the log, -1, and no rights.
TEST_F(SecurityTables, SecureFailuresLogTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(const HomeTree&)> spoil;
        Identity id;
        std::string logged;
        bool new_uts = false;
    };
    uid_t nameless = sectest::unnamed_uid();
    auto raw = [](const HomeTree& h, const std::string& file, std::string_view bytes) {
        h.write("security/" + file, bytes);
    };
    const Identity alice{nullptr, "alice"};
    const std::vector<Case> cases = {
        {"no user name", [](const HomeTree&) {}, {nullptr, nullptr, nullptr, nameless, nameless},
         "Cannot find the name of the user running this program"},
        {"user table missing", [](const HomeTree& h) { h.remove("security/user.U"); }, alice,
         "Cannot open the user table security/user.U, error 2"},
        {"user table cut inside a record", [&](const HomeTree& h) { raw(h, "user.U", std::string(30, 'a')); },
         alice, "Cannot read the user table security/user.U, error 22"},
        {"user table group field without its end",
         [&](const HomeTree& h) { raw(h, "user.U", std::string("alice\0\0\0\0", 9) + std::string(15, 'g')); },
         alice, "Cannot read the user table security/user.U, error 22"},
        {"user table group that is a path",
         [&](const HomeTree& h) {
             raw(h, "user.U", std::string("alice\0\0\0\0", 9) + std::string("../../etc\0\0\0\0\0\0", 15));
         },
         alice, "Cannot read the user table security/user.U, error 22"},
        {"remote table missing", [](const HomeTree& h) { h.remove("security/remote.R"); }, alice,
         "Cannot open security table remote.R, error 2"},
        {"remote table cut inside a record", [&](const HomeTree& h) { raw(h, "remote.R", std::string(52, 'h')); },
         alice, "Cannot read security table remote.R, error 22"},
        {"group file missing", [](const HomeTree&) {}, {nullptr, "frank"},
         "Cannot open security table nogroup.G, error 2"},
        {"group file cut inside a row",
         [&](const HomeTree& h) { raw(h, "staff.G", std::string("n") + std::string(40, '\0')); }, alice,
         "Cannot read security table staff.G, error 22"},
        {"group file without its flag byte", [&](const HomeTree& h) { raw(h, "staff.G", ""); }, alice,
         "Cannot read security table staff.G, error 22"},
        {"model missing", [](const HomeTree& h) { h.remove("security/lv2.M"); }, alice,
         "Cannot open security table lv2.M, error 2"},
        {"no node name", [](const HomeTree&) {}, alice, "Cannot get the node name of this host", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HomeTree h;  // each case spoils a copy of its own
        ASSERT_NO_FATAL_FAILURE(write_tables(h));
        c.spoil(h);
        // Also the user without a name must be able to write the log.
        ::chmod((h / "messages").c_str(), 0777);
        pid_t pid = zeltest::fork_run([&] {
            h.use();
            if (c.new_uts && (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("", 0) != 0)) return 91;
            take_identity(c.id);
            if (zel::secure(node) != -1) return 1;
            return zel::authority(zel::S_CANCEL, "p3", "bob", node) == 0 ? 0 : 2;
        });
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        EXPECT_EQ(h.log_matching(c.logged).size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Web login against a table written by the library's writer.

TEST_F(SecurityTables, InternetPassChecksLoginsFromTheWriter) {
    ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webann", "pw1", "alice"},
                                                            {"webann", "pw2", "carol"},
                                                            {"webann", "pw1", "bob"},
                                                            {"longlogin12", "pw", "bob"},
                                                            {std::string(19, 'l'), "pw", "alice"},
                                                            {"webgus", "x", "dave"}}), 0);
    struct Case {
        const char* login;
        const char* password;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"webann", "pw1", "nalice"},  // the first record that matches
        {"webann", "pw2", "ycarol"},  // the flag of carol's group ops
        {"webgus", "x", "ndave"},     // no user record: the guest group
        {"webann", "pw3", nullptr},
        {"webann", "", nullptr},
        {"", "pw1", nullptr},
        {"longlogin12", "pw", "nbob"},  // logins of more than 8 characters sign in
        {"lllllllllllllllllll", "pw", "nalice"},  // up to the 19 the table holds
        {"llllllllllllllllllll", "pw", nullptr},
        {"webann", "123456789", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + "/" + c.password);
        pid_t pid = zeltest::fork_run([&] {
            take_identity({});
            if (zel::secure(node) != 0) return 100;
            const char* r = zel::internet_pass(c.login, c.password);
            if (c.expected == nullptr) return r == nullptr ? 0 : 1;
            return r != nullptr && std::strcmp(r, c.expected) == 0 ? 0 : 2;
        });
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
    }
    EXPECT_TRUE(home.log_matching("internet user table").empty());
}

TEST_F(SecurityTables, InternetPassReportsAMissingOrCorruptTable) {
    auto ask = [&](const char* login, const char* password) {
        pid_t pid = zeltest::fork_run([&] {
            take_identity({});
            if (zel::secure(node) != 0) return 100;
            return zel::internet_pass(login, password) == nullptr ? 0 : 1;
        });
        return zeltest::wait_exit(pid);
    };
    // A password too long is refused before the table is opened.
    EXPECT_EQ(ask("webann", "123456789"), 0);
    EXPECT_TRUE(home.log_matching("Cannot open the internet user table").empty());
    EXPECT_EQ(ask("webann", "pw1"), 0);
    EXPECT_EQ(home.log_matching("Cannot open the internet user table, error 2").size(), 1u);

    ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webann", "pw1", "alice"}}), 0);
    std::ofstream(sec("internet.I"), std::ios::app) << "short";
    // A match before the broken tail still answers; a search into it fails.
    pid_t pid = zeltest::fork_run([&] {
        take_identity({});
        if (zel::secure(node) != 0) return 100;
        const char* r = zel::internet_pass("webann", "pw1");
        return r != nullptr && std::strcmp(r, "nalice") == 0 ? 0 : 1;
    });
    EXPECT_EQ(zeltest::wait_exit(pid), 0);
    EXPECT_EQ(ask("webann", "nomatch"), 0);
    EXPECT_EQ(home.log_matching("Cannot read the internet user table, error 22").size(), 1u);
}

// ---------------------------------------------------------------------------
// The tables of a fresh installation, asked through a real program run as a
// real user.

struct ProbeAnswer {
    int exit_code = -1;
    std::string out;
};

std::vector<std::string> probe_args(const std::string& probe) {
    using std::to_string;
    return {probe,
            to_string(zel::S_DEST), "anyprinter", "SELF",
            to_string(zel::S_CANCEL), "anyprinter", "SELF",
            to_string(zel::S_CANCEL), "anyprinter", "root",
            to_string(zel::S_HOLD), "otherprinter", "root",
            to_string(zel::S_ENAB_DISAB), "anyprinter", "SELF"};
}

std::vector<std::string> with_owner(std::vector<std::string> argv, const std::string& self) {
    for (std::string& a : argv)
        if (a == "SELF") a = self;
    return argv;
}

// ---------------------------------------------------------------------------
// The running user's name: the files source read directly only where the
// name service would answer from the same line, the service asked otherwise.

TEST(RunningUser, FilesAreReadOnlyWhereTheNameServiceWouldAnswerFromThem) {
    const std::string passwd =
        "# local users\n"
        "\n"
        "root:x:0:0:root:/root:/bin/bash\n"
        "  ann:x:1001:1001::/home/ann:/bin/sh\n"
        "twin:x:1002:1002::/:/bin/sh\n"
        "twin2:x:1002:1002::/:/bin/sh\n"
        "zero:x:00:0::/:/bin/sh";
    using A = zel::FilesUser;
    struct Case {
        const char* conf;
        std::string passwd;
        uid_t uid;
        A::Answer answer;
        const char* name;
    } cases[] = {
        {"passwd: files\n", passwd, 1001, A::Found, "ann"},
        {"passwd:\tfiles systemd # and more\n", passwd, 1001, A::Found, "ann"},
        {"PassWD : files\n", passwd, 0, A::Found, "root"},
        {"passwd: files\n", passwd, 1002, A::Found, "twin"},       // the first line of the id
        {"passwd: files\n", passwd, 4242, A::Absent, ""},          // files is the only source
        {"passwd: files systemd\n", passwd, 4242, A::AskService, ""},  // a later source may know it
        {"passwd: systemd files\n", passwd, 1001, A::AskService, ""},
        {"passwd: compat\n", passwd, 1001, A::AskService, ""},
        {"passwd: files [NOTFOUND=return] db\n", passwd, 1001, A::AskService, ""},
        {"group: files\n", passwd, 1001, A::AskService, ""},       // no passwd line
        {"passwd: files\npasswd: db\n", passwd, 1001, A::AskService, ""},
        {"passwd:\n", passwd, 1001, A::AskService, ""},
        {"# passwd: files\n", passwd, 1001, A::AskService, ""},
        {"passwd: files\n", "+:::::::\n" + passwd, 1001, A::AskService, ""},
        {"passwd: files\n", "bad:x:1o01:1::/:/bin/sh\n" + passwd, 1001, A::AskService, ""},
        {"passwd: files\n", "short:x\n" + passwd, 1001, A::AskService, ""},
        {"passwd: files\n", passwd + "\nlate:x:\n", 1001, A::Found, "ann"},  // after the match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.conf) + " uid " + std::to_string(c.uid));
        zel::FilesUser f = zel::user_from_files(c.uid, c.conf, c.passwd);
        EXPECT_EQ(f.answer, c.answer);
        EXPECT_EQ(f.name, c.name);
    }
}

// A real process under each configuration, in a mount namespace of its own
// where test copies stand for /etc/nsswitch.conf and /etc/passwd. Where the
// configuration names no files source the name must come from the name
// service (which knows none here), not from the file; where files follows
// another source, the service's answer (through the files source) counts.
TEST(RunningUser, ANameTheFilesCannotGiveComesFromTheNameService) {
    HomeTree home;
    const uid_t uid = sectest::unnamed_uid();
    std::string passwd;
    ASSERT_EQ(zel::read_file("/etc/passwd", passwd), 0);
    if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
    passwd += "zelnsuser:x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/:/bin/sh\n";
    home.write("tmp/passwd", passwd);
    struct Case {
        const char* conf;
        const char* name;
    } cases[] = {
        {"passwd: files\n", "zelnsuser"},
        {"passwd: zelnosuchservice files\n", "zelnsuser"},
        {"passwd: zelnosuchservice\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        home.write("tmp/nsswitch.conf", c.conf);
        pid_t pid = zeltest::fork_run([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((home / "tmp/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
                ::mount((home / "tmp/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
                return 91;
            if (!sectest::become(uid, uid, uid, uid)) return 90;
            return zel::running_user() == c.name ? 0 : 1;
        });
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
    }
}

zel::Env clean_env(const HomeTree& home) {
    zel::Env env = home.env();
    for (const char* v : {"TVXSECURED", "TVXRUSER", "TVXCALLER", "TVXRHOST", "TVXRGROUP"}) zel::env_unset(env, v);
    return env;
}

TEST(FreshInstallation, ShipsTablesThatReadBackThroughTheLibrary) {
    HomeTree home;
    std::vector<zel::UserEntry> users{{"x", "y"}};
    std::vector<zel::RemoteEntry> remote{{"h", "u", "l"}};
    zel::GroupFile guest;
    std::array<char, zel::kModelSlots> digits;
    ASSERT_TRUE(zel::read_user_table(home / "security/user.U", users).ok());
    ASSERT_TRUE(zel::read_remote_table(home / "security/remote.R", remote).ok());
    ASSERT_TRUE(zel::read_group_file(home / "security/guest.G", guest).ok());
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(remote.empty());
    EXPECT_EQ(guest.admin_flag, 'n');
    ASSERT_EQ(guest.rows.size(), 1u);
    EXPECT_EQ(guest.rows[0].dest, "default");
    ASSERT_TRUE(zel::read_model(home / ("security/" + guest.rows[0].model + ".M"), digits).ok());
    for (int admin_slot : {0, 1, 2, 21, 22, 35, 36})
        EXPECT_EQ(digits[admin_slot], '0') << zel::cmd_tab(admin_slot);
    // Guests (remote callers nobody mapped among them) see the requests of
    // their group but not the system log, which needs the status right for
    // every request.
    EXPECT_EQ(digits[zel::S_STATUS], '2');
}

TEST(FreshInstallation, AnOrdinaryUserSubmitsAnywhereAndActsOnlyOnOwnRequests) {
    HomeTree home;
    sectest::TestUser user('f');
    ASSERT_TRUE(user.ok());
    // The probe is run from a directory the user can reach.
    std::string dir = home / "tmp/probe";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    std::string probe = dir + "/zel_secure_probe";
    fs::copy_file(ZEL_SECURE_PROBE, probe);
    ::chmod(probe.c_str(), 0755);

    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                     "--regid=" + std::to_string(user.gid()), "--clear-groups", "--"};
    for (const std::string& a : with_owner(probe_args(probe), user.name())) argv.push_back(a);
    zeltest::RunResult r = zeltest::run(argv, clean_env(home));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "secure 0\nuser " + user.name() + "\neuid " + std::to_string(user.uid()) +
                         "\nauthority 1\nauthority 1\nauthority 0\nauthority 0\nauthority 0\nadmin 0\n");

    // Root may do everything.
    r = zeltest::run(with_owner(probe_args(probe), "root"), clean_env(home));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "secure 0\nuser root\neuid 0\nauthority 1\nauthority 1\nauthority 1\nauthority 1\n"
                     "authority 1\nadmin 1\n");
}

// The probe installed set-user-id root in the tree's tmp/suid.
std::string setuid_probe(const HomeTree& home) {
    std::string dir = home / "tmp/suid";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    std::string probe = dir + "/zel_secure_probe";
    fs::copy_file(ZEL_SECURE_PROBE, probe);
    EXPECT_EQ(::chown(probe.c_str(), 0, 0), 0);
    EXPECT_EQ(::chmod(probe.c_str(), 04755), 0);
    return probe;
}

// Runs argv with real ids uid and gid and no supplementary groups.
zeltest::RunResult run_as(uid_t uid, gid_t gid, const std::vector<std::string>& args, const zel::Env& env) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zeltest::run(argv, env);
}

TEST(SetUserId, AnOrdinaryUserGainsNothingFromTheIdentityEnvironment) {
    HomeTree home;
    sectest::TestUser user('s');
    ASSERT_TRUE(user.ok());
    std::string probe;
    ASSERT_NO_FATAL_FAILURE(probe = setuid_probe(home));

    zel::Env env = clean_env(home);
    zel::env_set(env, "TVXSECURED", "1");
    zel::env_set(env, "TVXRUSER", "root");
    zel::env_set(env, "TVXCALLER", "zellpdser");
    // The leak checker cannot work in a set-user-id process.
    zel::env_set(env, "ASAN_OPTIONS", "detect_leaks=0");
    zeltest::RunResult r = run_as(user.uid(), user.gid(), with_owner(probe_args(probe), user.name()), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // It did run as set-user-id root, and acted as the user all the same.
    EXPECT_EQ(r.out, "secure 0\nuser " + user.name() +
                         "\neuid 0\nauthority 1\nauthority 1\nauthority 0\nauthority 0\nauthority 0\nadmin 0\n");
}

// A user id without a name gains no name through a set-user-id root
// program: secure refuses it instead of acting as root.
TEST(SetUserId, ANamelessUserIsRefusedNotTakenForRoot) {
    HomeTree home;
    std::string probe;
    ASSERT_NO_FATAL_FAILURE(probe = setuid_probe(home));
    // The refusal is logged by the nameless user.
    ::chmod((home / "messages").c_str(), 0777);
    const uid_t nameless = sectest::unnamed_uid();
    zel::Env env = clean_env(home);
    zel::env_set(env, "ASAN_OPTIONS", "detect_leaks=0");
    zeltest::RunResult r = run_as(nameless, nameless, with_owner(probe_args(probe), "root"), env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "secure -1") << r.out;
    EXPECT_EQ(r.out.find("user root"), std::string::npos) << r.out;
    EXPECT_EQ(home.log_matching("Cannot find the name of the user running this program").size(), 1u);
}

}  // namespace
