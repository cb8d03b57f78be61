// The caller of a connection: addresses, host claims proved by address, the
// kernel's owner of a local peer socket, and the users a local caller may
// claim.
#include "zelpeer.h"

#include "zelfiles.h"
#include "zelhome.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelsectab.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/utsname.h>

namespace zel {

namespace {

bool contains(const std::vector<NetAddress>& list, const NetAddress& a) {
    for (const auto& x : list)
        if (x.same_host(a)) return true;
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A hexadecimal field of exactly `digits` digits as a number.
std::optional<std::uint32_t> hex_field(std::string_view s, std::size_t digits) {
    if (s.size() != digits) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// One "ADDRESS:PORT" field of the kernel's socket tables. The address is the
// kernel's 32-bit words printed as numbers of this machine's byte order: one
// word for IPv4, four for IPv6.
std::optional<NetAddress> table_address(std::string_view field) {
    auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view addr = field.substr(0, colon);
    auto port = hex_field(field.substr(colon + 1), 4);
    if (!port || (addr.size() != 8 && addr.size() != 32)) return std::nullopt;
    unsigned char raw[16];
    std::size_t words = addr.size() / 8;
    for (std::size_t w = 0; w < words; ++w) {
        auto v = hex_field(addr.substr(w * 8, 8), 8);
        if (!v) return std::nullopt;
        std::memcpy(raw + w * 4, &*v, 4);
    }
    NetAddress a;
    a.port = static_cast<std::uint16_t>(*port);
    if (words == 1) {
        a.family = AF_INET;
        std::memcpy(a.bytes, raw, 4);
        return a;
    }
    sockaddr_in6 s6{};
    s6.sin6_family = AF_INET6;
    std::memcpy(&s6.sin6_addr, raw, 16);
    s6.sin6_port = htons(a.port);
    return NetAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&s6), sizeof s6);
}

}  // namespace

std::optional<NetAddress> NetAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    NetAddress a;
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
        a.family = AF_INET;
        std::memcpy(a.bytes, &s4->sin_addr, 4);
        a.port = ntohs(s4->sin_port);
        return a;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.port = ntohs(s6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
            a.family = AF_INET;
            std::memcpy(a.bytes, s6->sin6_addr.s6_addr + 12, 4);
        } else {
            a.family = AF_INET6;
            std::memcpy(a.bytes, &s6->sin6_addr, 16);
        }
        return a;
    }
    return std::nullopt;
}

bool NetAddress::same_host(const NetAddress& o) const {
    if (family != o.family || family == AF_UNSPEC) return false;
    return std::memcmp(bytes, o.bytes, family == AF_INET ? 4 : 16) == 0;
}

std::string NetAddress::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family != AF_INET && family != AF_INET6) return "?";
    if (::inet_ntop(family, bytes, buf, sizeof buf) == nullptr) return "?";
    return buf;
}

std::optional<NetAddress> peer_address(int sock) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::optional<NetAddress> local_address(int sock) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

std::vector<NetAddress> resolve_host(std::string_view name) {
    std::vector<NetAddress> out;
    if (name.empty() || name.size() > 255 || name.find('\0') != std::string_view::npos) return out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &res) != 0) return out;
    for (addrinfo* p = res; p != nullptr; p = p->ai_next)
        if (auto a = NetAddress::from_sockaddr(p->ai_addr, p->ai_addrlen); a && !contains(out, *a)) out.push_back(*a);
    ::freeaddrinfo(res);
    return out;
}

std::vector<std::string> this_host_names(std::string_view extra) {
    std::vector<std::string> names;
    utsname u{};
    if (::uname(&u) == 0) names.emplace_back(std::string(u.nodename).substr(0, kHostNameMax));
    if (!extra.empty()) {
        bool known = false;
        for (const auto& n : names) known = known || same_nocase(n, extra);
        if (!known) names.emplace_back(extra);
    }
    return names;
}

