// Support of the web tests that run a CGI program under busybox httpd on
// loopback: one HTTP/1.0 exchange and the session cookie of a reply.
#pragma once

#include <string>

namespace webtest {

struct Reply {
    std::string head;
    std::string body;
    bool ok = false;
};

// One exchange with the web server on 127.0.0.1:port; a POST body goes as a
// form, the cookie as TVXFILE, extra header lines (each ended by CR LF) as
// they are. Waits at most 60 seconds for the reply.
Reply http(int port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::string& cookie = "", const std::string& extra_headers = "");

// The session name the reply sets in its cookie, or empty.
std::string cookie_of(const Reply& r);

}  // namespace webtest
