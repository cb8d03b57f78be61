// HTTP exchanges with the web server of the web tests.
#include "websupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace webtest {

Reply http(int port, const std::string& method, const std::string& target, const std::string& body,
           const std::string& cookie, const std::string& extra_headers) {
    using namespace std::chrono_literals;
    Reply r;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    std::string req = method + " " + target + " HTTP/1.0\r\nHost: localhost\r\n";
    if (!cookie.empty()) req += "Cookie: TVXFILE=" + cookie + "\r\n";
    req += extra_headers;
    if (method == "POST")
        req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            if (std::chrono::steady_clock::now() > end) break;
            continue;
        }
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The header ends at the first empty line (CGI headers may end with a
    // bare newline, and the body may hold CR LF CR LF).
    auto split = all.find("\r\n\r\n");
    std::size_t skip = 4;
    auto bare = all.find("\n\n");
    if (bare < split) {
        split = bare;
        skip = 2;
    }
    if (split == std::string::npos) return r;
    r.head = all.substr(0, split);
    r.body = all.substr(split + skip);
    r.ok = true;
    return r;
}

std::string cookie_of(const Reply& r) {
    std::smatch m;
    std::regex re("Set-Cookie: TVXFILE=(TVX[A-Za-z0-9]+); path=/; HttpOnly; SameSite=Strict");
    return std::regex_search(r.head, m, re) ? m[1].str() : "";
}

}  // namespace webtest
