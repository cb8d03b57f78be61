// The system constants: the table of every key of constants/, the readers of
// each key with its default and range, the installation check's rules, and
// the writer of a constant.
#include "zelconst.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace zel {

namespace {

using F = ConstForm;
using R = ConstRule;

// name, meaning, form, limit, missing, has_repair, repair, rule, checked,
// size_rule, missing_is_error, writers
constexpr ConstKey kKeys[] = {
    {"acctlog", "accounting of finished jobs; first character 'n' is off", F::bytes, 1, "n", true, "n", R::none,
     true, true, true, "zeldefaults, zelhealth"},
    {"archive_age", "age after which archived requests go (\"1 Months\")", F::line, 10, "1 Months", true,
     "1 Months", R::none, true, true, true, "arcmgr, zelhealth"},
    {"archive_dir", "directory of the plain archive", F::word, 0, "$LPHOME/archive", true, "$LPHOME/archive",
     R::none, true, false, true, "arcmgr, zelhealth"},
    {"archive_span", "archive span, 1 to 4", F::line, 1, "3", true, "3", R::numeric, true, true, true,
     "arcmgr, zelhealth"},
    {"archive_tdir", "temporary directory of the archive code", F::word, 0, "$LPHOME/archive/tmp", true,
     "$LPHOME/archive/tmp", R::none, true, false, true, "arcmgr, zelhealth"},
    {"archive_tmp", "days temporary archive files are kept, 0 to 365", F::line, 3, "7", true, "7", R::numeric,
     true, true, true, "arcmgr, zelhealth"},
    {"Archive_Mode", "archive kind: \"normal\" or \"tenx\" (CD-set archive)", F::line, 14, "normal", true,
     "normal", R::archive_mode, true, true, true, "arcmgr, zelhealth"},
    {"attnspan", "attention span of the back-ends in seconds, at least 60", F::word, 0, "255", true, "5399",
     R::numeric, true, true, true, "zeldefaults, zelhealth"},
    {"capxref", "option cross-reference table", F::table, 0, "", false, "", R::none, true, false, true,
     "capxref"},
    {"destdefault", "default destination of new requests; none until one is set", F::line, 18, "", false, "",
     R::printer_dir, true, true, false, "zeldefaults"},
    {"ezpcap", "path of the ezpcap table", F::line, 127, "", false, "", R::none, false, false, false,
     "none in the system"},
    {"fmdefault", "form of a new printer definition", F::line, 14, "stock", true, "stock", R::none, true, true,
     true, "zeldefaults, zelhealth"},
    {"formlength", "the scheduler's one-digit form setting", F::word, 0, "0", false, "", R::none, false, false,
     false, "none in the system"},
    {"fpattnspan", "attention span for printers on a free-print port", F::word, 0, "255", true, "260",
     R::numeric, true, true, true, "zelhealth"},
    {"freeprint01", "selection string of free-print port 1", F::bytes, 25, "", true, "\x1bQQQ1", R::none, true,
     true, true, "zelhealth"},
    {"freeprint02", "selection string of free-print port 2", F::bytes, 25, "", true, "\x1bQQQ2", R::none, true,
     true, true, "zelhealth"},
    {"freeprint03", "selection string of free-print port 3", F::bytes, 25, "", true, "\x1bQQQ3", R::none, true,
     true, true, "zelhealth"},
    {"freeprint04", "selection string of free-print port 4", F::bytes, 25, "", true, "\x1bQQQ4", R::none, true,
     true, true, "zelhealth"},
    {"freeprint05", "selection string of free-print port 5", F::bytes, 25, "", true, "\x1bQQQ5", R::none, true,
     true, true, "zelhealth"},
    {"freeprint06", "selection string of free-print port 6", F::bytes, 25, "", true, "\x1bQQQ6", R::none, true,
     true, true, "zelhealth"},
    {"freeprint07", "selection string of free-print port 7", F::bytes, 25, "", true, "\x1bQQQ7", R::none, true,
     true, true, "zelhealth"},
    {"freeprint08", "selection string of free-print port 8", F::bytes, 25, "", true, "\x1bQQQ8", R::none, true,
     true, true, "zelhealth"},
    {"holddefault", "whether new requests are held: \"hold\" or \"resume\"", F::line, 18, "resume", true,
     "resume", R::hold_resume, true, true, true, "zeldefaults, zelhealth"},
    {"index", "page indexing of spooled data: 'y' or 'n'", F::line, 0, "n", true, "y", R::yes_no, true, true,
     true, "zelhealth"},
    {"interval", "seconds between form-mount alerts, at least 60", F::word, 0, "300", true, "120", R::numeric,
     true, true, true, "zeldefaults, zelhealth"},
    {"intnotify", "notification switch of the submission command", F::line, 8, "y", false, "", R::none, false,
     false, false, "none in the system"},
    {"lpdtimeout", "LPD time-out in seconds; 0 none, 1 to 29 count as 30", F::bytes, 6, "300", true, "300",
     R::numeric, true, true, true, "zeldefaults, zelhealth"},
    {"mail", "mail notification; first character 'n' is off", F::word, 0, "y", true, "n", R::yes_no, true,
     true, true, "zeldefaults, zelhealth"},
    {"modeldefault", "default interface model of new printers", F::line, 14, "lpstandard", true,
     "lpstandard", R::model_prefix, true, true, true, "zeldefaults, zelhealth"},
    {"msgqnumb", "System V key of the scheduler queue, request table and semaphore", F::word, 0, "22222",
     true, "22222", R::numeric, true, true, true, "zelhealth"},
    {"number", "next request number, four digits (locked in place)", F::counter, 0, "0001", true, "0001",
     R::numeric, true, true, true, "zellp, zelhealth"},
    {"opentimeout", "seconds a device open is retried; 0 without end", F::word, 0, "30", true, "90",
     R::numeric, true, true, true, "zeldefaults, zelhealth"},
    {"pagemax", "largest page count of a request", F::word, 0, "2000000000", false, "", R::numeric, true, true,
     false, "none in the system"},
    {"pcount", "page counting by file ('y') or by scheduler message ('n')", F::line, 0, "y", false, "",
     R::none, false, false, false, "none in the system"},
    {"purgedefault", "default purge option: \"purge\" or \"nopurge\"", F::word, 0, "purge", true, "purge",
     R::purge_nopurge, true, true, true, "zeldefaults, zelhealth"},
    {"purgetime", "seconds after which a finished request with the purge option goes", F::word, 0, "300",
     true, "300", R::numeric, true, true, true, "zeldefaults, zelhealth"},
    {"reqmax", "slots of the scheduler's request table, at most 9999", F::word, 0, "500", true, "1000",
     R::numeric, true, true, true, "zeldefaults, zelhealth"},
    {"stty", "stty line of new serial printers", F::line, 256, kDefaultSttyText, false, "", R::none, true,
     false, true, "zeldefaults"},
    {"suffix", "suffix of at most 3 characters of the per-job supervisor", F::line, 3, "", false, "", R::none,
     false, false, false, "none in the system"},
    {"tcdraintimer", "seconds allowed for draining a device's output", F::word, 0, "90", true, "90",
     R::numeric, true, true, true, "zelhealth"},
    {"times", "repeats of the form-mount alert, at most 100", F::word, 0, "5", true, "5", R::numeric, true,
     true, true, "zeldefaults, zelhealth"},
    {"typedefault", "default terminfo type of new printers", F::line, 16, "dumb", true, "dumb", R::none, true,
     true, true, "zeldefaults, zelhealth"},
    {"TenX_Active", "CD-set archive state: active set, then two y/n flags", F::line, 5, "1,n,y", true, "1,n,y",
     R::tenx_active, true, true, true, "arcmgr, zelhealth"},
    {"TenX_Archive_1", "directory of CD set 1", F::line, 60, "$LPHOME/TenX_Archive_1", true,
     "$LPHOME/TenX_Archive_1", R::none, true, false, true, "arcmgr, zelhealth"},
    {"TenX_Archive_2", "directory of CD set 2", F::line, 60, "$LPHOME/TenX_Archive_2", true,
     "$LPHOME/TenX_Archive_2", R::none, true, false, true, "arcmgr, zelhealth"},
    {"TenX_Constants_Dir", "directory holding the CD-set archive's own keys", F::line, 99,
     "$LPHOME/constants", true, "$LPHOME/constants", R::none, true, false, true, "arcmgr, zelhealth"},
    {"TenX_Full_Point", "full point of the CD-set archive, 1 to 640", F::line, 4, "600", true, "600",
     R::numeric, true, true, true, "arcmgr, zelhealth"},
    {"TenX_Interval", "seconds between CD-set archive checks, 30 to 999", F::line, 3, "30", true, "30",
     R::numeric, true, true, true, "arcmgr, zelhealth"},
    {"TenX_Lock", "lock flag of the CD-set archive", F::line, 1, "0", true, "0", R::numeric, true, true, true,
     "arcmgr, zelhealth"},
    {"TenX_Mount_Point", "mount directory of the CD-set archive", F::line, 60, "$LPHOME/TenX_Mount_Point",
     true, "$LPHOME/TenX_Mount_Point", R::none, true, false, true, "arcmgr, zelhealth"},
    {"TenX_Notify_Address", "where CD-set archive notices go", F::line, 60, "/dev/console", false, "",
     R::none, true, false, true, "arcmgr"},
    {"TenX_Notify_User", "user told of CD-set archive notices", F::line, 8, "/root", false, "", R::none, true,
     true, true, "arcmgr"},
    {"TenX_Times", "count of the CD-set archive, 1 to 999", F::line, 3, "10", true, "10", R::numeric, true,
     true, true, "arcmgr, zelhealth"},
};

std::string home_or_default(const std::string& home) { return home.empty() ? home_dir() : home; }

// A whole decimal number (an optional '-' and digits, nothing else).
std::optional<long> whole_number(std::string_view word) {
    long value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace

std::span<const ConstKey> const_table() { return kKeys; }

const ConstKey* find_const_key(std::string_view name) {
    for (const ConstKey& k : kKeys)
        if (k.name == name) return &k;
    return nullptr;
}

std::string const_take(ConstForm form, std::size_t limit, std::string_view raw) {
    switch (form) {
    case ConstForm::bytes:
        return std::string(limit != 0 && raw.size() > limit ? raw.substr(0, limit) : raw);
    case ConstForm::table:
        return std::string(raw);
    case ConstForm::word:
    case ConstForm::line:
    case ConstForm::counter:
        break;
    }
    std::string_view line = raw.substr(0, raw.find('\n'));
    if (form == ConstForm::word) return std::string(first_word(line));
    if (limit != 0 && line.size() > limit) line = line.substr(0, limit);
    return std::string(line);
}

std::optional<std::string> const_raw(std::string_view key, std::size_t limit, const std::string& home) {
    std::string text;
    if (read_file(home_or_default(home) + "/constants/" + std::string(key), text, limit) != 0) return std::nullopt;
    return text;
}

namespace {

// The bytes of constants/<key> up to the end of its first line (at most
// `limit`): the word and line forms take nothing after it, so the read stops
// once the line end is in, without a further read to find the file's end.
std::optional<std::string> const_first_line(std::string_view key, std::size_t limit, const std::string& home) {
    std::string path = home_or_default(home) + "/constants/" + std::string(key);
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) return std::nullopt;
    std::string text;
    char buf[4096];
    while (text.size() < limit) {
        std::size_t want = std::min(sizeof buf, limit - text.size());
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, want); });
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr) break;
    }
    return text;
}

}  // namespace

