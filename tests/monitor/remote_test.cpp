// The monitor's remote hosts without a terminal or a server: the host table
// from security/rmhosts and the product-mode printers, the replies it reads
// (printer names, printer configurations, request records) and the payload
// of every action it sends.
#include "dispatch_support.h"
#include "zelstatrm.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace zelstat;

class RemoteModel : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    void printer(const std::string& name, const std::string& mode, const std::string& device) const {
        home.write("printers/" + name + "/configuration",
                   dispatch_test::config({{"Mode", mode}, {"Device", device}}));
    }
};

// File words at any white space, cut to 32 characters, each host once, the
// printers' hosts after them; printers of another mode, without a '!' or
// without a configuration add nothing.
TEST_F(RemoteModel, HostTableFromTheFileAndTheRemotePrinters) {
    const std::string long_name(40, 'h');
    home.write("security/rmhosts", "alpha beta\n\tgamma\n" + long_name + "\nbeta\n");
    printer("r1", "Tovrix", "delta!lp1");
    printer("r2", "Tovrix", "delta!lp2");
    printer("r3", "Tovrix", "alpha!lp3");
    printer("r4", "parallel", "omega!lp4");
    printer("r5", "Tovrix", "/dev/null");
    auto listed = read_rmhosts(home / "security/rmhosts");
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[3], long_name.substr(0, 32));
    auto hosts = host_table(listed, {"r1", "r2", "r3", "r4", "r5", "missing"});
    EXPECT_EQ(hosts, (std::vector<std::string>{"alpha", "beta", "gamma", long_name.substr(0, 32), "delta"}));

    std::string host, rp;
    bool readable = false;
    EXPECT_EQ(remote_device("r1", host, rp, readable), 0);
    EXPECT_EQ(host, "delta");
    EXPECT_EQ(rp, "lp1");
    EXPECT_EQ(remote_device("r4", host, rp, readable), -1);
    EXPECT_TRUE(readable);
    EXPECT_EQ(remote_device("missing", host, rp, readable), -1);
    EXPECT_FALSE(readable);
    EXPECT_EQ(remote_device("../r1", host, rp, readable), -1);

    // A missing file is an empty list; the table holds at most 99 hosts.
    EXPECT_TRUE(read_rmhosts(home / "security/none").empty());
    std::string many;
    for (int i = 0; i < 150; ++i) many += "host" + std::to_string(i) + "\n";
    home.write("security/rmhosts", many);
    hosts = host_table(read_rmhosts(home / "security/rmhosts"), {"r1"});
    ASSERT_EQ(hosts.size(), kMaxHosts);
    EXPECT_EQ(hosts.back(), "host98");
}

TEST(RemoteReplies, PrinterNamesEachEndedByAComma) {
    EXPECT_EQ(parse_printer_names("lp2,lp1,lp3,\x04"), (std::vector<std::string>{"lp2", "lp1", "lp3"}));
    EXPECT_EQ(parse_printer_names("lp1,tail"), (std::vector<std::string>{"lp1"}));
    EXPECT_TRUE(parse_printer_names("\x04").empty());
    EXPECT_TRUE(parse_printer_names("").empty());
}

TEST(RemoteReplies, PrinterConfigurations) {
    struct Case {
        std::string frame;
        bool ok;
        int kind;
        char attention;
        std::string config;
        std::vector<std::string> classes;
    };
    const std::vector<Case> cases = {
        {"lp1\x06" "1Mode: parallel\nDevice: /dev/null\n\x06" "c1,c2,", true, 0, '1',
         "Mode: parallel\nDevice: /dev/null\n", {"c1", "c2"}},
        {"lp2\x06" "0Device: x\n\x06", true, 0, '0', "Device: x\n", {}},
        {"lp3\x06UNKNOWN\x06", true, 1, '0', blank_config(1), {}},
        {"lp4\x06" "DENIED\x06", true, 2, '0', blank_config(2), {}},
        {"no separator", false, 0, '0', "", {}},
        {"lp5\x06" "1Mode: x\n", false, 0, '0', "", {}},  // the configuration's end is missing
        {"lp6\x06", false, 0, '0', "", {}},
    };
    for (const auto& c : cases) {
        RemotePrinter p;
        ASSERT_EQ(parse_config_reply(c.frame, p), c.ok) << c.frame;
        if (!c.ok) continue;
        EXPECT_EQ(p.kind, c.kind) << c.frame;
        EXPECT_EQ(p.attention, c.attention) << c.frame;
        EXPECT_EQ(p.config, c.config) << c.frame;
        EXPECT_EQ(p.classes, c.classes) << c.frame;
    }
    EXPECT_NE(blank_config(2).find("Device: Permision Denied\n"), std::string::npos);
    EXPECT_NE(blank_config(1).find("Device: UNKNOWN\n"), std::string::npos);
    EXPECT_TRUE(blank_config(1).ends_with("Def_form: -----\n"));
}

