// HTTP exchanges with the web server of the web tests.
#include "websupport.h"
#include "zeltest.h"
#include "zelspawn.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace webtest {

// The exchange relies on HTTP/1.0: the server closes the connection after its reply, so the code
// reads to end of stream and parses no Content-Length. When bind or connect fails, r goes back
// untouched with ok false.
Reply http(int port, const std::string& method, const std::string& target, const std::string& body,
           const std::string& cookie, const std::string& extra_headers, const std::string& source) {
    using namespace std::chrono_literals;
    Reply r;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        // The port stays 0, so the kernel picks a free one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = ::inet_addr(source.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return r;
        }
    }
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
        // The deadline is looked at only when a one-second poll brings nothing; a poll broken off
        // by a signal also lands here and is repeated.
        if (::poll(&p, 1, 1000) <= 0) {
            if (std::chrono::steady_clock::now() > end) break;
            continue;
        }
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // End of stream and a receive error both end the reading, and what has arrived by then is
        // still parsed.
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The header ends at the first empty line (CGI headers may end with a
    // bare newline, and the body may hold CR LF CR LF).
    auto split = all.find("\r\n\r\n");
    std::size_t skip = 4;
    auto bare = all.find("\n\n");
    // npos is the largest value, so a bare empty line also wins when no CR LF pair was found. For
    // "A: b\n\nx\r\n\r\ny", bare is 4 and split is 7: the head becomes "A: b" and the body
    // "x\r\n\r\ny".
    if (bare < split) {
        split = bare;
        skip = 2;
    }
    if (split == std::string::npos) return r;
    r.head = all.substr(0, split);
    r.body = all.substr(split + skip);
    // ok says only that a complete header came; an error status sets it too.
    r.ok = true;
    return r;
}

std::string cookie_of(const Reply& r) {
    std::smatch m;
    // The attributes must follow in exactly this order and spelling, so a cookie set without
    // HttpOnly, for instance, yields an empty name.
    std::regex re("Set-Cookie: TVXFILE=(TVX[A-Za-z0-9]+); path=/; HttpOnly; SameSite=Strict");
    return std::regex_search(r.head, m, re) ? m[1].str() : "";
}

Httpd::Httpd(int port, const std::string& docroot, const std::vector<std::string>& env, const std::string& conf,
             const std::string& account) {
    // -f keeps httpd in the foreground, so pid_ remains the server that the destructor stops.
    std::vector<std::string> argv{"/bin/busybox", "httpd", "-f", "-p", "127.0.0.1:" + std::to_string(port), "-h",
                                  docroot};
    if (!conf.empty()) {
        argv.push_back("-c");
        argv.push_back(conf);
    }
    if (!account.empty()) {
        argv.push_back("-u");
        argv.push_back(account);
    }
    pid_ = zel::spawn(argv, env);
    up_ = pid_ > 0 && zeltest::wait_until([&] { return http(port, "GET", "/").ok; });
}

Httpd::~Httpd() {
    // kill with -1 would signal every process the user may reach, hence the guard.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool FakeStatusServer::send_frame(int fd, const std::string& payload) {
    char len[8];
    // "hello" goes out as "0005hello".
    std::snprintf(len, sizeof len, "%04zu", payload.size());
    std::string f = len + payload;
    return ::send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

void FakeStatusServer::hold(int fd) {
    pollfd p{fd, POLLIN, 0};
    char b[64];
    // Bytes that arrive are thrown away; close, error or silence until the timeout ends the loop.
    while (::poll(&p, 1, 120000) > 0 && ::recv(fd, b, sizeof b, 0) > 0) {
    }
}

FakeStatusServer::FakeStatusServer(const std::string& addr, int port, Answer answer) {
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = ::inet_addr(addr.c_str());
    // Listening starts before the fork, so a client can connect as soon as the constructor
    // returns; the backlog holds it until the child accepts.
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 8) != 0) {
        ::close(ls);
        return;
    }
    pid_ = ::fork();
    // The parent leaves here, as does a failed fork, whose -1 makes running() false. The child
    // stays in the accept loop until it is killed.
    if (pid_ != 0) {
        ::close(ls);
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto read_all = [](int fd, char* p, std::size_t n) {
        while (n > 0) {
            ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    auto frame_in = [&](int fd, std::string& payload) {
        // The fifth byte stays zero and ends the string for atoi.
        char len[5] = {};
        if (!read_all(fd, len, 4)) return false;
        payload.assign(static_cast<std::size_t>(std::atoi(len)), '\0');
        return read_all(fd, payload.data(), payload.size());
    };
    for (;;) {
        int c = ::accept(ls, nullptr, nullptr);
        if (c < 0) continue;
        std::string greeting, command;
        // A command frame of "0000" is empty and gets no answer, just the close.
        if (frame_in(c, greeting) && send_frame(c, greeting) && frame_in(c, command) && !command.empty())
            answer(c, command);
        ::close(c);
    }
}

FakeStatusServer::~FakeStatusServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace webtest
