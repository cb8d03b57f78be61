// The web layer: request text and items, decoding and checks of values,
// HTML and URL encoding, the web defaults, session names and lines, and the
// session directory.
#include "zelweb.h"

#include "zelnames.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelweb {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_control(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

std::string drop_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r') out += c;
    return out;
}

}  // namespace

std::size_t content_length(const char* value) {
    if (value == nullptr || *value == '\0') return 0;
    std::size_t n = 0;
    for (const char* p = value; *p; ++p) {
        if (!is_digit(*p)) return 0;
        n = n * 10 + static_cast<std::size_t>(*p - '0');
        if (n > kPostMax) n = kPostMax;
    }
    return n;
}

std::string read_request_text(int fd) {
    const char* method = std::getenv("REQUEST_METHOD");
    if (method != nullptr && std::strncmp(method, "POST", 4) == 0) {
        std::size_t want = content_length(std::getenv("CONTENT_LENGTH"));
        std::string body(want, '\0');
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, body.data() + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        body.resize(got);
        return body;
    }
    const char* qs = std::getenv("QUERY_STRING");
    return qs == nullptr ? std::string() : std::string(qs);
}

std::vector<Item> split_items(std::string_view text) {
    std::vector<Item> out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view item = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (item.empty()) continue;
        Item it;
        auto eq = item.find('=');
        it.name = item.substr(0, eq);
        if (eq != std::string_view::npos) {
            it.value = item.substr(eq + 1);
            it.has_value = true;
        }
        out.push_back(it);
    }
    return out;
}

bool Query::has(std::string_view name) const {
    for (const auto& it : items_)
        if (it.name == name) return true;
    return false;
}

std::optional<std::string_view> Query::value(std::string_view name) const {
    for (const auto& it : items_)
        if (it.name == name) return it.value;
    return std::nullopt;
}

std::vector<std::string_view> Query::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& it : items_)
        if (it.name == name) out.push_back(it.value);
    return out;
}

std::optional<std::string> form_decode(std::string_view value, std::size_t max_len) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (i + 2 >= value.size()) return std::nullopt;
            int hi = hex_value(value[i + 1]);
            int lo = hex_value(value[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (is_control(c)) return std::nullopt;
        out += c;
        if (out.size() > max_len) return std::nullopt;
    }
    return out;
}

