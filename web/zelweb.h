// The web layer shared by the CGI programs: the request text and its items,
// value decoding and checks before anything goes to the status server, HTML
// and URL encoding, the site's web defaults, and the web session (names,
// session lines, the private session directory). The status server client of
// the web programs is zelwebcli.h. Parsers here are pure functions over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelweb {

// ---- Request text ---------------------------------------------------------

// The longest POST body taken.
inline constexpr std::size_t kPostMax = 4095;

// The request text: for a method beginning with "POST" at most
// min(CONTENT_LENGTH, 4095) bytes of the body read from fd (a missing or bad
// length reads nothing); otherwise QUERY_STRING. Variables are read from the
// process environment.
std::string read_request_text(int fd);

// The content length variable: 0 to 4095 from decimal digits only; 0 for
// anything else (missing, signs, blanks, letters).
std::size_t content_length(const char* value);

// The request text split at '&' into items, each a name and (after its
// first '=') a value. Words are looked up as exact item names, never found
// inside other items or values.
struct Item {
    std::string_view name;
    std::string_view value;
    bool has_value = false;  // the item had an '='
};
std::vector<Item> split_items(std::string_view text);

class Query {
public:
    explicit Query(std::string_view text) : items_(split_items(text)) {}
    bool has(std::string_view name) const;
    // The value of the first item of that name.
    std::optional<std::string_view> value(std::string_view name) const;
    // The values of every item of that name, in order.
    std::vector<std::string_view> values(std::string_view name) const;

private:
    std::vector<Item> items_;
};

// Form decoding: '+' is a blank and %XX its byte. nullopt for a malformed
// escape, a NUL or another control character, or a result over max_len bytes.
std::optional<std::string> form_decode(std::string_view value, std::size_t max_len);

// ---- Values sent to the status server ------------------------------------

// Free text (titles, forms, options): refused when it holds a quote,
// backquote, '$', backslash, comma or control character.
bool free_text_ok(std::string_view text);
// A request target: exactly four digits.
bool request_target_ok(std::string_view text);
// A printer (or user, form) name: the system's name rule within max_len, and
// none of the characters free text refuses nor a blank or a character a
// shell or a pattern would read (names the browser sends come from lists
// the server gave; anything else is refused).
bool name_ok(std::string_view name, std::size_t max_len = 14);
// A number: 1 to max_digits decimal digits, given back without leading zeros.
std::optional<std::string> normal_number(std::string_view text, std::size_t max_digits);

// ---- Page output ---------------------------------------------------------

// Text for a page or an attribute value: & < > " ' as character references.
std::string html(std::string_view text);
// A URL component: letters, digits and -._~ kept, every other byte %XX.
std::string url_encode(std::string_view text);
// Whether a printer URL may be linked: http:// or https:// and no byte a
// link could be bent with (control characters, blanks, quotes, angle brackets).
bool linkable_url(std::string_view url);
// The row of buttons at the top of the programs' pages, each linking with
// the session's name as CHECK: print jobs, printers, administration (an
// administrator's session only), help, archive, preferences and quit, after
// the logo when the session is not an administrator's. `jobs_alt` is the
// print-jobs button's ALT text.
std::string nav_links(std::string_view session_name, bool admin, std::string_view jobs_alt = "Print Jobs");

// ---- Web defaults (/etc/tvxhtmlenv) --------------------------------------

struct WebDefaults {
    long inactivity = 3600;          // seconds a session may stay idle
    std::string sort = "Date/Time";  // default sort name
    std::string group = "ALL";       // default group name
    std::string group_value;         // at most 14 characters
    std::string host;                // default status-server host (50); the local host when empty
    long page_range = 0;             // default page range (0 none)
};
// The defaults from the file's text; a missing file is nullopt. An empty
// text gives the defaults with `empty_inactivity` as the limit.
WebDefaults parse_defaults(const std::optional<std::string>& text, std::string_view local_host,
                           long empty_inactivity = 3600);
bool known_sort(std::string_view name);
bool known_group(std::string_view name);

// ---- Web session ---------------------------------------------------------

// A session name: "TVX" and 22 letters or digits (128 random bits).
inline constexpr std::size_t kSessionRandom = 22;
bool valid_session_name(std::string_view name);
// A fresh name from the kernel's random source; empty when none could be had.
std::string new_session_name();

