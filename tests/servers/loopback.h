// The connection of the servers' test clients: to a port of 127.0.0.1, from
// a source address of the client's own when given (127.0.0.2 stands for
// another host in the tests' private network namespace).
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace servertest {

// Binds fd to `source` (when not null) and connects it to 127.0.0.1:port;
// false when either fails.
inline bool connect_loopback(int fd, int port, const char* source) {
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
