// admweb over real HTTP: busybox httpd runs it as CGI on loopback, with two
// hosts behind it, each a real status server with a home tree of its own
// (127.0.0.2, the session's, and 127.0.0.3), in private namespaces. The
// login by POST with its values decoded, the load of a printer, a save and
// a delete on both hosts (each keeping its own sleep and form), a host that
// refuses shown as refused, the "must be disabled" page, the device warning,
// forged and hostile requests refused, and the same flow in Chromium.
#include "secsupport.h"
#include "websupport.h"
#include "zeldaemon.h"
#include "zelbkcli.h"
#include "zelprocpaths.h"
#include "zelsectab.h"
#include "zelweb.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <filesystem>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using webtest::cookie_of;

namespace {

const int kPort = 8080;
const std::string kA = "127.0.0.2";
const std::string kB = "127.0.0.3";

webtest::Reply http(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& cookie = "") {
    return webtest::http(kPort, method, target, body, cookie);
}

class AdmwebHttp : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;   // host A: the web server's and the session's
    zeltest::HomeTree home2;  // host B
    std::string docroot = home / "www";
    std::string sessions = home / "sessions";

    void security(const zeltest::HomeTree& h, char alice_admin) {
        auto sec = [&](const std::string& f) { return h / ("security/" + f); };
        ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webroot", "pw1", "root"},
                                                                {"webadm", "pw2", "alice"},
                                                                {"webamp", "p&w+1", "root"},
                                                                {"webeight", "abcdefgh", "root"}}),
                  0);
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
        ASSERT_EQ(zel::write_model(sec("all.M"), std::string(zel::kModelSlots, '3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), alice_admin, {{"default", "all"}}), 0);
    }
    void start_server(const zeltest::HomeTree& h, const std::string& addr) {
        h.use();
        auto r = zeltest::run({h / "bin/zelbkst", addr}, h.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));
    }

    void SetUp() override {
        // Alice administers host A only: host B refuses her changes.
        security(home, 'y');
        security(home2, 'n');
        // 127.0.0.4 is offered but has no status server.
        home.write("security/rmhosts", kB + "\n127.0.0.4\n");
        home.write("tvxhtmlenv", "# test site\n3600\nRID\nALL\n\n" + kA + "\n");
        std::filesystem::create_directories(home / "output/out");
        // p5 is made on both hosts and host B's home tree does not hold this
        // folder: outside its home tree a directory printer takes only a
        // folder that an account other than root owns.
        ASSERT_EQ(::chown((home / "output/out").c_str(), 65534, 65534), 0);
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null", "-osleep=0"}, home.env()).exit_code, 0);
        ASSERT_EQ(zeltest::run({home2 / "bin/lpadmin", "-p", "lp0", "-v/dev/null", "-osleep=9", "-oform=letter"},
                               home2.env())
                      .exit_code,
                  0);
        start_server(home2, kB);
        start_server(home, kA);
        // The web server serves the installed document tree: the pictures, the
        // help pages and (through its cgi-bin link) the programs.
        zel::Env web = home.env();
        zel::env_set(web, "TVXHTMLENV", home / "tvxhtmlenv");
        zel::env_set(web, "TVXSESSIONS", sessions);
        httpd_ = std::make_unique<webtest::Httpd>(kPort, docroot, web);
        ASSERT_TRUE(httpd_->up());
    }

    std::string login(const std::string& user, const std::string& pw) {
        auto r = http("POST", "/cgi-bin/admweb", "CHECK=TVX12345&tvxuse=" + user + "&tvxpwd=" + pw);
        EXPECT_NE(r.body.find("Tovrix Printer Configuration"), std::string::npos) << r.body;
        return cookie_of(r);
    }
    // The form as the page sends it, with some values changed, the hosts
    // checked and the button pressed.
    webtest::Reply post(const std::string& s, std::map<std::string, std::string> values,
                        const std::vector<std::string>& hosts, const std::string& button) {
        std::map<std::string, std::string> f{
            {"ptrname", "lp0"}, {"mode", "parallel"}, {"device", "%2Fdev%2Fnull"}, {"terminfo", "dumb"},
            {"pcap", "none"}, {"banner", "y"}, {"form", "stock"}, {"sleep", "05"}, {"purgedelay", "300"},
            {"model", "lpstandard"}, {"filebreak", "y"}, {"copybreak", "y"}, {"lfcr", "n"},
            {"trantable", "standard"}, {"attached", "%2Fdev%2Fconsole"}, {"filter2", "none"}, {"filter3", "none"},
            {"urladdress", "none"}, {"cmd1", "none"}, {"xcmd", "none"}, {"cmnt", "none"}};
        for (auto& [k, v] : values) f[k] = v;
        std::string body = "CHECK=" + s;
        for (const auto& [k, v] : f) body += "&" + k + "=" + v;
        for (const auto& h : hosts) body += "&HOST=" + h;
        if (!button.empty()) body += "&" + button;
        return http("POST", "/cgi-bin/admweb?config", body, s);
    }
    static std::string value(const zeltest::HomeTree& h, const std::string& printer, const std::string& file,
                             const std::string& key) {
        if (!h.exists("printers/" + printer + "/" + file)) return "(none)";
        std::string text = h.read("printers/" + printer + "/" + file);
        auto at = text.find(key + ": ");
        if (at == std::string::npos) return "";
        return text.substr(at + key.size() + 2, text.find('\n', at) - at - key.size() - 2);
    }

    std::unique_ptr<webtest::Httpd> httpd_;  // stopped first, before the home trees go
};

