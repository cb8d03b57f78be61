// The caller of a connection: the kernel's socket table read for the owner
// of a local peer, this host's addresses, host claims judged against real
// peers on 127.0.0.1 and 127.0.0.3 (this host) and 127.0.0.2 (another host:
// an address given to a second network namespace), and the users a local
// caller may claim, compared whole.
#include "zelpeer.h"

#include "secsupport.h"
#include "zelsectab.h"
#include "zeltest.h"

#include "../servers/otherhost.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

zel::NetAddress v4(const char* text, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return *zel::NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// One address field as the kernel prints it: each 32-bit word of the
// address as a number of this machine's byte order, then the port.
std::string field(const void* addr, std::size_t words, std::uint16_t port) {
    std::string out;
    char buf[16];
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const char*>(addr) + w * 4, 4);
        std::snprintf(buf, sizeof buf, "%08X", v);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, ":%04X", port);
    return out + buf;
}

std::string row(int sl, const std::string& local, const std::string& remote, const char* uid) {
    return "  " + std::to_string(sl) + ": " + local + " " + remote +
           " 01 00000000:00000000 00:00000000 00000000 " + uid + "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(PeerTable, FindsTheOwnerOfExactlyTheRowOfBothEnds) {
    in_addr one{}, two{};
    ::inet_pton(AF_INET, "127.0.0.1", &one);
    ::inet_pton(AF_INET, "127.0.0.2", &two);
    const std::string head =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    std::string table = head;
    table += row(0, field(&one, 1, 5397), field(&one, 0, 0) + "00000000", "0");  // a malformed remote field
    table += row(1, field(&one, 1, 40001), field(&one, 1, 5397), "1000");        // another port of the peer
    table += row(2, field(&one, 1, 40000), field(&two, 1, 5397), "1001");        // another server address
    table += row(3, field(&one, 1, 40000), field(&one, 1, 5397), "1002");        // the peer's socket
    table += row(4, field(&one, 1, 5397), field(&one, 1, 40000), "0");           // the server's own end
    table += "garbage line\n  9: zz:zz yy:yy 01\n";

    auto peer = v4("127.0.0.1", 40000), server = v4("127.0.0.1", 5397);
    EXPECT_EQ(zel::socket_owner_in_table(table, peer, server), std::optional<uid_t>(1002));
    EXPECT_EQ(zel::socket_owner_in_table(table, server, peer), std::optional<uid_t>(0));
    EXPECT_EQ(zel::socket_owner_in_table(table, v4("127.0.0.1", 40002), server), std::nullopt);
    EXPECT_EQ(zel::socket_owner_in_table(head, peer, server), std::nullopt);

    // The IPv6 table: an IPv4-mapped peer matches its IPv4 spelling.
    in6_addr mapped{}, mapped_server{};
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped_server);
    std::string table6 = head + row(0, field(&mapped, 4, 40000), field(&mapped_server, 4, 5397), "1003");
    EXPECT_EQ(zel::socket_owner_in_table(table6, peer, server), std::optional<uid_t>(1003));
    in6_addr loop6{};
    ::inet_pton(AF_INET6, "::1", &loop6);
    table6 += row(1, field(&loop6, 4, 40005), field(&loop6, 4, 5397), "1004");
    sockaddr_in6 p6{};
    p6.sin6_family = AF_INET6;
    p6.sin6_addr = loop6;
    p6.sin6_port = htons(40005);
    auto peer6 = *zel::NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&p6), sizeof p6);
    p6.sin6_port = htons(5397);
    auto server6 = *zel::NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&p6), sizeof p6);
    EXPECT_EQ(zel::socket_owner_in_table(table6, peer6, server6), std::optional<uid_t>(1004));
    EXPECT_EQ(peer6.text(), "::1");
}

