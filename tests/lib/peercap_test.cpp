// The servers' connection caps: the verdict per address and in all with the
// places kept for this host's own addresses, the counts kept by connection
// process, the once-a-minute refusal log, constants/peermax and the address
// helpers.
#include "zelpeercap.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <optional>

namespace {

using zel::PeerCaps;
using zel::PeerVerdict;

const auto kRemote = [] { return false; };
const auto kOwn = [] { return true; };

TEST(PeerCaps, EachAddressUpToItsCapAndTheLastPlacesOnlyForOwnAddresses) {
    PeerCaps caps(2, 6, 2);
    caps.add(100, "10.0.0.1");
    EXPECT_EQ(caps.judge("10.0.0.1", kRemote), PeerVerdict::Admit);
    caps.add(101, "10.0.0.1");
    EXPECT_EQ(caps.judge("10.0.0.1", kRemote), PeerVerdict::PeerFull);
    // The per-address cap holds for this host's addresses too.
    caps.add(102, "127.0.0.1");
    caps.add(103, "127.0.0.1");
    EXPECT_EQ(caps.judge("127.0.0.1", kOwn), PeerVerdict::PeerFull);
    // Four of six places taken: the last two are only for this host.
    int asked = 0;
    EXPECT_EQ(caps.judge("10.0.0.2", [&] { ++asked; return false; }), PeerVerdict::TotalFull);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(caps.judge("192.0.2.7", kOwn), PeerVerdict::Admit);
    caps.add(104, "192.0.2.7");
    caps.add(105, "192.0.2.8");
    EXPECT_EQ(caps.running(), 6);
    EXPECT_EQ(caps.judge("192.0.2.9", kOwn), PeerVerdict::TotalFull);
    // Below the reserve nobody is asked whether the address is this host's.
    caps.remove(100);
    caps.remove(101);
    caps.remove(104);
    EXPECT_EQ(caps.judge("10.0.0.2", [&] { ++asked; return false; }), PeerVerdict::Admit);
    EXPECT_EQ(asked, 1);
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
    EXPECT_EQ(odd.judge("10.0.0.1", kRemote), PeerVerdict::Admit);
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
    EXPECT_TRUE(zel::is_own_address("127.0.0.1"));
    // Another address of the loopback net answers on lo but is no interface's.
    EXPECT_FALSE(zel::is_own_address("127.0.0.2"));
    EXPECT_FALSE(zel::is_own_address("192.0.2.1"));
    EXPECT_FALSE(zel::is_own_address(""));
}

}  // namespace
