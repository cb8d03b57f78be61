// The session step every web program runs first: the stored session named
// by the request, or a login through the status server of the default host,
// or the login page. The programs differ only in where their login form
// posts, in their pages for failures and (the print-jobs program) in
// honouring a user the web server has authenticated; everything else is
// here once.
#pragma once

#include "zelbkcli.h"
#include "zelweb.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelweb {

// A CGI variable, or the fallback when it is missing or empty.
std::string env_or(const char* name, const char* fallback);
// The name of the account this program runs as (its effective user); empty
// when the password database has none.
std::string process_user();
// Page text onto standard output; finish flushes it and ends the run.
void out(std::string_view s);
[[noreturn]] void finish(int status);
// The header lines that keep a page out of every cache.
inline constexpr std::string_view kExpires = "Expires: Sun, 06 Nov 1994 00:00:00 GMT\nPragma: no-cache\n";

// The text of a small file, at most max bytes; nullopt when it cannot be
// opened.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max);

// The home tree named by the text of /etc/lphomeenv: its first 200 bytes,
// one final newline removed; "/usr/tovrix" when the file could not be read.
std::string home_of_file(const std::optional<std::string>& text);
// LPHOME for the catalogs and the system log: the environment's, else the
// first line of /etc/lphomeenv, else /usr/tovrix.
void settle_home();

// The session folder of the three programs: TVXSESSIONS of the web server's
// environment, else tmp/.websessions of the home tree (settle_home's), which
// the installation makes for the web account (constants/webuser). That
// account is the folder's other accepted owner for a program run as root.
SessionStore session_store();

// The longest user name a session keeps (the longest login name of the
// host): a name is kept whole or refused, never cut.
inline constexpr std::size_t kSessionUserMax = 32;

// Whether the request came as a POST (REQUEST_METHOD begins with "POST").
bool posted_request();

// The login fields of a login request, form-decoded ('+' a blank, %XX its
// byte): the user (at most 20 characters) and the password (at most 8; a
// longer one is refused, never cut). nullopt without a password field or
// for a value that does not decode within its bound.
struct Login {
    std::string user;
    std::string password;
};
std::optional<Login> login_fields(const Query& q);

// The whole answer of a login page (header lines and the page) under the
// session name, its form posting to action; with the failure line after a
// refused login.
// `notice`, when given, says above the form why a login is asked for (a
// session that has ended).
std::string login_page_text(std::string_view action, std::string_view session_name, bool failed,
                            std::string_view notice = {});
// The whole answer of a status notice: header lines that keep it out of
// every cache, the program's `doctype` line(s), the "HTML Interface Status"
// heading, then `text`, which is page text already.
std::string notice_page_text(std::string_view doctype, std::string_view text);

// What the session step is given.
struct SessionRequest {
    const Query& query;
    const SessionStore& store;
    std::string cookie;          // the Cookie header
    std::string address;         // the client's address
    std::string local_host;      // this host's name
    WebDefaults defaults;        // the site's web defaults
    bool posted = false;         // the request came as a POST
    std::string web_server_user; // a user the web server authenticated (print-jobs program only)
};

// What it found.
struct SessionOutcome {
    enum class Kind {
        Resumed,        // the stored session, touched: name and session
        NewSession,     // a login succeeded and its session was written: name and session
        LoginPage,      // no session and no login: the login page
        LoginRefused,   // the login was refused (or could not be sent): the login page with its failure
                        // line (and `why`, when the login was right but the host will not serve its user)
        ServerFailed,   // the exchange of the login failed: result and session.host; then the failure line
        WebServerUser,  // no stored session, a web-server user: session filled but for the administrator flag
        StoreFailed,    // the session folder refused, or the file could not be made
    };
    Kind kind = Kind::LoginPage;
    std::string name;
    Session session;
    zel::BkResult result;
    // StoreFailed: the error number when the session file could not be
    // created (0 when it was created but could not be written whole).
    int create_errno = 0;
    // LoginPage: why the session the browser named is not resumed, for the
    // login page to say (empty when the browser named none). LoginRefused:
    // why a right login got no session, or that the login is held back after
    // failures (empty for a wrong one).
    std::string why;
};
SessionOutcome session_step(const SessionRequest& r);

// What the login page says to a login the status server held back after
// failed logins, with the seconds it still waits.
std::string held_back_text(std::string_view seconds);

// Why a login that the status server accepted gets no session: the host
// refuses this program's account the greetings as the login's local user.
std::string greeting_refused_text(std::string_view login, std::string_view local_user, std::string_view host);

// The notice text of a session file that could not be created: the session
// folder (as page text) and the error number, then why the folder is
// refused when it is. The reason also goes to standard error (the web
// server's log).
std::string open_failed_text(const SessionStore& store, int create_errno);

// Writes a new session under a fresh name; the session comes back as it
// reads from its file. nullopt when no name could be had or the file not
// written (with *create_errno, when given, set as SessionStore::write sets it).
std::optional<std::string> start_session(const SessionStore& store, Session& s, std::string_view local_host,
                                         int* create_errno = nullptr);

}  // namespace zelweb
