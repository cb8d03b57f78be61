// Connection caps of the network servers: how many connections one host may
// hold at once, how many all hosts may hold (the last places kept for this
// host's own callers), how this host's places are shared between its users,
// and whether a refusal is to be logged (once a minute per place). The
// daemons own their sockets and processes; this module keeps only the
// counts, by connection process id.
//
// A connection is counted by its place: a caller of another host by its
// address; a caller of this host (any of its addresses, every 127.x.y.z
// included: zelpeer's is_this_host_address) as this one host, and within
// it by the user the kernel says owns the calling socket. This host holds
// constants/peermax places like any other host, and no one local user more
// than kLocalUserShare of them, so one user cannot starve the others (nor
// the web programs) by calling from many loopback addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

namespace zel {

// constants/peermax: connections one address may hold at once.
inline constexpr int kPeerMaxDefault = 8;
// Places of the total that only this host's own addresses may take.
inline constexpr int kOwnReserve = 8;
// Seconds between two logged refusals of one address.
inline constexpr std::int64_t kRefusalLogInterval = 60;

// The first word of constants/peermax as a positive number; the default when
// the file is missing or holds anything else.
int const_peermax();

// The numeric text of a socket address (IPv4 or IPv6); "" for any other
// family or a short address.
std::string address_text(const sockaddr* addr, socklen_t len);

// Whether an address (numeric text) is one of this host's: an interface
// address, or one the kernel delivers to this host (every 127.x.y.z, ::1).
bool is_own_address(std::string_view addr);

// The place of a caller of this host: the one host and the uid owning the
// calling socket (nullopt: the kernel no longer lists it; such callers share
// one place of their own).
std::string local_place(std::optional<uid_t> uid);
// Whether a place is one of this host's (made by local_place).
bool is_local_place(std::string_view place);
// The place every connection of this host counts against as a host.
inline constexpr std::string_view kThisHostPlace = "this-host";

// The part of this host's places one local user may hold: half of them,
// rounded up, at least one.
inline int local_user_share(int per_peer) { return per_peer < 2 ? 1 : (per_peer + 1) / 2; }

enum class PeerVerdict { Admit, PeerFull, TotalFull, UserFull };

class PeerCaps {
public:
    // per_peer and total are at least 1; the reserve is at most total - 1.
    PeerCaps(int per_peer, int total, int own_reserve);

    // The verdict on a new connection of a place (an address of another
    // host, or a local_place): the total first, then the host's cap (this
    // host's places together), then a local user's share, and the last
    // places only for this host.
    PeerVerdict judge(std::string_view place) const;
    // A connection process serving a place; its end is told by remove().
    void add(pid_t pid, std::string_view place);
    // False for a pid that was never added (or was removed already).
    bool remove(pid_t pid);

    int running() const { return static_cast<int>(by_pid_.size()); }
    // Connections held by a host: an address, or kThisHostPlace (or any
    // local place) for all of this host's.
    int held_by(std::string_view place) const;
    // Connections held by one local user (a local_place).
    int held_by_user(std::string_view place) const;
    int per_peer() const { return per_peer_; }
    int total() const { return total_; }

    // Whether a refusal of a place at `now` (seconds of a steady clock) is
    // the first within kRefusalLogInterval: then it is logged and the time
    // kept. At most kRefusalLogMemory places are kept; the oldest go first.
    bool log_refusal(std::string_view place, std::int64_t now);
    static constexpr std::size_t kRefusalLogMemory = 256;

    // Reaps every ended child process (a waitpid loop) and forgets its
    // connection; `on_end(pid, status)` is called for each, when given.
    void reap_children(void (*on_end)(pid_t, int) = nullptr);
    // Closes a connection over a cap; the refusal is logged (with the
    // caller's address) once a minute per place.
    void refuse(int conn, const std::string& addr, const std::string& place, PeerVerdict verdict);
    // A connection just accepted from `peer`: its place (to be given to
    // add()) when the caps admit it; else it is refused as above and
    // nullopt. A caller of this host is placed by the owner of its socket.
    std::optional<std::string> admit(int conn, const sockaddr* peer, socklen_t len);

private:
    int per_peer_;
    int total_;
    int own_reserve_;
    std::map<pid_t, std::string> by_pid_;
    std::map<std::string, int, std::less<>> by_addr_;  // by host
    std::map<std::string, int, std::less<>> by_user_;  // by local place
    std::map<std::string, std::int64_t, std::less<>> logged_;
};

}  // namespace zel