TEST_F(AdmwebHttp, LoginLoadSaveAndDeleteOnTwoHosts) {
    // The login page posts its form; a password in a URL logs nobody in.
    auto first = http("GET", "/cgi-bin/admweb");
    EXPECT_NE(first.body.find("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/admweb\""), std::string::npos) << first.body;
    auto by_get = http("GET", "/cgi-bin/admweb?CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(by_get.body.find("Tovrix HTML Interface Login"), std::string::npos);
    EXPECT_EQ(by_get.body.find("Tovrix Printer Configuration"), std::string::npos);
    // Values are decoded: "p&w+1" arrives as p%26w%2B1. A password of nine
    // characters is refused, not cut to the eight that would match.
    EXPECT_FALSE(login("webamp", "p%26w%2B1").empty());
    auto long_pw = http("POST", "/cgi-bin/admweb", "CHECK=TVX12345&tvxuse=webeight&tvxpwd=abcdefghX");
    EXPECT_NE(long_pw.body.find("INVALID SIGNON"), std::string::npos) << long_pw.body;
    EXPECT_FALSE(login("webeight", "abcdefgh").empty());

    const std::string s = login("webroot", "pw1");
    ASSERT_FALSE(s.empty());
    // The first page checks the session's host and offers the other.
    auto page = http("GET", "/cgi-bin/admweb?CHECK=" + s, "", s);
    EXPECT_NE(page.body.find("VALUE=\"" + kA + "\" CHECKED>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("VALUE=\"" + kB + "\">"), std::string::npos);

    // Load: lp0's option selected, its values in the fields.
    auto load = post(s, {}, {}, "readprn=LOAD+CONFIGURATION");
    EXPECT_NE(load.body.find("<OPTION VALUE=\"lp0\" SELECTED>"), std::string::npos) << load.body;
    EXPECT_NE(load.body.find("NAME=\"sleep\" SIZE=4 MAXLENGTH=5 VALUE=\"0\""), std::string::npos);
    EXPECT_NE(load.body.find("NAME=\"newname\" SIZE=14 MAXLENGTH=14 VALUE=\"\""), std::string::npos);

    // Change and save on both hosts: each host answers on its own line, and
    // each printer keeps its own sleep and form.
    auto saved = post(s, {{"cmnt", "Front+desk"}, {"filebreak", "n"}, {"purgedelay", "600"}, {"banner", "n"}},
                      {kA, kB}, "save=SAVE");
    EXPECT_NE(saved.body.find("Save Complete</FONT> " + kA + "<BR>"), std::string::npos) << saved.body;
    EXPECT_NE(saved.body.find("Save Complete</FONT> " + kB + "<BR>"), std::string::npos) << saved.body;
    // Both hosts stay checked.
    EXPECT_NE(saved.body.find("VALUE=\"" + kB + "\" CHECKED>"), std::string::npos);
    for (const auto* h : {&home, &home2})
        EXPECT_TRUE(zeltest::wait_until([&] { return value(*h, "lp0", "accessories", "COMMENTS") == "Front desk"; }))
            << h->path();
    for (const auto* h : {&home, &home2}) {
        EXPECT_EQ(value(*h, "lp0", "configuration", "Filebreak"), "n");
        EXPECT_EQ(value(*h, "lp0", "configuration", "Purgetime"), "600");
        EXPECT_EQ(value(*h, "lp0", "configuration", "Banner"), "nobanner");
    }
    EXPECT_EQ(value(home, "lp0", "configuration", "Sleep"), "0");
    EXPECT_EQ(value(home2, "lp0", "configuration", "Sleep"), "9");
    // The page shows the sleep the session's host kept, not a default.
    EXPECT_NE(saved.body.find("NAME=\"sleep\" SIZE=4 MAXLENGTH=5 VALUE=\"0\""), std::string::npos);
    EXPECT_EQ(value(home2, "lp0", "configuration", "Form"), "letter");
    // The page shows the No it was sent.
    EXPECT_NE(saved.body.find("<SELECT NAME=\"filebreak\">\n<OPTION VALUE=\"y\">Yes\n<OPTION VALUE=\"n\" SELECTED>No"),
              std::string::npos);

    // A new printer on both hosts, then deleted from both.
    const std::string out = home / "output/out";
    std::string dir;
    for (char c : out) dir += c == '/' ? std::string("%2F") : std::string(1, c);
    auto made = post(s, {{"ptrname", "new"}, {"newname", "p5"}, {"mode", "directory"}, {"device", dir}}, {kA, kB},
                     "save=SAVE");
    EXPECT_NE(made.body.find("Save Complete</FONT> " + kB), std::string::npos) << made.body;
    for (const auto* h : {&home, &home2})
        EXPECT_TRUE(zeltest::wait_until([&] { return value(*h, "p5", "configuration", "Mode") == "directory"; }));
    EXPECT_EQ(value(home, "p5", "configuration", "Model"), "lpstandard");
    auto gone = post(s, {{"ptrname", "p5"}}, {kA, kB}, "delete=DELETE");
    EXPECT_NE(gone.body.find("Delete Complete</FONT> " + kA), std::string::npos) << gone.body;
    EXPECT_NE(gone.body.find("Delete Complete</FONT> " + kB), std::string::npos) << gone.body;
    for (const auto* h : {&home, &home2})
        EXPECT_TRUE(zeltest::wait_until([&] { return !h->exists("printers/p5"); })) << h->path();
    // A printer a host does not have is not deleted there.
    auto none = post(s, {{"ptrname", "p5"}}, {kB}, "delete=DELETE");
    EXPECT_NE(none.body.find("No such printer on " + kB), std::string::npos) << none.body;

    // A device that does not fit its mode: the warning, nothing sent.
    auto warn = post(s, {{"mode", "pipe"}, {"cmnt", "never"}}, {kA}, "save=SAVE");
    EXPECT_NE(warn.body.find("The Device Specified does not match the mode or does not exist"), std::string::npos);
    EXPECT_NE(warn.body.find("NAME=\"override\" VALUE=\"OVERRIDE\""), std::string::npos);
    EXPECT_EQ(warn.body.find("Save Complete"), std::string::npos);
    // OVERRIDE sends a device the check refuses: a FIFO for a parallel
    // printer, which SAVE warns of and lpadmin takes.
    const std::string fifo_path = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
    auto encoded = [](const std::string& path) {
        std::string out;
        for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
        return out;
    };
    auto checked = post(s, {{"device", encoded(fifo_path)}}, {kA}, "save=SAVE");
    EXPECT_NE(checked.body.find("Warning !"), std::string::npos);
    EXPECT_EQ(checked.body.find("Save Complete"), std::string::npos);
    auto forced = post(s, {{"device", encoded(fifo_path)}, {"cmnt", "Front+desk"}}, {kA}, "override=OVERRIDE");
    EXPECT_NE(forced.body.find("Save Complete</FONT> " + kA), std::string::npos) << forced.body;
    EXPECT_TRUE(zeltest::wait_until([&] { return value(home, "lp0", "configuration", "Device") == fifo_path; }));
    // A plain file is no device: the host refuses it even by OVERRIDE and
    // keeps its definition.
    home.write("plain", "");
    auto plain = post(s, {{"device", encoded(home / "plain")}}, {kA}, "override=OVERRIDE");
    EXPECT_NE(plain.body.find("Save Failed on " + kA + " - its lpadmin failed: lpadmin: printer lp0 not changed"), std::string::npos)
        << plain.body;
    EXPECT_EQ(value(home, "lp0", "configuration", "Device"), fifo_path);

    // Without the form's CHECK naming the cookie's session nothing is sent.
    auto forged = http("POST", "/cgi-bin/admweb?config", "ptrname=lp0&device=%2Fdev%2Fnull&cmnt=forged&HOST=" + kA +
                                                          "&save=SAVE", s);
    EXPECT_NE(forged.body.find("Not sent: the request did not come from a page of this session"), std::string::npos)
        << forged.body;

    // An enabled printer: only the "must be disabled" page, and no save.
    std::string cfg = home.read("printers/lp0/configuration");
    cfg.replace(cfg.find("Enabled: n"), 10, "Enabled: y");
    home.write("printers/lp0/configuration", cfg);
    auto enabled = post(s, {}, {}, "readprn=LOAD+CONFIGURATION");
    EXPECT_NE(enabled.body.find("The printer must be disabled before making any modifications!"), std::string::npos)
        << enabled.body;
    EXPECT_EQ(enabled.body.find("NAME=\"device\""), std::string::npos);
    auto busy = post(s, {{"cmnt", "changed"}}, {kA, kB}, "save=SAVE");
    EXPECT_NE(busy.body.find("The printer must be disabled on " + kA), std::string::npos) << busy.body;
    EXPECT_NE(busy.body.find("Save Complete</FONT> " + kB), std::string::npos);
    EXPECT_TRUE(zeltest::wait_until([&] { return value(home2, "lp0", "accessories", "COMMENTS") == "changed"; }));
    EXPECT_EQ(value(home, "lp0", "accessories", "COMMENTS"), "Front desk");

    // Quit ends the session (its file is unlinked).
    auto quit = http("GET", "/cgi-bin/admweb?QUIT&CHECK=" + s, "", s);
    EXPECT_NE(quit.body.find("Tovrix HTML Interface Login"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sessions + "/" + s));
}

// A host accepts a change and then its lpadmin refuses it (the status
// server never reports lpadmin's result): the printer read back shows it,
// and the page says the change failed there instead of complete.
TEST_F(AdmwebHttp, AChangeTheHostsLpadminRefusesIsShownFailed) {
    const std::string s = login("webroot", "pw1");
    ASSERT_FALSE(s.empty());
    // lp0 of host B prints (its lock held): lpadmin will not delete it.
    int lock = ::open((home2 / "printers/lp0/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::lockf(lock, F_TLOCK, 0), 0);
    auto deleted = post(s, {}, {kA, kB}, "delete=DELETE");
    ::close(lock);
    EXPECT_NE(deleted.body.find("Delete Complete</FONT> " + kA), std::string::npos) << deleted.body;
    EXPECT_NE(deleted.body.find("Delete Failed on " + kB), std::string::npos) << deleted.body;
    EXPECT_EQ(deleted.body.find("Delete Complete</FONT> " + kB), std::string::npos);
    EXPECT_FALSE(home.exists("printers/lp0"));
    EXPECT_TRUE(home2.exists("printers/lp0/configuration"));

    // A device that exists on no host, sent with OVERRIDE: lpadmin keeps the
    // old definition.
    auto saved = post(s, {{"device", "%2Fdev%2Fno-such-device"}}, {kB}, "override=OVERRIDE");
    EXPECT_NE(saved.body.find("Save Failed on " + kB), std::string::npos) << saved.body;
    EXPECT_EQ(value(home2, "lp0", "configuration", "Device"), "/dev/null");
}

// The web administration chooses filter lines, never composes them: a line
// root did not approve on the host (a shell that would read the job as its
// script, root writing the job into any file) is refused there, for Alice
// and for a web login of root's alike (the status server's caller is never
// root in person), and the printer keeps its line; an approved one is taken.
TEST_F(AdmwebHttp, AFilterLineRootDidNotApproveIsRefused) {
    for (const auto& [user, pw] : {std::pair{"webadm", "pw2"}, {"webroot", "pw1"}}) {
        SCOPED_TRACE(user);
        const std::string s = login(user, pw);
        ASSERT_FALSE(s.empty());
        for (const char* line : {"%2Fusr%2Fbin%2Fdash", "%2Fusr%2Fbin%2Ftee+%2Fetc%2Fcron.d%2Fx"}) {
            auto saved = post(s, {{"filter2", line}}, {kA}, "save=SAVE");
            EXPECT_NE(saved.body.find("Save Failed on " + kA), std::string::npos) << saved.body;
            EXPECT_EQ(value(home, "lp0", "configuration", "Filter2"), "none");
        }
    }
    home.write("constants/filters", "/usr/bin/tr a-z A-Z\n");
    const std::string s = login("webadm", "pw2");
    auto saved = post(s, {{"filter2", "%2Fusr%2Fbin%2Ftr+a-z+A-Z"}}, {kA}, "save=SAVE");
    EXPECT_NE(saved.body.find("Save Complete</FONT> " + kA), std::string::npos) << saved.body;
    EXPECT_EQ(value(home, "lp0", "configuration", "Filter2"), "/usr/bin/tr a-z A-Z");
    EXPECT_FALSE(std::filesystem::exists("/etc/cron.d/x"));
}

// The form's values are judged by the library's one rule, which every door
// applies: a load does not judge the new printer's placeholder device, an
// approved line naming $LPHOME travels, commas and apostrophes in a text
// travel, and a refused value is told with its reason.
TEST_F(AdmwebHttp, ValuesAreJudgedByTheOneRuleWithItsReason) {
    const std::string s = login("webroot", "pw1");
    ASSERT_FALSE(s.empty());
    auto loaded = post(s, {{"ptrname", "new"}, {"device", "%2Fdev%2F%3F%3F"}}, {}, "readprn=LOAD+CONFIGURATION");
    EXPECT_EQ(loaded.body.find("Invalid Value"), std::string::npos) << loaded.body;
    EXPECT_NE(loaded.body.find("VALUE=\"/dev/??\""), std::string::npos) << loaded.body;
    // Saved, the placeholder is still no device.
    auto placeholder = post(s, {{"ptrname", "new"}, {"newname", "p9"}, {"device", "%2Fdev%2F%3F%3F"}}, {kA},
                            "override=OVERRIDE");
    EXPECT_EQ(placeholder.body.find("Save Complete"), std::string::npos) << placeholder.body;

    home.write("constants/filters", "$LPHOME/bin/zelfilter\n");
    auto approved = post(s, {{"filter2", "%24LPHOME%2Fbin%2Fzelfilter"}, {"cmnt", "Front%2C+Jo%27s+desk"}}, {kA},
                         "save=SAVE");
    EXPECT_NE(approved.body.find("Save Complete</FONT> " + kA), std::string::npos) << approved.body;
    EXPECT_TRUE(zeltest::wait_until([&] { return value(home, "lp0", "configuration", "Filter2") == "$LPHOME/bin/zelfilter"; }));
    EXPECT_EQ(value(home, "lp0", "accessories", "COMMENTS"), "Front, Jo's desk");

    const std::pair<std::map<std::string, std::string>, std::string> refused[] = {
        {{{"filter2", "x%22y"}}, "Invalid Value - Filter 2: it holds a double quote, which would end the value"},
        {{{"cmnt", "a%5Cb"}}, "Invalid Value - COMMENTS: it holds a \\, which a shell would not read as written"},
        {{{"xcmd", "%24HOME%2Fx"}}, "Invalid Value - X CMD: it names a variable other than $LPHOME"},
        {{{"terminfo", "vt%3B100"}}, "Invalid Value - Unix Terminfo File: it holds a &#39;;&#39;, which the status server refuses"},
    };
    for (const auto& [values, told] : refused) {
        auto r = post(s, values, {kA}, "save=SAVE");
        EXPECT_NE(r.body.find(told), std::string::npos) << told << "\n" << r.body;
        EXPECT_EQ(r.body.find("Save Complete"), std::string::npos) << told;
    }
}

// The web administration defines printers by the rules of the user the
// web login stands for: alice, an administrator of host A with no account
// on this host, may not name the console or root's folders; root (webroot)
// may name its console.
TEST_F(AdmwebHttp, AnAdministratorsDeviceIsJudgedByAnAdministratorsRules) {
    const std::string s = login("webadm", "pw2");
    ASSERT_FALSE(s.empty());
    auto refused = post(s, {{"device", "%2Fdev%2Fconsole"}}, {kA}, "override=OVERRIDE");
    EXPECT_NE(refused.body.find("Save Failed on " + kA), std::string::npos) << refused.body;
    EXPECT_EQ(value(home, "lp0", "configuration", "Device"), "/dev/null");
    EXPECT_TRUE(zeltest::wait_until([&] {
        return home.log_matching("Printer lp0 not defined: its device /dev/console is refused: a terminal").size() ==
               1;
    })) << home.read("messages/messages");
    const std::string r = login("webroot", "pw1");
    ASSERT_FALSE(r.empty());
    auto taken = post(r, {{"device", "%2Fdev%2Fconsole"}}, {kA}, "override=OVERRIDE");
    EXPECT_NE(taken.body.find("Save Complete</FONT> " + kA), std::string::npos) << taken.body;
    EXPECT_EQ(value(home, "lp0", "configuration", "Device"), "/dev/console");
}

// A device path whose meaning the opening process decides (its own
// descriptors through /dev and /proc) is refused from the web, root's
// login too: the host's lpadmin runs for the session's user, never as root
// in person.
TEST_F(AdmwebHttp, PathsTheOpenerDecidesAreRefusedFromTheWeb) {
    const std::string r = login("webroot", "pw1");
    ASSERT_FALSE(r.empty());
    for (const zeltest::ProcessPath& c : zeltest::opener_decided_paths()) {
        SCOPED_TRACE(c.device);
        std::string encoded;
        for (char ch : c.device) encoded += ch == '/' ? std::string("%2F") : std::string(1, ch);
        auto refused = post(r, {{"device", encoded}, {"mode", c.mode}}, {kA}, "override=OVERRIDE");
        EXPECT_NE(refused.body.find("Save Failed on " + kA), std::string::npos) << refused.body;
        EXPECT_EQ(value(home, "lp0", "configuration", "Device"), "/dev/null");
        EXPECT_TRUE(zeltest::wait_until([&] {
            return home.log_matching("Printer lp0 not defined: its device " + c.device + " is refused: " +
                                     zeltest::kProcPathRefusal)
                       .size() == 1;
        })) << home.read("messages/messages");
    }
}

// Alice administers host A but not host B: her save and delete are done on
// A and shown refused for B, which keeps its printer; a host the list does
// not offer is not asked, and one that does not answer is named. An idle
// session ends.
TEST_F(AdmwebHttp, RefusingHostIsShownPerHost) {
    const std::string s = login("webadm", "pw2");
    ASSERT_FALSE(s.empty());
    auto saved = post(s, {{"cmnt", "by+alice"}}, {kA, kB, "10.9.9.9"}, "save=SAVE");
    EXPECT_NE(saved.body.find("Save Complete</FONT> " + kA), std::string::npos) << saved.body;
    // Each refusal with its reason.
    EXPECT_NE(saved.body.find("Save Refused by " + kB + " - the host allows printer changes to its administrators only"),
              std::string::npos)
        << saved.body;
    EXPECT_EQ(saved.body.find("Save Complete</FONT> " + kB), std::string::npos);
    EXPECT_NE(saved.body.find("Not a host of the list: 10.9.9.9 - the host of this session does not list it among its hosts"),
              std::string::npos);
    EXPECT_TRUE(zeltest::wait_until([&] { return value(home, "lp0", "accessories", "COMMENTS") == "by alice"; }));
    EXPECT_EQ(value(home2, "lp0", "accessories", "COMMENTS"), "none");

    auto deleted = post(s, {}, {kA, kB}, "delete=DELETE");
    EXPECT_NE(deleted.body.find("Delete Complete</FONT> " + kA), std::string::npos) << deleted.body;
    EXPECT_NE(deleted.body.find("Delete Refused by " + kB), std::string::npos) << deleted.body;
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists("printers/lp0"); }));
    EXPECT_TRUE(home2.exists("printers/lp0/configuration"));

    // A host that does not answer is named, and the hosts after it are not
    // asked (the page still comes, with what was done before it).
    auto unreachable = post(s, {{"ptrname", "new"}, {"newname", "p7"}}, {kA, "127.0.0.4", kB}, "save=SAVE");
    EXPECT_NE(unreachable.body.find("Save Complete</FONT> " + kA), std::string::npos) << unreachable.body;
    EXPECT_NE(unreachable.body.find("No answer from 127.0.0.4"), std::string::npos) << unreachable.body;
    EXPECT_NE(unreachable.body.find("Not sent to " + kB + " - a host before it did not answer, so no further host was asked"),
              std::string::npos)
        << unreachable.body;

    // A session idle for longer than the site's limit (3600 seconds) ends:
    // its file is removed and the login page comes.
    const std::string file = sessions + "/" + s;
    struct timespec old[2] = {{::time(nullptr) - 3700, 0}, {::time(nullptr) - 3700, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    auto idle = http("GET", "/cgi-bin/admweb?CHECK=" + s, "", s);
    EXPECT_NE(idle.body.find("Tovrix HTML Interface Login"), std::string::npos) << idle.body;
    EXPECT_NE(idle.body.find("Your session has ended after 3600 seconds without use: log in again."),
              std::string::npos)
        << idle.body;
    EXPECT_FALSE(std::filesystem::exists(file));
    // A session the host no longer knows says so too.
    auto gone = http("GET", "/cgi-bin/admweb?CHECK=" + s, "", s);
    EXPECT_NE(gone.body.find("Your session has ended (logged out, or no longer known here): log in again."),
              std::string::npos)
        << gone.body;
}

// SAVE or DELETE with no host checked changes nothing and says so. A user
// whom the session's host does not take for an administrator gets the
// no-privilege page at once, never the form, and what a forged form asks
// is not sent.
TEST_F(AdmwebHttp, NoHostCheckedAndNoAdministratorAreToldFirst) {
    const std::string s = login("webadm", "pw2");
    ASSERT_FALSE(s.empty());
    auto saved = post(s, {{"cmnt", "by+alice"}}, {}, "save=SAVE");
    EXPECT_NE(saved.body.find("Nothing saved: no host is checked under HOSTS"), std::string::npos) << saved.body;
    auto deleted = post(s, {}, {}, "delete=DELETE");
    EXPECT_NE(deleted.body.find("Nothing deleted: no host is checked under HOSTS"), std::string::npos)
        << deleted.body;
    EXPECT_EQ(value(home, "lp0", "accessories", "COMMENTS"), "none");
    EXPECT_TRUE(home.exists("printers/lp0/configuration"));

    ASSERT_EQ(zel::write_group_file(home / "security/staff.G", 'n', {{"default", "all"}}), 0);
    const std::string refusal = "You do NOT have the proper privileges to update printers!";
    auto page = http("GET", "/cgi-bin/admweb?CHECK=" + s, "", s);
    EXPECT_NE(page.body.find(refusal), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Contact your System Administrator!"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("NAME=\"ptrname\""), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("ALT=\"Administration\""), std::string::npos) << page.body;
    auto forged = post(s, {{"cmnt", "by+alice"}}, {kA}, "save=SAVE");
    EXPECT_NE(forged.body.find(refusal), std::string::npos) << forged.body;
    EXPECT_EQ(forged.body.find("Save Refused"), std::string::npos) << forged.body;
    EXPECT_EQ(value(home, "lp0", "accessories", "COMMENTS"), "none");
    EXPECT_TRUE(home.log_matching("Permission denied: Admin for lp0").empty()) << home.read("messages/messages");
}

// The status server of the session's host stops: the page says so and how
// its administrator starts it, and leads on (try again, log out) as the
// print-jobs pages do; trying again once it runs shows the form.
TEST_F(AdmwebHttp, AStatusServerThatDoesNotAnswerIsToldWithTheWaysOn) {
    const std::string s = login("webroot", "pw1");
    ASSERT_FALSE(s.empty());
    ASSERT_EQ(zeltest::run({home / "bin/zelbkstshut"}, home.env(), {}, 60s).exit_code, 0);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() != 1; }));
    auto down = http("GET", "/cgi-bin/admweb", "", s);
    EXPECT_NE(down.body.find("The status server of " + kA + " does not answer"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<TT>zelbkst</TT>"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<A HREF=\"/cgi-bin/admweb\">Try again</A>"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find("<A HREF=\"/cgi-bin/admweb?QUIT&amp;CHECK=" + s + "\">log out</A>"), std::string::npos)
        << down.body;
    start_server(home, kA);
    auto again = http("GET", "/cgi-bin/admweb", "", s);
    EXPECT_NE(again.body.find("NAME=\"ptrname\""), std::string::npos) << again.body;
}

