// arcweb over real HTTP: busybox httpd runs it as CGI on loopback, the real
// status server and scheduler behind it with a real archive tree, all in
// private namespaces. The login (POST only, decoded, long passwords
// refused), the search, a report whole and by pages, a reprint of pages 1-5
// that reaches the scheduler as a new request, a delete; hostile report
// names, page ranges and search values refused before anything is sent (and
// a name that passes the form's check still refused by the server when it
// lies outside the archive); a delete the user has no right to; an archived
// report whose reports folder is swapped for a link to a root-only folder in
// a loop, or whose folder a user can write, never shown or found by its
// secret's text.
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelspawn.h"
#include "zelarchtest.h"
#include "zelswapper.h"
#include "zeltest.h"
#include "zelbkcli.h"
#include "zelweb.h"

#include "websupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const int kPort = 8080;
// The rows of a full result table.
const std::size_t kRowsFull = 5000;

using webtest::cookie_of;
using webtest::Reply;

// One HTTP/1.0 exchange with the web server on loopback.
Reply http(const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& cookie = "") {
    return webtest::http(kPort, method, target, body, cookie);
}

// A form value as a browser sends it.
std::string form(std::string_view v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : v) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
        }
    }
    return out;
}

using zeltest::archive_date;
using zeltest::page_index;

class ArcwebHttp : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string node = sectest::node_name();
    std::string docroot = home / "www";
    std::string sessions = home / "sessions";
    bool scheduler_up = false;
    std::unique_ptr<webtest::Httpd> httpd_;  // stopped first, before the home trees go

    // Two archived requests: a compressed report of ten pages of 300 bytes
    // (title Invoice) and a plain one of a user with an eight-letter name.
    std::string pages[10];
    std::string report;
    const std::string inv_name = "1700000000";
    const std::string two_name = "1700100000k";
    std::string inv_dir, two_dir;

    void SetUp() override {
        home.use();
        env = home.env();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webroot", "pw1", "root"},
                                                                {"webann", "pw2", "alice"},
                                                                {"weblong", "longpass", "root"},
                                                                {"webdec", "p@ss w", "root"}}),
                  0);
        home.write("tvxhtmlenv", "# test site\n3600\nRID\nALL\n\n127.0.0.2\n");
        // The web server serves the installed document tree: the pictures, the
        // help pages and (through its cgi-bin link) the programs.

        std::vector<std::int32_t> offsets;
        for (int p = 0; p < 10; ++p) {
            pages[p] = "page " + std::to_string(p + 1) + " " + std::string(292, static_cast<char>('a' + p)) + "\n";
            pages[p].resize(300, '.');
            offsets.push_back(static_cast<std::int32_t>(report.size()));
            report += pages[p];
        }
        inv_dir = home / ("archive/" + archive_date(1700000000));
        two_dir = home / ("archive/" + archive_date(1700100000));
        home.write("archive/" + archive_date(1700000000) + "/queues/" + inv_name,
                   "DT lp0\nTT Invoice\nFL RID0042\nHO " + node + "!root\nUS root\nFT simple\nPT 0000010\n");
        home.write("archive/" + archive_date(1700000000) + "/indices/" + inv_name, page_index(offsets));
        home.write("plain", report);
        fs::create_directories(inv_dir + "/reports");
        pack(home / "plain", inv_dir + "/reports/" + inv_name);
        home.write("archive/" + archive_date(1700100000) + "/queues/" + two_name,
                   "DT lp0\nTT two words\nFL RID0043\nHO " + node + "!abcdefgh\nUS abcdefgh\nFT simple\nPT 0000001\n");
        home.write("archive/" + archive_date(1700100000) + "/reports/" + two_name, "<b>two</b> words\n");
        home.write("constants/archive_tdir", home / "atmp" + "\n");
        // A tree outside the archive with the same shape: no name may reach it.
        home.write("outside/" + archive_date(1700000000) + "/queues/" + inv_name,
                   home.read("archive/" + archive_date(1700000000) + "/queues/" + inv_name));
        home.write("outside/" + archive_date(1700000000) + "/reports/" + inv_name, "SECRET\n");

        ASSERT_EQ(zeltest::run({home / "bin/zelsched"}, env).exit_code, 0);
        scheduler_up = true;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }));
        ASSERT_EQ(zeltest::run({home / "bin/lpadmin", "-p", "lp0", "-v/dev/null", "-osleep=0"}, env).exit_code, 0);
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dlp0"}, env).exit_code, 0);
        auto r = zeltest::run({home / "bin/zelbkst", "127.0.0.2"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));

        zel::Env web = env;
        zel::env_set(web, "TVXHTMLENV", home / "tvxhtmlenv");
        zel::env_set(web, "TVXSESSIONS", sessions);
        httpd_ = std::make_unique<webtest::Httpd>(kPort, docroot, web);
        ASSERT_TRUE(httpd_->up());
    }
    void TearDown() override {
        if (scheduler_up) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
    }
    static void pack(const std::string& from, const std::string& to) { zeltest::compress_file(from, to); }
    std::string login(const std::string& user = "webroot", const std::string& pwd = "pw1") {
        auto r = http("POST", "/cgi-bin/arcweb", "CHECK=TVX12345&tvxuse=" + user + "&tvxpwd=" + pwd);
        EXPECT_NE(r.body.find("Tovrix Archive HTML Interface"), std::string::npos) << r.body;
        return cookie_of(r);
    }
    // The queue files of the spool, by name.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home / "queues")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string inv() const { return inv_dir + "," + inv_name; }
};

