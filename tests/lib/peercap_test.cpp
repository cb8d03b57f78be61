// The servers' connection caps: the verdict per host and in all with the
// places kept for this host, this host's places shared between its users, the counts kept by connection
// process, the once-a-minute refusal log, constants/peermax and the address
// helpers.
#include "zelpeercap.h"
#include "zeltest.h"

#include "../servers/otherhost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>

namespace {

using zel::PeerCaps;
using zel::PeerVerdict;

TEST(PeerCaps, EachHostUpToItsCapAndTheLastPlacesOnlyForThisHost) {
    PeerCaps caps(2, 6, 2);
    caps.add(100, "10.0.0.1");
    EXPECT_EQ(caps.judge("10.0.0.1"), PeerVerdict::Admit);
    caps.add(101, "10.0.0.1");
    EXPECT_EQ(caps.judge("10.0.0.1"), PeerVerdict::PeerFull);
    // This host is one host: two users' connections fill its two places.
    caps.add(102, zel::local_place(1000));
    caps.add(103, zel::local_place(1001));
    EXPECT_EQ(caps.judge(zel::local_place(1002)), PeerVerdict::PeerFull);
    EXPECT_EQ(caps.held_by(zel::kThisHostPlace), 2);
    // Four of six places taken: the last two are only for this host.
    EXPECT_EQ(caps.judge("10.0.0.2"), PeerVerdict::TotalFull);
    caps.remove(102);
    EXPECT_EQ(caps.judge(zel::local_place(1000)), PeerVerdict::Admit);
    EXPECT_EQ(caps.judge("10.0.0.2"), PeerVerdict::Admit);
    caps.add(104, "10.0.0.2");
    caps.add(105, "10.0.0.3");
    caps.add(106, zel::local_place(1000));
    EXPECT_EQ(caps.running(), 6);
    EXPECT_EQ(caps.judge("10.0.0.4"), PeerVerdict::TotalFull);
}

// This host's places are shared between its users: one user holds at most
// half of them (rounded up), so another user, the web programs' account
// included, always finds a place however many loopback addresses the first
// calls from; callers whose socket owner is unknown share one share.
TEST(PeerCaps, NoLocalUserTakesAllOfThisHostsPlaces) {
    EXPECT_EQ(zel::local_user_share(8), 4);
    EXPECT_EQ(zel::local_user_share(5), 3);
    EXPECT_EQ(zel::local_user_share(1), 1);
    PeerCaps caps(8, 64, 8);
    const std::string greedy = zel::local_place(1000);
    pid_t pid = 1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(caps.judge(greedy), PeerVerdict::Admit) << i;
        caps.add(pid++, greedy);
    }
    EXPECT_EQ(caps.judge(greedy), PeerVerdict::UserFull);
    EXPECT_EQ(caps.held_by_user(greedy), 4);
    for (const std::string& other : {zel::local_place(33), zel::local_place(0), zel::local_place(std::nullopt)}) {
        EXPECT_EQ(caps.judge(other), PeerVerdict::Admit) << other;
        caps.add(pid++, other);
    }
    caps.add(pid++, zel::local_place(std::nullopt));
    EXPECT_EQ(caps.judge(zel::local_place(std::nullopt)), PeerVerdict::PeerFull);
    EXPECT_EQ(caps.held_by(zel::kThisHostPlace), 8);
    // Another host is counted apart.
    EXPECT_EQ(caps.judge("192.0.2.7"), PeerVerdict::Admit);
    // A place given back is the user's again.
    EXPECT_TRUE(caps.remove(1));
    EXPECT_EQ(caps.held_by_user(greedy), 3);
    EXPECT_EQ(caps.judge(greedy), PeerVerdict::Admit);
    // A place text is never mistaken for another's.
    EXPECT_TRUE(zel::is_local_place(greedy));
    EXPECT_FALSE(zel::is_local_place("this-host"));
    EXPECT_FALSE(zel::is_local_place("127.0.0.1"));
    EXPECT_NE(zel::local_place(100), zel::local_place(1000));
}

