// zeltvxcgi over real HTTP: busybox httpd runs it as CGI on loopback, the
// real status server, scheduler and zellp behind it, all in private
// namespaces. Login refused and granted, the job table with a hostile
// title, commands needing the form's CHECK to name the cookie's session,
// cancel, hold and release, the printers page and a printer action,
// hostile session names, and the end of a session.
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelsectab.h"
#include "zeltest.h"

#include "websupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <algorithm>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <regex>
#include <set>
#include <tuple>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

const int kPort = 8080;

using webtest::cookie_of;
using webtest::Reply;

// One HTTP/1.0 exchange with the web server on loopback.
Reply http(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& cookie = "") {
    return webtest::http(kPort, method, target, body, cookie);
}

class CgiHttp : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string node = sectest::node_name();
    std::string docroot = home / "www";
    std::string sessions = home / "sessions";
    bool scheduler_up = false;

    void SetUp() override {
        home.use();
        env = home.env();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webroot", "pw1", "root"}, {"webann", "pw2", "alice"}, {"webeight", "pw345678", "root"}}), 0);
        // The site's defaults: the status server on the second loopback address.
        home.write("tvxhtmlenv", "# test site\n3600\nRID\nALL\n\n127.0.0.2\n");
        // The web server serves the installed document tree: the pictures, the
        // help pages and (through its cgi-bin link) the programs.

        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        scheduler_up = true;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null", "-osleep=0"}, env).exit_code, 0);
        auto r = zeltest::run({home / "bin/zelbkst", "127.0.0.2"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));

        // The web server, with the program's settings in its environment.
        zel::Env web = env;
        zel::env_set(web, "TVXHTMLENV", home / "tvxhtmlenv");
        zel::env_set(web, "TVXSESSIONS", sessions);
        httpd_ = std::make_unique<webtest::Httpd>(kPort, docroot, web);
        ASSERT_TRUE(httpd_->up());
    }
    void TearDown() override {
        if (scheduler_up) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
    }
    std::string submit(const std::string& title, const std::string& dest = "lp0") {
        home.write("job.txt", "hello\n");
        auto r = zeltest::run({home / "bin/zellp", "-d", dest, "-t", title, home / "job.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        std::regex re("RID([0-9]{4})");
        EXPECT_TRUE(std::regex_search(r.out, m, re)) << r.out;
        return m[1].str();
    }
    std::string queue_line(const std::string& rid, const std::string& key) {
        if (!home.exists("queues/RID" + rid)) return "(gone)";
        std::string text = home.read("queues/RID" + rid);
        auto at = text.find("\n" + key + " ");
        if (text.starts_with(key + " ")) at = 0;
        else if (at != std::string::npos) ++at;
        else return "";
        return text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    }
    std::string login() {
        auto r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
        EXPECT_TRUE(r.ok);
        EXPECT_NE(r.body.find("Tovrix Main Status"), std::string::npos) << r.body;
        return cookie_of(r);
    }

    std::unique_ptr<webtest::Httpd> httpd_;  // stopped first, before the home trees go
};

// A user the web server has authenticated (REMOTE_USER) gets the jobs page
// without a login, a session of that name whose administrator flag is the
// status server's answer, and no idle limit: the web server decides.
TEST_F(CgiHttp, AWebServerUserNeedsNoLoginAndIsNeverIdle) {
    httpd_.reset();
    home.write("httpd.conf", "/cgi-bin:root:secret\n");
    zel::Env web = env;
    zel::env_set(web, "TVXHTMLENV", home / "tvxhtmlenv");
    zel::env_set(web, "TVXSESSIONS", sessions);
    httpd_ = std::make_unique<webtest::Httpd>(kPort, docroot, web, home / "httpd.conf");
    ASSERT_TRUE(httpd_->up());
    const std::string auth = "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n";  // root:secret

    EXPECT_EQ(http("GET", "/cgi-bin/zeltvxcgi").body.find("Tovrix Main Status"), std::string::npos);
    auto first = webtest::http(kPort, "GET", "/cgi-bin/zeltvxcgi", "", "", auth);
    EXPECT_NE(first.body.find("Tovrix Main Status"), std::string::npos) << first.body;
    const std::string s = cookie_of(first);
    ASSERT_FALSE(s.empty()) << first.head;
    const std::string file = sessions + "/" + s;
    EXPECT_TRUE(home.read("sessions/" + s).starts_with("yroot,")) << home.read("sessions/" + s);
    // Administrators see the Administration button.
    EXPECT_NE(first.body.find("/cgi-bin/admweb?CHECK="), std::string::npos);
    struct timespec old[2] = {{::time(nullptr) - 90000, 0}, {::time(nullptr) - 90000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    auto again = webtest::http(kPort, "GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s, auth);
    EXPECT_NE(again.body.find("Tovrix Main Status"), std::string::npos) << again.body;
    EXPECT_EQ(cookie_of(again), s);
}

// A session directory the program may not use (not private to the web
// server's user) is told at login with its path and error number, and no
// session is made.
TEST_F(CgiHttp, ASessionFileThatCannotBeCreatedIsTold) {
    std::filesystem::create_directories(sessions);
    ASSERT_EQ(::chmod(sessions.c_str(), 0755), 0);
    auto r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(r.body.find("Open failed on security file " + sessions + " errno is 13"), std::string::npos) << r.body;
    EXPECT_EQ(cookie_of(r), "");
    EXPECT_TRUE(std::filesystem::is_empty(sessions));
}

// Failed logins count against the browser that made them, whose address
// the program names to the status server, not against the web server every
// browser shares: made-up logins from one browser are counted and logged
// under its address, and a user of another browser logs in at once.
TEST_F(CgiHttp, FailedLoginsCountPerBrowserNotPerWebServer) {
    const std::string attacker = "127.0.0.9";
    for (int i = 0; i < 5; ++i) {
        auto r = webtest::http(kPort, "POST", "/cgi-bin/zeltvxcgi",
                               "CHECK=TVX12345&tvxuse=made" + std::to_string(i) + "&tvxpwd=bad", "", "", attacker);
        EXPECT_NE(r.body.find("INVALID SIGNON"), std::string::npos) << r.body;
    }
    auto hex = [](const std::string& s) {
        std::string out;
        char b[3];
        for (unsigned char c : s) {
            std::snprintf(b, sizeof b, "%02x", c);
            out += b;
        }
        return out;
    };
    // The server's counts: one address record, the browser's, with its
    // failures (each line: kind, failures, last, until, key in hex).
    int address_records = 0;
    for (const auto& line : zel::split_lines(home.read("system/loginfail"))) {
        if (!line.starts_with("A ")) continue;
        ++address_records;
        EXPECT_TRUE(line.ends_with(" " + hex(attacker))) << line;
        EXPECT_GE(std::atoi(line.c_str() + 2), 5) << line;
    }
    EXPECT_EQ(address_records, 1) << home.read("system/loginfail");
    EXPECT_FALSE(home.log_matching("Web login failed: login made0 from " + attacker + " via ").empty())
        << home.read("messages/messages");
    EXPECT_FALSE(login().empty());

    // That browser is held back (for a minute here, so that no load on the
    // machine outlasts it): the right password from it is told to wait, not
    // that it is wrong, and gets no session.
    std::string held;
    for (const auto& line : zel::split_lines(home.read("system/loginfail"))) {
        std::vector<std::string> f;
        for (std::size_t at = 0; at <= line.size();) {
            std::size_t sp = line.find(' ', at);
            f.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            at = sp == std::string::npos ? line.size() + 1 : sp + 1;
        }
        if (f.size() == 5 && f[0] == "A") f[3] = std::to_string((std::time(nullptr) + 60) * 1000LL);
        for (std::size_t i = 0; i < f.size(); ++i) held += (i ? " " : "") + f[i];
        held += "\n";
    }
    home.write("system/loginfail", held);
    auto r = webtest::http(kPort, "POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1", "", "",
                           attacker);
    EXPECT_NE(r.body.find("Too many failed logins for this login or from this browser: wait "), std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("INVALID SIGNON"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Tovrix Main Status"), std::string::npos) << r.body;
}

TEST_F(CgiHttp, LoginJobsCommandsPrintersAndQuit) {
    // The login page sets a fresh session name in a cookie scripts cannot read.
    auto first = http("GET", "/cgi-bin/zeltvxcgi");
    ASSERT_TRUE(first.ok);
    EXPECT_NE(first.body.find("Tovrix HTML Interface Login"), std::string::npos) << first.body;
    EXPECT_FALSE(cookie_of(first).empty()) << first.head;
    EXPECT_NE(first.head.find("Referrer-Policy: no-referrer"), std::string::npos);
    auto bad = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=wrong");
    EXPECT_NE(bad.body.find("INVALID SIGNON"), std::string::npos) << bad.body;
    // A password travels only in a POST body and is never cut: one in a link
    // logs nobody in, and nine characters whose first eight are the
    // password are refused.
    auto by_get = http("GET", "/cgi-bin/zeltvxcgi?CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(by_get.body.find("Tovrix HTML Interface Login"), std::string::npos) << by_get.body;
    EXPECT_TRUE(cookie_of(by_get).empty() || !std::filesystem::exists(sessions + "/" + cookie_of(by_get)));
    auto too_long = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webeight&tvxpwd=pw3456789");
    EXPECT_NE(too_long.body.find("INVALID SIGNON"), std::string::npos) << too_long.body;
    auto eight = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webeight&tvxpwd=pw345678");
    EXPECT_NE(eight.body.find("Tovrix Main Status"), std::string::npos) << eight.body;

    const std::string hostile = submit("<script>alert(1)</script>");
    const std::string a = submit("first");
    const std::string b = submit("second");
    const std::string c = submit("third");
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    // The session file is the server's own: private and named by the cookie.
    EXPECT_TRUE(std::filesystem::exists(sessions + "/" + s));
    auto jobs = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    // The title as text (cut to its 20 characters), never as markup.
    EXPECT_NE(jobs.body.find("<TD>&lt;script&gt;alert(1)&lt;/sc</TD>"), std::string::npos) << jobs.body;
    EXPECT_EQ(jobs.body.find("<script>"), std::string::npos);
    // Sorted by RID (the site's default).
    EXPECT_LT(jobs.body.find(">" + a + "</a>"), jobs.body.find(">" + c + "</a>"));

    // Without the form's CHECK naming the cookie's session nothing runs and
    // the targets are named as not sent.
    auto forged = http("POST", "/cgi-bin/zeltvxcgi", "RID=" + a + "&cmd_std=Cancel", s);
    EXPECT_NE(forged.body.find("Not sent: " + a), std::string::npos) << forged.body;
    EXPECT_EQ(queue_line(a, "ST"), "0");

    // Cancel two, hold and release one.
    http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + a + "&RID=" + b + "&cmd_std=Cancel", s);
    EXPECT_TRUE(zeltest::wait_until([&] {
        auto sa = queue_line(a, "ST"), sb = queue_line(b, "ST");
        return (sa == "5" || sa == "(gone)") && (sb == "5" || sb == "(gone)");
    }));
    http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + c + "&cmd_std=Hold+Print+Job", s);
    EXPECT_TRUE(zeltest::wait_until([&] { return queue_line(c, "HD") == "hold"; })) << home.read("queues/RID" + c);
    auto held = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(held.body.find("held"), std::string::npos);
    http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + c + "&cmd_std=Release+From+Hold", s);
    EXPECT_TRUE(zeltest::wait_until([&] { return queue_line(c, "HD") == "resume"; }));
    // Each command connection ended when its page was done: the status
    // server took that as the normal end it is, not as a failure.
    EXPECT_TRUE(home.log_matching("LPD047E").empty()) << home.read("messages/messages");

    // A value that fails its check sends nothing and is shown in red.
    auto copies = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + c + "&cmd_std=Copies&command_value=1000", s);
    EXPECT_NE(copies.body.find("Invalid Copy Count - Valid Range is 1 - 999"), std::string::npos);

    // The report of a job through its link, and the system log.
    auto report = http("GET", "/cgi-bin/zeltvxcgi?RID=" + c + "&cmd_std=View+Range&CHECK=" + s, "", s);
    EXPECT_NE(report.head.find("Content-type: text/plain"), std::string::npos) << report.head;
    EXPECT_EQ(report.body, "hello\n");
    auto log = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&LOG=View+Log", s);
    EXPECT_NE(log.body.find("Print scheduler started"), std::string::npos) << log.body;

    // The printers page and an action on the printer.
    auto prn = http("GET", "/cgi-bin/zeltvxcgi?prn&CHECK=" + s, "", s);
    EXPECT_NE(prn.body.find("VALUE=\"lp0\""), std::string::npos) << prn.body;
    http("POST", "/cgi-bin/zeltvxcgi?cmdf", "CHECK=" + s + "&PRN=lp0&prn_std=Enable", s);
    EXPECT_TRUE(zeltest::wait_until(
        [&] { return home.read("printers/lp0/configuration").find("Enabled: y") != std::string::npos; }));

    // Preferences: the Title group with a prefix shows only those jobs.
    auto pref = http("GET", "/cgi-bin/zeltvxcgi?pref&CHECK=" + s, "", s);
    EXPECT_NE(pref.body.find("Lookup Preferences"), std::string::npos) << pref.body;
    EXPECT_NE(pref.body.find("<OPTION SELECTED>RID"), std::string::npos);
    auto saved = http("POST", "/cgi-bin/zeltvxcgi?save",
                      "CHECK=" + s + "&sort=Date%2FTime&lookup=Title&lookup_value=thi&host=127.0.0.2", s);
    EXPECT_NE(saved.body.find("<TD>third</TD>"), std::string::npos) << saved.body;
    EXPECT_EQ(saved.body.find("<TD>first</TD>"), std::string::npos);
    // A value that would split the session line is not taken.
    http("POST", "/cgi-bin/zeltvxcgi?save", "CHECK=" + s + "&sort=RID&lookup=ALL&lookup_value=a,b&host=x,y", s);
    auto line = home.read(std::filesystem::path(sessions).lexically_relative(home.path()).string() + "/" + s);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;
    EXPECT_NE(line.find(",RID,ALL,thi,127.0.0.2"), std::string::npos) << line;

    // Quit ends the session: the old name has none.
    auto quit = http("GET", "/cgi-bin/zeltvxcgi?QUIT&CHECK=" + s, "", s);
    EXPECT_NE(quit.body.find("Tovrix HTML Interface Login"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sessions + "/" + s));
    auto after = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(after.body.find("Tovrix HTML Interface Login"), std::string::npos);
}

// A printer of 14 characters and one sharing its first 13: each request is
// on the jobs page once, in the row of its own printer.
TEST_F(CgiHttp, PrintersOfFourteenCharactersListTheirRequests) {
    const std::string long_name = "abcdefghijklmn", short_name = "abcdefghijklm";
    for (const auto& p : {long_name, short_name})
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", p, "-v/dev/null"}, env).exit_code, 0) << p;
    const std::string on_long = submit("on-long", long_name);
    const std::string on_short = submit("on-short", short_name);
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    auto jobs = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    for (const auto& [rid, title, dest] : {std::tuple{on_long, "on-long", long_name}, std::tuple{on_short, "on-short", short_name}}) {
        const std::string row = "<TD>" + std::string(title) + "</TD> <TD>root</TD> <TD>" + dest + "</TD>";
        EXPECT_EQ(zeltest::occurrences(jobs.body, row), 1u) << row << "\n" << jobs.body;
        EXPECT_EQ(zeltest::occurrences(jobs.body, "VALUE=\"" + rid + "\""), 1u) << rid;
    }
}

// A report or the system log is the users' data, never a page of this
// site: every view says so (nosniff) whatever type it is sent as.
TEST_F(CgiHttp, ReportAndLogViewsAreNeverSniffed) {
    const struct {
        const char* type;
        const char* content_type;
    } cases[] = {
        {"simple", "Content-type: text/plain"},
        {"post-DSC", "Content-type: application/postscript"},
        {"unheard-of", "Content-type: text/plain"},  // with "I don't know how to display this file"
    };
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    for (const auto& c : cases) {
        const std::string rid = submit(c.type);
        std::string q = home.read("queues/RID" + rid);
        q.replace(q.find("\nFT simple\n"), 11, "\nFT " + std::string(c.type) + "\n");
        home.write("queues/RID" + rid, q, 0444);
        auto view = http("GET", "/cgi-bin/zeltvxcgi?RID=" + rid + "&cmd_std=View+Range&CHECK=" + s, "", s);
        EXPECT_NE(view.head.find(c.content_type), std::string::npos) << c.type << "\n" << view.head;
        EXPECT_NE(view.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.type << "\n" << view.head;
    }
    auto log = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&LOG=View+Log", s);
    EXPECT_NE(log.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << log.head;
}

// A report or the log asked for from a page of the program (FROM= names
// the list) comes inside a page that leads back to that list, its text
// escaped; the bare links keep sending the data as it is.
TEST_F(CgiHttp, ViewsFromThePagesLeadBackToTheirList) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string back_jobs = "<A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + s + "\">Back to the print jobs</A>";
    const std::string back_prn = "<A HREF=\"/cgi-bin/zeltvxcgi?prn&amp;CHECK=" + s + "\">Back to the printers</A>";
    home.write("job.txt", "<b>bold</b> & more\n");
    auto sub = zeltest::run({home / "bin/zellp", "-d", "lp0", home / "job.txt"}, env);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sub.out, m, std::regex("RID([0-9]{4})"))) << sub.out << sub.err;
    const std::string rid = m[1].str();
    const std::string link = "/cgi-bin/zeltvxcgi?RID=" + rid + "&cmd_std=View+Range&CHECK=" + s;

    // The table's link names the list it is on.
    auto jobs = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(jobs.body.find("<a href=\"/cgi-bin/zeltvxcgi?RID=" + rid + "&amp;cmd_std=View+Range&amp;CHECK=" + s +
                             "&amp;FROM=rids\">"),
              std::string::npos)
        << jobs.body;
    EXPECT_NE(jobs.body.find("<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"rids\">"), std::string::npos);
    auto in_page = http("GET", link + "&FROM=rids", "", s);
    EXPECT_NE(in_page.head.find("Content-type: text/html"), std::string::npos) << in_page.head;
    EXPECT_NE(in_page.body.find("<PRE>&lt;b&gt;bold&lt;/b&gt; &amp; more\n</PRE>"), std::string::npos) << in_page.body;
    EXPECT_NE(in_page.body.find(back_jobs), std::string::npos) << in_page.body;
    auto posted = http("POST", "/cgi-bin/zeltvxcgi",
                       "CHECK=" + s + "&FROM=rids&RID=" + rid + "&cmd_std=View+Range&command_value=1-1", s);
    EXPECT_NE(posted.body.find("<PRE>&lt;b&gt;bold"), std::string::npos) << posted.body;
    auto bare = http("GET", link, "", s);
    EXPECT_NE(bare.head.find("Content-type: text/plain"), std::string::npos) << bare.head;
    EXPECT_EQ(bare.body, "<b>bold</b> & more\n");

    // Data the page cannot show: a notice that leads back; PostScript is
    // still sent as itself.
    const struct {
        const char* type;
        const char* shown;
    } cases[] = {
        {"unheard-of", "I don't know how to display this file"},
        {"graphics", "You can not view a Graphics file"},
        {"post-DSC", nullptr},
    };
    for (const auto& c : cases) {
        std::string q = home.read("queues/RID" + rid);
        auto ft = q.find("\nFT ");
        ASSERT_NE(ft, std::string::npos) << q;
        q.replace(ft, q.find('\n', ft + 1) - ft, "\nFT " + std::string(c.type));
        home.write("queues/RID" + rid, q, 0444);
        auto r = http("GET", link + "&FROM=rids", "", s);
        if (c.shown == nullptr) {
            EXPECT_NE(r.head.find("Content-type: application/postscript"), std::string::npos) << r.head;
            continue;
        }
        EXPECT_NE(r.body.find(c.shown), std::string::npos) << c.type << "\n" << r.body;
        EXPECT_NE(r.body.find(back_jobs), std::string::npos) << c.type << "\n" << r.body;
    }

    // The log from the printers leads back to the printers; the bare log is text.
    auto log = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&FROM=prn&LOG=View+Log", s);
    EXPECT_NE(log.body.find("Print scheduler started"), std::string::npos) << log.body;
    EXPECT_NE(log.body.find(back_prn), std::string::npos) << log.body;
    auto prn = http("GET", "/cgi-bin/zeltvxcgi?prn&CHECK=" + s, "", s);
    EXPECT_NE(prn.body.find("<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"prn\">"), std::string::npos);
    auto bare_log = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&LOG=View+Log", s);
    EXPECT_NE(bare_log.head.find("Content-type: text/plain"), std::string::npos) << bare_log.head;
}

// Session names from the browser that are not the server's touch nothing:
// each gets the login page, and no file appears or goes outside the
// session directory.
TEST_F(CgiHttp, HostileSessionNamesTouchNothing) {
    home.write("victim", "keep");
    const std::string hostile[] = {"../victim", "..%2Fvictim", "TVX12345", "$(touch CANARY)", "`touch CANARY`",
                                   "a;b", std::string(300, 'T'), "", "TVX%0Aa"};
    for (const auto& h : hostile) {
        std::string in_url = h;
        for (char& ch : in_url)
            if (ch == ' ') ch = '+';
        auto r = http("GET", "/cgi-bin/zeltvxcgi?QUIT&CHECK=" + in_url, "", h);
        EXPECT_NE(r.body.find("Tovrix HTML Interface Login"), std::string::npos) << h;
        r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + h + "&tvxuse=webroot&tvxpwd=pw1", h);
        // A login never takes over the offered name.
        EXPECT_NE(cookie_of(r), h);
    }
    EXPECT_EQ(home.read("victim"), "keep");
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(std::filesystem::exists(docroot + "/cgi-bin/CANARY"));
    for (const auto& e : std::filesystem::directory_iterator(sessions))
        EXPECT_EQ(e.path().filename().string().size(), 25u) << e.path();
}

// Whatever the page does not do, it says why: commands, a preferences save
// and a quit that did not come from a page of this session (no CHECK, or
// another session's), and a command name the program does not know. Nothing
// of them is carried out.
TEST_F(CgiHttp, EveryRefusalOnThePageSaysWhy) {
    const std::string a = submit("first");
    const std::string other = login();
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    ASSERT_NE(s, other);
    const std::string foreign = " - the request did not come from a page of this session (the CHECK value of the form does not match";
    const struct {
        std::string body;
        std::string shown;
    } cases[] = {
        {"RID=" + a + "&cmd_std=Cancel", "Not sent: " + a + foreign},
        {"CHECK=" + other + "&RID=" + a + "&cmd_std=Cancel", "Not sent: " + a + foreign},
        {"PRN=lp0&prn_std=Enable", "Not sent: lp0" + foreign},
        {"CHECK=" + s + "&RID=" + a + "&cmd_std=Fly+Away", "Not sent: " + a + " - there is no command Fly Away"},
        {"sort=Title&lookup=User&lookup_value=x&host=127.0.0.2", "Preferences not saved:" + foreign.substr(2)},
        {"QUIT", "Session not ended:" + foreign.substr(2)},
    };
    for (const auto& c : cases) {
        auto r = http("POST", "/cgi-bin/zeltvxcgi", c.body, s);
        EXPECT_NE(r.body.find("<FONT COLOR=\"#FF0000\">" + c.shown), std::string::npos) << c.body << "\n" << r.body;
    }
    EXPECT_EQ(queue_line(a, "ST"), "0");
    EXPECT_EQ(home.read("printers/lp0/configuration").find("Enabled: y"), std::string::npos);
    const auto line = home.read(std::filesystem::path(sessions).lexically_relative(home.path()).string() + "/" + s);
    EXPECT_NE(line.find(",RID,ALL,"), std::string::npos) << line;
}

// A command the status server refuses ends the run with the command-failed
// page, and the later targets are not sent.
TEST_F(CgiHttp, RefusedCommandEndsTheRun) {
    const std::string a = submit("first");
    const std::string b = submit("second");
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    ASSERT_EQ(zel::write_model(sec("none.M"), std::string(zel::kModelSlots, '0')), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "none"}}), 0);
    auto r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webann&tvxpwd=pw2");
    const std::string s = cookie_of(r);
    ASSERT_FALSE(s.empty()) << r.body;
    r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + a + "&RID=" + b + "&cmd_std=Cancel", s);
    // The status server refused the right: the page says so of the first
    // target, and sends no other.
    EXPECT_NE(r.body.find("Command Failed: Cancel RID" + a + "</FONT>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The host 127.0.0.2 refused it: you are not allowed to do this to it, or it is no longer there."),
              std::string::npos)
        << r.body;
    // The failure page leads back to the list of print jobs of this session.
    EXPECT_NE(r.body.find("<A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + s + "\">Back to the print jobs</A>"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(queue_line(a, "ST"), "0");
    EXPECT_EQ(queue_line(b, "ST"), "0");
    // A refused printer command leads back to the printers.
    r = http("POST", "/cgi-bin/zeltvxcgi?cmdf", "CHECK=" + s + "&FROM=prn&PRN=lp0&prn_std=Enable", s);
    EXPECT_NE(r.body.find("Command Failed: Enable lp0</FONT>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/cgi-bin/zeltvxcgi?prn&amp;CHECK=" + s + "\">Back to the printers</A>"),
              std::string::npos)
        << r.body;
}

// A command the status server ran and that failed is shown failed, in the
// command's own words, with the way back to the list; nothing changed. A
// print time in the past and a move to a destination that does not exist
// are refused by zellp on the host.
TEST_F(CgiHttp, AFailedCommandSaysWhatHappenedAndLeadsBack) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string a = submit("first");
    const std::string back = "<A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + s + "\">Back to the print jobs</A>";
    const struct {
        const char* command;
        const char* value;
        const char* shown;  // the command's name as the page shows it
        const char* said;   // what zellp said, as the page shows it
    } cases[] = {
        {"Set+Print+Time", "01%2F01%2F01%2C00%3A00", "Set Print Time", "Start time 01/01/01,00:00 is not valid"},
        {"Move+Print+Job", "nowhere", "Move Print Job", "nowhere"},
    };
    for (const auto& c : cases) {
        auto r = http("POST", "/cgi-bin/zeltvxcgi",
                      "CHECK=" + s + "&RID=" + a + "&cmd_std=" + c.command + "&command_value=" + c.value, s);
        EXPECT_NE(r.body.find("Command Failed: "s + c.shown + " RID" + a + "</FONT>"), std::string::npos)
            << c.command << "\n" << r.body;
        EXPECT_NE(r.body.find("The host 127.0.0.2 answered:<BR>\n<PRE>"), std::string::npos) << r.body;
        auto pre = r.body.find("<PRE>");
        auto end = r.body.find("</PRE>");
        ASSERT_TRUE(pre != std::string::npos && end != std::string::npos) << r.body;
        EXPECT_NE(r.body.substr(pre, end - pre).find(c.said), std::string::npos) << c.command << "\n" << r.body;
        EXPECT_NE(r.body.find(back), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << r.body;
    }
    EXPECT_EQ(queue_line(a, "DT"), "lp0");
    EXPECT_EQ(queue_line(a, "ST"), "0");
    // A command that worked shows the list, as before.
    auto held = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + a + "&cmd_std=Hold+Print+Job", s);
    EXPECT_EQ(held.body.find("Command Failed"), std::string::npos) << held.body;
    EXPECT_NE(held.body.find("Tovrix Main Status"), std::string::npos) << held.body;
    EXPECT_EQ(queue_line(a, "HD"), "hold");
}

