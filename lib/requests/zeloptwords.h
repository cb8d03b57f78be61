// The words of zellp's -o option as they become a request's stored option
// list: the option word table (spellings, stored forms, families, rights),
// the capxref translation of other words, the restart page, and the one
// check that every option text passes wherever it comes from (the command
// line, the status server's option commands, an LPD job's peer options).
// The rights themselves are asked of the caller; messages are the caller's.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The word families of -o: a request keeps one word of each.
enum class OptionFamily : unsigned char { Banner, Purge, Restart, Filebreak, Copybreak, Wpn, Lfc, Raw, Archive };
inline constexpr std::size_t kOptionFamilies = 9;
// Which families a run has taken (indexed by OptionFamily).
using OptionFamilies = std::array<bool, kOptionFamilies>;

// One row of the option word table.
struct OptionWordRow {
    std::string_view word;    // as typed; case counts
    std::string_view stored;  // empty for the restart words (restart= and a page)
    int right;                // the right slot; -1 when none
    OptionFamily family;
    bool on_archive;          // the right is judged on the destination "archive"
};
// The row of a word's name, nullptr for a word outside the table.
const OptionWordRow* option_word_row(std::string_view name);

// The right a stored word needs. A word is guarded when it equals or begins
// like (letter case aside, leading quotes aside) a stored form that a right
// guards: ban, nob (banner, nobanner), purge, nopurge, keep, fb, nofb, fbst,
// filebreak, nofilebreak, cb, nocb, copybreak, nocopybreak, lfc, nolfc, arch
// (archu, archk, archuk) and restart. Unguarded: noarch, wpn, raw and words
// that begin like none of these. slot -1: no right.
struct WordRight {
    int slot = -1;
    bool on_archive = false;
};
WordRight stored_word_right(std::string_view word);

// Whether the acting user holds a right: on the request's destination, or
// on the destination "archive" when on_archive is set.
using RightQuery = std::function<bool(int slot, bool on_archive)>;

enum class OptionRefusal {
    None,
    Blank,         // a word holds a blank or a control character
    RestartValue,  // a restart page that is not a number
    Right,         // a right that is not held
};
struct OptionCheck {
    OptionRefusal refusal = OptionRefusal::None;
    std::string word;         // the word refused, as typed or as stored
    int slot = -1;            // Right: the right not held
    bool on_archive = false;  // Right: judged on "archive"
    bool ok() const { return refusal == OptionRefusal::None; }
};

// The check of stored words (separated by blanks, as the interface scripts
// split them): each guarded word needs its right, a restart word is
// "restart=" and digits. The first refusal is returned.
OptionCheck check_stored_words(std::string_view words, const RightQuery& granted);

// The restart page of a restart word ("continue" or "restart", with "=" and
// a value when has_value): printed and total are the pages printed so far
// and the request's total, both 0 for a new request (modify false). Empty
// when nothing is stored ("continue" without -i). The value must have passed
// the check of option_words (digits, or "+" or "-" with digits).
struct RestartPages {
    bool modify = false;
    long printed = 0;
    long total = 0;
};
std::string restart_stored(std::string_view name, bool has_value, std::string_view value, const RestartPages& pages);

// The stored words of one -o value: the value split at commas; a table word
// stores its form once per family (taken families skip it; every restart
// word needs S_RESTART); any other word takes its capxref translation, or
// is kept as given (in double quotes when it holds one of " ,${};") and is
// listed in `unknown`. A word that holds a blank or a control character is
// refused before anything else of it, as is a restart value other than
// digits or a sign with digits; every stored word then passes
// check_stored_words. Processing stops at the first refusal; `words` and
// `unknown` hold what came before it. capxref: the table's text, nullopt
// when there is none. restart: the restart page source (nullptr: a new
// request's).
struct OptionWords {
    std::string words;                 // each followed by one blank
    std::vector<std::string> unknown;  // words kept as given, as stored
    OptionCheck check;
};
using RestartSource = std::function<RestartPages()>;
OptionWords option_words(std::string_view value, const std::optional<std::string>& capxref, OptionFamilies& taken,
                         const RightQuery& granted, const RestartSource& restart = nullptr);

}  // namespace zel
