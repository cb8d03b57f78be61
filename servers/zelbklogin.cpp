// Web logins ('g') of the status server and the throttle of failed ones.
// The connection processes share the counts through system/loginfail, which
// only root reads or writes; a login is decided under that file's lockf lock,
// held from the read of the counts to the write of the new ones, so that
// parallel connections cannot each slip a guess in before the count grows.
// A held-back try is refused without the password being looked at, and
// answered with the seconds still to wait (which tells nothing of the
// password). Failures are logged with the login name and the address,
// never the password.
//
// Every login through a web server comes from the web server's address and
// account, so that address is no source to count: the web programs name
// their client's address after the login's NUL byte, and the tries are
// counted per login and per that client. An attacker's made-up logins then
// hold back only themselves and the attacker's own address.
#include "zelbkst.h"

#include "zelframe.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <optional>

namespace zelbkst {

namespace {

// A login or a password is passed to the login check whole: every login the
// web user table holds (up to zel::kWebLoginMax characters) signs in, and a
// longer one is refused there, never cut into one the table holds. The log
// line shows a refused login as far as a login can go, and one more.
constexpr std::size_t kLoginShown = zel::kWebLoginMax + 1;
// The longest key kept: a login name, or an address as text.
constexpr std::size_t kKeyMax = 64;
// The file is never larger than its records; more is not read.
constexpr std::size_t kThrottleRead = kThrottleMaxRecords * 200;
constexpr mode_t kThrottleMode = 0600;

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> unhex(std::string_view h) {
    if (h.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int hi = value(h[i]), lo = value(h[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

bool number(std::string_view t, long long& out) {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return std::from_chars(t.data(), t.data() + t.size(), out).ec == std::errc();
}

ThrottleRecord* find(std::vector<ThrottleRecord>& records, char kind, std::string_view key) {
    for (auto& r : records)
        if (r.kind == kind && r.key == key) return &r;
    return nullptr;
}

// The hold after the n-th failure in a row: none before kThrottleFreeFailures,
// then one second, doubling up to the bound.
long long delay_after(int failures) {
    if (failures < kThrottleFreeFailures) return 0;
    int doublings = failures - kThrottleFreeFailures;
    if (doublings >= 20) return kThrottleMaxDelayMs;
    return std::min(kThrottleFirstDelayMs << doublings, kThrottleMaxDelayMs);
}

long long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string key_of(std::string_view s) { return std::string(s.substr(0, kKeyMax)); }

[[noreturn]] void deny(Connection& conn) {
    conn.send(zel::kDeniedReply);
    conn.end(-1);
}

}  // namespace

std::vector<ThrottleRecord> parse_throttle(std::string_view text) {
    std::vector<ThrottleRecord> out;
    while (!text.empty() && out.size() < kThrottleMaxRecords) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) break;  // a last line without its end is not whole
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        std::string_view f[5];
        std::size_t n = 0;
        while (n < 5) {
            auto sp = line.find(' ');
            f[n++] = line.substr(0, sp);
            if (sp == std::string_view::npos) {
                line = {};
                break;
            }
            line.remove_prefix(sp + 1);
        }
        if (n != 5 || !line.empty() || f[0].size() != 1 || (f[0][0] != 'L' && f[0][0] != 'A')) continue;
        ThrottleRecord r;
        r.kind = f[0][0];
        long long failures = 0;
        auto key = unhex(f[4]);
        if (!number(f[1], failures) || failures > 1000000 || !number(f[2], r.last_ms) || !number(f[3], r.until_ms) ||
            !key || key->empty() || key->size() > kKeyMax)
            continue;
        r.failures = static_cast<int>(failures);
        r.key = std::move(*key);
        out.push_back(std::move(r));
    }
    return out;
}

std::string format_throttle(const std::vector<ThrottleRecord>& records) {
    std::string out;
    for (const auto& r : records)
        out += std::string(1, r.kind) + " " + std::to_string(r.failures) + " " + std::to_string(r.last_ms) + " " +
               std::to_string(r.until_ms) + " " + hex(r.key) + "\n";
    return out;
}

long long throttle_wait(const std::vector<ThrottleRecord>& records, std::string_view login, std::string_view address,
                        long long now_ms) {
    long long wait = 0;
    for (const auto& r : records)
        if ((r.kind == 'L' && r.key == key_of(login)) || (r.kind == 'A' && r.key == key_of(address)))
            wait = std::max(wait, r.until_ms - now_ms);
    return wait;
}

void throttle_failure(std::vector<ThrottleRecord>& records, std::string_view login, std::string_view address,
                      long long now_ms) {
    for (auto [kind, key] : {std::pair{'L', key_of(login)}, std::pair{'A', key_of(address)}}) {
        if (key.empty()) continue;
        ThrottleRecord* r = find(records, kind, key);
        if (r == nullptr) {
            records.push_back(ThrottleRecord{kind, key, 0, 0, 0});
            r = &records.back();
        }
        if (now_ms - r->last_ms > kThrottleWindowMs) r->failures = 0;
        r->failures = std::min(r->failures + 1, 1000000);
        r->last_ms = now_ms;
        long long d = delay_after(r->failures);
        r->until_ms = d > 0 ? now_ms + d : 0;
    }
}

void throttle_success(std::vector<ThrottleRecord>& records, std::string_view login) {
    std::string key = key_of(login);
    std::erase_if(records, [&](const ThrottleRecord& r) { return r.kind == 'L' && r.key == key; });
}

void throttle_prune(std::vector<ThrottleRecord>& records, long long now_ms) {
    std::erase_if(records, [&](const ThrottleRecord& r) {
        return now_ms - r.last_ms > kThrottleWindowMs && r.until_ms <= now_ms;
    });
    if (records.size() <= kThrottleMaxRecords) return;
    // Kept first: the longest holds still running, then the newest counts.
    auto hold = [&](const ThrottleRecord& r) { return std::max(r.until_ms - now_ms, 0LL); };
    std::stable_sort(records.begin(), records.end(), [&](const ThrottleRecord& a, const ThrottleRecord& b) {
        if (hold(a) != hold(b)) return hold(a) > hold(b);
        if (a.failures != b.failures) return a.failures > b.failures;
        return a.last_ms > b.last_ms;
    });
    records.resize(kThrottleMaxRecords);
}

std::string web_client_address(std::string_view payload) {
    auto nul = payload.find('\0');
    if (nul == std::string_view::npos) return {};
    std::string_view rest = payload.substr(nul + 1);
    rest = rest.substr(0, rest.find('\0'));
    if (rest.empty() || rest.size() >= INET6_ADDRSTRLEN) return {};
    const std::string text(rest);
    unsigned char raw[16];
    char out[INET6_ADDRSTRLEN] = {};
    for (int family : {AF_INET, AF_INET6})
        if (::inet_pton(family, text.c_str(), raw) == 1 && ::inet_ntop(family, raw, out, sizeof out) != nullptr)
            return out;
    return {};
}

void web_login(Connection& conn, std::string_view text, std::string_view payload) {
    trace("web_login");
    auto comma = text.find(',');
    std::string_view login = text.substr(0, comma);
    std::string_view password = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::string shown_login(login.substr(0, kLoginShown));
    // The source the tries count against, and the address the log names.
    std::string source = conn.login_source;
    std::string shown = conn.peer;
    if (conn.calls_for_web_clients) {
        std::string client = web_client_address(payload);
        if (!client.empty()) {
            source = client;
            shown = client + " via " + conn.peer;
        }
    }

    const std::string path = zel::home_path(kThrottleFile);
    if (zel::create_shared(path, "", kThrottleMode) != 0 && errno != EEXIST) {
        lpd_log(LpdMsg::login_throttle_file_unusable, {path, std::to_string(errno)});
        deny(conn);
    }
    std::string answer;
    bool checked = false;
    long long wait = 0;
    int rc = zel::update_shared(path, kThrottleRead, [&](std::string& counts) {
        const long long now = now_ms();
        auto records = parse_throttle(counts);
        throttle_prune(records, now);
        wait = throttle_wait(records, login, source, now);
        if (wait <= 0) {
            checked = true;
            if (const char* a = zel::internet_pass(login, password)) {
                answer = a;
                throttle_success(records, login);
            } else {
                throttle_failure(records, login, source, now);
            }
        }
        counts = format_throttle(records);
        return true;
    });
    if (rc != 0) {
        lpd_log(LpdMsg::login_throttle_file_unusable, {path, std::to_string(errno)});
        deny(conn);
    }
    if (!checked) {
        // Said as a hold, with the seconds it lasts: the password was not
        // looked at, so the answer tells nothing of it, and a user with the
        // right one knows to wait rather than to doubt it.
        lpd_log(LpdMsg::web_login_held_back, {shown_login, shown, std::to_string(wait)});
        conn.send(std::string(zel::kLoginHeldBack) + std::to_string((wait + 999) / 1000));
        conn.end(-1);
    }
    if (answer.empty()) {
        lpd_log(LpdMsg::web_login_failed, {shown_login, shown});
        deny(conn);
    }
    conn.send(answer);
    conn.end(0);
}

}  // namespace zelbkst
