// The connection of the servers' test clients: to a port of 127.0.0.1, from
// a source address of the client's own when given. Any source but 127.0.0.1
// stands for another host: the address is given to the other hosts'
// namespace (otherhost.h) and the connection made from there, so the
// servers see it come from another machine.
#pragma once

#include "otherhost.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

namespace servertest {

// Binds fd to `source` (when not null) and connects it to 127.0.0.1:port;
// false when either fails. With `this_host`, the source stays an address of
// this host (127.0.0.3 as this host's other loopback address).
inline bool connect_loopback(int fd, int port, const char* source, bool this_host = false) {
    if (source != nullptr && std::string_view(source) != "127.0.0.1" && !this_host) {
        // The descriptor stays the caller's; its socket becomes one of the
        // other hosts.
        if (!give_to_other_host(source)) return false;
        int other = other_host_socket(SOCK_STREAM);
        if (other < 0) return false;
        bool moved = ::dup3(other, fd, O_CLOEXEC) >= 0;
        ::close(other);
        if (!moved) return false;
    }
    if (source != nullptr) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source, &s.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
            return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace servertest