TEST_F(ArcwebHttp, LoginSearchViewReprintAndDelete) {
    // The login page posts to arcweb; a login in a link is not taken, nor a
    // password longer than 8 (which cut to 8 would match).
    auto first = http("GET", "/cgi-bin/arcweb");
    EXPECT_NE(first.body.find("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/arcweb\" NAME=\"passform\">"), std::string::npos)
        << first.body;
    auto by_get = http("GET", "/cgi-bin/arcweb?CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(by_get.body.find("Tovrix HTML Interface Login"), std::string::npos) << by_get.body;
    auto too_long = http("POST", "/cgi-bin/arcweb", "CHECK=TVX12345&tvxuse=weblong&tvxpwd=longpass9");
    EXPECT_NE(too_long.body.find("INVALID SIGNON"), std::string::npos) << too_long.body;
    EXPECT_FALSE(login("weblong", "longpass").empty());
    // Form decoding: '+' a blank, %40 an '@'.
    EXPECT_FALSE(login("webdec", "p%40ss+w").empty());

    const std::string s = login();
    ASSERT_FALSE(s.empty());
    // The Archive button's link: the search form, today (UTC) the end date.
    auto formpage = http("GET", "/cgi-bin/arcweb?CHECK=" + s, "", s);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    EXPECT_NE(formpage.body.find("<OPTION SELECTED>" + std::to_string(tm.tm_year + 1900)), std::string::npos)
        << formpage.body;
    EXPECT_EQ(formpage.body.find("CD Selection"), std::string::npos);  // not a disc set

    // The search: every archived request; by a title with a blank; by a user
    // of eight letters.
    auto all = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=&user=&dest=&text=&case=Y", "", s);
    EXPECT_NE(all.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("VALUE=\"" + inv() + "\""), std::string::npos) << all.body;
    EXPECT_NE(all.body.find(">0042</A>"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find("<TD>Invoice</TD>"), std::string::npos);
    EXPECT_NE(all.body.find("<TD>10</TD>"), std::string::npos);
    auto blank = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=two+words&case=Y", "", s);
    EXPECT_NE(blank.body.find(">0043</A>"), std::string::npos) << blank.body;
    EXPECT_EQ(blank.body.find(">0042</A>"), std::string::npos);
    auto eight = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&user=abcdefgh", "", s);
    EXPECT_NE(eight.body.find(">0043</A>"), std::string::npos) << eight.body;
    auto text = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&text=PAGE+7&case=N", "", s);
    EXPECT_NE(text.body.find(">0042</A>"), std::string::npos) << text.body;
    EXPECT_EQ(text.body.find(">0043</A>"), std::string::npos);

    // The report through its link, whole, inside a page that leads back to
    // the search; the bare link (a script's) sends it as the text it is, a
    // report as text, never as markup.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(all.body, m, std::regex("HREF=\"(/cgi-bin/arcweb\\?LNK=[^\"]*" + inv_name + "[^\"]*)\"")));
    std::string link = std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
    ASSERT_TRUE(link.ends_with("&FROM=arc")) << link;
    auto shown = http("GET", link, "", s);
    EXPECT_NE(shown.head.find("Content-type: text/html"), std::string::npos) << shown.head;
    EXPECT_NE(shown.body.find("<H2>Archived report " + archive_date(1700000000) + "/" + inv_name + "</H2>"),
              std::string::npos)
        << shown.body;
    EXPECT_EQ(shown.body.find(inv_dir), std::string::npos) << shown.body;
    EXPECT_NE(shown.body.find("<PRE>" + report + "</PRE>\n<P><A HREF=\"/cgi-bin/arcweb?search=New+Search&amp;CHECK=" +
                              s + "\">Back to the archive search</A>"),
              std::string::npos)
        << shown.body;
    auto whole = http("GET", link.substr(0, link.size() - 9), "", s);
    EXPECT_NE(whole.head.find("Content-type: text/plain"), std::string::npos) << whole.head;
    EXPECT_NE(whole.head.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_EQ(whole.body, report);
    auto markup = http("GET", "/cgi-bin/arcweb?LNK=" + form(two_dir + "," + two_name), "", s);
    EXPECT_NE(markup.head.find("Content-type: text/plain"), std::string::npos);
    EXPECT_EQ(markup.body, "<b>two</b> words\n");
    // A graphics report is never streamed.
    home.write("archive/" + archive_date(1700100000) + "/queues/1700100001",
               "DT lp0\nTT pic\nFL RID0044\nHO " + node + "!root\nUS root\nFT graphics\nPT 0000001\n");
    home.write("archive/" + archive_date(1700100000) + "/reports/1700100001", "GRAPHICSDATA");
    auto pic = http("GET", "/cgi-bin/arcweb?LNK=" + form(two_dir + ",1700100001"), "", s);
    EXPECT_NE(pic.body.find("You can not view a Graphics file"), std::string::npos) << pic.body;
    EXPECT_EQ(pic.body.find("GRAPHICSDATA"), std::string::npos);
    // New Search from the result page: the search form.
    auto again = http("POST", "/cgi-bin/arcweb", "CHECK=" + s + "&cmd_std=%3CNONE%3E&command_value=&search=New+Search", s);
    EXPECT_NE(again.body.find("Tovrix Archive HTML Interface"), std::string::npos) << again.body;
    // View Range: pages 2 to 3; an empty value the whole report.
    auto range = http("POST", "/cgi-bin/arcweb",
                      "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=View+Range&command_value=2-3", s);
    EXPECT_EQ(range.body, pages[1] + pages[2]);
    auto empty = http("POST", "/cgi-bin/arcweb", "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=View+Range&command_value=", s);
    EXPECT_EQ(empty.body, report);

    // Print 1-5 on lp0: the pages reach the scheduler as a new request.
    const auto before = requests();
    auto print = http("POST", "/cgi-bin/arcweb",
                      "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=Print&command_value=1-5%2Clp0", s);
    EXPECT_NE(print.body.find("Tovrix Archive HTML Interface"), std::string::npos) << print.body;
    std::string added;
    ASSERT_TRUE(zeltest::wait_until([&] {
        for (const auto& q : requests())
            if (std::find(before.begin(), before.end(), q) == before.end()) added = q;
        return !added.empty() && home.exists("reports/" + added) &&
               home.read("reports/" + added).size() == 1500;
    }, 60s)) << added;
    EXPECT_EQ(home.read("reports/" + added), pages[0] + pages[1] + pages[2] + pages[3] + pages[4]);
    EXPECT_NE(home.read("queues/" + added).find("DT lp0\n"), std::string::npos);
    // The scheduler took it and printed it on lp0.
    EXPECT_TRUE(zeltest::wait_until([&] {
        if (!home.exists("queues/" + added)) return true;
        return home.read("queues/" + added).find("\nST 1\n") != std::string::npos;
    }, 60s)) << home.read("queues/" + added);

    // A delete whose form does not name the cookie's session is not sent.
    auto forged = http("POST", "/cgi-bin/arcweb", "RID=" + form(inv()) + "&cmd_std=Delete&title=", s);
    EXPECT_NE(forged.body.find("Not sent: " + inv() + " - the request did not come from a page of this session"),
              std::string::npos)
        << forged.body;
    EXPECT_TRUE(fs::exists(inv_dir + "/queues/" + inv_name));
    // Delete: the archived request's files are gone, and the list no longer
    // shows it.
    auto del = http("POST", "/cgi-bin/arcweb", "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=Delete", s);
    EXPECT_NE(del.body.find("Tovrix Archive HTML Interface"), std::string::npos) << del.body;
    for (const char* sub : {"/queues/", "/indices/", "/reports/"})
        EXPECT_FALSE(fs::exists(inv_dir + sub + inv_name)) << sub;
    auto after = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_EQ(after.body.find(">0042</A>"), std::string::npos);
    EXPECT_NE(after.body.find(">0043</A>"), std::string::npos);

    // Quit ends the session.
    auto quit = http("GET", "/cgi-bin/arcweb?QUIT&CHECK=" + s, "", s);
    EXPECT_NE(quit.body.find("Tovrix HTML Interface Login"), std::string::npos);
    EXPECT_FALSE(fs::exists(sessions + "/" + s));
}

// Hostile values: report names that are not an absolute date directory and
// a plain name, bad page ranges, search values that could bend the frame:
// each refused with its page, nothing sent, nothing outside touched.
// An archived report is the users' data, never a page of this site: the
// whole report and a page range say so (nosniff), whatever type they are
// sent as.
TEST_F(ArcwebHttp, ReportViewsAreNeverSniffed) {
    const struct {
        const char* name;
        const char* type;
        const char* content_type;
    } cases[] = {
        {"1700100002", "simple", "Content-type: text/plain"},
        {"1700100003", "post-NR", "Content-type: application/postscript"},
        {"1700100004", "unheard-of", "Content-type: text/plain"},  // "I don't know how to display this file"
    };
    const std::string dir = "archive/" + archive_date(1700100000);
    for (const auto& c : cases) {
        home.write(dir + "/queues/" + c.name, "DT lp0\nTT t\nFL RID0045\nHO " + node + "!root\nUS root\nFT " +
                                                  c.type + "\nPT 0000001\n");
        home.write(dir + "/reports/" + c.name, "<html><script>alert(1)</script></html>\n");
    }
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    for (const auto& c : cases) {
        const std::string joined = two_dir + "," + c.name;
        auto whole = http("GET", "/cgi-bin/arcweb?LNK=" + form(joined) + "&CHECK=" + s, "", s);
        auto range = http("POST", "/cgi-bin/arcweb",
                          "CHECK=" + s + "&RID=" + form(joined) + "&cmd_std=View+Range&command_value=1-1", s);
        for (const auto* r : {&whole, &range}) {
            EXPECT_NE(r->head.find(c.content_type), std::string::npos) << c.type << "\n" << r->head;
            EXPECT_NE(r->head.find("X-Content-Type-Options: nosniff"), std::string::npos) << c.type << "\n" << r->head;
        }
    }
}

// From the result page (its links and its form say FROM=arc) a text report
// is shown inside a page, escaped, that leads back to the search; PostScript
// is still sent as itself and a report of an unknown type gets a notice
// with the way back. The same requests without FROM send the data as it is.
TEST_F(ArcwebHttp, AReportFromTheResultPageLeadsBackToTheSearch) {
    const struct {
        const char* name;
        const char* type;
        const char* page;  // what the request from the page shows
    } cases[] = {
        {"1700100002", "simple", "<PRE>&lt;html&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;/html&gt;\n</PRE>"},
        {"1700100003", "post-NR", nullptr},  // sent as itself
        {"1700100004", "unheard-of", "I don't know how to display this file"},
    };
    const std::string dir = "archive/" + archive_date(1700100000);
    const std::string data = "<html><script>alert(1)</script></html>\n";
    for (const auto& c : cases) {
        home.write(dir + "/queues/" + c.name, "DT lp0\nTT t\nFL RID0045\nHO " + node + "!root\nUS root\nFT " +
                                                  c.type + "\nPT 0000001\n");
        home.write(dir + "/reports/" + c.name, data);
    }
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    auto results = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=&user=&dest=&text=&case=Y", "", s);
    EXPECT_NE(results.body.find("<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"arc\">"), std::string::npos)
        << results.body;
    const std::string back =
        "<A HREF=\"/cgi-bin/arcweb?search=New+Search&amp;CHECK=" + s + "\">Back to the archive search</A>";
    for (const auto& c : cases) {
        const std::string joined = two_dir + "," + c.name;
        const std::string link = "/cgi-bin/arcweb?LNK=" + form(joined) + "&CHECK=" + s;
        const std::string range = "CHECK=" + s + "&RID=" + form(joined) + "&cmd_std=View+Range&command_value=1-1";
        EXPECT_NE(results.body.find(std::regex_replace(link + "&FROM=arc", std::regex("&"), "&amp;")), std::string::npos)
            << c.type << "\n" << results.body;
        auto page_link = http("GET", link + "&FROM=arc", "", s);
        auto page_range = http("POST", "/cgi-bin/arcweb", range + "&FROM=arc", s);
        for (const auto* r : {&page_link, &page_range}) {
            if (c.page == nullptr) {
                EXPECT_NE(r->head.find("Content-type: application/postscript"), std::string::npos) << r->head;
                EXPECT_EQ(r->body, data);
                continue;
            }
            EXPECT_NE(r->head.find("Content-type: text/html"), std::string::npos) << c.type << "\n" << r->head;
            EXPECT_NE(r->body.find(c.page), std::string::npos) << c.type << "\n" << r->body;
            EXPECT_NE(r->body.find(back), std::string::npos) << c.type << "\n" << r->body;
            EXPECT_EQ(r->body.find("<script>"), std::string::npos) << c.type << "\n" << r->body;
        }
        auto bare_link = http("GET", link, "", s);
        auto bare_range = http("POST", "/cgi-bin/arcweb", range, s);
        for (const auto* r : {&bare_link, &bare_range}) {
            EXPECT_EQ(r->head.find("text/html"), std::string::npos) << c.type << "\n" << r->head;
            EXPECT_EQ(r->body.find("Back to"), std::string::npos) << c.type << "\n" << r->body;
        }
        if (c.page != nullptr && std::string_view(c.type) == "simple") {
            EXPECT_EQ(bare_link.body, data);
            EXPECT_EQ(bare_range.body, data);
        }
    }
}

TEST_F(ArcwebHttp, HostileValuesRefused) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string out_dir = home / ("outside/" + archive_date(1700000000));
    const std::string d = archive_date(1700000000);
    const std::string names[] = {
        "archive/" + d + "," + inv_name,                            // relative
        inv_dir + "/../../outside/" + d + "," + inv_name,           // ".."
        home / "archive/..", 
        inv_dir + "," + "../../outside/" + d + "/reports/" + inv_name,
        inv_dir + "," + inv_name + ";touch CANARY",
        inv_dir + ",$(touch CANARY)",
        inv_dir + ",`touch CANARY`",
        inv_dir + "," + inv_name + "|x",
        inv_dir + "," + inv_name + "&x",
        inv_dir + ",'" + inv_name + "'",
        inv_dir + "," + inv_name + "\n",
        inv_dir + "," + std::string(300, 'a'),
        inv_dir + ",",
        "",
        home.path() + "," + inv_name,                               // not a date directory
    };
    for (const auto& n : names) {
        auto v = http("GET", "/cgi-bin/arcweb?LNK=" + form(n) + "&CHECK=" + s, "", s);
        EXPECT_NE(v.body.find("Invalid Report Name - Check Input"), std::string::npos) << n << v.body;
        for (const char* cmd : {"Delete", "Print", "View+Range"}) {
            auto r = http("POST", "/cgi-bin/arcweb",
                          "CHECK=" + s + "&RID=" + form(n) + "&cmd_std=" + cmd + "&command_value=1-2", s);
            EXPECT_NE(r.body.find("Invalid Report Name - Check Input"), std::string::npos) << n << cmd << r.body;
        }
    }
    // A name of the right shape outside the archive passes the form's check;
    // the status server refuses it: nothing is read or removed there.
    auto outside = http("GET", "/cgi-bin/arcweb?LNK=" + form(out_dir + "," + inv_name), "", s);
    EXPECT_NE(outside.body.find("Permission Denied"), std::string::npos) << outside.body;
    EXPECT_EQ(outside.body.find("SECRET"), std::string::npos);
    auto out_del = http("POST", "/cgi-bin/arcweb",
                        "CHECK=" + s + "&RID=" + form(out_dir + "," + inv_name) + "&cmd_std=Delete", s);
    EXPECT_NE(out_del.body.find("You do NOT have the proper privileges to view archived files!"), std::string::npos);
    EXPECT_TRUE(home.exists("outside/" + d + "/reports/" + inv_name));

    // Page ranges.
    const auto before = requests();
    const std::pair<const char*, const char*> ranges[] = {
        {"View+Range", "5"},         {"View+Range", "5-3"},        {"View+Range", "x"},
        {"Print", "0-5%2Clp0"},      {"Print", "5-1%2Clp0"},       {"Print", ""},
        {"Print", "1-5%2Clp0%3Btouch+CANARY"}, {"Print", "1-5%2C%24(touch+CANARY)"},
        {"Print", "1-5%2C..%2Flp0"}, {"Print", "1-99999999%2Clp0"}, {"Print", "1-5%2Clp%0A0"},
    };
    for (const auto& [cmd, value] : ranges) {
        auto r = http("POST", "/cgi-bin/arcweb",
                      "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=" + cmd + "&command_value=" + value, s);
        EXPECT_NE(r.body.find("Invalid Page Range - Check Input"), std::string::npos) << cmd << " " << value << r.body;
    }
    EXPECT_EQ(requests(), before);

    // Search values that could shift or bend the search frame.
    const char* values[] = {"title=a%2Cb", "title=%24(touch+CANARY)", "text=%60touch+CANARY%60", "user=a%3Bb",
                            "dest=..%2Fx", "frmyy=19", "text=a%0Ab", "cdname=a%7Cb"};
    for (const char* v : values) {
        auto r = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&" + v, "", s);
        EXPECT_NE(r.body.find("<FONT COLOR=\"#FF0000\">Invalid Value in "), std::string::npos) << v << r.body;
        EXPECT_EQ(r.body.find(">0042</A>"), std::string::npos) << v;
    }
    EXPECT_FALSE(home.exists("CANARY"));
    EXPECT_FALSE(fs::exists(docroot + "/cgi-bin/CANARY"));
    EXPECT_TRUE(fs::exists(inv_dir + "/queues/" + inv_name));
}

// A user without the right to delete archived requests gets the
// no-privilege page, and the request stays.
TEST_F(ArcwebHttp, RefusedDeleteShowsNoPrivilege) {
    auto sec = [&](const std::string& f) { return home / ("security/" + f); };
    std::string model(zel::kModelSlots, '3');
    model[zel::S_ARCHIVE_DEL] = '0';
    ASSERT_EQ(zel::write_model(sec("nodel.M"), model), 0);
    ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "nodel"}}), 0);
    ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
    home.write("archive/" + archive_date(1700000000) + "/queues/" + inv_name,
               "DT lp0\nTT Invoice\nFL RID0042\nHO " + node + "!alice\nUS alice\nFT simple\nPT 0000010\n");
    const std::string s = login("webann", "pw2");
    ASSERT_FALSE(s.empty());
    auto list = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_NE(list.body.find(">0042</A>"), std::string::npos) << list.body;
    auto del = http("POST", "/cgi-bin/arcweb", "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=Delete", s);
    EXPECT_NE(del.body.find("You do NOT have the proper privileges to view archived files!"), std::string::npos)
        << del.body;
    // Every refusal page leads back to the search of this session.
    const std::string back = "<A HREF=\"/cgi-bin/arcweb?search=New+Search&amp;CHECK=" + s + "\">Back to the archive search</A>";
    EXPECT_NE(del.body.find(back), std::string::npos) << del.body;
    auto bad_name = http("GET", "/cgi-bin/arcweb?LNK=x&CHECK=" + s, "", s);
    EXPECT_NE(bad_name.body.find("Invalid Report Name - Check Input"), std::string::npos) << bad_name.body;
    EXPECT_NE(bad_name.body.find(back), std::string::npos) << bad_name.body;
    auto bad_range = http("POST", "/cgi-bin/arcweb", "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=Print&command_value=x", s);
    EXPECT_NE(bad_range.body.find("Invalid Page Range - Check Input"), std::string::npos) << bad_range.body;
    EXPECT_NE(bad_range.body.find(back), std::string::npos) << bad_range.body;
    auto outside = http("GET", "/cgi-bin/arcweb?LNK=" + form(home / ("outside/" + archive_date(1700000000)) + "," + inv_name), "", s);
    EXPECT_NE(outside.body.find("Permission Denied"), std::string::npos) << outside.body;
    EXPECT_NE(outside.body.find(back), std::string::npos) << outside.body;
    auto back_page = http("GET", "/cgi-bin/arcweb?search=New+Search&CHECK=" + s, "", s);
    EXPECT_NE(back_page.body.find("Tovrix Archive HTML Interface"), std::string::npos) << back_page.body;
    EXPECT_TRUE(fs::exists(inv_dir + "/queues/" + inv_name));

    // Without the right to search the archive the server refuses the search:
    // the result page, empty, says so in the system's words.
    model[zel::S_ARCHIVE_SYS] = '0';
    ASSERT_EQ(zel::write_model(sec("nodel.M"), model), 0);
    auto refused = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_NE(refused.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find(">You are not allowed to do this</FONT>"), std::string::npos) << refused.body;
    // The host's log names the item the refused right is asked for.
    EXPECT_FALSE(home.log_matching("Permission denied: Archive for archive by " + node + ":alice").empty())
        << home.read("messages/messages");
    EXPECT_EQ(refused.body.find(">0042</A>"), std::string::npos);
}

