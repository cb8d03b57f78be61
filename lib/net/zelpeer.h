// Who is on the other end of a TCP connection: the peer's address, whether
// a host name a peer claims is proved by that address, the local user that
// owns the peer's socket when the peer is this host, and which users such a
// caller may claim to be. The servers believe no greeting or control line
// about who is calling; they ask this module.
//
// A host claim holds only when the claimed name resolves to the peer's
// address. This host is every address the kernel delivers to this host
// itself: every 127.x.y.z and ::1, every interface address, whatever the
// address is called (a numeric name such as 127.0.0.3 too), and the
// addresses this host's names resolve to. A peer from any of them is a local
// caller, one host with the others, and a peer that names this host must
// come from one of them. Only an address the kernel routes elsewhere (out of
// an interface, to another machine or namespace) is another host.
#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace zel {

// An IPv4 or IPv6 address with its port; an IPv4-mapped IPv6 address is
// kept as the IPv4 address it maps, so the two spellings compare equal.
struct NetAddress {
    int family = AF_UNSPEC;  // AF_INET or AF_INET6
    unsigned char bytes[16] = {};  // 4 bytes used for AF_INET
    std::uint16_t port = 0;        // host order

    static std::optional<NetAddress> from_sockaddr(const sockaddr* sa, socklen_t len);
    // Same address (the ports are not compared).
    bool same_host(const NetAddress& o) const;
    // The address as text ("127.0.0.2", "::1"), without the port.
    std::string text() const;
};

std::optional<NetAddress> peer_address(int sock);
std::optional<NetAddress> local_address(int sock);

// Every address the name resolves to (empty when it does not resolve).
std::vector<NetAddress> resolve_host(std::string_view name);

// The addresses configured on this host's interfaces.
std::vector<NetAddress> interface_addresses();

// Whether the kernel's routing tables deliver the address to this host
// itself (a local route: all of 127.0.0.0/8 and ::1 as a host is normally
// set up, every interface address). False when the kernel cannot be asked.
bool kernel_local_address(const NetAddress& a);

// Whether an address is this host's: an interface address, or one the
// kernel delivers here. Every server asks this one question.
bool is_this_host_address(const NetAddress& a);

// This host's addresses: those of its interfaces, and those its node name
// and the names given resolve to.
std::vector<NetAddress> this_host_addresses(const std::vector<std::string>& names = {});
bool is_this_host(const NetAddress& a, const std::vector<std::string>& names = {});

// This host's own names: the node name (first 32 characters) and the extra
// names given (a server's own host argument), without duplicates.
std::vector<std::string> this_host_names(std::string_view extra = {});

enum class HostClaim {
    Local,   // the caller is on this host
    Remote,  // the caller is on the host it named, which is not this one
    Refused  // the claim does not match the connection's address
};
// Judges the host a peer names against the peer's real address; `names`
// are this host's own names (this_host_names).
HostClaim judge_host_claim(const NetAddress& peer, std::string_view claimed, const std::vector<std::string>& names);

// The owner of the peer's end of a connection between two sockets of this
// host, as the kernel's socket diagnostics name it for that one socket, or
// else the row of /proc/net/tcp or /proc/net/tcp6 whose local address is
// the peer's and whose remote address is ours. nullopt when no socket
// matches (the peer is not on this host, or has closed its socket already).
std::optional<uid_t> local_peer_uid(int sock);
// The same search over the text of one such table (the parser alone).
std::optional<uid_t> socket_owner_in_table(std::string_view table, const NetAddress& owner_end,
                                           const NetAddress& other_end);

// The account the web programs run under (the first word of
// constants/webuser); empty when none is configured.
std::string web_account();
// Whether `uid` is that account's.
bool is_web_account(uid_t uid);

// Whether a local caller running as `uid` may act as `claimed`: root may
// claim any user; the web programs' account the local users of the web
// logins (whose passwords the web programs check before they claim them);
// every other user only its own name. Names are compared whole: `vict0001x`
// may not claim `vict0001`. A claimed name longer than `name_max` (the
// longest name the protocol carries) is no name and is refused.
bool may_claim_user(uid_t uid, std::string_view claimed, std::size_t name_max);

}  // namespace zel
