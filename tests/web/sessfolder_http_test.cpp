// The web programs' session folder over real HTTP: busybox httpd runs the
// three programs as CGI on loopback, the real status server and scheduler
// behind them, in private namespaces with a /tmp of their own. Folders that
// another user planted (at the old place under /tmp, or where the web
// server's TVXSESSIONS points) are never used, logins keep working with the
// folder of the home tree, the web account writes its sessions in the folder
// the installation gave it and no other, and a web server's user of a long
// name keeps it whole.
#include "secsupport.h"
#include "websupport.h"
#include "zeldaemon.h"
#include "zelmodes.h"
#include "zelsectab.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <pwd.h>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const int kPort = 8080;
using webtest::cookie_of;
using webtest::Reply;

Reply http(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& cookie = "", const std::string& extra = "") {
    return webtest::http(kPort, method, target, body, cookie, extra);
}

// A /tmp of the test's own: a mount namespace with an empty tmpfs there, so
// that what the test plants at /tmp/tvxsessions meets no other test. Built
// before the home tree, which is made under it. A build tree that itself
// lies under /tmp (a checkout there) is bound back into the new /tmp, so the
// installed programs stay where the tests look for them.
struct PrivateTmp {
    PrivateTmp() {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            throw std::runtime_error("a private /tmp could not be made (tests need root)");
        const std::string build = std::filesystem::weakly_canonical(zeltest::build_dir()).string();
        std::string top;
        if (build.starts_with("/tmp/")) top = build.substr(5, build.find('/', 5) - 5);
        const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
        bool ok = old_tmp >= 0 && ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
        if (ok && !top.empty()) {
            const std::string from = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + top;
            ok = ::mkdir(("/tmp/" + top).c_str(), 0755) == 0 &&
                 ::mount(from.c_str(), ("/tmp/" + top).c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        }
        if (old_tmp >= 0) ::close(old_tmp);
        if (!ok) throw std::runtime_error("a private /tmp could not be made (tests need root)");
    }
    ~PrivateTmp() { ::umount2("/tmp", MNT_DETACH); }
};

// A user of the host made with useradd under a name of our choosing (the
// test users' names are 8 characters long), removed when the object goes.
struct NamedUser {
    std::string name;
    bool ok = false;
    explicit NamedUser(std::string n) : name(std::move(n)) {
        zeltest::run({"/usr/sbin/userdel", name}, zel::current_env());
        ok = zeltest::run({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", name}, zel::current_env())
                 .exit_code == 0;
    }
    ~NamedUser() {
        if (ok) zeltest::run({"/usr/sbin/userdel", name}, zel::current_env());
    }
};

// Runs fn in a child that has become the user; true when it returned true.
bool as_user(const sectest::TestUser& u, const std::function<bool()>& fn) {
    pid_t pid = zeltest::fork_run([&] { return sectest::become(u.uid(), u.gid(), u.uid(), u.gid()) && fn() ? 0 : 1; });
    return zeltest::wait_exit(pid) == 0;
}

std::string base64(const std::string& s) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(s[i]) << 16;
        if (i + 1 < s.size()) n |= static_cast<unsigned char>(s[i + 1]) << 8;
        if (i + 2 < s.size()) n |= static_cast<unsigned char>(s[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < s.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < s.size() ? digits[n & 63] : '=';
    }
    return out;
}

struct Program {
    const char* path;
    const char* page;  // what the page after a login shows
};
const Program kPrograms[] = {
    {"/cgi-bin/zeltvxcgi", "Tovrix Main Status"},
    {"/cgi-bin/arcweb", "Tovrix Archive HTML Interface"},
    {"/cgi-bin/admweb", "Tovrix Printer Configuration"},
};

class SessionFolderHttp : public ::testing::Test {
protected:
    PrivateTmp private_tmp;
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string folder = home / zel::kWebSessionsDir;
    bool scheduler_up = false;
    std::unique_ptr<webtest::Httpd> httpd;

    void SetUp() override {
        home.use();
        env = home.env();
        ASSERT_EQ(zel::write_internet_table(home / "security/internet.I",
                                            {{"webroot", "pw1", "root"}, {"webann", "pw2", "alice"}}),
                  0);
        // The site's defaults: the status server on the second loopback
        // address, each user's own requests shown.
        home.write("tvxhtmlenv", "# test site\n3600\nRID\nUser\n\n127.0.0.2\n");
        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        scheduler_up = true;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null", "-osleep=0"}, env).exit_code, 0);
        auto r = zeltest::run({home / "bin/zelbkst", "127.0.0.2"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));
    }
    void TearDown() override {
        httpd.reset();
        if (scheduler_up) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
    }

    // (Re)starts the web server with the programs' settings in its
    // environment (TVXSESSIONS only when given), its own configuration file
    // and account when given.
    void serve(const std::string& sessions = "", const std::string& conf = "", const std::string& account = "") {
        httpd.reset();
        zel::Env web = env;
        zel::env_set(web, "TVXHTMLENV", home / "tvxhtmlenv");
        zel::env_unset(web, "TVXSESSIONS");
        if (!sessions.empty()) zel::env_set(web, "TVXSESSIONS", sessions);
        httpd = std::make_unique<webtest::Httpd>(kPort, home / "www", web, conf, account);
        ASSERT_TRUE(httpd->up());
    }

    // A login through a program; its session name ("" when it made none).
    std::string login(const Program& p, const std::string& user = "webroot", const std::string& pw = "pw1") {
        auto r = http("POST", p.path, "CHECK=TVX12345&tvxuse=" + user + "&tvxpwd=" + pw);
        EXPECT_NE(r.body.find(p.page), std::string::npos) << p.path << "\n" << r.body;
        return cookie_of(r);
    }

    std::string submit(const std::string& owner) {
        home.write("job.txt", "hello\n");
        zel::Env e = env;
        zel::env_set(e, "TVXRUSER", owner);
        auto r = zeltest::run({home / "bin/zellp", "-d", "lp0", "-t", "of " + owner, home / "job.txt"}, e);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("RID([0-9]{4})"))) << r.out;
        return m[1].str();
    }
};

std::size_t entries(const std::string& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

// What another user may have planted before the web server first ran.
struct Plant {
    const char* what;
    bool link;   // a link to a folder of the planter's
    mode_t mode; // the folder's (the link's target's) mode
};
const Plant kPlants[] = {
    {"a link to the planter's folder", true, 0700},
    {"a folder of the planter's", false, 0700},
    {"a folder open to all", false, 0777},
};

// Plants at `path` as the user: a folder of theirs, or a link to one.
void plant(const sectest::TestUser& u, const Plant& p, const std::string& path, const std::string& target) {
    ASSERT_TRUE(as_user(u, [&] {
        const std::string dir = p.link ? target : path;
        if (::mkdir(dir.c_str(), 0700) != 0 || ::chmod(dir.c_str(), p.mode) != 0) return false;
        return !p.link || ::symlink(target.c_str(), path.c_str()) == 0;
    })) << p.what;
}

void unplant(const std::string& path, const std::string& target) {
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::remove_all(target, ec);
}

// The folder of the old default, made first by another user in any of the
// ways that once stopped every login, is no concern of the programs: they
// keep their sessions in the home tree's folder, private to them, and put
// nothing into what was planted.
TEST_F(SessionFolderHttp, PlantsAtTheOldPlaceUnderTmpAreNeverUsed) {
    sectest::TestUser planter('p');
    ASSERT_TRUE(planter.ok());
    serve();
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.what);
        plant(planter, p, "/tmp/tvxsessions", "/tmp/planters");
        for (const Program& prog : kPrograms) {
            SCOPED_TRACE(prog.path);
            const std::string s = login(prog);
            ASSERT_FALSE(s.empty());
            struct stat st {};
            ASSERT_EQ(::lstat((folder + "/" + s).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            // The session is taken up again by the next request.
            auto again = http("GET", std::string(prog.path) + "?CHECK=" + s, "", s);
            EXPECT_NE(again.body.find(prog.page), std::string::npos) << again.body;
            EXPECT_EQ(again.body.find("Tovrix HTML Interface Login"), std::string::npos);
        }
        EXPECT_EQ(entries(p.link ? "/tmp/planters" : "/tmp/tvxsessions"), 0u);
        unplant("/tmp/tvxsessions", "/tmp/planters");
    }
    EXPECT_EQ(zeltest::mode_of(folder), 0700u);
}

// A folder the web server names that another user made, or may change, is
// refused by every program with the reason and never used: no session, no
// file in it or through it. Without the setting the logins work again.
TEST_F(SessionFolderHttp, AFolderTheServerNamesIsRefusedUnlessPrivate) {
    sectest::TestUser planter('q');
    ASSERT_TRUE(planter.ok());
    const std::string named = "/tmp/websessions";
    struct Case {
        const Plant* plant;
        std::string reason;
    };
    const Case cases[] = {
        {&kPlants[0], "is not used: it is a symbolic link"},
        {&kPlants[1], "is not used: it belongs to " + planter.name() + " (uid " + std::to_string(planter.uid()) +
                          "), not to root (uid 0)"},
        {&kPlants[2], "is not used: it belongs to " + planter.name()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plant->what);
        plant(planter, *c.plant, named, "/tmp/planters");
        serve(named);
        for (const Program& prog : kPrograms) {
            SCOPED_TRACE(prog.path);
            // A login, and a first request without one.
            for (const std::string method : {"POST", "GET"}) {
                auto r = http(method, prog.path, method == "POST" ? "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1" : "");
                EXPECT_NE(r.body.find("Open failed on security file " + named + " errno is 13"), std::string::npos)
                    << r.body;
                EXPECT_NE(r.body.find("The session folder " + named + " " + c.reason), std::string::npos) << r.body;
                EXPECT_EQ(cookie_of(r), "");
                EXPECT_EQ(r.body.find(prog.page), std::string::npos);
            }
        }
        EXPECT_EQ(entries(c.plant->link ? "/tmp/planters" : named), 0u);
        unplant(named, "/tmp/planters");
    }
    // The same folder made by root and open to all is refused for its mode.
    ASSERT_EQ(::mkdir(named.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(named.c_str(), 0777), 0);
    serve(named);
    auto open = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(open.body.find("group or others have access to it (mode 0777; it must be 0700)"), std::string::npos)
        << open.body;
    EXPECT_EQ(entries(named), 0u);

    serve();
    for (const Program& prog : kPrograms) EXPECT_TRUE(fs::exists(folder + "/" + login(prog))) << prog.path;
}

// The installation gives the folder to the web account; a web server that
// runs the programs as that account logs users in and keeps their sessions
// there, the account's own and closed to all others. A folder the account
// does not own (as a tree the installation never put right has it) is
// refused with who owns it.
TEST_F(SessionFolderHttp, TheWebAccountWritesTheFolderTheInstallationGaveIt) {
    const std::string web = zel::web_account_of(home.path());
    const passwd* pw = ::getpwnam(web.c_str());
    ASSERT_NE(pw, nullptr);
    const uid_t web_uid = pw->pw_uid;
    // The copy of the installed tree is root's; the installation's walk
    // gives the folder to the web account.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, 0u);
    std::vector<std::string> changed;
    auto listed = [&] { return std::find(changed.begin(), changed.end(), folder) != changed.end(); };
    zel::fix_modes(home.path(), &changed);
    EXPECT_TRUE(listed()) << ::testing::PrintToString(changed);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, web_uid);
    EXPECT_EQ(st.st_mode & 07777, zel::kModeWebSessions);
    changed.clear();
    zel::fix_modes(home.path(), &changed);
    EXPECT_FALSE(listed());

    serve("", "", web);
    const std::string s = login(kPrograms[0], "webann", "pw2");
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(::lstat((folder + "/" + s).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, web_uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(home.read("tmp/.websessions/" + s).starts_with("nalice,")) << home.read("tmp/.websessions/" + s);
    auto again = http("GET", "/cgi-bin/arcweb?CHECK=" + s, "", s);
    EXPECT_NE(again.body.find("Tovrix Archive HTML Interface"), std::string::npos) << again.body;

    // No other user may even look into it.
    sectest::TestUser other('o');
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(as_user(other, [&] {
        struct stat x {};
        return ::stat((folder + "/" + s).c_str(), &x) == 0;
    }));

    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    auto refused = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webann&tvxpwd=pw2");
    EXPECT_NE(refused.body.find("it belongs to root (uid 0), not to " + web + " (uid " +
                                std::to_string(web_uid) + ")"),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(cookie_of(refused), "");
}

// A user the web server authenticated keeps the whole name: a name longer
// than eight characters is the session's user as it is, and the user group
// shows that user's own requests, not those of a user whose name is its
// first eight characters (and the other way round). A name that would not
// stay one field of the session gets no session.
TEST_F(SessionFolderHttp, AWebServerUserOfALongNameIsKeptWhole) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%06x", static_cast<unsigned>(::getpid()) & 0xffffffu);
    NamedUser shorter("zs" + std::string(hex));
    NamedUser longer("zs" + std::string(hex) + "longer0123456789");
    ASSERT_TRUE(shorter.ok && longer.ok);
    ASSERT_EQ(shorter.name.size(), 8u);
    const std::string mine = submit(longer.name);
    const std::string theirs = submit(shorter.name);
    home.write("httpd.conf", "/cgi-bin:" + longer.name + ":secret\n/cgi-bin:" + shorter.name +
                                 ":secret\n/cgi-bin:root,127.0.0.1:secret\n");
    serve("", home / "httpd.conf");
    auto page = [&](const std::string& user) {
        return http("GET", "/cgi-bin/zeltvxcgi", "", "", "Authorization: Basic " + base64(user + ":secret") + "\r\n");
    };
    struct Case {
        std::string user, own, other;
    };
    for (const Case& c : {Case{longer.name, mine, theirs}, Case{shorter.name, theirs, mine}}) {
        SCOPED_TRACE(c.user);
        auto r = page(c.user);
        ASSERT_NE(r.body.find("Tovrix Main Status"), std::string::npos) << r.body;
        const std::string s = cookie_of(r);
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(home.read("tmp/.websessions/" + s).substr(1).starts_with(c.user + ","))
            << home.read("tmp/.websessions/" + s);
        EXPECT_NE(r.body.find(">" + c.own + "</a>"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find(">" + c.other + "</a>"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("<TD>" + c.user + "</TD>"), std::string::npos) << r.body;
    }
    auto bent = page("root,127.0.0.1");
    EXPECT_EQ(bent.body.find("Tovrix Main Status"), std::string::npos) << bent.body;
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(home.read("tmp/.websessions/" + e.path().filename().string()).starts_with("yroot,"));
}

}  // namespace
