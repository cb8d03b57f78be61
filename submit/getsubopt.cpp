// The words of -o (the option word table, their families and rights, the
// capxref translation of other words, restart page numbers and the
// environment defaults) and the start-time syntax of -W and WHEN.
#include "zellp.h"

#include "zelchkpag.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zel::lp {
namespace {

enum Family { Banner, Purge, Restart, Filebreak, Copybreak, Wpn, Lfc, Raw, Archive };

struct Word {
    const char* word;
    const char* stored;  // nullptr: a restart word
    int right;           // -1: none
    Family family;
    bool on_archive;     // the right is judged on the destination "archive"
};

const Word kWords[] = {
    {"banner", "ban", S_BANNER, Banner, false},
    {"nobanner", "nob", S_BANNER, Banner, false},
    {"purge", "purge", S_PURGE, Purge, false},
    {"nopurge", "nopurge", S_PURGE, Purge, false},
    {"continue", nullptr, S_RESTART, Restart, false},
    {"restart", nullptr, S_RESTART, Restart, false},
    {"nop", "nopurge", S_PURGE, Purge, false},
    {"nob", "nob", S_BANNER, Banner, false},
    {"nofilebreak", "nofb", S_FILEBREAK, Filebreak, false},
    {"filebreak", "fb", S_FILEBREAK, Filebreak, false},
    {"nocopybreak", "nocb", S_COPYBREAK, Copybreak, false},
    {"copybreak", "cb", S_COPYBREAK, Copybreak, false},
    {"nof", "nofb", S_FILEBREAK, Filebreak, false},
    {"keep", "nopurge", S_PURGE, Purge, false},
    {"-FF", "nofb", S_FILEBREAK, Filebreak, false},
    {"FF", "fb", S_FILEBREAK, Filebreak, false},
    {"wpn", "wpn", -1, Wpn, false},
    {"noc", "nocb", S_COPYBREAK, Copybreak, false},
    {"nocb", "nocb", S_COPYBREAK, Copybreak, false},
    {"nofb", "nofb", S_FILEBREAK, Filebreak, false},
    {"lfconv", "lfc", S_LFC, Lfc, false},
    {"nolfconv", "nolfc", S_LFC, Lfc, false},
    {"lfc", "lfc", S_LFC, Lfc, false},
    {"nolfc", "nolfc", S_LFC, Lfc, false},
    {"raw", "raw", -1, Raw, false},
    {"arch", "arch", S_ARCHIVE_OPT, Archive, true},
    {"noarch", "noarch", -1, Archive, false},
    {"archu", "archu", S_ARCHIVE_OPT, Archive, true},
    {"archk", "archk", S_ARCHIVE_OPT, Archive, true},
    {"archuk", "archuk", S_ARCHIVE_OPT, Archive, true},
    {"fbst", "fbst", S_FILEBREAK, Filebreak, false},
    {"ban", "ban", S_BANNER, Banner, false},
};
static_assert(sizeof kWords / sizeof kWords[0] == 32);

inline constexpr std::size_t kOptionValueMax = 255;
inline constexpr std::size_t kWordsMax = 242;
inline constexpr std::size_t kWordsMaxPurge = 251;

bool& family_switch(Family f) {
    switch (f) {
    case Banner: return g.banner_sw;
    case Purge: return g.purge_sw;
    case Restart: return g.restart_sw;
    case Filebreak: return g.filebreak_sw;
    case Copybreak: return g.copybreak_sw;
    case Wpn: return g.wpn_sw;
    case Lfc: return g.lfc_sw;
    case Raw: return g.raw_sw;
    case Archive: return g.arch_sw;
    }
    return g.wpn_sw;
}

long lead_number(std::string_view v, long none) {
    std::size_t i = 0;
    long n = 0;
    bool any = false;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 100000000) {
        n = n * 10 + (v[i++] - '0');
        any = true;
    }
    return any ? n : none;
}

