// The -o words: the option word table, the guarded stored forms and the
// check that every option text passes before anything of it is stored.
#include "zeloptwords.h"

#include "zelfiles.h"
#include "zelnames.h"
#include "zelsecurity.h"

namespace zel {
namespace {

using F = OptionFamily;

const OptionWordRow kWords[] = {
    {"banner", "ban", S_BANNER, F::Banner, false},
    {"nobanner", "nob", S_BANNER, F::Banner, false},
    {"purge", "purge", S_PURGE, F::Purge, false},
    {"nopurge", "nopurge", S_PURGE, F::Purge, false},
    {"continue", "", S_RESTART, F::Restart, false},
    {"restart", "", S_RESTART, F::Restart, false},
    {"nop", "nopurge", S_PURGE, F::Purge, false},
    {"nob", "nob", S_BANNER, F::Banner, false},
    {"nofilebreak", "nofb", S_FILEBREAK, F::Filebreak, false},
    {"filebreak", "fb", S_FILEBREAK, F::Filebreak, false},
    {"nocopybreak", "nocb", S_COPYBREAK, F::Copybreak, false},
    {"copybreak", "cb", S_COPYBREAK, F::Copybreak, false},
    {"nof", "nofb", S_FILEBREAK, F::Filebreak, false},
    {"keep", "nopurge", S_PURGE, F::Purge, false},
    {"-FF", "nofb", S_FILEBREAK, F::Filebreak, false},
    {"FF", "fb", S_FILEBREAK, F::Filebreak, false},
    {"wpn", "wpn", -1, F::Wpn, false},
    {"noc", "nocb", S_COPYBREAK, F::Copybreak, false},
    {"nocb", "nocb", S_COPYBREAK, F::Copybreak, false},
    {"nofb", "nofb", S_FILEBREAK, F::Filebreak, false},
    {"lfconv", "lfc", S_LFC, F::Lfc, false},
    {"nolfconv", "nolfc", S_LFC, F::Lfc, false},
    {"lfc", "lfc", S_LFC, F::Lfc, false},
    {"nolfc", "nolfc", S_LFC, F::Lfc, false},
    {"raw", "raw", -1, F::Raw, false},
    {"arch", "arch", S_ARCHIVE_OPT, F::Archive, true},
    {"noarch", "noarch", -1, F::Archive, false},
    {"archu", "archu", S_ARCHIVE_OPT, F::Archive, true},
    {"archk", "archk", S_ARCHIVE_OPT, F::Archive, true},
    {"archuk", "archuk", S_ARCHIVE_OPT, F::Archive, true},
    {"fbst", "fbst", S_FILEBREAK, F::Filebreak, false},
    {"ban", "ban", S_BANNER, F::Banner, false},
};
static_assert(sizeof kWords / sizeof kWords[0] == 32);

// The stored forms a right guards, by the beginning of a word. The readers
// of option lists (the scheduler, the back-ends, the interface scripts of
// the site) match words by their beginning, and the long forms come from
// the environment defaults (filebreak, copybreak) and from older records
// (keep), so each is guarded as a prefix: "banner" and "bannerx" need the
// banner right as "ban" does. "noarch" asks for no archiving and needs no
// right; it begins like none of these.
struct Guard {
    std::string_view form;
    int slot;
    bool on_archive;
};
const Guard kGuards[] = {
    {"ban", S_BANNER, false},         {"nob", S_BANNER, false},
    {"purge", S_PURGE, false},        {"nopurge", S_PURGE, false},
    {"keep", S_PURGE, false},         {"fb", S_FILEBREAK, false},
    {"nofb", S_FILEBREAK, false},     {"filebreak", S_FILEBREAK, false},
    {"nofilebreak", S_FILEBREAK, false}, {"cb", S_COPYBREAK, false},
    {"nocb", S_COPYBREAK, false},     {"copybreak", S_COPYBREAK, false},
    {"nocopybreak", S_COPYBREAK, false}, {"lfc", S_LFC, false},
    {"nolfc", S_LFC, false},          {"arch", S_ARCHIVE_OPT, true},
    {"restart", S_RESTART, false},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool begins_like(std::string_view word, std::string_view form) {
    if (word.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i)
        if (lower(word[i]) != form[i]) return false;
    return true;
}

// A word as a shell splits it: quotes around it do not hide it.
std::string_view unquoted(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && (word[i] == '"' || word[i] == '\'')) ++i;
    return word.substr(i);
}

bool digits(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

bool blank_or_control(std::string_view word) {
    for (char c : word)
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// A restart value: a page number, or a sign with an optional count.
bool restart_value_ok(std::string_view v) {
    if (v.empty()) return true;
    if (v[0] == '+' || v[0] == '-') return v.size() == 1 || digits(v.substr(1));
    return digits(v);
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

// The capxref translation of a word outside the table; nullopt when the
// table has no line for its name.
std::optional<std::string> translate(const std::optional<std::string>& table, std::string_view name, bool has_value,
                                     std::string_view value) {
    if (!table) return std::nullopt;
    for (const auto& line : split_lines(*table)) {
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
    return std::nullopt;
}

}  // namespace

const OptionWordRow* option_word_row(std::string_view name) {
    for (const auto& w : kWords)
        if (name == w.word) return &w;
    return nullptr;
}

WordRight stored_word_right(std::string_view word) {
    std::string_view w = unquoted(word);
    for (const Guard& g : kGuards)
        if (begins_like(w, g.form)) return {g.slot, g.on_archive};
    return {};
}

OptionCheck check_stored_words(std::string_view words, const RightQuery& granted) {
    OptionCheck out;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        if (end == std::string_view::npos) end = words.size();
        std::string_view w = words.substr(at, end - at);
        at = end + 1;
        if (w.empty()) continue;
        if (blank_or_control(w)) return {OptionRefusal::Blank, std::string(w)};
        WordRight r = stored_word_right(w);
        if (r.slot < 0) continue;
        std::string_view bare = unquoted(w);
        if (begins_like(bare, "restart=") && !digits(bare.substr(8)))
            return {OptionRefusal::RestartValue, std::string(w)};
        if (!granted(r.slot, r.on_archive)) return {OptionRefusal::Right, std::string(w), r.slot, r.on_archive};
    }
    return out;
}

std::string restart_stored(std::string_view name, bool has_value, std::string_view value, const RestartPages& pages) {
    const long printed = pages.modify ? pages.printed : 0;
    const long total = pages.modify ? pages.total : 0;
    if (name == "continue") {
        if (!pages.modify) return {};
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

OptionWords option_words(std::string_view value, const std::optional<std::string>& capxref, OptionFamilies& taken,
                         const RightQuery& granted, const RestartSource& restart) {
    OptionWords out;
    auto refuse = [&](OptionCheck c) {
        out.check = std::move(c);
        return out;
    };
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = value.find(',', pos);
        std::string_view word = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        std::size_t eq = word.find('=');
        bool has_value = eq != std::string_view::npos;
        std::string_view name = has_value ? word.substr(0, eq) : word;
        std::string_view wvalue = has_value ? word.substr(eq + 1) : word;

        // A blank would make two words of one for every reader that splits
        // the list again (quotes do not stop the interface scripts).
        if (blank_or_control(word)) return refuse({OptionRefusal::Blank, std::string(word)});

        const OptionWordRow* row = option_word_row(name);
        std::optional<std::string> stored;
        bool kept_as_given = false;
        if (row != nullptr && row->family == F::Restart) {
            if (has_value && !restart_value_ok(wvalue)) return refuse({OptionRefusal::RestartValue, std::string(word)});
            // Every restart word needs the right, stored or not.
            if (!granted(S_RESTART, false)) return refuse({OptionRefusal::Right, std::string(word), S_RESTART});
            bool& t = taken[static_cast<std::size_t>(F::Restart)];
            if (!t) {
                t = true;
                std::string r = restart_stored(name, has_value, wvalue, restart ? restart() : RestartPages{});
                if (!r.empty()) stored = std::move(r);
            }
        } else if (row != nullptr) {
            bool& t = taken[static_cast<std::size_t>(row->family)];
            if (!t) {
                stored = std::string(row->stored);
                t = true;
            }
        } else if (auto tr = translate(capxref, name, has_value, wvalue)) {
            stored = std::move(*tr);
        } else {
            std::string kept(word);
            if (kept.find_first_of(" ,${};") != std::string::npos) kept = "\"" + kept + "\"";
            stored = std::move(kept);
            kept_as_given = true;
        }
        if (stored) {
            // Rights follow the stored word, whichever spelling led to it.
            OptionCheck c = check_stored_words(*stored, granted);
            if (!c.ok()) return refuse(std::move(c));
            if (kept_as_given) out.unknown.push_back(*stored);
            out.words += *stored;
            out.words += ' ';
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace zel