// The session named by the request: the CHECK item, else the cookie
// TVXFILE; nullopt when neither names a valid session name.
std::optional<std::string> requested_session(const Query& q, std::string_view cookie_header);
// The value of one cookie in a Cookie header ("a=b; c=d"), exact name.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);
// A state change is allowed when the CHECK item names the cookie's session.
bool state_change_allowed(const Query& q, std::string_view cookie_header);
// Why a change was not made when it was not allowed, as the pages say it.
inline constexpr std::string_view kForeignForm =
    "the request did not come from a page of this session (the CHECK value of the form does not match the "
    "session cookie); open the page again with the buttons at the top and repeat";

struct Session {
    bool admin = false;
    std::string user;         // 32: a user name of the host, whole
    std::string address;      // 19: session_address of the browser's address
    std::string sort;         // 14
    std::string group;        // 14
    std::string group_value;  // 32: a user name of the host, whole
    std::string host;         // 50
};
// The browser's address as a session keeps it in its field of 19
// characters: an address that fits is kept as it is; a longer one (an IPv6
// address) is kept as '#' and 18 characters of the SHA-256 digest of the
// whole address (108 bits, letters, digits, '-' and '_'), so two addresses
// are one session's only when they are the same whole address.
inline constexpr std::size_t kSessionAddressWidth = 19;
std::string session_address(std::string_view address);

// The SHA-256 digest of `data` (32 bytes).
std::array<unsigned char, 32> sha256(std::string_view data);

// The one line of a session file: six fields separated by commas.
std::string session_line(const Session& s);
// The fields of a session line, each cut to its width; an empty group value
// of the group "User" is the user, an empty host the local host. nullopt for
// an empty text.
std::optional<Session> parse_session_line(std::string_view text, std::string_view local_host);

// The session files: one folder that only the account writing them may use
// (see SessionStore::prepare), each file 0600, created with O_EXCL and never
// through a link, rewritten by a new file renamed over the old one, ended
// with unlink; every operation goes through the folder opened and checked
// anew. Every name is checked with valid_session_name before it comes near
// a path.
class SessionStore {
public:
    static constexpr uid_t kNoAccount = static_cast<uid_t>(-1);
    // dir: the folder's path. web_uid: the web account, whose folder a
    // program running as root may use as well (kNoAccount for none).
    explicit SessionStore(std::string dir, uid_t web_uid = kNoAccount)
        : dir_(std::move(dir)), web_uid_(web_uid) {}
    const std::string& dir() const { return dir_; }
    // Opens the folder, making it (mode 0700) when it is missing. A folder
    // is used only when it is a directory, not a symbolic link, owned by the
    // account this program runs as (or, run as root, by the web account),
    // with no access for group or others, and when every folder above it
    // (its real path) is root's, this account's or the web account's and
    // writable by no other user unless sticky (as /tmp is). False otherwise,
    // errno EACCES for a folder refused (else as the system gave it), the
    // reason in *why when given.
    bool prepare(std::string* why = nullptr) const;
    // The reason prepare gives now; empty when the folder can be used.
    std::string problem() const;
    // The session's text (at most 8001 bytes) and its last access time;
    // nullopt when the name is invalid, the folder refused, or the file
    // missing, unreadable or not one this program or the system wrote.
    struct Stored {
        std::string text;
        std::time_t accessed = 0;
    };
    std::optional<Stored> read(std::string_view name) const;
    // Writes the session file whole (new or replacing); false on failure.
    // When the file could not even be created (its folder or its open),
    // the error number goes to *create_errno when given.
    bool write(std::string_view name, std::string_view line, int* create_errno = nullptr) const;
    // Marks the session active now.
    void touch(std::string_view name) const;
    // Ends the session.
    void remove(std::string_view name) const;

private:
    // The folder opened and checked, or -1 (errno and *why set).
    int open_dir(std::string* why) const;
    bool owner_ok(uid_t uid) const;
    std::string dir_;
    uid_t web_uid_ = kNoAccount;
};

// The header lines of the session cookie and of every page's policy.
std::string cookie_header(std::string_view session_name);
inline constexpr std::string_view kReferrerPolicy = "Referrer-Policy: no-referrer\r\n";

// The head of a main status page of the session named: the header lines
// with its cookie, `doctype`, the "Tovrix Main Status" title and body
// colours, the row of buttons (nav_links, with `jobs_alt`) and the line
// naming the session's host.
std::string main_page_head(std::string_view doctype, std::string_view session_name, const Session& s,
                           std::string_view jobs_alt = "Print Jobs");

}  // namespace zelweb