bool free_text_ok(std::string_view text) {
    for (char c : text)
        if (c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\' || c == ',' || is_control(c)) return false;
    return true;
}

bool request_target_ok(std::string_view text) {
    if (text.size() != 4) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

bool name_ok(std::string_view name, std::size_t max_len) {
    return zel::valid_name(name, max_len) && free_text_ok(name) &&
           name.find_first_of(" ;|&<>*?()[]{}~!#") == std::string_view::npos;
}

std::optional<std::string> normal_number(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    auto first = text.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(text.substr(first));
}

std::string html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            auto u = static_cast<unsigned char>(c);
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

bool linkable_url(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    for (char c : url)
        if (is_control(c) || c == ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\\')
            return false;
    return true;
}

bool known_sort(std::string_view name) {
    for (std::string_view s : {"Date/Time", "RID", "Priority", "User", "Printer", "Form", "Status", "Title"})
        if (name == s) return true;
    return false;
}

bool known_group(std::string_view name) {
    for (std::string_view s : {"ALL", "Printer", "User", "Status", "Form", "Title"})
        if (name == s) return true;
    return false;
}

WebDefaults parse_defaults(const std::optional<std::string>& file, std::string_view local_host,
                           long empty_inactivity) {
    WebDefaults d;
    d.host = std::string(local_host.substr(0, 50));
    if (!file) return d;
    std::string_view text = std::string_view(*file).substr(0, 8001);
    if (text.empty()) {
        d.inactivity = empty_inactivity;
        return d;
    }
    // The next value line, after any comment lines; nullopt at the end.
    auto next = [&]() -> std::optional<std::string_view> {
        while (!text.empty() && text[0] == '#') {
            auto nl = text.find('\n');
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        }
        if (text.empty()) return std::nullopt;
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        return line;
    };
    if (auto v = next()) {
        std::string_view digits = v->substr(0, 7);
        long n = 0;
        std::size_t i = 0;
        for (; i < digits.size() && is_digit(digits[i]); ++i) n = n * 10 + (digits[i] - '0');
        d.inactivity = i == 0 ? 3600 : n < 10 ? 60 : n;
    }
    if (auto v = next()) {
        std::string s = drop_blanks(*v);
        d.sort = known_sort(s) ? s : "Date/Time";
    }
    if (auto v = next()) {
        std::string s = drop_blanks(*v);
        d.group = known_group(s) ? s : "ALL";
    }
    if (auto v = next()) d.group_value = cut(drop_blanks(*v), 14);
    if (auto v = next()) {
        std::string h = cut(*v, 50);
        if (!h.empty()) d.host = h;
    }
    if (auto v = next()) {
        std::string_view digits = v->substr(0, 6);
        long n = 0;
        std::size_t i = 0;
        for (; i < digits.size() && is_digit(digits[i]); ++i) n = n * 10 + (digits[i] - '0');
        if (i > 0) d.page_range = n;
    }
    return d;
}

bool valid_session_name(std::string_view name) {
    if (name.size() != 3 + kSessionRandom || !name.starts_with("TVX")) return false;
    for (char c : name.substr(3))
        if (!is_alnum(c)) return false;
    return true;
}

std::string new_session_name() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "TVX";
    while (name.size() < 3 + kSessionRandom) {
        unsigned char b[32];
        ssize_t n = ::getrandom(b, sizeof b, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        // 248 = 4 * 62: bytes at or above it are dropped so every letter is
        // equally likely (22 letters of 62 carry more than 128 bits).
        for (ssize_t i = 0; i < n && name.size() < 3 + kSessionRandom; ++i)
            if (b[i] < 248) name += alphabet[b[i] % 62];
    }
    return name;
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view pair = header.substr(0, semi);
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

std::optional<std::string> requested_session(const Query& q, std::string_view cookie) {
    std::optional<std::string_view> name = q.value("CHECK");
    if (!name) name = cookie_value(cookie, "TVXFILE");
    if (!name || !valid_session_name(*name)) return std::nullopt;
    return std::string(*name);
}

bool state_change_allowed(const Query& q, std::string_view cookie) {
    auto check = q.value("CHECK");
    auto c = cookie_value(cookie, "TVXFILE");
    return check && c && valid_session_name(*check) && *check == *c;
}

std::array<unsigned char, 32> sha256(std::string_view data) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t at = 0; at < msg.size(); at += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(static_cast<unsigned char>(msg[at + 4 * i])) << 24 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(msg[at + 4 * i + 1])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(msg[at + 4 * i + 2])) << 8 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(msg[at + 4 * i + 3]));
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    std::array<unsigned char, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string session_address(std::string_view address) {
    if (address.size() <= kSessionAddressWidth && !address.starts_with('#')) return std::string(address);
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto d = sha256(address);
    std::string key = "#";
    // 18 characters of 6 bits each: the first 108 bits of the digest.
    for (std::size_t i = 0; i < kSessionAddressWidth - 1; ++i) {
        const std::size_t bit = i * 6;
        const unsigned v = (static_cast<unsigned>(d[bit / 8]) << 8 | d[bit / 8 + 1]) >> (10 - bit % 8);
        key.push_back(kDigits[v & 63]);
    }
    return key;
}

std::string session_line(const Session& s) {
    return std::string(1, s.admin ? 'y' : 'n') + s.user + "," + s.address + "," + s.sort + "," + s.group + "," +
           s.group_value + "," + s.host;
}

std::optional<Session> parse_session_line(std::string_view text, std::string_view local_host) {
    text = text.substr(0, 8001);
    if (text.empty()) return std::nullopt;
    std::string_view f[6];
    for (int i = 0; i < 6; ++i) {
        auto comma = text.find(',');
        f[i] = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    Session s;
    s.admin = !f[0].empty() && f[0][0] == 'y';
    s.user = f[0].empty() ? std::string() : cut(f[0].substr(1), 32);
    s.address = cut(f[1], 19);
    s.sort = cut(f[2], 14);
    s.group = cut(f[3], 14);
    s.group_value = cut(f[4], 32);
    s.host = cut(f[5], 50);
    if (s.group_value.empty() && s.group == "User") s.group_value = s.user;
    if (s.host.empty()) s.host = cut(local_host, 50);
    return s;
}

namespace {

// The name of an account for a message: "name (uid N)", or "uid N".
std::string account_text(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    std::string n = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + n + ")";
    return n;
}

std::string mode_text(mode_t m) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
    return b;
}

}  // namespace

bool SessionStore::owner_ok(uid_t uid) const {
    return uid == ::geteuid() || (::geteuid() == 0 && web_uid_ != kNoAccount && uid == web_uid_);
}

int SessionStore::open_dir(std::string* why) const {
    auto refuse = [&](int err, const std::string& text) {
        if (why != nullptr) *why = "The session folder " + dir_ + " is not used: " + text;
        errno = err;
        return -1;
    };
    std::string path = dir_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') return refuse(EINVAL, "it is not an absolute path");
    const auto slash = path.find_last_of('/');
    const std::string base = path.substr(slash + 1);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (base.empty() || base == "." || base == "..") return refuse(EINVAL, "it names no folder");

    // The folders above it, by their real path, each opened below the last
    // without following a link: none may be changed by another user.
    char* real = ::realpath(parent.c_str(), nullptr);
    if (real == nullptr) {
        int e = errno;
        return refuse(e, "the folder above it, " + parent + ", cannot be found (" + std::strerror(e) + ")");
    }
    const std::string above = real;
    std::free(real);
    int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return refuse(errno, std::string("/ cannot be opened (") + std::strerror(errno) + ")");
    std::string walked = "/";
    std::size_t pos = 1;
    for (;;) {
        struct stat st {};
        if (::fstat(at, &st) != 0) {
            int e = errno;
            ::close(at);
            return refuse(e, walked + " cannot be examined (" + std::strerror(e) + ")");
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid() && !(web_uid_ != kNoAccount && st.st_uid == web_uid_)) {
            ::close(at);
            return refuse(EACCES, "the folder " + walked + " above it belongs to " + account_text(st.st_uid) +
                                      ", who could put another folder in its place");
        }
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
            ::close(at);
            return refuse(EACCES, "the folder " + walked + " above it may be written by others (mode " +
                                      mode_text(st.st_mode) + ")");
        }
        if (pos >= above.size()) break;
        auto next = above.find('/', pos);
        if (next == std::string::npos) next = above.size();
        const std::string part = above.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        int fd = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        ::close(at);
        walked += (walked.size() > 1 ? "/" : "") + part;
        if (fd < 0) return refuse(e, walked + " cannot be opened (" + std::strerror(e) + ")");
        at = fd;
    }

    // The folder itself, made when it is missing.
    struct stat st {};
    if (::fstatat(at, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        ::mkdirat(at, base.c_str(), 0700) != 0 && errno != EEXIST) {
        int e = errno;
        ::close(at);
        return refuse(e, std::string("it is missing and cannot be made (") + std::strerror(e) +
                             "); the installation makes it for the web account");
    }
    // Judged by what is there, then opened without following a link and
    // judged again by what was opened.
    auto judge = [&](const struct stat& seen) -> std::string {
        if (S_ISLNK(seen.st_mode)) return "it is a symbolic link";
        if (!S_ISDIR(seen.st_mode)) return "it is not a folder";
        if (!owner_ok(seen.st_uid))
            return "it belongs to " + account_text(seen.st_uid) + ", not to " + account_text(::geteuid()) +
                   ", the account these programs run as";
        if ((seen.st_mode & 077) != 0)
            return "group or others have access to it (mode " + mode_text(seen.st_mode) + "; it must be 0700)";
        return {};
    };
    if (::fstatat(at, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        ::close(at);
        return refuse(e, std::string("it cannot be examined (") + std::strerror(e) + ")");
    }
    if (std::string bad = judge(st); !bad.empty()) {
        ::close(at);
        return refuse(EACCES, bad);
    }
    int fd = ::openat(at, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    ::close(at);
    if (fd < 0) return refuse(e, std::string("it cannot be opened (") + std::strerror(e) + ")");
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return refuse(EACCES, "it was replaced while it was being opened");
    }
    if (std::string bad = judge(opened); !bad.empty()) {
        ::close(fd);
        return refuse(EACCES, bad);
    }
    return fd;
}

bool SessionStore::prepare(std::string* why) const {
    int fd = open_dir(why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string SessionStore::problem() const {
    std::string why;
    int fd = open_dir(&why);
    if (fd >= 0) ::close(fd);
    return why;
}

std::optional<SessionStore::Stored> SessionStore::read(std::string_view name) const {
    if (!valid_session_name(name)) return std::nullopt;
    int dir = open_dir(nullptr);
    if (dir < 0) return std::nullopt;
    int fd = ::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(dir);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    Stored out;
    // Only a file this program or the system wrote, open to nobody else.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && !owner_ok(st.st_uid)) ||
        (st.st_mode & 022) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    out.accessed = st.st_atime;
    char buf[8001];
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    out.text.assign(buf, got);
    return out;
}

bool SessionStore::write(std::string_view name, std::string_view line, int* create_errno) const {
    auto not_created = [&](int e) {
        if (create_errno != nullptr) *create_errno = e;
        return false;
    };
    if (!valid_session_name(name)) return not_created(EINVAL);
    int dir = open_dir(nullptr);
    if (dir < 0) return not_created(errno);
    const std::string file(name);
    // A new file beside the old one, renamed over it when complete; the
    // temporary name is the session's own with a prefix no session has.
    const std::string tmp = ".new" + file;
    ::unlinkat(dir, tmp.c_str(), 0);
    int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int e = errno;
        ::close(dir);
        return not_created(e);
    }
    std::string_view rest = line;
    bool ok = true;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) ok = false;
    if (!ok || ::renameat(dir, tmp.c_str(), dir, file.c_str()) != 0) {
        ::unlinkat(dir, tmp.c_str(), 0);
        ok = false;
    }
    ::close(dir);
    return ok;
}

void SessionStore::touch(std::string_view name) const {
    if (!valid_session_name(name)) return;
    int dir = open_dir(nullptr);
    if (dir < 0) return;
    int fd = ::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(dir);
    if (fd < 0) return;
    ::futimens(fd, nullptr);
    ::close(fd);
}

void SessionStore::remove(std::string_view name) const {
    if (!valid_session_name(name)) return;
    int dir = open_dir(nullptr);
    if (dir < 0) return;
    ::unlinkat(dir, std::string(name).c_str(), 0);
    ::close(dir);
}

std::string nav_links(std::string_view session_name, bool admin, std::string_view jobs_alt) {
    const std::string c = url_encode(session_name);
    std::string n;
    if (!admin) n += "<IMG SRC=\"/tvx.gif\" ALIGN=left HEIGHT=30 WIDTH=60>\n";
    auto link = [&](const std::string& href, const char* img, int w, std::string_view alt) {
        n += "<A HREF=\"" + html(href) + "\"><IMG SRC=\"" + img + "\" HEIGHT=15 WIDTH=" + std::to_string(w) +
             " BORDER=0 ALT=\"" + std::string(alt) + "\"></A>\n";
    };
    link("/cgi-bin/zeltvxcgi?rids&CHECK=" + c, "/pjobsbut.gif", 87, jobs_alt);
    link("/cgi-bin/zeltvxcgi?prn&CHECK=" + c, "/prntbut.gif", 74, "Printers");
    if (admin) link("/cgi-bin/admweb?CHECK=" + c, "/adminbut.gif", 110, "Administration");
    link("/tablecon.htm", "/helpbut.gif", 56, "Help");
    link("/cgi-bin/arcweb?CHECK=" + c, "/archbut.gif", 74, "Archive");
    link("/cgi-bin/zeltvxcgi?pref&CHECK=" + c, "/prefbut.gif", 99, "Preferences");
    link("/cgi-bin/zeltvxcgi?QUIT&CHECK=" + c, "/quitbut.gif", 72, "Quit");
    return n;
}

std::string cookie_header(std::string_view session_name) {
    return "Set-Cookie: TVXFILE=" + std::string(session_name) + "; path=/; HttpOnly; SameSite=Strict\r\n";
}

std::string main_page_head(std::string_view doctype, std::string_view session_name, const Session& s,
                           std::string_view jobs_alt) {
    return "Content-type: text/html\r\n" + std::string(kReferrerPolicy) + cookie_header(session_name) + "\n" +
           std::string(doctype) +
           "<HTML><HEAD><TITLE>Tovrix Main Status</TITLE></HEAD>\n<BODY TEXT=\"#000000\" BGCOLOR=\"#FFFFFF\" "
           "LINK=\"#0000FF\" VLINK=\"#000077\" ALINK=\"#FF0000\">\n" +
           nav_links(session_name, s.admin, jobs_alt) + "<BR>Host: " + html(s.host) + "\n";
}

}  // namespace zelweb
