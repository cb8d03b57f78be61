// The web layer's pure parts as tables (items found exactly, decoding,
// checks of values bound for the status server, encoding, web defaults,
// session names and lines) and the session directory with hostile names.
#include "zelweb.h"
#include "zelwebsess.h"

#include "secsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelweb;
using namespace std::string_literals;

namespace {

TEST(WebQuery, WordsAreExactItemsNeverSubstrings) {
    // A title holding "pref" and "prn" is a value, not a word.
    Query q("RID=0001&RID=0002&cmd_std=Change+Title&command_value=pref+prn&CHECK=TVXabc&rids");
    EXPECT_TRUE(q.has("rids"));
    EXPECT_FALSE(q.has("pref"));
    EXPECT_FALSE(q.has("prn"));
    EXPECT_FALSE(q.has("RID"s.substr(0, 2)));
    EXPECT_EQ(q.values("RID"), (std::vector<std::string_view>{"0001", "0002"}));
    EXPECT_EQ(q.value("cmd_std"), "Change+Title");
    EXPECT_EQ(q.value("CHECK"), "TVXabc");
    EXPECT_EQ(q.value("nothing"), std::nullopt);
    // "prn_std" is its own word, not "prn".
    EXPECT_FALSE(Query("prn_std=Enable").has("prn"));
    EXPECT_TRUE(Query("&&prn&").has("prn"));
    EXPECT_EQ(Query("a==b").value("a"), "=b");
}

TEST(WebQuery, ContentLengthAndDecoding) {
    const std::pair<const char*, std::size_t> lengths[] = {
        {nullptr, 0}, {"", 0}, {"12", 12}, {"-1", 0}, {" 5", 0}, {"5x", 0}, {"99999999999999999999", 4095}, {"4096", 4095}};
    for (auto [v, n] : lengths) EXPECT_EQ(content_length(v), n) << (v ? v : "null");

    struct Case {
        std::string_view in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"a+b%2Fc", "a b/c"}, {"%26x", "&x"}, {"%41%42", "AB"}, {"", ""},
        {"%", std::nullopt},  {"%4", std::nullopt}, {"%zz", std::nullopt},  // malformed escapes
        {"a%0Ab", std::nullopt}, {"%00", std::nullopt}, {"%7F", std::nullopt},  // control characters
        {"abcdef", std::nullopt},  // over the limit of 5
    };
    for (const auto& c : cases) EXPECT_EQ(form_decode(c.in, 5), c.out) << c.in;
}

// The hostile table of the system, against every check of a value bound
// for the status server.
TEST(WebValues, HostileValuesAreRefusedBeforeTheyTravel) {
    const std::string hostile[] = {"$(touch CANARY)", "`touch CANARY`", "a;b", "a|b", "a&b", "a\"b", "a'b",
                                   "a\nb", "../etc", std::string(300, 'n'), "", "a,b", "a\\b"};
    for (const auto& h : hostile) {
        EXPECT_FALSE(name_ok(h)) << h;
        EXPECT_FALSE(request_target_ok(h)) << h;
    }
    for (const char* bad : {"$(touch CANARY)", "`x`", "a\"b", "a'b", "a\nb", "a,b", "a\\b", "a\x7f"})
        EXPECT_FALSE(free_text_ok(bad)) << bad;
    for (const char* good : {"Quarterly report", "a;b|c&d", "<script>alert(1)</script>", ""})
        EXPECT_TRUE(free_text_ok(good)) << good;
    EXPECT_TRUE(name_ok("office"));
    EXPECT_TRUE(request_target_ok("0042"));
    for (const char* bad : {"42", "00042", "004a", "+042", " 042"}) EXPECT_FALSE(request_target_ok(bad)) << bad;
    EXPECT_EQ(normal_number("0007", 4), "7");
    EXPECT_EQ(normal_number("0000", 4), "0");
    EXPECT_EQ(normal_number("12345", 4), std::nullopt);
    EXPECT_EQ(normal_number("-1", 4), std::nullopt);
    EXPECT_EQ(normal_number("", 4), std::nullopt);
}