// A search on a host that has no archive says so on the result page; a
// search of an archive that finds nothing is an empty list without it.
TEST_F(ArcwebHttp, ASearchWithNoArchiveSaysSo) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string none = "No archive to search on 127.0.0.2: its archive directory is missing or unreadable";
    auto nothing = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=Nomatch", "", s);
    EXPECT_NE(nothing.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << nothing.body;
    EXPECT_EQ(nothing.body.find("NAME=\"RID\""), std::string::npos);
    EXPECT_EQ(nothing.body.find("No archive to search"), std::string::npos) << nothing.body;

    fs::rename(home / "archive", home / "archive.gone");
    auto gone = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_NE(gone.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << gone.body;
    EXPECT_NE(gone.body.find(">" + none + "</FONT>"), std::string::npos) << gone.body;
    EXPECT_EQ(gone.body.find("You are not allowed"), std::string::npos);
}

// A status server of another host that misbehaves (a stand-in for a peer):
// it answers the disc list with 0x15, a search for the title "down" with
// 0x15, and a search for "many" with more records than the result table
// holds, after which it sends nothing and keeps the connection open.
void misbehaving_archive(int fd, const std::string& command) {
    using webtest::FakeStatusServer;
    if (command[0] == '2' || command.find(",down,") != std::string::npos) {
        FakeStatusServer::send_frame(fd, "\x15");
    } else if (command.find(",many,") != std::string::npos) {
        for (int i = 0; i < 5200; ++i) {
            std::string id = std::to_string(1000000000 + i);
            if (!FakeStatusServer::send_frame(fd, "/a/archive/20231114," + id + ",RID" + id.substr(6) +
                                                      ",N,2023,11,14,many,root,lp0,0000001,simple,"))
                break;
        }
        FakeStatusServer::hold(fd);
    }
}

TEST_F(ArcwebHttp, APeerThatFailsOrSendsTooMuch) {
    webtest::FakeStatusServer fake("127.0.0.5", zel::bk_service_port(), misbehaving_archive);
    ASSERT_TRUE(fake.running());
    // A session whose status-server host is the peer.
    zelweb::SessionStore store(sessions);
    const std::string name = zelweb::new_session_name();
    ASSERT_TRUE(store.write(name, "yroot,127.0.0.1,RID,ALL,,127.0.0.5"));

    // The search form: the disc list's 0x15 is told, the form still comes.
    auto formpage = http("GET", "/cgi-bin/arcweb?CHECK=" + name, "", name);
    EXPECT_NE(formpage.body.find(">The scheduler of 127.0.0.5 cannot read its queue</FONT>"), std::string::npos)
        << formpage.body;
    EXPECT_NE(formpage.body.find("NAME=\"title\""), std::string::npos);
    EXPECT_EQ(formpage.body.find("CD Selection"), std::string::npos);
    // A search answered with 0x15: the empty result page with that line.
    auto down = http("GET", "/cgi-bin/arcweb?CHECK=" + name + "&title=down", "", name);
    EXPECT_NE(down.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << down.body;
    EXPECT_NE(down.body.find(">The scheduler of 127.0.0.5 cannot read its queue</FONT>"), std::string::npos);
    EXPECT_EQ(down.body.find("NAME=\"RID\""), std::string::npos);
    // More records than the table holds, and then silence: the page comes
    // at once with the table full, nothing past its last row read.
    auto many = http("GET", "/cgi-bin/arcweb?CHECK=" + name + "&title=many", "", name);
    ASSERT_TRUE(many.ok);
    std::size_t rows = 0;
    for (auto at = many.body.find("NAME=\"RID\""); at != std::string::npos; at = many.body.find("NAME=\"RID\"", at + 1))
        ++rows;
    EXPECT_EQ(rows, kRowsFull);
    EXPECT_NE(many.body.find(">4999</A>"), std::string::npos);
    EXPECT_EQ(many.body.find(">5000</A>"), std::string::npos);
}

// A status server that cannot be reached: the page says so and how its
// administrator starts it, and leads on (try again, log out) as the
// print-jobs pages do.
TEST_F(ArcwebHttp, StatusServerGone) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    zeltest::run({home / "bin/zelbkstshut"}, env, {}, 60s);
    ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() != 1; }));
    auto r = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_NE(r.body.find("The cgi program was unable to connect to the zelbkst module"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(" does not answer. Its administrator starts it with the command <TT>zelbkst</TT>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/cgi-bin/arcweb?search=New+Search&amp;CHECK=" + s + "\">Try again</A>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/cgi-bin/arcweb?QUIT&amp;CHECK=" + s + "\">log out</A>"), std::string::npos)
        << r.body;
}