std::vector<NetAddress> interface_addresses() {
    std::vector<NetAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr) continue;
        socklen_t len = p->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (auto a = NetAddress::from_sockaddr(p->ifa_addr, len); a && !contains(out, *a)) out.push_back(*a);
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

// One question to the kernel over a netlink socket of `protocol` and its
// one answer: `each` sees the answer's messages in turn until it says it is
// done. False when the kernel cannot be asked or does not answer.
template <typename Each>
bool ask_kernel(int sock_type, int protocol, const nlmsghdr& req, Each each) {
    int fd = ::socket(AF_NETLINK, sock_type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool answered = false;
    if (::sendto(fd, &req, req.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(req.nlmsg_len)) {
        alignas(nlmsghdr) char buf[8192];
        pollfd p{fd, POLLIN, 0};
        // The kernel answers at once; the bound only keeps a daemon from
        // waiting on a kernel that never does.
        ssize_t n = ::poll(&p, 1, 2000) == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n > 0) {
            answered = true;
            auto* nh = reinterpret_cast<nlmsghdr*>(buf);
            std::size_t left = static_cast<std::size_t>(n);
            for (; NLMSG_OK(nh, left); nh = NLMSG_NEXT(nh, left))
                if (each(*nh)) break;
        }
    }
    ::close(fd);
    return answered;
}

}  // namespace

