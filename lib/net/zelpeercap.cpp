// Connection caps of the network servers: the counts by peer address and
// connection process, the verdict on a new connection, and the once-a-minute
// decision to log a refusal.
#include "zelpeercap.h"

#include "zelpeer.h"

#include "zelconst.h"
#include "zellog.h"

#include <algorithm>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace zel {

int const_peermax() {
    auto v = const_number("peermax");
    if (!v || *v < 1) return kPeerMaxDefault;
    return static_cast<int>(std::min<long>(*v, 1 << 20));
}

std::string address_text(const sockaddr* addr, socklen_t len) {
    auto a = NetAddress::from_sockaddr(addr, len);
    return a ? a->text() : std::string();
}

bool is_own_address(std::string_view addr) {
    if (addr.empty()) return false;
    for (const auto& a : interface_addresses())
        if (a.text() == addr) return true;
    return false;
}

PeerCaps::PeerCaps(int per_peer, int total, int own_reserve)
    : per_peer_(std::max(per_peer, 1)), total_(std::max(total, 1)),
      own_reserve_(std::clamp(own_reserve, 0, std::max(total, 1) - 1)) {}

PeerVerdict PeerCaps::judge(std::string_view addr, const std::function<bool()>& own) const {
    if (running() >= total_) return PeerVerdict::TotalFull;
    if (held_by(addr) >= per_peer_) return PeerVerdict::PeerFull;
    if (running() >= total_ - own_reserve_ && !own()) return PeerVerdict::TotalFull;
    return PeerVerdict::Admit;
}

void PeerCaps::add(pid_t pid, std::string_view addr) {
    auto [it, fresh] = by_pid_.emplace(pid, std::string(addr));
    if (!fresh) return;
    auto a = by_addr_.find(addr);
    if (a == by_addr_.end()) by_addr_.emplace(std::string(addr), 1);
    else ++a->second;
}

bool PeerCaps::remove(pid_t pid) {
    auto it = by_pid_.find(pid);
    if (it == by_pid_.end()) return false;
    auto a = by_addr_.find(it->second);
    if (a != by_addr_.end() && --a->second <= 0) by_addr_.erase(a);
    by_pid_.erase(it);
    return true;
}

int PeerCaps::held_by(std::string_view addr) const {
    auto a = by_addr_.find(addr);
    return a == by_addr_.end() ? 0 : a->second;
}

bool PeerCaps::log_refusal(std::string_view addr, std::int64_t now) {
    auto it = logged_.find(addr);
    if (it != logged_.end()) {
        if (now - it->second < kRefusalLogInterval) return false;
        it->second = now;
        return true;
    }
    // Room for a new address: the stale ones go, then the oldest.
    if (logged_.size() >= kRefusalLogMemory) {
        std::erase_if(logged_, [&](const auto& e) { return now - e.second >= kRefusalLogInterval; });
        if (logged_.size() >= kRefusalLogMemory)
            logged_.erase(std::min_element(logged_.begin(), logged_.end(),
                                           [](const auto& x, const auto& y) { return x.second < y.second; }));
    }
    logged_.emplace(std::string(addr), now);
    return true;
}

void PeerCaps::reap_children() {
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) remove(pid);
}

void PeerCaps::refuse(int conn, const std::string& addr, PeerVerdict verdict) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch());
    if (log_refusal(addr, now.count())) {
        if (verdict == PeerVerdict::PeerFull)
            lpd_log(LpdMsg::connection_refused_peer_full, {addr, std::to_string(held_by(addr))});
        else
            lpd_log(LpdMsg::connection_refused_server_full, {addr, std::to_string(running())});
    }
    ::close(conn);
}

std::optional<std::string> PeerCaps::admit(int conn, const sockaddr* peer, socklen_t len) {
    std::string addr = address_text(peer, len);
    auto verdict = judge(addr, [&] { return is_own_address(addr); });
    if (verdict != PeerVerdict::Admit) {
        refuse(conn, addr, verdict);
        return std::nullopt;
    }
    return addr;
}

}  // namespace zel