// Print Page Range and Copies with values the request cannot take: pages
// beyond its last are refused by the host, in zelrange's words on the
// command-failed page; a reversed range and 0 copies are refused on the
// page before anything is sent. Nothing is queued or changed. A range
// ending on the last page is queued as a new request.
TEST_F(CgiHttp, PagesBeyondTheLastAReversedRangeAndNoCopiesAreRefusedWithTheReason) {
    home.write("constants/index", "y\n");
    std::string text;
    for (int p = 1; p <= 4; ++p) text += "page " + std::to_string(p) + (p < 4 ? "\n\f" : "\n");
    home.write("four.txt", text);
    auto lp = zeltest::run({home / "bin/zellp", "-d", "lp0", home / "four.txt"}, env);
    ASSERT_EQ(lp.exit_code, 0) << lp.err;
    const std::string a = lp.out.substr(lp.out.find("RID") + 3, 4);
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    auto requests = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    const auto before = requests();
    const struct {
        const char* command;
        const char* value;
        std::string shown;  // on the page
    } cases[] = {
        {"Print+Page+Range", "5-9",
         "Command Failed: Print Page Range RID" + a + "</FONT><BR>\nThe host 127.0.0.2 answered:<BR>\n<PRE>zelrange: RID" +
             a + " has 4 pages: there is no page 5</PRE>"},
        {"Print+Page+Range", "3-1", "<FONT COLOR=\"#FF0000\">Invalid Page Range - Check Input</FONT>"},
        {"Copies", "0", "<FONT COLOR=\"#FF0000\">Invalid Copy Count - Valid Range is 1 - 999</FONT>"},
    };
    for (const auto& c : cases) {
        auto r = http("POST", "/cgi-bin/zeltvxcgi",
                      "CHECK=" + s + "&RID=" + a + "&cmd_std=" + c.command + "&command_value=" + c.value, s);
        EXPECT_NE(r.body.find(c.shown), std::string::npos) << c.command << " " << c.value << "\n" << r.body;
    }
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(queue_line(a, "CR"), "001");
    auto ok = http("POST", "/cgi-bin/zeltvxcgi",
                   "CHECK=" + s + "&RID=" + a + "&cmd_std=Print+Page+Range&command_value=2-4", s);
    EXPECT_EQ(ok.body.find("Command Failed"), std::string::npos) << ok.body;
    auto after = requests();
    for (const auto& n : before) after.erase(n);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(home.read("reports/" + *after.begin()), text.substr(text.find("page 2")));
}