TEST(WebOutput, EscapedEncodedAndLinkedOnlyForHttp) {
    EXPECT_EQ(html("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
    EXPECT_EQ(html("a&b\"c'd"), "a&amp;b&quot;c&#39;d");
    EXPECT_EQ(url_encode("Date/Time a&b=c"), "Date%2FTime%20a%26b%3Dc");
    EXPECT_EQ(url_encode("RID-0001_x.y~"), "RID-0001_x.y~");
    EXPECT_TRUE(linkable_url("http://printers/lp7"));
    EXPECT_TRUE(linkable_url("https://printers/lp7?a=b"));
    for (const char* bad : {"javascript:alert(1)", "data:text/html,x", "ftp://x", "http://x\" onmouseover=\"y",
                            "http://x y", "HTTP://x", "http://x\n", "none", ""})
        EXPECT_FALSE(linkable_url(bad)) << bad;
}

TEST(WebDefaultsFile, ValuesCommentsAndFallbacks) {
    struct Case {
        std::optional<std::string> text;
        long inactivity;
        const char* sort;
        const char* group;
        const char* value;
        const char* host;
        long range;
    };
    const Case cases[] = {
        {std::nullopt, 3600, "Date/Time", "ALL", "", "here", 0},
        {"", 60, "Date/Time", "ALL", "", "here", 0},  // an empty file, as admweb takes it
        {"# comment\n#another\n5\nRID\nUser\nbob\nserver2\n25\n", 60, "RID", "User", "bob", "server2", 25},
        {"7200\nSize\nprinter\n", 7200, "Date/Time", "ALL", "", "here", 0},
        {"120\n Pri ority \n#c\nStatus\n  a  b  \n\n", 120, "Priority", "Status", "ab", "here", 0},
        {"abc\n", 3600, "Date/Time", "ALL", "", "here", 0},
        {"12345678\n", 1234567, "Date/Time", "ALL", "", "here", 0},
        {"60\nRID\nALL\n" + std::string(20, 'v') + "\n" + std::string(60, 'h') + "\n1234567\n", 60, "RID", "ALL",
         "vvvvvvvvvvvvvv", "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", 123456},
    };
    for (const auto& c : cases) {
        WebDefaults d = parse_defaults(c.text, "here", 60);
        SCOPED_TRACE(c.text.value_or("(missing)"));
        EXPECT_EQ(d.inactivity, c.inactivity);
        EXPECT_EQ(d.sort, c.sort);
        EXPECT_EQ(d.group, c.group);
        EXPECT_EQ(d.group_value, c.value);
        EXPECT_EQ(d.host, c.host);
        EXPECT_EQ(d.page_range, c.range);
    }
}

TEST(WebSession, NamesAreFreshRandomAndStrict) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string n = new_session_name();
        ASSERT_TRUE(valid_session_name(n)) << n;
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 200u);
    const std::string good = "TVX" + std::string(22, 'a');
    EXPECT_TRUE(valid_session_name(good));
    for (const std::string& bad : {"TVX12345"s, "TVX"s + std::string(21, 'a'), "TVX"s + std::string(23, 'a'),
                                   "tvx"s + std::string(22, 'a'), "TVX../../etc/passwd12345"s,
                                   "TVX" + std::string(21, 'a') + "/", "TVX" + std::string(21, 'a') + ".", ""s,
                                   "TVX" + std::string(21, 'a') + "\n"})
        EXPECT_FALSE(valid_session_name(bad)) << bad;

    // CHECK first, then the cookie; invalid names mean no session.
    EXPECT_EQ(requested_session(Query("CHECK=" + good), ""), good);
    EXPECT_EQ(requested_session(Query("rids"), "x=1; TVXFILE=" + good + "; y=2"), good);
    EXPECT_EQ(requested_session(Query("CHECK=../../etc/passwd"), "TVXFILE=" + good), std::nullopt);
    EXPECT_EQ(requested_session(Query("CHECK="), ""), std::nullopt);
    EXPECT_EQ(requested_session(Query("rids"), "XTVXFILE=" + good), std::nullopt);
    // A state change needs the CHECK value to be the cookie's session.
    const std::string other = "TVX" + std::string(22, 'b');
    EXPECT_TRUE(state_change_allowed(Query("CHECK=" + good), "TVXFILE=" + good));
    EXPECT_FALSE(state_change_allowed(Query("CHECK=" + good), "TVXFILE=" + other));
    EXPECT_FALSE(state_change_allowed(Query("CHECK=" + good), ""));
    EXPECT_FALSE(state_change_allowed(Query("x"), "TVXFILE=" + good));
    EXPECT_EQ(cookie_header(good), "Set-Cookie: TVXFILE=" + good + "; path=/; HttpOnly; SameSite=Strict\r\n");
}

