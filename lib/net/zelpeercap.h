// Connection caps of the network servers: how many connections one peer
// address may hold at once, how many all peers may hold (the last places
// kept for this host's own callers), and whether a refusal is to be logged
// (once a minute per address). The daemons own their sockets and processes;
// this module keeps only the counts, by connection process id.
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

// Whether an address (numeric text) is one of this host's interface
// addresses. Only an address configured on an interface counts: another
// address of the loopback net (127.0.0.2) stands for another host.
bool is_own_address(std::string_view addr);

enum class PeerVerdict { Admit, PeerFull, TotalFull };

class PeerCaps {
public:
    // per_peer and total are at least 1; the reserve is at most total - 1.
    PeerCaps(int per_peer, int total, int own_reserve);

    // The verdict on a new connection from addr. `own` says whether addr is
    // this host's; it is asked only once the unreserved places are taken.
    PeerVerdict judge(std::string_view addr, const std::function<bool()>& own) const;
    // A connection process serving addr; its end is told by remove().
    void add(pid_t pid, std::string_view addr);
    // False for a pid that was never added (or was removed already).
    bool remove(pid_t pid);

    int running() const { return static_cast<int>(by_pid_.size()); }
    int held_by(std::string_view addr) const;
    int per_peer() const { return per_peer_; }
    int total() const { return total_; }

    // Whether a refusal of addr at `now` (seconds of a steady clock) is the
    // first within kRefusalLogInterval: then it is logged and the time kept.
    // At most kRefusalLogMemory addresses are kept; the oldest go first.
    bool log_refusal(std::string_view addr, std::int64_t now);
    static constexpr std::size_t kRefusalLogMemory = 256;

    // Reaps every ended child process (a waitpid loop) and forgets its
    // connection.
    void reap_children();
    // Closes a connection over a cap; the refusal is logged once a minute
    // per address.
    void refuse(int conn, const std::string& addr, PeerVerdict verdict);
    // A connection just accepted from `peer`: its address (numeric text) when
    // the caps admit it; else it is refused as above and nullopt.
    std::optional<std::string> admit(int conn, const sockaddr* peer, socklen_t len);

private:
    int per_peer_;
    int total_;
    int own_reserve_;
    std::map<pid_t, std::string> by_pid_;
    std::map<std::string, int, std::less<>> by_addr_;
    std::map<std::string, std::int64_t, std::less<>> logged_;
};

}  // namespace zel
