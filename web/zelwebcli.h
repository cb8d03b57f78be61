// The status server client of the web programs, on the shared client class
// zel::BkClient: the greeting names the local host and the web user, and the
// requests the web layer makes itself (host list, visible printers, the
// administrator question, the login). Failures come back as zel::BkResult;
// the texts the programs write for them and the connection error pages are
// here too.
#pragma once

#include "zelbkcli.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelweb {

class WebClient {
public:
    // host: the session's status-server host; local_host: this host's name
    // (the greeting's host); user: the web user (the login's typed name).
    WebClient(std::string host, std::string local_host, std::string user, int timeout_s = 300);

    zel::BkClient& connection() { return client_; }

    // 'i': the names each ended by ',' of the reply (the server's own
    // first; text after the last comma is not a name). A reply beginning
    // with 0x04 or 0x01 is no list: Refused, with the list empty.
    zel::BkResult load_remote_hosts(std::vector<std::string>& hosts);
    // 'x': the printers the web user may see, at most 2000 names.
    zel::BkResult load_remote_printers(std::vector<std::string>& printers);
    // 's': true for an administrator; a refusal is "not an administrator",
    // 0x15 is NoQueue (the scheduler down).
    zel::BkResult check_admin_flag(bool& admin);
    // 'g': the login of a web user; on success the reply text (the flag 'y'
    // or 'n' and the local user name). A refused login is Refused. Values a
    // frame cannot carry (a comma, a control character) are refused unsent.
    // The browser's address (the web server's REMOTE_ADDR), when it is an
    // IPv4 or IPv6 address, follows the password after a NUL byte: the
    // status server counts failed logins per login and per that client, not
    // per web server (a server that knows nothing of it reads the login up
    // to the NUL as before).
    zel::BkResult login(std::string_view user, std::string_view password, std::string& reply,
                        std::string_view client_address = {});

private:
    zel::BkResult names_reply(char command, std::size_t max_names, std::vector<std::string>& out);
    zel::BkClient client_;
};

// The line zeltvxcgi writes to standard error for a failed exchange, with
// the host; empty when the failure has no line of its own.
std::string error_line(const zel::BkResult& r, std::string_view host);
// The connection error page number of a failed connection (1 unknown host,
// 4 no socket, 5 address in use, 6 time-out, 7 no connection), or 0 when the
// failure is not one of the connection; and the exit status that goes with it.
int error_page_number(const zel::BkResult& r);
int error_page_status(int page);
// The text of connection error page n of zeltvxcgi.
std::string error_page_text(int page);

// The ways on from a page of a server that is not running: a link to try
// again (`again`, once it runs) and, within a session, to log out
// (`logout`; empty before there is a session, when trying again leads to
// the login). Both are addresses as a page writes them.
std::string ways_on_text(std::string_view again, std::string_view logout);
// The page of a status server that does not answer (connection error page
// 7): what failed, that the host's administrator starts it with zelbkst,
// and the ways on.
std::string server_down_text(std::string_view host, std::string_view again, std::string_view logout);

}  // namespace zelweb