// Two connections between the same two addresses differ only in their
// ports: the owner is that of the row whose ports are both the connection's,
// whichever row comes first.
TEST(PeerTable, RowsOfOneAddressAreToldApartByBothPorts) {
    in_addr one{};
    ::inet_pton(AF_INET, "127.0.0.1", &one);
    std::string table = "  sl  local_address rem_address   st\n";
    table += row(0, field(&one, 1, 40000), field(&one, 1, 515), "1001");    // the peer's port, another server port
    table += row(1, field(&one, 1, 40001), field(&one, 1, 5397), "1002");   // another peer port, the server's port
    table += row(2, field(&one, 1, 40000), field(&one, 1, 5397), "1003");   // the connection
    table += row(3, field(&one, 1, 40002), field(&one, 1, 40000), "1004");  // ports swapped over
    EXPECT_EQ(zel::socket_owner_in_table(table, v4("127.0.0.1", 40000), v4("127.0.0.1", 5397)),
              std::optional<uid_t>(1003));
    EXPECT_EQ(zel::socket_owner_in_table(table, v4("127.0.0.1", 40000), v4("127.0.0.1", 515)),
              std::optional<uid_t>(1001));
    EXPECT_EQ(zel::socket_owner_in_table(table, v4("127.0.0.1", 40000), v4("127.0.0.1", 631)), std::nullopt);
    EXPECT_EQ(zel::socket_owner_in_table(table, v4("127.0.0.1", 40002), v4("127.0.0.1", 5397)), std::nullopt);
}

// A listening socket on 127.0.0.1 and connections to it from loopback
// addresses of this host or of the other host, made by a child of a chosen
// user.
class PeerSockets : public ::testing::Test {
protected:
    void SetUp() override {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        ::close(listener);
        for (int fd : accepted) ::close(fd);
        if (child > 0) {
            ::kill(child, SIGKILL);
            zeltest::wait_exit(child);
        }
    }

    // Connects from `source` as `uid` in a child that holds the connection
    // until killed; returns the server's end.
    int connect_from(const char* source, uid_t uid) {
        const bool other = std::string(source) == kOther;
        if (other && !servertest::give_to_other_host(kOther)) return -1;
        int pipefd[2];
        if (::pipe(pipefd) != 0) return -1;
        child = zeltest::fork_run([&] {
            if (other && !servertest::enter_other_host()) return 89;
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) return 90;
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in src{};
            src.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &src.sin_addr);
            if (::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return 91;
            sockaddr_in dst{};
            dst.sin_family = AF_INET;
            dst.sin_port = htons(port);
            ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
            if (::connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) return 92;
            (void)!::write(pipefd[1], "x", 1);
            ::pause();
            return 0;
        });
        ::close(pipefd[1]);
        char c;
        bool ready = ::read(pipefd[0], &c, 1) == 1;
        ::close(pipefd[0]);
        if (!ready) return -1;
        int fd = ::accept(listener, nullptr, nullptr);
        accepted.push_back(fd);
        return fd;
    }

    static constexpr const char* kOther = "127.0.0.2";
    zeltest::PrivateNamespaces ns;
    int listener = -1;
    std::uint16_t port = 0;
    pid_t child = -1;
    std::vector<int> accepted;
};

std::string node() {
    utsname u{};
    ::uname(&u);
    return u.nodename;
}

TEST_F(PeerSockets, TheKernelNamesTheUserOfALocalPeer) {
    int fd = connect_from("127.0.0.1", kNobody);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zel::local_peer_uid(fd), std::optional<uid_t>(kNobody));
    EXPECT_EQ(zel::peer_address(fd)->text(), "127.0.0.1");
}

// Every address of the loopback net, ::1 and the interface addresses are
// this host's, whatever they are called; an address the kernel routes out
// of the host is not.
TEST_F(PeerSockets, EveryAddressTheKernelDeliversHereIsThisHost) {
    auto addr = [](const char* text) {
        sockaddr_in6 a6{};
        if (::inet_pton(AF_INET6, text, &a6.sin6_addr) == 1) {
            a6.sin6_family = AF_INET6;
            return *zel::NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&a6), sizeof a6);
        }
        return v4(text, 0);
    };
    for (const char* own : {"127.0.0.1", "127.0.0.3", "127.0.0.9", "127.254.3.4", "::1", "::ffff:127.0.0.7"})
        EXPECT_TRUE(zel::is_this_host_address(addr(own))) << own;
    for (const char* other : {"192.0.2.1", "10.255.255.1", "2001:db8::7"})
        EXPECT_FALSE(zel::is_this_host_address(addr(other))) << other;
    EXPECT_TRUE(zel::is_this_host_address(addr("127.0.0.2")));
    ASSERT_TRUE(servertest::give_to_other_host(kOther));
    EXPECT_FALSE(zel::is_this_host_address(addr("127.0.0.2")));
}