// A notice page leads back to the list of print jobs of the session: here
// the one of a host whose status server cannot be reached (a preferences
// save asks the chosen host's administrator flag, and the session keeps its
// own host).
TEST_F(CgiHttp, ANoticePageLeadsBackToTheList) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    auto r = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&sort=Title&lookup=ALL&lookup_value=&host=127.0.0.3", s);
    EXPECT_NE(r.body.find("The cgi program was unable to connect to the zelbkst module"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + s + "\">Back to the print jobs</A>"),
              std::string::npos)
        << r.body;
    // The list of the session's own host still answers.
    auto list = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(list.body.find("Tovrix Main Status"), std::string::npos) << list.body;
}

// Ways on from the pages that used to end without one: the web folder's
// index page, a login whose status server does not answer, a form of a
// session that has ended, and a command with nothing checked.
TEST_F(CgiHttp, PagesSayWhatHappenedAndLeadOn) {
    auto index = http("GET", "/");
    EXPECT_NE(index.head.find(" 200 "), std::string::npos) << index.head;
    EXPECT_NE(index.body.find("/cgi-bin/zeltvxcgi"), std::string::npos) << index.body;

    const std::string s = login();
    ASSERT_FALSE(s.empty());
    auto none = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&cmd_std=Cancel&command_value=", s);
    EXPECT_NE(none.body.find("Cancel was not carried out: check the print jobs it is for first."), std::string::npos)
        << none.body;
    auto none_prn = http("POST", "/cgi-bin/zeltvxcgi?cmdf", "CHECK=" + s + "&prn_std=Enable&pcmd_value=", s);
    EXPECT_NE(none_prn.body.find("Enable was not carried out: check the printers it is for first."), std::string::npos)
        << none_prn.body;
    auto nothing = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&cmd_std=%3CNONE%3E&command_value=", s);
    EXPECT_EQ(nothing.body.find("was not carried out"), std::string::npos) << nothing.body;

    // The session's form after a logout: the login page says why.
    auto quit = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&QUIT=1", s);
    EXPECT_NE(quit.body.find("Tovrix HTML Interface Login"), std::string::npos) << quit.body;
    EXPECT_EQ(quit.body.find("Your session has ended"), std::string::npos) << quit.body;
    auto stale = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&cmd_std=Cancel&RID=RID0001", s);
    EXPECT_NE(stale.body.find("Tovrix HTML Interface Login"), std::string::npos) << stale.body;
    EXPECT_NE(stale.body.find("Your session has ended"), std::string::npos) << stale.body;
    // A first visit is just the login.
    auto first = http("GET", "/cgi-bin/zeltvxcgi");
    EXPECT_EQ(first.body.find("Your session has ended"), std::string::npos) << first.body;

    // The status server of the site's host does not answer a login: the page
    // says so and how to start it, and leads to the login again.
    home.write("tvxhtmlenv", "# test site\n3600\nRID\nALL\n\n127.0.0.3\n");
    auto down = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(down.body.find("The status server of 127.0.0.3 does not answer"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<TT>zelbkst</TT>"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<A HREF=\"/cgi-bin/zeltvxcgi\">Try again</A>"), std::string::npos) << down.body;
}