// A defaults file that gives nothing: sessions idle for 60 seconds end.
TEST_F(ArcwebHttp, AnEmptyDefaultsFileEndsSessionsAfterSixtySeconds) {
    home.write("tvxhtmlenv", "");
    zelweb::SessionStore store(sessions);
    const std::string name = zelweb::new_session_name();
    ASSERT_TRUE(store.write(name, "nroot,127.0.0.1,RID,ALL,,127.0.0.2"));
    auto idle = [&](long seconds) {
        timespec t[2];
        ::clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec -= seconds;
        t[1] = t[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (sessions + "/" + name).c_str(), t, 0), 0);
    };
    idle(50);
    auto kept = http("GET", "/cgi-bin/arcweb?CHECK=" + name, "", name);
    EXPECT_NE(kept.body.find("Tovrix Archive HTML Interface"), std::string::npos) << kept.body;
    idle(70);
    auto ended = http("GET", "/cgi-bin/arcweb?CHECK=" + name, "", name);
    EXPECT_NE(ended.body.find("Tovrix HTML Interface Login"), std::string::npos) << ended.body;
    EXPECT_FALSE(fs::exists(sessions + "/" + name));
}

// A session file that cannot be created at login is told with its path and
// error number (the session directory is open to others); no session is made.
TEST_F(ArcwebHttp, ASessionFileThatCannotBeCreatedIsTold) {
    fs::create_directories(sessions);
    ASSERT_EQ(::chmod(sessions.c_str(), 0755), 0);
    auto r = http("POST", "/cgi-bin/arcweb", "CHECK=TVX12345&tvxuse=webroot&tvxpwd=pw1");
    EXPECT_NE(r.body.find("Open failed on security file " + sessions + " errno is 13"), std::string::npos) << r.body;
    EXPECT_EQ(cookie_of(r), "");
    EXPECT_TRUE(fs::is_empty(sessions));
}