TEST(WebSession, LinesRoundTripAndAreCut) {
    Session s;
    s.admin = true;
    s.user = "alice";
    s.address = "127.0.0.1";
    s.sort = "Date%2FTime";
    s.group = "Printer";
    s.group_value = "lp0";
    s.host = "server2";
    EXPECT_EQ(session_line(s), "yalice,127.0.0.1,Date%2FTime,Printer,lp0,server2");
    auto back = parse_session_line(session_line(s), "here");
    ASSERT_TRUE(back);
    EXPECT_EQ(session_line(*back), session_line(s));
    // The group "User" without a value is the user's own; no host is this one.
    auto u = parse_session_line("nbob,10.0.0.1,RID,User,,", "here");
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->admin);
    EXPECT_EQ(u->group_value, "bob");
    EXPECT_EQ(u->host, "here");
    // A user name of the host's longest (32) is kept whole, and so is the
    // group value naming it; longer fields are cut to their widths.
    const std::string longest = "u" + std::string(30, 'x') + "z";
    auto whole = parse_session_line("n" + longest + ",1.2.3.4,RID,User,,", "h");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->user, longest);
    EXPECT_EQ(whole->group_value, longest);
    EXPECT_EQ(parse_session_line("nx,1.2.3.4,RID,User," + longest + ",", "h")->group_value, longest);
    auto cut = parse_session_line("y" + std::string(40, 'u') + "," + std::string(30, '1') + ",Date/Time,ALL", "h");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->user.size(), 32u);
    EXPECT_EQ(cut->address.size(), 19u);
    EXPECT_EQ(parse_session_line("", "h"), std::nullopt);
}

class SessionDir : public ::testing::Test {
protected:
    std::string root;
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zelwebXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root + "/sessions";
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(SessionDir, FilesArePrivateWholeAndRemoved) {
    SessionStore store(dir);
    ASSERT_TRUE(store.prepare());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string name = new_session_name();
    ASSERT_TRUE(store.write(name, "nalice,127.0.0.1,RID,ALL,,"));
    ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto got = store.read(name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "nalice,127.0.0.1,RID,ALL,,");
    ASSERT_TRUE(store.write(name, "yalice,127.0.0.1,RID,ALL,,"));
    EXPECT_EQ(store.read(name)->text, "yalice,127.0.0.1,RID,ALL,,");
    // Nothing but the session file is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    store.remove(name);
    EXPECT_FALSE(store.read(name));
    // A directory opened to others is not used.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_FALSE(store.prepare());
    EXPECT_FALSE(store.write(name, "x"));
}

// A session is the browser address's as a whole: two IPv6 addresses that
// share their first 19 characters are two browsers. An address too long for
// the session's field of 19 is kept there as its digest.
TEST_F(SessionDir, SessionsBelongToTheWholeBrowserAddress) {
    // The digest is SHA-256 (the standard's own example).
    const auto abc = sha256("abc");
    EXPECT_EQ(abc[0], 0xba);
    EXPECT_EQ(abc[1], 0x78);
    EXPECT_EQ(abc[31], 0xad);
    const std::string first = "2001:db8:85a3:8d3:1319:8a2e:370:7348";
    const std::string second = "2001:db8:85a3:8d3:1319:8a2e:370:7349";
    ASSERT_EQ(first.substr(0, 19), second.substr(0, 19));
    struct Case {
        std::string address;
        bool kept_as_is;
    } cases[] = {{"127.0.0.1", true}, {"::1", true}, {"255.255.255.255", true}, {first, false}, {second, false},
                 {"#short", false}};
    std::set<std::string> keys;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string key = session_address(c.address);
        EXPECT_LE(key.size(), kSessionAddressWidth);
        EXPECT_EQ(key == c.address, c.kept_as_is);
        EXPECT_EQ(key.find_first_of(", \n"), std::string::npos);
        EXPECT_EQ(session_address(c.address), key);
        // The field keeps it whole through the session line.
        Session sess;
        sess.user = "alice";
        sess.address = key;
        EXPECT_EQ(parse_session_line(session_line(sess), "here")->address, key);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), std::size(cases));

    // The session step: the browser that logged in resumes, the one whose
    // address shares its first 19 characters gets the login page.
    SessionStore store(dir);
    ASSERT_TRUE(store.prepare());
    Session s;
    s.user = "alice";
    s.address = session_address(first);
    s.host = "here";
    auto name = start_session(store, s, "here");
    ASSERT_TRUE(name);
    const Query query("");
    auto step = [&](const std::string& address) {
        SessionRequest r{query, store, "TVXFILE=" + *name, address, "here", WebDefaults{}, false, ""};
        return session_step(r);
    };
    SessionOutcome other = step(second);
    EXPECT_EQ(other.kind, SessionOutcome::Kind::LoginPage);
    EXPECT_NE(other.why.find("another browser address"), std::string::npos) << other.why;
    SessionOutcome same = step(first);
    EXPECT_EQ(same.kind, SessionOutcome::Kind::Resumed);
    EXPECT_EQ(same.session.user, "alice");
}