// A host whose scheduler is stopped and whose queue folder cannot be read:
// the status server cannot tell the requests, and the page says what to do
// instead of leading back to the list that shows it again. Its Try again
// shows the list once the requests can be read (the status server answers
// from the queue files while the scheduler is stopped), and its log out
// leads to the login.
TEST_F(CgiHttp, SchedulerDownPageSaysWhatToDoAndLeadsOn) {
    const std::string rid = submit("queued");
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s).exit_code, 0);
    scheduler_up = false;
    ASSERT_TRUE(zeltest::wait_until([] { return zel::isitup() != 1; }));
    std::filesystem::rename(home / "queues", home / "queues.away");

    const std::string again = "<A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + s + "\">Try again</A>";
    const std::string quit = "<A HREF=\"/cgi-bin/zeltvxcgi?QUIT&amp;CHECK=" + s + "\">log out</A>";
    auto down = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(down.body.find("The scheduler of 127.0.0.2 is not running"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<TT>zelsched</TT>"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find(again), std::string::npos) << down.body;
    EXPECT_NE(down.body.find(quit), std::string::npos) << down.body;
    EXPECT_EQ(down.body.find("Back to the"), std::string::npos) << down.body;

    // The queue folder readable again, the scheduler still stopped: Try
    // again shows the list.
    std::filesystem::rename(home / "queues.away", home / "queues");
    auto list = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s);
    EXPECT_NE(list.body.find("VALUE=\"" + rid + "\""), std::string::npos) << list.body;
    // Log out ends the session and shows the login.
    auto out = http("GET", "/cgi-bin/zeltvxcgi?QUIT&CHECK=" + s, "", s);
    EXPECT_NE(out.body.find("Tovrix HTML Interface Login"), std::string::npos) << out.body;
    EXPECT_FALSE(std::filesystem::exists(sessions + "/" + s));
}