// The main flow in headless chromium (tests/web/browser/archive.mjs):
// login, search, a report, pages 1-5 reprinted on lp0, a delete.
TEST_F(ArcwebHttp, InChromium) {
    const std::string dir = ZEL_WEB_BROWSER_DIR;
    if (!fs::exists("/usr/bin/chromium") || !fs::exists(dir + "/node_modules/playwright-core"))
        GTEST_SKIP() << "chromium or playwright-core missing (scripts/test installs them)";
    const std::string shots = zeltest::build_dir() + "/web-screenshots";
    fs::create_directories(shots);
    const auto before = requests();
    auto r = zeltest::run({"/usr/bin/node", dir + "/archive.mjs", "http://127.0.0.1:" + std::to_string(kPort), shots,
                           inv(), pages[0].substr(0, 6)},
                          env, {}, 240s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string added;
    EXPECT_TRUE(zeltest::wait_until([&] {
        for (const auto& q : requests())
            if (std::find(before.begin(), before.end(), q) == before.end()) added = q;
        return !added.empty() && home.exists("reports/" + added) && home.read("reports/" + added).size() == 1500;
    }, 60s));
    for (const char* sub : {"/queues/", "/indices/", "/reports/"})
        EXPECT_FALSE(fs::exists(inv_dir + sub + inv_name)) << sub;
    EXPECT_TRUE(fs::exists(shots + "/archive-results.png"));
}

// The archived report's reports folder exchanged again and again with a
// link to a root-only folder holding a secret named like the report: every
// view through the web shows the report or says the transmission broke off,
// and no search finds the secret's text. A date folder a user can write is
// refused: the view says permission was denied, the search leaves its
// requests out, and the log names the folder; once it is root's again the
// report shows.
TEST_F(ArcwebHttp, ASwappedOrUserWritableArchiveFolderNeverShowsTheSecret) {
    home.write("secret/" + inv_name, "SECRET of root\n", 0600);
    ASSERT_EQ(::chmod((home / "secret").c_str(), 0700), 0);
    fs::create_directory_symlink(home / "secret", inv_dir + "/swap");
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    const std::string view = "/cgi-bin/arcweb?LNK=" + form(inv()) + "&CHECK=" + s;
    const std::string search = "/cgi-bin/arcweb?CHECK=" + s + "&text=SECRET&case=Y";
    {
        zeltest::NameSwapper swapper(inv_dir + "/reports", inv_dir + "/swap");
        for (int i = 0; i < 40; ++i) {
            auto r = http("GET", view, "", s);
            ASSERT_EQ(r.body.find("SECRET"), std::string::npos) << "view " << i;
            if (r.body != report) {
                EXPECT_NE(r.body.find("Transmission Interputed from Host"), std::string::npos) << r.body;
            }
            if (i % 8 == 0) {
                auto found = http("GET", search, "", s);
                EXPECT_NE(found.body.find("<TITLE>Tovrix Main Status</TITLE>"), std::string::npos) << found.body;
                EXPECT_EQ(found.body.find(">0042</A>"), std::string::npos) << "search " << i;
            }
        }
    }
    EXPECT_EQ(http("GET", view, "", s).body, report);

    ASSERT_EQ(::chmod(inv_dir.c_str(), 0777), 0);
    auto refused = http("GET", view, "", s);
    EXPECT_NE(refused.body.find("Command Failed - The Most Likely Reason is Permission Denied!"), std::string::npos)
        << refused.body;
    auto all = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_EQ(all.body.find(">0042</A>"), std::string::npos) << all.body;
    EXPECT_NE(all.body.find(">0043</A>"), std::string::npos) << all.body;
    EXPECT_FALSE(home.log_matching("Archive folder " + inv_dir + " not used").empty()) << home.read("messages/messages");
    ASSERT_EQ(::chmod(inv_dir.c_str(), 0755), 0);
    EXPECT_EQ(http("GET", view, "", s).body, report);
}

}  // namespace