// Names from the browser that are not session names touch nothing; a link
// planted where a session file would be is neither followed nor written
// through.
TEST_F(SessionDir, HostileNamesAndLinksTouchNothingOutside) {
    SessionStore store(dir);
    ASSERT_TRUE(store.prepare());
    const std::string victim = root + "/victim";
    { std::ofstream(victim) << "keep"; }
    for (const std::string& bad : {"../victim"s, "TVX/../../victim"s, "victim"s, ""s, "TVX" + std::string(22, '.'),
                                   "../../../../../../tmp/victim"s}) {
        EXPECT_FALSE(store.write(bad, "x")) << bad;
        EXPECT_FALSE(store.read(bad)) << bad;
        store.touch(bad);
        store.remove(bad);
    }
    const std::string name = "TVX" + std::string(22, 'L');
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/" + name).c_str()), 0);
    EXPECT_FALSE(store.read(name));
    store.touch(name);
    // A write replaces the link itself by a new file; the target is untouched.
    ASSERT_TRUE(store.write(name, "nbob,1.2.3.4,RID,ALL,,"));
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep");
    store.remove(name);
    EXPECT_TRUE(std::filesystem::exists(victim));
}

// Runs fn in a child that has become the user; true when it returned true.
bool as_user(const sectest::TestUser& u, const std::function<bool()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(sectest::become(u.uid(), u.gid(), u.uid(), u.gid()) && fn() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that is not private to the account writing the sessions, or that
// another user could swap, is refused with its reason; nothing is written
// into it or through it. The folders above it count by their real path.
TEST_F(SessionDir, FoldersOthersMadeOrMayChangeAreRefused) {
    sectest::TestUser other('w');
    ASSERT_TRUE(other.ok());
    const std::string theirs = root + "/theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string& above, const std::string& dir)> make;
        int err;
        std::string reason;
    };
    const std::string other_text = other.name() + " (uid " + std::to_string(other.uid()) + ")";
    const Case cases[] = {
        {"a link to a private folder",
         [&](const std::string&, const std::string& dir) { ASSERT_EQ(::symlink(theirs.c_str(), dir.c_str()), 0); },
         EACCES, "it is a symbolic link"},
        {"a folder of another user",
         [&](const std::string&, const std::string& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chown(dir.c_str(), other.uid(), other.gid()), 0);
         },
         EACCES, "it belongs to " + other_text + ", not to root (uid 0)"},
        {"a folder open to all",
         [&](const std::string&, const std::string& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
         },
         EACCES, "group or others have access to it (mode 0777; it must be 0700)"},
        {"a folder its group may read",
         [&](const std::string&, const std::string& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
         },
         EACCES, "(mode 0750; it must be 0700)"},
        {"a file",
         [&](const std::string&, const std::string& dir) { std::ofstream(dir) << "x"; }, EACCES,
         "it is not a folder"},
        {"a folder above of another user",
         [&](const std::string& above, const std::string& dir) {
             ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(::chown(above.c_str(), other.uid(), other.gid()), 0);
         },
         EACCES, "above it belongs to " + other_text},
        {"a folder above open to all",
         [&](const std::string& above, const std::string&) { ASSERT_EQ(::chmod(above.c_str(), 0777), 0); }, EACCES,
         "may be written by others (mode 0777)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string above = root + "/c" + std::to_string(n++);
        ASSERT_EQ(::mkdir(above.c_str(), 0755), 0);
        const std::string d = above + "/sessions";
        c.make(above, d);
        SessionStore store(d);
        std::string why;
        errno = 0;
        EXPECT_FALSE(store.prepare(&why));
        EXPECT_EQ(errno, c.err);
        EXPECT_TRUE(why.starts_with("The session folder " + d + " is not used: ")) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(store.problem(), why);
        int create_errno = 0;
        EXPECT_FALSE(store.write("TVX" + std::string(22, 'a'), "yroot,1.2.3.4,RID,ALL,,", &create_errno));
        EXPECT_EQ(create_errno, c.err);
        EXPECT_TRUE(std::filesystem::is_empty(theirs));
        if (std::filesystem::is_directory(std::filesystem::symlink_status(d))) {
            EXPECT_TRUE(std::filesystem::is_empty(d));
        }
    }
    // Relative paths and paths naming no folder.
    for (const std::string& bad : {"sessions"s, ""s, root + "/.."})
        EXPECT_FALSE(SessionStore(bad).prepare()) << bad;
    // A link among the folders above leads to where it points, which is
    // judged as any folder; the sticky /tmp above is no concern.
    ASSERT_EQ(::mkdir((root + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((root + "/real").c_str(), (root + "/via").c_str()), 0);
    SessionStore via(root + "/via/sessions");
    const std::string name = new_session_name();
    ASSERT_TRUE(via.write(name, "nbob,1.2.3.4,RID,ALL,,"));
    EXPECT_TRUE(std::filesystem::exists(root + "/real/sessions/" + name));
}

// The account that writes the sessions, and no other ordinary user, may use
// the folder; a program running as root uses the web account's folder too.
// A session file the folder's account or root did not write is not read.
TEST_F(SessionDir, OnlyTheWritingAccountOrRootUsesIt) {
    sectest::TestUser web('x'), other('y');
    ASSERT_TRUE(web.ok() && other.ok());
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), web.uid(), web.gid()), 0);
    const std::string name = new_session_name();
    EXPECT_TRUE(as_user(web, [&] { return SessionStore(dir).write(name, "nalice,1.2.3.4,RID,ALL,,"); }));
    EXPECT_FALSE(as_user(other, [&] { return SessionStore(dir, web.uid()).prepare(); }));
    EXPECT_FALSE(SessionStore(dir).prepare());
    SessionStore as_root(dir, web.uid());
    ASSERT_TRUE(as_root.prepare());
    ASSERT_TRUE(as_root.read(name));
    EXPECT_EQ(as_root.read(name)->text, "nalice,1.2.3.4,RID,ALL,,");
    // A file of another user's found there (moved in by root, say).
    const std::string planted = "TVX" + std::string(22, 'P');
    { std::ofstream(dir + "/" + planted) << "yroot,1.2.3.4,RID,ALL,,"; }
    ASSERT_EQ(::chown((dir + "/" + planted).c_str(), other.uid(), other.gid()), 0);
    EXPECT_FALSE(as_root.read(planted));
    EXPECT_FALSE(as_user(web, [&] { return SessionStore(dir).read(planted).has_value(); }));
    // One of root's that others may write is not read either.
    ASSERT_EQ(::chown((dir + "/" + planted).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dir + "/" + planted).c_str(), 0666), 0);
    EXPECT_FALSE(as_root.read(planted));
    ASSERT_EQ(::chmod((dir + "/" + planted).c_str(), 0600), 0);
    EXPECT_TRUE(as_root.read(planted));
}