TEST(PeerCaps, CountsFollowTheConnectionProcesses) {
    PeerCaps caps(3, 64, 8);
    caps.add(10, "10.0.0.1");
    caps.add(11, "10.0.0.1");
    caps.add(12, "10.0.0.2");
    caps.add(11, "10.0.0.3");  // a pid already counted is not counted again
    EXPECT_EQ(caps.running(), 3);
    EXPECT_EQ(caps.held_by("10.0.0.1"), 2);
    EXPECT_EQ(caps.held_by("10.0.0.3"), 0);
    EXPECT_TRUE(caps.remove(11));
    EXPECT_FALSE(caps.remove(11));
    EXPECT_FALSE(caps.remove(999));
    EXPECT_EQ(caps.held_by("10.0.0.1"), 1);
    EXPECT_TRUE(caps.remove(10));
    EXPECT_TRUE(caps.remove(12));
    EXPECT_EQ(caps.running(), 0);
    EXPECT_EQ(caps.held_by("10.0.0.1"), 0);
    // Nonsense settings are raised to something that serves.
    PeerCaps odd(0, 0, 5);
    EXPECT_EQ(odd.per_peer(), 1);
    EXPECT_EQ(odd.judge("10.0.0.1"), PeerVerdict::Admit);
}

TEST(PeerCaps, RefusalsAreLoggedOnceAMinutePerAddress) {
    PeerCaps caps(1, 2, 0);
    EXPECT_TRUE(caps.log_refusal("10.0.0.1", 1000));
    EXPECT_FALSE(caps.log_refusal("10.0.0.1", 1001));
    EXPECT_FALSE(caps.log_refusal("10.0.0.1", 1059));
    EXPECT_TRUE(caps.log_refusal("10.0.0.2", 1059));
    EXPECT_TRUE(caps.log_refusal("10.0.0.1", 1060));
    EXPECT_FALSE(caps.log_refusal("10.0.0.1", 1119));

    // Many addresses at once: the memory stays bounded and a new address is
    // still logged, the oldest forgotten first.
    PeerCaps flood(1, 2, 0);
    const std::size_t n = PeerCaps::kRefusalLogMemory;
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(flood.log_refusal("10.1." + std::to_string(i), 5000 + static_cast<std::int64_t>(i) / 100));
    EXPECT_TRUE(flood.log_refusal("10.9.9.9", 5010));
    EXPECT_FALSE(flood.log_refusal("10.9.9.9", 5011));
    EXPECT_TRUE(flood.log_refusal("10.1.0", 5012));     // the oldest, forgotten
    EXPECT_FALSE(flood.log_refusal("10.1." + std::to_string(n - 1), 5012));
}

TEST(PeerCaps, PeermaxConstant) {
    zeltest::HomeTree home;
    home.use();
    EXPECT_EQ(home.read("constants/peermax"), "8\n");
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 8}, {"3\n", 3}, {"12 per address\n", 12}, {"0\n", 8},
        {"-4\n", 8},       {"many\n", 8}, {"", 8},                {"\n5\n", 8},
    };
    for (const auto& [content, expected] : cases) {
        home.remove("constants/peermax");
        if (content) home.write("constants/peermax", *content);
        EXPECT_EQ(zel::const_peermax(), expected) << content.value_or("(none)");
    }
}

TEST(PeerCaps, AddressesAsTextAndThisHostsOwn) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &v4.sin_addr);
    EXPECT_EQ(zel::address_text(reinterpret_cast<sockaddr*>(&v4), sizeof v4), "127.0.0.2");
    EXPECT_EQ(zel::address_text(reinterpret_cast<sockaddr*>(&v4), 4), "");
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    EXPECT_EQ(zel::address_text(reinterpret_cast<sockaddr*>(&v6), sizeof v6), "::1");
    EXPECT_EQ(zel::address_text(nullptr, 0), "");

    zeltest::PrivateNamespaces ns;
    // Every address of the loopback net is this host's, as ::1 is.
    for (const char* own : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.255.1.9", "::1", "::ffff:127.0.0.5"})
        EXPECT_TRUE(zel::is_own_address(own)) << own;
    for (const char* other : {"192.0.2.1", "2001:db8::1", "", "localhost", "127.0.0.1 "})
        EXPECT_FALSE(zel::is_own_address(other)) << other;
    // An address the kernel routes out of this host is another host's.
    ASSERT_TRUE(servertest::give_to_other_host("127.0.0.2"));
    EXPECT_FALSE(zel::is_own_address("127.0.0.2"));
    EXPECT_TRUE(zel::is_own_address("127.0.0.3"));
}

}  // namespace