std::optional<std::string> const_value(std::string_view key, const std::string& home) {
    const ConstKey* k = find_const_key(key);
    std::size_t bound = 4096;
    ConstForm form = ConstForm::line;
    std::size_t limit = 0;
    if (k != nullptr) {
        form = k->form;
        limit = k->limit;
        if (form == ConstForm::bytes && limit != 0) bound = limit;
        if (form == ConstForm::table) bound = 1 << 20;
    }
    bool by_line = form == ConstForm::word || form == ConstForm::line || form == ConstForm::counter;
    auto raw = by_line ? const_first_line(key, bound, home) : const_raw(key, bound, home);
    if (!raw) return std::nullopt;
    return const_take(form, limit, *raw);
}

std::string const_missing_value(const ConstKey& key, const std::string& home) {
    std::string_view v = key.missing;
    if (v.starts_with("$LPHOME")) return home_or_default(home) + std::string(v.substr(7));
    return std::string(v);
}

ConstVerdict check_constant(const ConstKey& key, const std::optional<std::string>& raw, const std::string& home) {
    if (!raw) return key.missing_is_error ? ConstVerdict::missing : ConstVerdict::ok;
    const std::string& t = *raw;
    if (key.size_rule && t.size() >= 21) return ConstVerdict::too_long;
    auto begins = [&](std::string_view a) { return t.starts_with(a); };
    bool good = true;
    switch (key.rule) {
    case ConstRule::none:
        break;
    case ConstRule::numeric: {
        std::size_t digits = 0;
        while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
        auto v = whole_number(std::string_view(t).substr(0, digits));
        good = digits > 0 && digits < t.size() && t[digits] == '\n' && v && *v <= 200000000;
        break;
    }
    case ConstRule::yes_no:
        good = !t.empty() && (t[0] == 'y' || t[0] == 'n');
        break;
    case ConstRule::hold_resume:
        good = begins("resume") || begins("hold");
        break;
    case ConstRule::purge_nopurge:
        good = begins("purge") || begins("nopurge");
        break;
    case ConstRule::archive_mode: {
        std::string low = t;
        for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        good = low.starts_with("normal") || low.starts_with("tenx");
        break;
    }
    case ConstRule::tenx_active: {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        good = t.size() >= 5 && (begins("1,") || begins("2,")) && (lower(t[2]) == 'y' || lower(t[2]) == 'n') &&
               t[3] == ',' && (t[4] == 'y' || t[4] == 'n');
        break;
    }
    case ConstRule::printer_dir: {
        std::string name = const_take(ConstForm::line, 0, t);
        struct stat st {};
        good = valid_name(name, 255) &&
               ::stat((home_or_default(home) + "/printers/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        break;
    }
    case ConstRule::model_prefix: {
        good = false;
        if (DIR* d = ::opendir((home_or_default(home) + "/model").c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string_view n = e->d_name;
                if (n.empty() || n[0] == '.') continue;
                if (t.starts_with(n)) {
                    good = true;
                    break;
                }
            }
            ::closedir(d);
        }
        break;
    }
    }
    return good ? ConstVerdict::ok : ConstVerdict::bad_value;
}

std::optional<long> const_number(std::string_view key) {
    auto raw = const_first_line(key, 4096, {});
    if (!raw) return std::nullopt;
    return whole_number(const_take(ConstForm::word, 0, *raw));
}

int write_constant(std::string_view key, std::string_view value) {
    if (!valid_name(key, 255) || has_control(value)) {
        errno = EINVAL;
        return -1;
    }
    std::string line(value);
    line += '\n';
    return replace_whole(home_path("constants/" + std::string(key)), line, 0644);
}

std::optional<int> const_reqmax_file() {
    auto v = const_number("reqmax");
    if (!v) return std::nullopt;
    return static_cast<int>(std::clamp<long>(*v, 1, kReqmaxLimit));
}

int const_reqmax() { return const_reqmax_file().value_or(kReqmaxDefault); }

int const_purgetime() {
    auto v = const_number("purgetime");
    if (!v || *v < 0) return kPurgetimeDefault;
    return static_cast<int>(std::min<long>(*v, 2147483647L));
}

int const_formlength() {
    auto v = const_number("formlength");
    if (!v || *v < 0 || *v > 9) return 0;
    return static_cast<int>(*v);
}

int const_times() {
    auto v = const_number("times");
    if (!v || *v < 0) return 5;
    return static_cast<int>(std::min<long>(*v, 100));
}

int const_interval() {
    auto v = const_number("interval");
    if (!v) return 300;
    return static_cast<int>(std::clamp<long>(*v, 60, 2147483647L));
}

// ---- The submission command's keys.

std::string const_destdefault() {
    auto v = const_value("destdefault");
    return v ? *v : std::string();
}

std::string const_holddefault() {
    auto v = const_value("holddefault");
    return v && !v->empty() && !has_control(*v) ? *v : "resume";
}

std::string const_purgedefault() {
    auto v = const_value("purgedefault");
    return v && !v->empty() && !has_control(*v) && valid_name(*v, 24) ? *v : "purge";
}

long const_pagemax() {
    auto v = const_value("pagemax");
    long n = v ? std::strtol(v->c_str(), nullptr, 10) : 0;
    return n > 0 ? n : 2000000000L;
}

bool const_intnotify() {
    auto v = const_value("intnotify");
    return !v || v->starts_with("y");
}

// ---- The per-job supervisor's keys.

std::string const_suffix(const std::string& home) {
    auto v = const_value("suffix", home);
    return v && valid_name(*v, 3) ? *v : std::string();
}

std::string const_ezpcap(const std::string& home) { return const_value("ezpcap", home).value_or(""); }

std::optional<std::string> const_freeprint(int port, const std::string& home) {
    if (port < 1 || port > 8) {
        errno = EINVAL;
        return std::nullopt;
    }
    return const_value("freeprint0" + std::to_string(port), home);
}

// ---- The back-ends' keys.

LpdTimeout const_lpdtimeout(const std::string& home) {
    LpdTimeout t;
    auto v = const_value("lpdtimeout", home);
    if (!v || v->empty()) {
        t.missing = true;
        return t;
    }
    t.seconds = static_cast<int>(std::strtol(v->c_str(), nullptr, 10));
    if (t.seconds != 0 && t.seconds < 30) {
        t.raised = true;
        t.seconds = 30;
    }
    return t;
}

int const_attnspan(bool free_port) {
    long v = const_number(free_port ? "fpattnspan" : "attnspan").value_or(255);
    return static_cast<int>(std::clamp<long>(v, 60, 2147483647L));
}

int const_opentimeout() { return static_cast<int>(const_number("opentimeout").value_or(30)); }

int const_tcdraintimer() { return static_cast<int>(const_number("tcdraintimer").value_or(90)); }

int const_acctlog(const std::string& home) {
    auto v = const_value("acctlog", home);
    if (!v) return -1;
    return !v->empty() && (*v)[0] == 'n' ? 0 : 1;
}

std::string const_mail() {
    auto v = const_value("mail");
    return v && !v->empty() ? std::string(1, (*v)[0]) : "y";
}

bool const_index() {
    auto v = const_value("index");
    return v && !v->empty() && (*v)[0] == 'y';
}

bool const_pcount(bool any_case) {
    auto v = const_value("pcount");
    if (!v || v->empty()) return true;
    return !((*v)[0] == 'n' || (any_case && (*v)[0] == 'N'));
}

std::optional<std::string> const_capxref() { return const_value("capxref"); }

}  // namespace zel