TEST_F(PeerSockets, HostClaimsHoldOnlyFromTheirOwnAddress) {
    const auto names = zel::this_host_names();
    struct Case {
        const char* source;
        std::string claimed;
        zel::HostClaim expected;
    };
    const Case cases[] = {
        {"127.0.0.1", node(), zel::HostClaim::Local},
        {"127.0.0.1", "localhost", zel::HostClaim::Local},
        {"127.0.0.1", "127.0.0.1", zel::HostClaim::Local},
        {"127.0.0.1", "127.0.0.2", zel::HostClaim::Refused},
        // Another loopback address is this host too, under any name.
        {"127.0.0.3", "127.0.0.3", zel::HostClaim::Local},
        {"127.0.0.3", node(), zel::HostClaim::Local},
        {"127.0.0.3", "localhost", zel::HostClaim::Local},
        {"127.0.0.2", "127.0.0.2", zel::HostClaim::Remote},
        {"127.0.0.2", node(), zel::HostClaim::Refused},
        {"127.0.0.2", "localhost", zel::HostClaim::Refused},
        {"127.0.0.2", "127.0.0.3", zel::HostClaim::Refused},
        {"127.0.0.2", "nosuchhost.invalid", zel::HostClaim::Refused},
        {"127.0.0.2", "", zel::HostClaim::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " claims " + c.claimed);
        int fd = connect_from(c.source, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(zel::judge_host_claim(*zel::peer_address(fd), c.claimed, names), c.expected);
        ::kill(child, SIGKILL);
        zeltest::wait_exit(child);
        child = -1;
    }
}

TEST(PeerClaims, RootAnyoneOthersThemselvesTheWebAccountItsLoginsUsers) {
    zeltest::HomeTree home;
    home.use();
    ASSERT_EQ(zel::write_internet_table(home / "security/internet.I",
                                        {{"webalice", "pw1", "alice"}, {"webroot", "pw2", "root"}}),
              0);
    // Without a web account configured, nobody is only nobody.
    home.remove("constants/webuser");
    EXPECT_TRUE(zel::may_claim_user(0, "alice", 32));
    EXPECT_TRUE(zel::may_claim_user(0, "root", 32));
    EXPECT_TRUE(zel::may_claim_user(kNobody, "nobody", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "alice", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "root", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "nobod", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "nobodyx", 32));
    EXPECT_FALSE(zel::may_claim_user(0, std::string(33, 'a'), 32));
    EXPECT_FALSE(zel::is_web_account(kNobody));
    // The web account may act for the users of web logins, never root.
    home.write("constants/webuser", "nobody\n");
    EXPECT_TRUE(zel::is_web_account(kNobody));
    EXPECT_FALSE(zel::is_web_account(0));
    EXPECT_TRUE(zel::may_claim_user(kNobody, "alice", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "bob", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "root", 32));
    EXPECT_FALSE(zel::may_claim_user(kNobody, "webalice", 32));
}

// Names are compared whole: of two real users whose names share their first
// eight characters, neither may claim the other, and the longer one may
// claim its own whole name (never cut to eight).
TEST(PeerClaims, NamesAreComparedWhole) {
    zeltest::HomeTree home;
    home.use();
    home.remove("constants/webuser");
    sectest::TestUser victim{'w'};
    ASSERT_TRUE(victim.ok());
    const std::string longer = victim.name() + "x";
    auto useradd = [](const std::vector<std::string>& argv) {
        return zeltest::run(argv, zel::current_env()).exit_code == 0;
    };
    if (::getpwnam(longer.c_str()) != nullptr) useradd({"/usr/sbin/userdel", longer});
    ASSERT_TRUE(useradd({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", longer}));
    const passwd* pw = ::getpwnam(longer.c_str());
    ASSERT_NE(pw, nullptr);
    const uid_t longer_uid = pw->pw_uid;
    EXPECT_FALSE(zel::may_claim_user(longer_uid, victim.name(), 32));
    EXPECT_TRUE(zel::may_claim_user(longer_uid, longer, 32));
    EXPECT_FALSE(zel::may_claim_user(victim.uid(), longer, 32));
    EXPECT_TRUE(zel::may_claim_user(victim.uid(), victim.name(), 32));
    EXPECT_TRUE(useradd({"/usr/sbin/userdel", longer}));
}

}  // namespace
