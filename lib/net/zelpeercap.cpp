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
#include <netinet/in.h>

namespace zel {

// Decides whether one more connection may start, from counts of those already open. admit turns
// the caller's address into a place, the address text or for this host a text with the uid, and
// judge holds it against the caps. Being admitted counts nothing yet: the place must go to add
// with the pid of the serving process, and until then judge does not see it. The maps by pid, host
// and user change together in add and remove, so ended processes must pass through reap_children
// or remove to free their places. A refused socket is closed here.
int const_peermax() {
    auto v = const_number("peermax");
    if (!v || *v < 1) return kPeerMaxDefault;
    // The bound of 1048576 applies before the cast, so 3000000000 cannot wrap into a negative cap.
    return static_cast<int>(std::min<long>(*v, 1 << 20));
}

std::string address_text(const sockaddr* addr, socklen_t len) {
    auto a = NetAddress::from_sockaddr(addr, len);
    return a ? a->text() : std::string();
}

bool is_own_address(std::string_view addr) {
    // INET6_ADDRSTRLEN counts the terminating zero, so a text of that length is already too long
    // to be an address.
    if (addr.empty() || addr.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(addr);
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    std::optional<NetAddress> a;
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        a = NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        a = NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    }
    return a && is_this_host_address(*a);
}

namespace {

constexpr std::string_view kUidMark = " uid ";

// The host a place counts against: this host for every local place.
std::string_view host_of(std::string_view place) {
    return is_local_place(place) ? kThisHostPlace : place;
}

}  // namespace

std::string local_place(std::optional<uid_t> uid) {
    // Uid 1000 gives "this-host uid 1000", an unknown owner "this-host uid ?".
    return std::string(kThisHostPlace) + std::string(kUidMark) + (uid ? std::to_string(*uid) : std::string("?"));
}

bool is_local_place(std::string_view place) {
    return place.starts_with(kThisHostPlace) && place.substr(kThisHostPlace.size()).starts_with(kUidMark);
}

// The reserve stays below the total so that other hosts keep at least one place: total 5 with
// reserve 8 becomes reserve 4.
PeerCaps::PeerCaps(int per_peer, int total, int own_reserve)
    : per_peer_(std::max(per_peer, 1)), total_(std::max(total, 1)),
      own_reserve_(std::clamp(own_reserve, 0, std::max(total, 1) - 1)) {}

PeerVerdict PeerCaps::judge(std::string_view place) const {
    const bool local = is_local_place(place);
    if (running() >= total_) return PeerVerdict::TotalFull;
    if (held_by(place) >= per_peer_) return PeerVerdict::PeerFull;
    if (local && held_by_user(place) >= local_user_share(per_peer_)) return PeerVerdict::UserFull;
    // With total 20 and reserve 8, other hosts are refused from 12 running connections on, while
    // local callers may go on to 20.
    if (running() >= total_ - own_reserve_ && !local) return PeerVerdict::TotalFull;
    return PeerVerdict::Admit;
}

namespace {

void count_up(std::map<std::string, int, std::less<>>& counts, std::string_view key) {
    auto a = counts.find(key);
    if (a == counts.end()) counts.emplace(std::string(key), 1);
    else ++a->second;
}

void count_down(std::map<std::string, int, std::less<>>& counts, std::string_view key) {
    auto a = counts.find(key);
    // Entries that reach zero are erased, so the maps hold only hosts and users with open
    // connections.
    if (a != counts.end() && --a->second <= 0) counts.erase(a);
}

}  // namespace

void PeerCaps::add(pid_t pid, std::string_view place) {
    auto [it, fresh] = by_pid_.emplace(pid, std::string(place));
    // A pid already present keeps its first place and leaves the counts alone, so one remove still
    // balances them.
    if (!fresh) return;
    count_up(by_addr_, host_of(place));
    if (is_local_place(place)) count_up(by_user_, place);
}

bool PeerCaps::remove(pid_t pid) {
    auto it = by_pid_.find(pid);
    if (it == by_pid_.end()) return false;
    count_down(by_addr_, host_of(it->second));
    if (is_local_place(it->second)) count_down(by_user_, it->second);
    // Erased last, because the counts above are lowered by the place stored in this entry.
    by_pid_.erase(it);
    return true;
}

int PeerCaps::held_by(std::string_view place) const {
    auto a = by_addr_.find(host_of(place));
    return a == by_addr_.end() ? 0 : a->second;
}

int PeerCaps::held_by_user(std::string_view place) const {
    auto a = by_user_.find(place);
    return a == by_user_.end() ? 0 : a->second;
}

bool PeerCaps::log_refusal(std::string_view addr, std::int64_t now) {
    auto it = logged_.find(addr);
    if (it != logged_.end()) {
        // A suppressed refusal does not move the stored time: logged at 100, silent at 159, logged
        // again at 160.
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

void PeerCaps::reap_children(void (*on_end)(pid_t, int)) {
    int status;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        // The place is freed before on_end runs, so the callback finds the counts already lowered.
        // Children never added are reaped and reported too.
        remove(pid);
        if (on_end != nullptr) on_end(pid, status);
    }
}

void PeerCaps::refuse(int conn, const std::string& addr, const std::string& place, PeerVerdict verdict) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch());
    // This host's refusals are logged once a minute per user, not per
    // address: every loopback address is the same host.
    if (log_refusal(place, now.count())) {
        if (verdict == PeerVerdict::UserFull) {
            // Cuts off "this-host uid " and leaves the uid; judge gives UserFull to local places
            // only, so the prefix is there.
            const std::string uid = place.substr(kThisHostPlace.size() + kUidMark.size());
            lpd_log(LpdMsg::connection_refused_local_user_share,
                    {addr, uid, std::to_string(held_by_user(place)), std::to_string(per_peer_)});
        } else if (verdict == PeerVerdict::PeerFull) {
            lpd_log(LpdMsg::connection_refused_peer_full, {addr, std::to_string(held_by(place))});
        } else {
            lpd_log(LpdMsg::connection_refused_server_full, {addr, std::to_string(running())});
        }
    }
    ::close(conn);
}

std::optional<std::string> PeerCaps::admit(int conn, const sockaddr* peer, socklen_t len) {
    auto a = NetAddress::from_sockaddr(peer, len);
    // Callers whose address cannot be read share the empty place and are capped together.
    std::string addr = a ? a->text() : std::string();
    std::string place = addr;
    if (a && is_this_host_address(*a)) place = local_place(local_peer_uid(conn));
    auto verdict = judge(place);
    if (verdict != PeerVerdict::Admit) {
        refuse(conn, addr, place, verdict);
        return std::nullopt;
    }
    return place;
}

}  // namespace zel