// What the status server receives for each action: the command byte, the
// request id (or the printer), the value and the destination.
TEST(RemoteActions, PayloadOfEachAction) {
    Target t;
    t.rid = "RID0007";
    t.dest = "lp1";
    struct Case {
        Act a;
        std::string value, value2;
        bool cancel_k;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {Act::hold, "", "", false, "HRID0007,lp1"},
        {Act::resume, "", "", false, "RRID0007,lp1"},
        {Act::cancel, "", "", false, "CRID0007,lp1"},
        {Act::cancel, "", "", true, "fRID0007,lp1"},
        {Act::purge, "", "", false, "PRID0007,lp1"},
        {Act::no_purge, "", "", false, "KRID0007,lp1"},
        {Act::suspend, "", "", false, "SRID0007,lp1"},
        {Act::no_banner, "", "", false, "ARID0007,lp1"},
        {Act::banner, "", "", false, "BRID0007,lp1"},
        {Act::change_dest, "lp2", "", false, "DRID0007,lp2"},
        {Act::change_form, "wide", "", false, "GRID0007,wide,lp1"},
        {Act::change_ffe, "none", "", false, "YRID0007,none,lp1"},
        {Act::change_prt_cntl, "default", "", false, "IRID0007,default,lp1"},
        {Act::copies, "3", "", false, "NRID0007,3,lp1"},
        {Act::restart, "4", "", false, "ORID0007,4,lp1"},
        {Act::priority, "05", "", false, "ERID0007,05,lp1"},
        {Act::title, "Minutes", "", false, "QRID0007,Minutes,lp1"},
        {Act::print_time, "12/31/26,23:59", "", false, "TRID0007,12/31/26,23:59,lp1"},
        {Act::print_time_off, "", "", false, "TRID0007,off,lp1"},
        {Act::range, "2-5", "lp2", false, "ZRID0007,2-5,lp2"},
        {Act::edit_options, "nobanner,purge", "", false, "jRID0007,nobanner,purge"},
        {Act::archive_u, "", "", false, "\x09RID0007,lp1"},
        {Act::no_archive, "", "", false, "\x0bRID0007,lp1"},
        {Act::enable, "", "", false, "elp1"},
        {Act::disable, "", "", false, "dlp1"},
        {Act::accept, "", "", false, "alp1"},
        {Act::reject, "", "", false, "rlp1"},
        {Act::mount, "wide", "", false, "Mlp1,wide"},
        {Act::attach_user, "ann", "", false, "ulp1,ann"},
        {Act::attach_terminal, "/dev/tty1", "", false, "tlp1,/dev/tty1"},
        {Act::attach_table, "ascii", "", false, "klp1,ascii,lp1"},
        {Act::view, "", "", false, ""},
        {Act::view_archive, "", "", false, ""},
    };
    for (const auto& c : cases) {
        Target x = t;
        x.value = c.value;
        x.value2 = c.value2;
        x.cancel_k = c.cancel_k;
        EXPECT_EQ(remote_payload(c.a, x), c.payload) << c.payload;
    }
}

// A remote record becomes a row without a right check or a look at local
// files; "purged" marks the row gone and keeps its mark.
TEST_F(RemoteModel, RemoteRecordsBecomeRows) {
    auto lines = dispatch_test::record("RID0009", {{"DT", "lp1"}, {"ST", "4"}, {"TT", "Remote"}});
    std::string text = "RI RID0009\n";
    for (const auto& l : lines) text += l + "\n";
    text += "KB 12\n";
    // A local lock file of a printer by the same name says nothing about it.
    home.write("printers/lp1/lock", "1");
    Settings s;
    s.may_see = [](const std::string&, const std::string&) { return false; };
    Row row;
    ASSERT_TRUE(remote_row(text, Filter{}, s, row));
    EXPECT_EQ(row.rid, "RID0009");
    EXPECT_EQ(row.title, "Remote");
    EXPECT_EQ(row.size, 12);
    EXPECT_EQ(row.status, stext(StatusText::activ, 5));
    row.mark = '1';
    EXPECT_FALSE(remote_row("purged", Filter{}, s, row));
    EXPECT_EQ(row.status, stext(StatusText::gone, 4));
    EXPECT_EQ(row.mark, '1');
}

// A peer that echoes the greeting and answers the next command with the
// DENIED reply, then closes: the attach record of a printer is refused, said
// as such, and no field is taken from the refusal.
TEST(RemoteRefusals, AttachRecordRefused) {
    zeltest::PrivateNamespaces ns;
    const char* const peer_address = "127.0.0.3";
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(zel::bk_service_port()));
    ::inet_pton(AF_INET, peer_address, &a.sin_addr);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 2), 0);
    std::thread peer([lfd] {
        pollfd p{lfd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return;
        int c = ::accept(lfd, nullptr, nullptr);
        if (c < 0) return;
        // Reads whole frames: the greeting is echoed, the command refused.
        std::string got;
        char buf[512];
        for (int frames = 0; frames < 2;) {
            if (got.size() >= 4 && got.size() >= 4 + std::stoul(got.substr(0, 4))) {
                std::size_t len = 4 + std::stoul(got.substr(0, 4));
                std::string out = frames == 0 ? got.substr(0, len) : *zel::build_frame("\x01" "DENIED");
                (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
                got.erase(0, len);
                ++frames;
                continue;
            }
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 60000) <= 0) break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(c);
    });
    RemoteHost host(peer_address, "here", "root", 60);
    AttachFields f;
    f.term = "old";
    zel::BkResult r = host.attach("rp1", f);
    peer.join();
    ::close(lfd);
    EXPECT_EQ(r.error, zel::BkError::Refused);
    EXPECT_TRUE(f.printer.empty() && f.term.empty() && f.tran.empty() && f.user.empty());
}

}  // namespace