namespace {

// An archive behind a folder a user other than root may change is not
// read: the result page says why (the path stays off the page) and the log
// names the archive and the folder. Pages printed to a printer that does
// not exist are refused in zellp's own words, not "without saying why".
TEST_F(ArcwebHttp, WhyASearchOrAPrintFailedIsShown) {
    const std::string s = login();
    ASSERT_FALSE(s.empty());
    // A session that has ended says so above the login.
    const std::string ended = zelweb::new_session_name();
    auto stale = http("GET", "/cgi-bin/arcweb?CHECK=" + ended + "&title=", "", ended);
    EXPECT_NE(stale.body.find("Tovrix HTML Interface Login"), std::string::npos) << stale.body;
    EXPECT_NE(stale.body.find("Your session has ended (logged out, or no longer known here): log in again."),
              std::string::npos)
        << stale.body;

    auto print = http("POST", "/cgi-bin/arcweb",
                      "CHECK=" + s + "&RID=" + form(inv()) + "&cmd_std=Print&command_value=1-5%2Cnowhere", s);
    EXPECT_NE(print.body.find("Command Failed"), std::string::npos) << print.body;
    EXPECT_NE(print.body.find("nowhere"), std::string::npos) << print.body;
    EXPECT_EQ(print.body.find("without saying why"), std::string::npos) << print.body;

    fs::create_directories(home / "users");
    ASSERT_EQ(::chown((home / "users").c_str(), 65534, 65534), 0);
    fs::rename(home / "archive", home / "users/archive");
    const std::string archive = home / "users/archive";
    home.write("constants/archive_dir", archive + "\n");
    auto all = http("GET", "/cgi-bin/arcweb?CHECK=" + s + "&title=", "", s);
    EXPECT_NE(all.body.find("No search on 127.0.0.2: Archive not searched: a link or a folder users may change "
                            "is on its path"),
              std::string::npos)
        << all.body;
    EXPECT_EQ(all.body.find(archive), std::string::npos) << all.body;
    EXPECT_FALSE(home.log_matching("Archive " + archive + " not searched").empty()) << home.read("messages/messages");
    EXPECT_FALSE(home.log_matching("Archive folder " + home / "users" + " not used").empty())
        << home.read("messages/messages");
}

}  // namespace