bool kernel_local_address(const NetAddress& a) {
    if (a.family != AF_INET && a.family != AF_INET6) return false;
    const std::size_t len = a.family == AF_INET ? 4 : 16;
    // One route look-up (as "ip route get" asks it): the answer's type says
    // whether the kernel delivers the address to this host.
    struct {
        nlmsghdr nh;
        rtmsg rt;
        char attrs[RTA_SPACE(16)];
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(len);
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = static_cast<unsigned char>(a.family);
    req.rt.rtm_dst_len = static_cast<unsigned char>(len * 8);
    auto* rta = reinterpret_cast<rtattr*>(req.attrs);
    rta->rta_type = RTA_DST;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(rta), a.bytes, len);

    bool local = false;
    (void)ask_kernel(SOCK_RAW, NETLINK_ROUTE, req.nh, [&](const nlmsghdr& nh) {
        if (nh.nlmsg_type != RTM_NEWROUTE || nh.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
        local = static_cast<const rtmsg*>(NLMSG_DATA(&nh))->rtm_type == RTN_LOCAL;
        return true;
    });
    return local;
}

bool is_this_host_address(const NetAddress& a) {
    // The route look-up is one short question; the interface list is a dump
    // of every link and address, asked only when the route says no.
    return kernel_local_address(a) || contains(interface_addresses(), a);
}

std::vector<NetAddress> this_host_addresses(const std::vector<std::string>& names) {
    std::vector<NetAddress> out = interface_addresses();
    std::vector<std::string> all = this_host_names();
    all.insert(all.end(), names.begin(), names.end());
    for (const auto& n : all)
        for (const auto& a : resolve_host(n))
            if (!contains(out, a)) out.push_back(a);
    return out;
}

bool is_this_host(const NetAddress& a, const std::vector<std::string>& names) {
    return is_this_host_address(a) || contains(this_host_addresses(names), a);
}

HostClaim judge_host_claim(const NetAddress& peer, std::string_view claimed, const std::vector<std::string>& names) {
    if (claimed.empty()) return HostClaim::Refused;
    const bool peer_here = is_this_host(peer, names);
    bool names_here = same_nocase(claimed, "localhost");
    for (const auto& n : names) names_here = names_here || same_nocase(claimed, n);
    if (names_here) return peer_here ? HostClaim::Local : HostClaim::Refused;
    if (!contains(resolve_host(claimed), peer)) return HostClaim::Refused;
    return peer_here ? HostClaim::Local : HostClaim::Remote;
}

std::optional<uid_t> socket_owner_in_table(std::string_view table, const NetAddress& owner_end,
                                           const NetAddress& other_end) {
    std::size_t at = 0;
    while (at < table.size()) {
        auto nl = table.find('\n', at);
        std::string_view line = table.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? table.size() : nl + 1;
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        auto w = blank_words(line);
        if (w.size() < 8 || w[0].empty() || w[0].back() != ':') continue;
        auto local = table_address(w[1]);
        auto remote = table_address(w[2]);
        if (!local || !remote) continue;
        if (!local->same_host(owner_end) || local->port != owner_end.port) continue;
        if (!remote->same_host(other_end) || remote->port != other_end.port) continue;
        std::string_view uid = w[7];
        if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        unsigned long v = std::stoul(std::string(uid));
        if (v > 0xFFFFFFFFul) continue;
        return static_cast<uid_t>(v);
    }
    return std::nullopt;
}

namespace {

// The kernel's socket diagnostics asked for one TCP socket by its two ends
// (its own end first): the owner of that socket, or nullopt when the kernel
// cannot be asked or has no such socket. One exact look-up, where the
// tables of /proc list every socket of the host (thousands of closing ones
// on a busy server).
std::optional<uid_t> diag_socket_owner(const NetAddress& own_end, const NetAddress& other_end) {
    if (own_end.family != other_end.family) return std::nullopt;
    const std::size_t len = own_end.family == AF_INET ? 4 : 16;
    struct {
        nlmsghdr nh;
        inet_diag_req_v2 r;
    } req{};
    req.nh.nlmsg_len = sizeof req;
    req.nh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.r.sdiag_family = static_cast<std::uint8_t>(own_end.family);
    req.r.sdiag_protocol = IPPROTO_TCP;
    req.r.idiag_states = ~0u;
    req.r.id.idiag_sport = htons(own_end.port);
    req.r.id.idiag_dport = htons(other_end.port);
    std::memcpy(req.r.id.idiag_src, own_end.bytes, len);
    std::memcpy(req.r.id.idiag_dst, other_end.bytes, len);
    req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    std::optional<uid_t> owner;
    (void)ask_kernel(SOCK_DGRAM, NETLINK_SOCK_DIAG, req.nh, [&](const nlmsghdr& nh) {
        if (nh.nlmsg_type != SOCK_DIAG_BY_FAMILY || nh.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return false;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(&nh));
        // The answer must be the socket asked for, end for end.
        if (m->id.idiag_sport != req.r.id.idiag_sport || m->id.idiag_dport != req.r.id.idiag_dport ||
            std::memcmp(m->id.idiag_src, own_end.bytes, len) != 0 ||
            std::memcmp(m->id.idiag_dst, other_end.bytes, len) != 0)
            return false;
        owner = static_cast<uid_t>(m->idiag_uid);
        return true;
    });
    return owner;
}

}  // namespace

std::optional<uid_t> local_peer_uid(int sock) {
    auto peer = peer_address(sock);
    auto ours = local_address(sock);
    if (!peer || !ours) return std::nullopt;
    if (auto uid = diag_socket_owner(*peer, *ours)) return uid;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::string text;
        if (read_file(table, text, 64u << 20) != 0) continue;
        if (auto uid = socket_owner_in_table(text, *peer, *ours)) return uid;
    }
    return std::nullopt;
}

std::string web_account() { return web_account_of(home_dir()); }

bool is_web_account(uid_t uid) {
    const std::string web = web_account();
    return !web.empty() && user_name_of(uid) == web;
}

bool may_claim_user(uid_t uid, std::string_view claimed, std::size_t name_max) {
    if (claimed.empty() || claimed.size() > name_max) return false;
    if (uid == 0) return true;
    const std::string name = user_name_of(uid);
    if (name.empty()) return false;
    // Whole names: a user whose name begins with another's is not that user.
    if (name == claimed) return true;
    const std::string web = web_account();
    return !web.empty() && web == name && claimed != "root" && web_login_user(claimed);
}

}  // namespace zel