// Pages printed (indices/Pnnnn) and total (the queue file's PT) of the
// request named by -i; both 0 for a new request.
void restart_counts(long& printed, long& total) {
    printed = total = 0;
    if (!g.modify_switch) return;
    std::string pc = page_count_path(g.modify_rid);
    if (!pc.empty()) {
        Fd fd(::open(pc.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        char buf[9] = {};
        if (fd && ::read(fd.get(), buf, 8) > 0) printed = std::atol(buf);
    }
    std::string text;
    if (read_shared(queue_path(g.modify_rid), text, 4096) == 0)
        for (const auto& line : split_lines(text))
            if (line.starts_with("PT ")) {
                total = std::atol(line.c_str() + 3);
                break;
            }
}

std::string restart_word(std::string_view name, bool has_value, std::string_view value) {
    long printed = 0, total = 0;
    restart_counts(printed, total);
    if (name == "continue") {
        if (!g.modify_switch) return {};
        return "restart=" + std::to_string(printed + 1);
    }
    if (has_value && !value.empty() && (value[0] == '+' || value[0] == '-')) {
        long n = lead_number(value.substr(1), 1);
        long page;
        if (value[0] == '+') page = total < printed + n ? total : printed + n;
        else page = n < printed ? printed - n : 1;
        return "restart=" + std::to_string(page);
    }
    long n = has_value ? lead_number(value, 1) : 1;
    if (total != 0 && total < n) return "restart=" + std::to_string(total);
    if (n == 1) return "restart=1";
    return "restart=" + std::string(value);
}

// A word outside the table: its translation from constants/capxref, or the
// word itself (message 50).
std::string capxref_word(std::string_view word, std::string_view name, bool has_value,
                         std::string_view value) {
    std::string quoted(word);
    if (quoted.find_first_of(" ,${};") != std::string::npos) quoted = "\"" + quoted + "\"";
    std::optional<std::string> table = const_capxref();
    std::string text = table.value_or("");
    if (table) {
        for (const auto& line : split_lines(text)) {
            std::size_t c1 = line.find(':');
            if (c1 == std::string::npos) continue;
            std::size_t c2 = line.find(':', c1 + 1);
            if (c2 == std::string::npos) continue;
            if (std::string_view(line).substr(c1 + 1, c2 - c1 - 1) != name) continue;
            std::string tr = line.substr(c2 + 1);
            if (!has_value) return tr;
            std::size_t eq = tr.find('=');
            if (eq == std::string::npos) continue;
            return tr.substr(0, eq + 1) + std::string(value);
        }
    }
    log_only(SysMsg::option_word_unknown_kept_given, quoted);
    return quoted;
}

}  // namespace

void do_o_option(std::string_view value) {
    if (value.size() > kOptionValueMax) value = value.substr(0, kOptionValueMax);
    std::string words;
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = value.find(',', pos);
        std::string_view word = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        std::size_t eq = word.find('=');
        bool has_value = eq != std::string_view::npos;
        std::string_view name = has_value ? word.substr(0, eq) : word;
        std::string_view wvalue = has_value ? word.substr(eq + 1) : word;

        const Word* row = nullptr;
        for (const auto& w : kWords)
            if (name == w.word) row = &w;
        if (row != nullptr) {
            bool& taken = family_switch(row->family);
            if (row->family == Restart) {
                check_right(S_RESTART);
                if (!taken) {
                    taken = true;
                    std::string r = restart_word(name, has_value, wvalue);
                    if (!r.empty()) words += r + " ";
                }
            } else if (!taken) {
                if (row->right >= 0) check_right(row->right, row->on_archive ? "archive" : "");
                words += row->stored;
                words += ' ';
                taken = true;
            }
        } else {
            words += capxref_word(word, name, has_value, wvalue);
            words += ' ';
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (!g.modify_switch) env_option_words(words);
    std::size_t limit = g.purge_sw ? kWordsMaxPurge : kWordsMax;
    if (words.size() > limit) {
        log_print(SysMsg::option_list_characters_longer_cut, {}, static_cast<int>(words.size()));
        words.resize(limit);
        words.back() = ' ';
    }
    if (has_control(words)) refuse_value("-o");
    if (!has_key("OP")) {
        add_key("OP", words);
    } else {
        std::string op = req_value("OP") + words;
        if (op.size() > kOptionListMax) {
            log_print(SysMsg::option_list_characters_longer_cut, {}, static_cast<int>(op.size()));
            op.resize(kOptionListMax);
            op.back() = ' ';
        }
        set_key("OP", op);
    }
}

void env_option_words(std::string& words) {
    const char* arch = std::getenv("TVXARCHIVE");
    if (arch != nullptr && *arch != '\0' && !g.arch_sw) {
        check_right(S_ARCHIVE_OPT, "archive");
        std::string_view a = arch;
        if (a.starts_with("yk")) words += "archk ";
        else if (a.starts_with("y")) words += "arch ";
        else if (a.starts_with("uk")) words += "archuk ";
        else if (a.starts_with("u")) words += "archu ";
        else words += "noarch ";
    }
    const char* fb = std::getenv("FILEBREAK");
    if (fb != nullptr && *fb != '\0' && !g.filebreak_sw) {
        check_right(S_FILEBREAK);
        words += std::string_view(fb) == "y" ? "filebreak " : "nofilebreak ";
        g.filebreak_sw = true;
    }
    const char* cb = std::getenv("COPYBREAK");
    if (cb != nullptr && *cb != '\0' && !g.copybreak_sw) {
        check_right(S_COPYBREAK);
        words += std::string_view(cb) == "y" ? "copybreak " : "nocopybreak ";
        g.copybreak_sw = true;
    }
}

std::string parse_when(std::string_view v) {
    if (v.starts_with("off")) return "000000000000";
    if (v.size() > 27 || v.empty() || has_control(v)) return {};
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    tmv.tm_sec = 0;
    tmv.tm_min = 0;
    tmv.tm_hour = 0;
    tmv.tm_isdst = -1;

    std::size_t colon = v.find(':');
    std::size_t slash = v.find('/');
    std::size_t comma = v.find(',');
    auto digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (slash != std::string_view::npos) {
        std::string_view date = v.substr(0, comma);
        std::size_t s2 = date.find('/', slash + 1);
        if (s2 == std::string_view::npos) return {};
        std::string_view mon = date.substr(0, slash), day = date.substr(slash + 1, s2 - slash - 1),
                         year = date.substr(s2 + 1);
        if (!digits(mon) || !digits(day) || !digits(year) || mon.size() > 2 || day.size() > 2) return {};
        int y;
        if (year.size() == 4) {
            y = std::atoi(std::string(year).c_str());
        } else if (year.size() == 2) {
            int yy = std::atoi(std::string(year).c_str());
            y = yy < 38 ? 2000 + yy : 1900 + yy;
        } else {
            return {};
        }
        tmv.tm_mon = std::atoi(std::string(mon).c_str()) - 1;
        tmv.tm_mday = std::atoi(std::string(day).c_str());
        tmv.tm_year = y - 1900;
        if (tmv.tm_mon < 0 || tmv.tm_mon > 11 || tmv.tm_mday < 1 || tmv.tm_mday > 31) return {};
    } else if (colon == std::string_view::npos) {
        return {};
    }
    if (colon != std::string_view::npos) {
        // One or two digits before the colon (one when a comma stands there).
        if (colon == 0) return {};
        std::size_t start = colon - 1;
        if (colon >= 2 && v[colon - 2] >= '0' && v[colon - 2] <= '9') start = colon - 2;
        std::string_view hh = v.substr(start, colon - start), mm = v.substr(colon + 1, 2);
        if (!digits(hh) || mm.size() != 2 || !digits(mm)) return {};
        tmv.tm_hour = std::atoi(std::string(hh).c_str());
        tmv.tm_min = std::atoi(std::string(mm).c_str());
        if (tmv.tm_hour > 23 || tmv.tm_min > 59) return {};
    }
    std::time_t t = std::mktime(&tmv);
    if (t == static_cast<std::time_t>(-1) || t < now) return {};
    return time12(t);
}

}  // namespace zel::lp
