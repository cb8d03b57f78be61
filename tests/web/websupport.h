// Support of the web tests that run a CGI program under busybox httpd on
// loopback: one HTTP/1.0 exchange and the session cookie of a reply.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace webtest {

struct Reply {
    std::string head;
    std::string body;
    bool ok = false;
};

// One exchange with the web server on 127.0.0.1:port; a POST body goes as a
// form, the cookie as TVXFILE, extra header lines (each ended by CR LF) as
// they are; from the source address given (another loopback address, so
// that the web server sees another browser) or 127.0.0.1. Waits at most 60
// seconds for the reply.
Reply http(int port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& cookie = "", const std::string& extra_headers = "", const std::string& source = "");

// The session name the reply sets in its cookie, or empty.
std::string cookie_of(const Reply& r);

// busybox httpd serving docroot on 127.0.0.1:port with the environment the
// CGI programs get (and, given, an httpd.conf of its own and the account it
// runs them as after binding its port); started and waited for until it
// answers, stopped (killed and reaped) when the object goes. up() is false
// when it could not be started or never answered.
class Httpd {
public:
    Httpd(int port, const std::string& docroot, const std::vector<std::string>& env, const std::string& conf = "",
          const std::string& account = "");
    ~Httpd();
    Httpd(const Httpd&) = delete;
    Httpd& operator=(const Httpd&) = delete;
    bool up() const { return up_; }

private:
    pid_t pid_ = -1;
    bool up_ = false;
};

// A status server of another host that misbehaves, in a child process
// listening on addr:port: each connection's greeting is echoed, then its
// command frame is given to `answer` with the connection's descriptor, and
// the connection is closed when answer returns. Stopped (killed and reaped)
// when the object goes.
class FakeStatusServer {
public:
    using Answer = void (*)(int fd, const std::string& command);
    FakeStatusServer(const std::string& addr, int port, Answer answer);
    ~FakeStatusServer();
    FakeStatusServer(const FakeStatusServer&) = delete;
    FakeStatusServer& operator=(const FakeStatusServer&) = delete;
    bool running() const { return pid_ > 0; }

    // One frame out (four digits of length and the payload); false when the
    // client has gone.
    static bool send_frame(int fd, const std::string& payload);
    // Waits until the client closes the connection (at most two minutes).
    static void hold(int fd);

private:
    int pid_ = -1;
};

}  // namespace webtest
