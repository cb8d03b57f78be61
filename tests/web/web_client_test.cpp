// The web programs' status server client against the real zelbkst on a
// loopback address in private namespaces: the login granted and refused,
// the host list, the visible printers, the administrator question, and the
// failures the programs turn into pages and error lines.
#include "secsupport.h"
#include "zeldaemon.h"
#include "zelsectab.h"
#include "zeltest.h"
#include "zelwebcli.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zelweb;
using zel::BkError;
using namespace std::string_literals;

namespace {

const char* const kServer = "127.0.0.2";

class WebClientTest : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    std::string node = sectest::node_name();

    void SetUp() override {
        home.use();
        auto sec = [&](const std::string& f) { return home / ("security/" + f); };
        ASSERT_EQ(zel::write_internet_table(sec("internet.I"), {{"webann", "pw1", "alice"}, {"boss", "pw+2", "root"}}),
                  0);
        ASSERT_EQ(zel::write_user_table(sec("user.U"), {{"alice", "staff"}}), 0);
        ASSERT_EQ(zel::write_model(sec("lv3.M"), std::string(zel::kModelSlots, '3')), 0);
        ASSERT_EQ(zel::write_group_file(sec("staff.G"), 'n', {{"default", "lv3"}}), 0);
        home.write("security/rmhosts", "server2\nserver3\n");
        for (const char* p : {"lp0", "office"}) std::filesystem::create_directories(home / ("printers/"s + p));
    }
    void start_server() {
        auto r = zeltest::run({home / "bin/zelbkst", kServer}, home.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(zeltest::wait_until([] { return zel::isbkstup() == 1; }));
    }
};

TEST_F(WebClientTest, LoginListsAndAdministratorQuestion) {
    start_server();
    std::string reply;
    {
        WebClient c(kServer, node, "webann");
        ASSERT_TRUE(c.login("webann", "pw1", reply).ok());
        EXPECT_EQ(reply, "nalice");
        EXPECT_FALSE(c.connection().connected());
    }
    {
        // A blank typed in the password arrives as '+' and is sent as it came.
        WebClient c(kServer, node, "boss");
        ASSERT_TRUE(c.login("boss", "pw+2", reply).ok());
        EXPECT_EQ(reply.substr(1), "root");
    }
    for (auto [user, pw] : {std::pair{"webann", "pw2"}, std::pair{"nobody", "pw1"}, std::pair{"webann", ""}}) {
        WebClient c(kServer, node, user);
        EXPECT_EQ(c.login(user, pw, reply).error, BkError::Refused) << user << " " << pw;
    }
    {
        // A comma would move the split of the login: refused unsent.
        WebClient c(kServer, node, "webann");
        EXPECT_EQ(c.login("webann,pw1", "x", reply).error, BkError::BadName);
        EXPECT_EQ(c.login("webann", "pw1\n", reply).error, BkError::BadName);
    }
    WebClient alice(kServer, node, "alice");
    std::vector<std::string> names;
    ASSERT_TRUE(alice.load_remote_hosts(names).ok());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "server3");
    ASSERT_TRUE(alice.load_remote_printers(names).ok());
    EXPECT_EQ(names, (std::vector<std::string>{"lp0", "office"}));
    bool admin = true;
    ASSERT_TRUE(alice.check_admin_flag(admin).ok());
    EXPECT_FALSE(admin);
    WebClient root(kServer, node, "root");
    ASSERT_TRUE(root.check_admin_flag(admin).ok());
    EXPECT_TRUE(admin);
}

TEST_F(WebClientTest, FailuresGivePagesAndLines) {
    // Nothing listens yet: the connect fails, page 7 with status 255.
    WebClient c(kServer, node, "alice");
    std::vector<std::string> names;
    auto r = c.load_remote_printers(names);
    EXPECT_EQ(r.error, BkError::ConnectFailed);
    EXPECT_EQ(error_page_number(r), 7);
    EXPECT_EQ(error_page_status(7), 255);
    EXPECT_EQ(error_page_text(7), "The cgi program was unable to connect to the zelbkst module\n");
    WebClient unknown("no-such-host.invalid", node, "alice");
    r = unknown.load_remote_hosts(names);
    EXPECT_EQ(error_page_number(r), 1);
    EXPECT_EQ(error_page_status(1), 13);
    // The greeting's echo naming another host is a protocol error.
    start_server();
    zel::BkResult mismatch{BkError::GreetingMismatch, 0, true};
    EXPECT_EQ(error_line(mismatch, "server2"), "zeltvxcgi protocol error with server2\n");
    zel::BkResult closed{BkError::PeerClosed, 0};
    EXPECT_EQ(error_line(closed, "server2"), "zeltvxcgi - too many zero length receives from server2\n");
    // No printer visible: no list.
    std::filesystem::remove_all(home / "printers");
    std::filesystem::create_directories(home / "printers");
    EXPECT_EQ(c.load_remote_printers(names).error, BkError::Refused);
    EXPECT_TRUE(names.empty());
}

}  // namespace
