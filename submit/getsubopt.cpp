// The words of -o as this run stores them (the words themselves, their
// rights and translations are the library's option words; here the run's
// switches, the restart pages of -i, the environment defaults and the
// limits) and the start-time syntax of -W and WHEN.
#include "zellp.h"

#include "zelchkpag.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zeloptwords.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zel::lp {
namespace {

// The run's option switches as the word families of the library.
std::array<bool*, kOptionFamilies> family_switches() {
    std::array<bool*, kOptionFamilies> sw{};
    sw[static_cast<std::size_t>(OptionFamily::Banner)] = &g.banner_sw;
    sw[static_cast<std::size_t>(OptionFamily::Purge)] = &g.purge_sw;
    sw[static_cast<std::size_t>(OptionFamily::Restart)] = &g.restart_sw;
    sw[static_cast<std::size_t>(OptionFamily::Filebreak)] = &g.filebreak_sw;
    sw[static_cast<std::size_t>(OptionFamily::Copybreak)] = &g.copybreak_sw;
    sw[static_cast<std::size_t>(OptionFamily::Wpn)] = &g.wpn_sw;
    sw[static_cast<std::size_t>(OptionFamily::Lfc)] = &g.lfc_sw;
    sw[static_cast<std::size_t>(OptionFamily::Raw)] = &g.raw_sw;
    sw[static_cast<std::size_t>(OptionFamily::Archive)] = &g.arch_sw;
    return sw;
}

// Pages printed (indices/Pnnnn) and total (the queue file's PT) of the
// request named by -i; both 0 for a new request.
RestartPages restart_pages() {
    RestartPages p;
    if (!g.modify_switch) return p;
    p.modify = true;
    std::string pc = page_count_path(g.modify_rid);
    if (!pc.empty()) {
        Fd fd(::open(pc.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        char buf[9] = {};
        if (fd && ::read(fd.get(), buf, 8) > 0) p.printed = std::atol(buf);
    }
    std::string text;
    if (read_shared(queue_path(g.modify_rid), text, 4096) == 0)
        for (const auto& line : split_lines(text))
            if (line.starts_with("PT ")) {
                p.total = std::atol(line.c_str() + 3);
                break;
            }
    return p;
}

// The cross-reference table translates only words the option table lacks:
// it is read when the value holds one.
bool words_need_capxref(std::string_view value) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = value.find(',', pos);
        std::string_view word = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (option_word_row(word.substr(0, word.find('='))) == nullptr) return true;
        if (comma == std::string_view::npos) return false;
        pos = comma + 1;
    }
}

// Ends the run on a refused option word: a right not held is a violation
// (event code 04); a word that cannot be stored as one word, or a restart
// page that is not a number, is named (event code 07). Message 44 follows.
[[noreturn]] void refuse_word(const OptionCheck& c) {
    if (c.refusal == OptionRefusal::Right) refuse_right(c.slot, c.on_archive ? "archive" : "");
    log_print(c.refusal == OptionRefusal::Blank ? SysMsg::option_word_holds_blank : SysMsg::restart_page_not_number,
              c.word);
    log_print(SysMsg::request_not_accepted);
    set_event(EvCode, kEvUsage);
    exit_func(1);
}

}  // namespace

void do_o_option(std::string_view value) {
    auto switches = family_switches();
    OptionFamilies taken{};
    for (std::size_t i = 0; i < kOptionFamilies; ++i) taken[i] = *switches[i];
    OptionWords r = option_words(value, words_need_capxref(value) ? const_capxref() : std::nullopt, taken,
                                 option_rights(), restart_pages);
    for (std::size_t i = 0; i < kOptionFamilies; ++i) *switches[i] = taken[i];
    for (const auto& w : r.unknown) log_only(SysMsg::option_word_unknown_kept_given, w);
    if (!r.check.ok()) refuse_word(r.check);
    std::string words = std::move(r.words);
    if (!g.modify_switch) env_option_words(words);
    if (has_control(words)) refuse_value("-o");
    // Nothing is cut here: the whole record's room for the list is judged
    // once the request is complete, and a list that does not fit is refused.
    set_options(has_key("OP") ? req_value("OP") + words : words);
}

RightQuery option_rights() {
    return [](int slot, bool on_archive) {
        std::string_view d = on_archive ? std::string_view("archive") : std::string_view(g.sec_dest);
        return authority(slot, d, g.work_name, g.qhost) == 1;
    };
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