TEST(WebLogin, DecodedAndNeverCut) {
    zelweb::Query q("CHECK=TVX1&tvxuse=web+ann&tvxpwd=p%40ss+1");
    auto l = zelweb::login_fields(q);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->user, "web ann");
    EXPECT_EQ(l->password, "p@ss 1");
    zelweb::Query eight("tvxuse=a&tvxpwd=12345678");
    EXPECT_TRUE(zelweb::login_fields(eight));
    for (const char* bad : {"tvxuse=a&tvxpwd=123456789", "tvxuse=a&tvxpwd=%41%41%41%41%41%41%41%41%41",
                            "tvxuse=a&tvxpwd=a%0Ab", "tvxuse=" "aaaaaaaaaaaaaaaaaaaaa" "&tvxpwd=x", "tvxuse=a",
                            "tvxuse=a&tvxpwd=%4"})
        EXPECT_FALSE(zelweb::login_fields(zelweb::Query(bad))) << bad;
}

TEST(WebHome, FromTheFileOrTheDefault) {
    EXPECT_EQ(zelweb::home_of_file(std::nullopt), "/usr/tovrix");
    EXPECT_EQ(zelweb::home_of_file(std::string("/srv/tovrix\n")), "/srv/tovrix");
    EXPECT_EQ(zelweb::home_of_file(std::string(250, 'a')), std::string(200, 'a'));
}

// The login page's form posts to the program's own address and carries the
// session name in its CHECK field and the cookie, both as text.
TEST(WebLogin, PageNamesTheProgramAndTheSession) {
    const std::string page = zelweb::login_page_text("/cgi-bin/arcweb", "TVXabc", false);
    EXPECT_NE(page.find("Set-Cookie: TVXFILE=TVXabc"), std::string::npos) << page;
    EXPECT_NE(page.find("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/arcweb\""), std::string::npos) << page;
    EXPECT_NE(page.find("NAME=\"CHECK\" VALUE=\"TVXabc\""), std::string::npos) << page;
    EXPECT_EQ(page.find("INVALID SIGNON"), std::string::npos);
    EXPECT_NE(zelweb::login_page_text("/cgi-bin/admweb", "TVXabc", true).find("INVALID SIGNON !! Try Again "),
              std::string::npos);
}

}  // namespace