// A session file that cannot be created at login is told with its path and
// error number (here the session directory is open to others, which the
// programs refuse to keep sessions in); no session is made.
TEST_F(AdmwebHttp, ASessionFileThatCannotBeCreatedIsTold) {
    std::filesystem::create_directories(sessions);
    ASSERT_EQ(::chmod(sessions.c_str(), 0755), 0);
    auto r = http("POST", "/cgi-bin/admweb", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(r.body.find("Open failed on security file " + sessions + " errno is 13"), std::string::npos) << r.body;
    EXPECT_EQ(cookie_of(r), "");
    EXPECT_TRUE(std::filesystem::is_empty(sessions));
}

// A status server of another host that sends more translation tables than
// the list holds and then nothing, the connection kept open (a stand-in for
// a peer); every other list it has not. It takes the session's user for an
// administrator.
void endless_tables(int fd, const std::string& command) {
    using webtest::FakeStatusServer;
    if (command[0] == 's') {
        FakeStatusServer::send_frame(fd, std::string("\0OK", 3));
        return;
    }
    if (command[0] != 'l') {
        FakeStatusServer::send_frame(fd, "\x04");
        return;
    }
    FakeStatusServer::send_frame(fd, std::string("\0OK", 3));
    for (int i = 0; i < 150; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "tab%03d", i);
        if (!FakeStatusServer::send_frame(fd, name)) return;
    }
    FakeStatusServer::hold(fd);
}