// The same in headless chromium (driven by tests/web/browser/jobs.mjs):
// screenshots are kept in the build tree under web-screenshots/.
TEST_F(CgiHttp, InChromium) {
    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    const std::string hostile = submit("<script>alert(1)</script>");
    const std::string a = submit("first");
    const std::string b = submit("second");
    const std::string c = submit("third");
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    std::filesystem::create_directories(shots);
    auto r = zeltest::run({"/usr/bin/node", dir + "/jobs.mjs", "http://127.0.0.1:" + std::to_string(kPort), shots,
                           hostile, a, b, c},
                          env, {}, 240s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    auto gone = [&](const std::string& rid) {
        auto st = queue_line(rid, "ST");
        return st == "5" || st == "(gone)";
    };
    EXPECT_TRUE(zeltest::wait_until([&] { return gone(a) && gone(b); }));
    EXPECT_EQ(queue_line(c, "HD"), "resume");
    EXPECT_NE(home.read("printers/lp0/configuration").find("Enabled: y"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(shots + "/jobs.png"));
}

// A web login of 19 characters (the longest the table holds and the login
// page takes) signs in, and "Print Page Range" on a ticked request queues
// the pages as a new request for the request's own destination: over HTTP,
// then in headless chromium (tests/web/browser/reprint.mjs).
TEST_F(CgiHttp, ALongLoginReprintsPagesOfARequest) {
    const std::string long_login = "annlongloginnamexyz";
    ASSERT_EQ(long_login.size(), 19u);
    ASSERT_EQ(zel::write_internet_table(home / "security/internet.I",
                                        {{"webroot", "pw1", "root"}, {long_login, "pw19", "root"}}),
              0);
    const std::string rid = submit("pages");
    auto requests = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(home / "queues"))
            names.insert(e.path().filename().string());
        return names;
    };
    // The request queued by a reprint, once it is whole.
    auto reprinted = [&](const std::set<std::string>& before) {
        std::string added;
        zeltest::wait_until([&] {
            for (const auto& q : requests())
                if (!before.contains(q) && queue_line(q.substr(3), "ST") == "0") added = q;
            return !added.empty();
        });
        return added;
    };

    auto in = http("POST", "/cgi-bin/zeltvxcgi", "CHECK=TVX12345&tvxuse=" + long_login + "&tvxpwd=pw19");
    ASSERT_NE(in.body.find("Tovrix Main Status"), std::string::npos) << in.body << home.read("messages/messages");
    const std::string s = cookie_of(in);
    auto before = requests();
    auto page = http("POST", "/cgi-bin/zeltvxcgi",
                     "CHECK=" + s + "&RID=" + rid + "&cmd_std=Print+Page+Range&command_value=1-1", s);
    EXPECT_EQ(page.body.find("Command Failed"), std::string::npos) << page.body;
    std::string added = reprinted(before);
    ASSERT_FALSE(added.empty()) << home.read("messages/messages");
    EXPECT_EQ(queue_line(added.substr(3), "DT"), "lp0");
    EXPECT_EQ(home.read("reports/" + added), "hello\n");
    EXPECT_TRUE(home.log_matching("LPD057E").empty()) << home.read("messages/messages");

    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    std::filesystem::create_directories(shots);
    before = requests();
    auto r = zeltest::run({"/usr/bin/node", dir + "/reprint.mjs", "http://127.0.0.1:" + std::to_string(kPort), shots,
                           long_login, "pw19", rid},
                          env, {}, 240s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    added = reprinted(before);
    ASSERT_FALSE(added.empty()) << home.read("messages/messages");
    EXPECT_EQ(queue_line(added.substr(3), "DT"), "lp0");
}

// Every way back and on, in headless chromium (tests/web/browser/ways.mjs):
// the index page of the web folder, the PAGES column of printed requests
// (the size of a report without a page index, pages spooled and printed of
// one with it), the report and the log inside pages that lead back, a
// command with nothing checked, a failed command, a session ended in
// another window or by idling, and the pages of a stopped status server and
// of a stopped scheduler whose queue folder cannot be read.
TEST_F(CgiHttp, EveryPageLeadsBackInChromium) {
    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    // Printed requests on a printer that prints: text of one and of three
    // pages spooled without a page index, and three pages with one.
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp1", "-v/dev/null", "-onobanner", "-osleep=0"}, env).exit_code, 0);
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dlp1"}, env).exit_code, 0);
    const std::string line(99, 'x');
    std::string one, three;
    for (int i = 0; i < 30; ++i) one += line + "\n";
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < 20; ++i) three += line + "\n";
        if (p < 2) three += "\f";
    }
    auto print = [&](const std::string& data, bool indexed) {
        home.write("printed.txt", data);
        zel::Env e = env;
        if (indexed) zel::env_set(e, "INDEX", "y");
        auto r = zeltest::run({home / "bin/zellp", "-d", "lp1", home / "printed.txt"}, e);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(r.out, m, std::regex("RID([0-9]{4})"))) << r.out;
        const std::string rid = m[1].str();
        EXPECT_TRUE(zeltest::wait_until([&] { return queue_line(rid, "ST") == "1"; }, 60s)) << home.read("queues/RID" + rid);
        return rid;
    };
    const std::string unindexed1 = print(one, false), unindexed3 = print(three, false), indexed3 = print(three, true);
    const std::string rid = submit("mine");
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    std::filesystem::create_directories(shots);
    auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
    const std::string config =
        "{\"base\":" + quoted("http://127.0.0.1:" + std::to_string(kPort)) + ",\"shots\":" + quoted(shots) +
        ",\"rid\":" + quoted(rid) + ",\"sessions\":" + quoted(sessions) + ",\"pages\":{" + quoted(unindexed1) +
        ":\"2.9kb\"," + quoted(unindexed3) + ":\"5.9kb\"," + quoted(indexed3) + ":\"3/3\"},\"stop\":[" +
        quoted(home / "bin/zelbkstshut") + "],\"start\":[" + quoted(home / "bin/zelbkst") + ",\"127.0.0.2\"],\"shut\":[" +
        quoted(home / "bin/zelshut") + ",\"-i\"],\"queues\":" + quoted(home / "queues") + "}";
    auto r = zeltest::run({"/usr/bin/node", dir + "/ways.mjs", config}, env, {}, 300s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The script stops the scheduler; a failure before that leaves it to the
    // fixture.
    scheduler_up = zel::isitup() == 1;
    if (!home.exists("queues")) std::filesystem::rename(home / "queues.away", home / "queues");
    // Nothing the ended session's form asked for was done.
    EXPECT_EQ(queue_line(rid, "ST"), "0");
}

