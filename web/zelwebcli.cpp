// The web programs' requests to the status server over the shared client,
// and the texts and pages of their connection failures.
#include "zelwebcli.h"

#include "zelweb.h"

#include <arpa/inet.h>

namespace zelweb {

WebClient::WebClient(std::string host, std::string local_host, std::string user, int timeout_s)
    : client_([&] {
          zel::BkClientConfig c;
          c.host = std::move(host);
          c.greet_host = std::move(local_host);
          c.user = std::move(user);
          c.timeout_s = timeout_s;
          return c;
      }()) {}

zel::BkResult WebClient::names_reply(char command, std::size_t max_names, std::vector<std::string>& out) {
    out.clear();
    std::string reply;
    zel::BkResult r = client_.query(std::string(1, command) + zel::kEndOfList[0], reply);
    if (!r.ok()) return r;
    if (reply[0] == zel::kEndOfList[0] || reply[0] == zel::kFailureByte[0]) return {zel::BkError::Refused, 0};
    std::string_view rest;
    for (auto name : zel::comma_fields(reply, rest)) {
        if (out.size() == max_names) break;
        out.emplace_back(name);
    }
    return {};
}

zel::BkResult WebClient::load_remote_hosts(std::vector<std::string>& hosts) {
    return names_reply('i', 100, hosts);
}

zel::BkResult WebClient::load_remote_printers(std::vector<std::string>& printers) {
    return names_reply('x', 2000, printers);
}

zel::BkResult WebClient::check_admin_flag(bool& admin) {
    admin = false;
    client_.close();
    std::string reply;
    zel::BkResult r = client_.query(std::string("s") + zel::kEndOfList[0], reply);
    if (!r.ok()) return r;
    if (reply == zel::kSchedDown) return {zel::BkError::NoQueue, 0};
    admin = reply[0] == '\0';
    return {};
}

zel::BkResult WebClient::login(std::string_view user, std::string_view password, std::string& reply,
                               std::string_view client_address) {
    reply.clear();
    // The server splits the login at its first comma and both values reach
    // its password check: nothing a frame could bend goes out.
    for (std::string_view v : {user, password})
        for (char c : v)
            if (c == ',' || static_cast<unsigned char>(c) < 32 || c == 127) return {zel::BkError::BadName, 0};
    std::string payload = "g" + std::string(user) + "," + std::string(password);
    if (client_address.size() < INET6_ADDRSTRLEN) {
        const std::string address(client_address);
        unsigned char raw[16];
        if (::inet_pton(AF_INET, address.c_str(), raw) == 1 || ::inet_pton(AF_INET6, address.c_str(), raw) == 1) {
            payload += '\0';
            payload += address;
        }
    }
    zel::BkResult r = client_.query(payload, reply);
    if (!r.ok()) return r;
    if (reply[0] != zel::kFailureByte[0]) return {};
    r = {zel::BkError::Refused, 0};
    // Held back after failures: the seconds to wait, when they are digits.
    if (reply.starts_with(zel::kLoginHeldBack)) {
        std::string_view seconds = std::string_view(reply).substr(zel::kLoginHeldBack.size());
        if (!seconds.empty() && seconds.size() <= 6 && seconds.find_first_not_of("0123456789") == std::string_view::npos)
            r.reason = std::string(seconds);
    }
    return r;
}

std::string error_line(const zel::BkResult& r, std::string_view host) {
    const std::string h(host);
    const std::string e = std::to_string(r.sys_errno);
    switch (r.error) {
    case zel::BkError::SendTimedOut: return "zeltvxcgi timeout has occurred to host " + h + "\n";
    case zel::BkError::SendFailed: return "zeltvxcgi send failed to host " + h + " errno is " + e + "\n";
    case zel::BkError::ReceiveTimedOut: return "zeltvxcgi timed out receiving from host " + h + "\n";
    case zel::BkError::ReceiveFailed: return "zeltvxcgi - receive failed form host " + h + " errno is " + e + "\n";
    case zel::BkError::PeerClosed: return "zeltvxcgi - too many zero length receives from " + h + "\n";
    case zel::BkError::BadFrame:
    case zel::BkError::GreetingMismatch: return "zeltvxcgi protocol error with " + h + "\n";
    default: return {};
    }
}

int error_page_number(const zel::BkResult& r) {
    switch (r.error) {
    case zel::BkError::NoHost: return 1;
    case zel::BkError::NoSocket: return 4;
    case zel::BkError::AddressInUse: return 5;
    case zel::BkError::ConnectTimedOut: return 6;
    case zel::BkError::ConnectFailed: return 7;
    default: return 0;
    }
}

int error_page_status(int page) { return page <= 4 ? 13 : 255; }

std::string error_page_text(int page) {
    switch (page) {
    case 1: return "To establish a session the Unix host name must be in the /etc/host<BR>\nfile on the Unix system.\n";
    case 2: return "You must add the TCPIP service to the /etc/services file on the Unix<BR>\nhost\n";
    case 4: return "The cgi program was unable to obtain a TCPIP socket\n";
    case 5: return "The connection to the zelbkst module has failed due to a TCPIP address<BR>\nin use error\n";
    case 6: return "The connection between the cgi program and the zelbkst module has timed out\n";
    case 7: return "The cgi program was unable to connect to the zelbkst module\n";
    case 8: return "An error occured updating the preferences file\n";
    default: return "The preferences file could not be created\n";
    }
}

std::string ways_on_text(std::string_view again, std::string_view logout) {
    std::string t = "<P><A HREF=\"" + std::string(again) + "\">Try again</A> once it runs";
    if (logout.empty()) return t + ".\n";
    return t + ", or <A HREF=\"" + std::string(logout) + "\">log out</A> and log in again.\n";
}

std::string server_down_text(std::string_view host, std::string_view again, std::string_view logout) {
    return error_page_text(7) + "<P>The status server of " + html(host) +
           " does not answer. Its administrator starts it with the command <TT>zelbkst</TT> on that host.\n" +
           ways_on_text(again, logout);
}

}  // namespace zelweb