// The page comes at once with the list full: nothing past the list's last
// table is read.
TEST_F(AdmwebHttp, APeerThatSendsTooManyTables) {
    webtest::FakeStatusServer fake("127.0.0.5", zel::bk_service_port(), endless_tables);
    ASSERT_TRUE(fake.running());
    zelweb::SessionStore store(sessions);
    const std::string name = zelweb::new_session_name();
    ASSERT_TRUE(store.write(name, "yroot,127.0.0.1,RID,ALL,,127.0.0.5"));
    auto page = http("GET", "/cgi-bin/admweb?CHECK=" + name, "", name);
    ASSERT_TRUE(page.ok);
    EXPECT_NE(page.body.find("<OPTION VALUE=\"tab099\">"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("tab100"), std::string::npos);
}

// Hostile values in the fields a save sends are refused with their line,
// nothing reaches either host, no command runs from them; hostile session
// names get the login page.
TEST_F(AdmwebHttp, HostileValuesAreRefused) {
    const std::string s = login("webroot", "pw1");
    ASSERT_FALSE(s.empty());
    const std::string before = home.read("printers/lp0/configuration");
    const std::string hostile[] = {"%24%28touch+CANARY%29", "%60touch+CANARY%60", "x%3Btouch+CANARY", "x%7Cy",
                                   "x%26y", "x%22y", "x%27y", "x%0Ay", "..%2F..%2Fx", std::string(300, 'a'), ""};
    for (const auto& h : hostile) {
        for (const char* field : {"newname", "device", "terminfo", "model", "pcap"}) {
            std::map<std::string, std::string> v{{field, h}};
            if (std::string(field) == "newname") v["ptrname"] = "new";
            auto r = post(s, v, {kA, kB}, "override=OVERRIDE");
            EXPECT_NE(r.body.find("Invalid Value - "), std::string::npos) << field << "=" << h;
            EXPECT_EQ(r.body.find("Save Complete"), std::string::npos) << field << "=" << h;
        }
    }
    for (const auto& h : {"%24%28touch+CANARY%29", "%60touch+CANARY%60", "x%3Btouch+CANARY", "x%22y", "x%0Ay"}) {
        for (const char* field : {"cmnt", "filter2", "urladdress"}) {
            auto r = post(s, {{field, h}}, {kA, kB}, "save=SAVE");
            EXPECT_NE(r.body.find("Invalid Value - "), std::string::npos) << field << "=" << h;
            EXPECT_EQ(r.body.find("Save Complete"), std::string::npos) << field << "=" << h;
        }
    }
    // Hostile session names: the login page, nothing touched.
    for (const std::string n : {"..%2Fvictim", "%24%28touch+CANARY%29", "TVX12345"}) {
        auto r = http("GET", "/cgi-bin/admweb?QUIT&CHECK=" + n, "", n);
        EXPECT_NE(r.body.find("Tovrix HTML Interface Login"), std::string::npos) << n;
    }
    // A value shown back is text, never markup.
    auto shown = post(s, {{"cmnt", "%3Cscript%3Ealert(1)%3C%2Fscript%3E"}}, {}, "readprn=LOAD+CONFIGURATION");
    EXPECT_EQ(shown.body.find("<script>"), std::string::npos);
    ::sleep(1);  // a command started by mistake would have run by now
    EXPECT_EQ(home.read("printers/lp0/configuration"), before);
    EXPECT_FALSE(home2.exists("printers/new"));
    for (const auto* h : {&home, &home2}) {
        EXPECT_FALSE(h->exists("CANARY"));
        EXPECT_FALSE(h->exists("bin/CANARY"));
    }
    EXPECT_FALSE(std::filesystem::exists(docroot + "/cgi-bin/CANARY"));
}

// The main flow in headless chromium (tests/web/browser/admin.mjs):
// screenshots are kept in the build tree under web-screenshots/.
TEST_F(AdmwebHttp, InChromium) {
    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    // A second printer that is enabled, for the "must be disabled" page.
    ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "busy1", "-v/dev/null"}, home.env()).exit_code, 0);
    std::string cfg = home.read("printers/busy1/configuration");
    cfg.replace(cfg.find("Enabled: n"), 10, "Enabled: y");
    home.write("printers/busy1/configuration", cfg);
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    std::filesystem::create_directories(shots);
    auto r = zeltest::run({"/usr/bin/node", dir + "/admin.mjs", "http://127.0.0.1:" + std::to_string(kPort), shots, kA,
                           kB, home / "output/out"},
                          home.env(), {}, 300s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(zeltest::wait_until([&] { return value(home2, "lp0", "accessories", "COMMENTS") == "Front desk"; }));
    EXPECT_EQ(value(home2, "lp0", "configuration", "Sleep"), "9");
    EXPECT_EQ(value(home, "lp0", "accessories", "COMMENTS"), "by alice");
    EXPECT_FALSE(home.exists("printers/p5"));
    EXPECT_FALSE(home2.exists("printers/p5"));
    EXPECT_TRUE(std::filesystem::exists(shots + "/admin-saved.png"));
}

}  // namespace