// The pictures and help pages the pages name are installed with the
// programs: the installed document tree answers each with a real picture or
// page. Then headless chromium goes through every page of the three
// programs and the help pages they lead to (tests/web/browser/assets.mjs):
// every picture shows and every help link reaches the part it names.
TEST_F(CgiHttp, EveryPictureAndHelpLinkOfThePagesLoads) {
    // root's logins are an administrator's (they see the Administration
    // button); alice's are not (they see the logo).
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"root", "ops"}}), 0);
    ASSERT_EQ(zel::write_model(sec("all.M"), std::string(zel::kModelSlots, '3')), 0);
    ASSERT_EQ(zel::write_group_file(sec("ops.G"), 'y', {{"default", "all"}}), 0);
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    std::string pages = http("GET", "/cgi-bin/zeltvxcgi?rids&CHECK=" + s, "", s).body +
                        http("GET", "/cgi-bin/zeltvxcgi?pref&CHECK=" + s, "", s).body +
                        http("GET", "/cgi-bin/admweb?CHECK=" + s, "", s).body;
    std::set<std::string> pictures, docs;
    const std::regex src("SRC=\"(/[a-z]+\\.gif)\""), href("HREF=\"(/[a-z]+\\.html?)(#[a-z]+)?\"");
    for (std::sregex_iterator i(pages.begin(), pages.end(), src), e; i != e; ++i) pictures.insert((*i)[1]);
    for (std::sregex_iterator i(pages.begin(), pages.end(), href), e; i != e; ++i) docs.insert((*i)[1]);
    EXPECT_EQ(pictures, (std::set<std::string>{"/adminbut.gif", "/archbut.gif", "/helpbut.gif", "/pjobsbut.gif",
                                               "/prefbut.gif", "/prntbut.gif", "/quitbut.gif"}));
    pictures.insert("/tvx.gif");  // shown to users who are not administrators
    EXPECT_EQ(docs, (std::set<std::string>{"/adminst.html", "/tablecon.htm", "/useref.htm"}));
    for (const auto& p : pictures) {
        auto r = http("GET", p);
        EXPECT_NE(r.head.find(" 200 "), std::string::npos) << p << "\n" << r.head;
        EXPECT_NE(r.head.find("Content-type: image/gif"), std::string::npos) << p << "\n" << r.head;
        EXPECT_TRUE(r.body.starts_with("GIF89a")) << p;
    }
    for (const auto& d : docs) {
        auto r = http("GET", d);
        EXPECT_NE(r.head.find(" 200 "), std::string::npos) << d << "\n" << r.head;
        EXPECT_NE(r.body.find("<TITLE>"), std::string::npos) << d;
    }

    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    std::filesystem::create_directories(shots);
    auto r = zeltest::run({"/usr/bin/node", dir + "/assets.mjs", "http://127.0.0.1:" + std::to_string(kPort), shots},
                          env, {}, 240s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace

namespace {

// A directory of the web account's own for the program, its settings and
// its sessions; removed when the object goes.
struct AccountDir {
    std::string path;
    AccountDir(uid_t uid, gid_t gid) {
        char tmpl[] = "/tmp/zel-webacct-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        path = tmpl;
        if (::chown(tmpl, uid, gid) != 0) path.clear();
    }
    ~AccountDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// The program run as the web account (constants/webuser, www-data), as a web
// server configured as docs/programs.md says runs it: its login greets the status
// server as that account, which the server proves by the kernel's owner of
// the socket (the login name is no user of the host); the session's later
// connections greet as the login's local user, whom the web account may act
// for. The web account may never act for root: a login whose local user is
// root gets no session, and the login page says why.
TEST_F(CgiHttp, TheWebAccountLogsInAndActsForTheLoginsLocalUser) {
    httpd_.reset();
    ASSERT_EQ(home.read("constants/webuser"), "www-data\n");
    const passwd* pw = ::getpwnam("www-data");
    ASSERT_NE(pw, nullptr);
    AccountDir dir(pw->pw_uid, pw->pw_gid);
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::copy_file(home / "cgi-bin/zeltvxcgi", dir.path + "/zeltvxcgi");
    std::filesystem::copy_file(home / "tvxhtmlenv", dir.path + "/tvxhtmlenv");
    const std::string uid = std::to_string(pw->pw_uid);
    auto cgi = [&](const std::string& body) {
        zel::Env e{"PATH=/usr/bin:/bin", "REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size()),
                   "REMOTE_ADDR=127.0.0.1", "TVXHTMLENV=" + dir.path + "/tvxhtmlenv",
                   "TVXSESSIONS=" + dir.path + "/sessions"};
        return zeltest::run({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + std::to_string(pw->pw_gid),
                             "--clear-groups", dir.path + "/zeltvxcgi"},
                            e, body);
    };
    auto r = cgi("CHECK=TVX12345&tvxuse=webann&tvxpwd=pw2");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Tovrix Main Status"), std::string::npos) << r.out << r.err << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("LPD701E").empty()) << home.read("messages/messages");

    // The login itself is the account's; the page's queries as root are not.
    const auto sessions_before = std::distance(std::filesystem::directory_iterator(dir.path + "/sessions"),
                                               std::filesystem::directory_iterator());
    r = cgi("CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Tovrix HTML Interface Login"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Tovrix Main Status"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INVALID SIGNON"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The login webroot signs in as the local user root, and the status server of 127.0.0.2 "
                         "does not let this web server&#39;s account (www-data) act for root: it never acts for "
                         "root."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path + "/sessions"),
                            std::filesystem::directory_iterator()),
              sessions_before);
    EXPECT_TRUE(home.log_matching("LPD702W").empty()) << home.read("messages/messages");
    EXPECT_FALSE(home.log_matching("LPD701E Greeting refused: user root claimed by uid " + uid).empty())
        << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("LPD701E Greeting refused: user www-data").empty())
        << home.read("messages/messages");
}

}  // namespace

// The user's own held request ticked in the table and viewed with "View
// Range" (the form's value empty: the site's page range) shows the report.
TEST_F(CgiHttp, ViewRangeOfATickedHeldRequestShowsTheReport) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string rid = submit("mine");
    http("POST", "/cgi-bin/zeltvxcgi", "CHECK=" + s + "&RID=" + rid + "&cmd_std=Hold+Print+Job", s);
    ASSERT_TRUE(zeltest::wait_until([&] { return queue_line(rid, "HD") == "hold"; })) << home.read("queues/RID" + rid);
    for (const char* value : {"", "1-1", "1-5"}) {
        auto view = http("POST", "/cgi-bin/zeltvxcgi",
                         "CHECK=" + s + "&RID=" + rid + "&cmd_std=View+Range&command_value=" + value, s);
        EXPECT_NE(view.head.find("Content-type: text/plain"), std::string::npos) << value << "\n" << view.head;
        EXPECT_EQ(view.body, "hello\n") << value;
    }
}
