#include "zelwebsess.h"

#include "zelwebcli.h"

#include "zelhome.h"
#include "zelmodes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <vector>
#include <unistd.h>

namespace zelweb {

std::string process_user() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(4096);
    while (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found != nullptr ? std::string(found->pw_name) : std::string();
}

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

void out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void finish(int status) {
    std::fflush(stdout);
    std::exit(status);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(max, '\0');
    std::size_t got = 0;
    while (got < max) {
        ssize_t n = ::read(fd, text.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::string home_of_file(const std::optional<std::string>& text) {
    if (!text) return "/usr/tovrix";
    std::string_view v = std::string_view(*text).substr(0, 200);
    if (v.ends_with('\n')) v.remove_suffix(1);
    return std::string(v);
}

void settle_home() {
    if (const char* h = std::getenv("LPHOME"); h != nullptr && *h != '\0') return;
    std::string home = home_of_file(read_small_file("/etc/lphomeenv", 200));
    if (home.empty() || home.find('\n') != std::string::npos) home = "/usr/tovrix";
    ::setenv("LPHOME", home.c_str(), 1);
}

bool posted_request() {
    const char* method = std::getenv("REQUEST_METHOD");
    return method != nullptr && std::string_view(method).starts_with("POST");
}

std::optional<Login> login_fields(const Query& q) {
    auto pwd = q.value("tvxpwd");
    if (!pwd) return std::nullopt;
    auto password = form_decode(*pwd, 8);
    auto user = form_decode(q.value("tvxuse").value_or(""), 20);
    if (!password || !user) return std::nullopt;
    return Login{*user, *password};
}

std::string login_page_text(std::string_view action, std::string_view session_name, bool failed,
                            std::string_view notice) {
    std::string t = "Content-type: text/html\r\n";
    t += kReferrerPolicy;
    t += kExpires;
    t += cookie_header(session_name);
    t += "\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n";
    // The password travels in the body of a POST, never in a link.
    t += "<HTML><HEAD><TITLE>Tovrix HTML Interface Status</TITLE></HEAD><BODY>\n"
         "<H1><IMG SRC=\"/tvx.gif\" HEIGHT=60 WIDTH=90> Tovrix HTML Interface Login</H1>\n";
    if (!notice.empty()) t += "<P><FONT COLOR=\"#FF0000\">" + html(notice) + "</FONT>\n";
    t += "<FORM METHOD=\"POST\" ACTION=\"" +
         html(action) +
         "\" NAME=\"passform\">\n"
         "<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" +
         html(session_name) +
         "\">\n"
         "Enter Your Tovrix Userid: <INPUT TYPE=\"TEXT\" NAME=\"tvxuse\" SIZE=19 MAXLENGTH=19><BR>\n"
         "Enter Your Tovrix Password: <INPUT TYPE=\"PASSWORD\" NAME=\"tvxpwd\" SIZE=8 MAXLENGTH=8><BR>\n"
         "<INPUT TYPE=\"SUBMIT\" VALUE=\"LOGIN\">\n</FORM>\n";
    if (failed) t += "<FONT COLOR=\"#FF0000\">INVALID SIGNON !! Try Again </FONT>\n";
    t += "</BODY></HTML>\n";
    return t;
}

std::string held_back_text(std::string_view seconds) {
    return "Too many failed logins for this login or from this browser: wait " + std::string(seconds) +
           (seconds == "1" ? " second" : " seconds") + ", then log in again.";
}

std::string notice_page_text(std::string_view doctype, std::string_view text) {
    return std::string("Content-type: text/html\r\n") + std::string(kReferrerPolicy) + std::string(kExpires) + "\n" +
           std::string(doctype) +
           "<HTML><HEAD><TITLE>Tovrix HTML Interface Status</TITLE></HEAD><BODY>\n"
           "<H1>Tovrix HTML Interface Status</H1>\n<br>\n<br>\n<br>\n<br>\n<br>\n<br>\n" +
           std::string(text) + "</BODY></HTML>\n";
}

SessionStore session_store() {
    settle_home();
    const std::string home = zel::home_dir();
    uid_t web_uid = SessionStore::kNoAccount;
    if (const std::string account = zel::web_account_of(home); !account.empty()) {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (::getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
            web_uid = pw.pw_uid;
    }
    return SessionStore(env_or("TVXSESSIONS", (home + "/" + zel::kWebSessionsDir).c_str()), web_uid);
}

std::string open_failed_text(const SessionStore& store, int create_errno) {
    std::string t = "Open failed on security file " + html(store.dir()) + " errno is " + std::to_string(create_errno);
    if (const std::string why = store.problem(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        t += "<BR>\n" + html(why) + "\n";
    }
    return t;
}

std::optional<std::string> start_session(const SessionStore& store, Session& s, std::string_view local_host,
                                         int* create_errno) {
    // A fresh name for every new session: a name the browser offered is
    // never taken over.
    std::string name = new_session_name();
    if (name.empty()) {
        if (create_errno != nullptr) *create_errno = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    if (!store.write(name, session_line(s), create_errno)) return std::nullopt;
    if (auto back = parse_session_line(session_line(s), local_host)) s = *back;
    return name;
}

std::string greeting_refused_text(std::string_view login, std::string_view local_user, std::string_view host) {
    std::string t = "The login " + std::string(login) + " signs in as the local user " + std::string(local_user) +
                    ", and the status server of " + std::string(host) + " does not let this web server's account (" +
                    process_user() + ") act for " + std::string(local_user) + ": ";
    t += local_user == "root" ? "it never acts for root. Ask the administrator to give the login another local user."
                              : "ask the administrator to run the web programs as the web account of the host "
                                "(constants/webuser) or to give the login another local user.";
    return t;
}

SessionOutcome session_step(const SessionRequest& r) {
    using Kind = SessionOutcome::Kind;
    SessionOutcome out;
    if (!r.store.prepare()) {
        out.kind = Kind::StoreFailed;
        out.create_errno = errno;
        return out;
    }
    // The whole address is compared: one too long for the session's field
    // is kept there as its digest (session_address).
    const std::string address = session_address(r.address);
    if (auto name = requested_session(r.query, r.cookie)) {
        out.why = "Your session has ended (logged out, or no longer known here): log in again.";
        if (auto stored = r.store.read(*name)) {
            // A web-server user is never idle here: the web server decides.
            if (r.web_server_user.empty() && std::time(nullptr) - stored->accessed > r.defaults.inactivity) {
                r.store.remove(*name);
                out.why = "Your session has ended after " + std::to_string(r.defaults.inactivity) +
                          " seconds without use: log in again.";
                return out;
            }
            auto s = parse_session_line(stored->text, r.local_host);
            if (!s) {
                r.store.remove(*name);
                return out;
            }
            // Another client with the same name gets the login page; the
            // stored session is left alone.
            if (s->address != address) {
                out.why = "This session belongs to another browser address: log in again.";
                return out;
            }
            r.store.touch(*name);
            out.kind = Kind::Resumed;
            out.name = *name;
            out.session = *s;
            return out;
        }
    }
    Session& s = out.session;
    s.address = address;
    s.sort = r.defaults.sort;
    s.group = r.defaults.group;
    s.group_value = r.defaults.group_value;
    s.host = r.defaults.host;
    if (!r.web_server_user.empty()) {
        // The web server's user becomes the session's user whole: a name
        // that would not stay one field of the session line, or is longer
        // than a user name of the host, gets no session.
        if (!name_ok(r.web_server_user, kSessionUserMax)) {
            out.kind = Kind::LoginRefused;
            return out;
        }
        s.user = r.web_server_user;
        out.kind = Kind::WebServerUser;
        return out;
    }
    // A login only from the body of a POST (a password in a link would stay
    // in histories and logs), its values decoded whole; a password longer
    // than the 8 characters a web login has, or a user longer than 20, is
    // refused unsent.
    if (!r.posted || !r.query.has("tvxpwd")) return out;
    // A login answers for itself: an ended session the browser still named
    // is no reason of its.
    out.why.clear();
    auto login = login_fields(r.query);
    if (!login || login->password.empty()) {
        out.kind = Kind::LoginRefused;
        return out;
    }
    // Before a session exists there is no local user to act for: the login
    // name is the web user table's, not a user of the host. The login's
    // connection greets as the account this program runs under, which the
    // server proves by the connection; the session's later connections greet
    // as the local user the login reply names.
    WebClient c(s.host, r.local_host, process_user());
    std::string reply;
    out.result = c.login(login->user, login->password, reply, r.address);
    if (out.result.error == zel::BkError::Refused || out.result.error == zel::BkError::BadName) {
        out.kind = Kind::LoginRefused;
        // Held back after failed logins: the page says to wait, not that
        // the password was wrong (it was not looked at).
        if (!out.result.reason.empty()) out.why = held_back_text(out.result.reason);
        return out;
    }
    if (!out.result.ok()) {
        out.kind = Kind::ServerFailed;
        return out;
    }
    // The reply names the flag and the local user; nothing in it may split
    // the session line.
    if (reply.size() < 2 || !name_ok(reply.substr(1), kSessionUserMax)) {
        out.kind = Kind::LoginRefused;
        return out;
    }
    s.admin = reply[0] == 'y';
    s.user = reply.substr(1);
    // The session's connections greet as that local user. A host that will
    // not let this program's account act for it (never for root) ends each
    // of them at the greeting, and every page would stay empty without a
    // word: such a login gets no session, and the login page says why.
    {
        WebClient probe(s.host, r.local_host, s.user);
        const zel::BkResult g = probe.connection().open();
        probe.connection().close();
        if (!g.ok() && g.in_greeting && g.error == zel::BkError::PeerClosed) {
            out.kind = Kind::LoginRefused;
            out.why = greeting_refused_text(login->user, s.user, s.host);
            return out;
        }
    }
    auto name = start_session(r.store, s, r.local_host, &out.create_errno);
    if (!name) {
        out.kind = Kind::StoreFailed;
        return out;
    }
    out.kind = Kind::NewSession;
    out.name = *name;
    return out;
}

}  // namespace zelweb
