// merge_o: the option list of a request, merged family by family.
#include "zelmerge.h"

#include "gettxt.h"
#include "zellog.h"
#include "zelreqrec.h"
#include "zeltypes.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zel {
namespace {

// Ties the words that exclude one another to the switch that says the caller names them anew.
struct Family {
    bool MergeSwitches::*sw;
    std::vector<std::string_view> words;  // compared whole
    bool prefix;                          // the word is a prefix ("restart=")
};

// The order of the rows is the order in which kept stored words open the merged list. The table is
// static, so pointers to its rows stay valid.
const std::array<Family, 8>& families() {
    static const std::array<Family, 8> table{{
        {&MergeSwitches::purge, {"nopurge", "purge"}, false},
        {&MergeSwitches::arch, {"noarch", "archuk", "archk", "archu", "arch"}, false},
        {&MergeSwitches::banner, {"nob", "ban"}, false},
        {&MergeSwitches::restart, {"restart="}, true},
        {&MergeSwitches::filebreak, {"nofb", "fbst", "fb"}, false},
        {&MergeSwitches::copybreak, {"nocb", "cb"}, false},
        {&MergeSwitches::lfc, {"nolfc", "lfc"}, false},
        {&MergeSwitches::wpn, {"wpn"}, false},
    }};
    return table;
}

// With the prefix flag, "restart=5" and a bare "restart=" match, but "restart" does not.
bool in_family(const Family& f, std::string_view word) {
    for (std::string_view w : f.words)
        if (f.prefix ? word.starts_with(w) : word == w) return true;
    return false;
}

bool in_any_family(std::string_view word) {
    for (const Family& f : families())
        if (in_family(f, word)) return true;
    return false;
}

// The cast keeps bytes from 0x80 up out of the separators where char is signed and they would
// compare as negative.
bool separator(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }

// The words of an option text; blanks and control characters separate them.
std::vector<std::string_view> words_of(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) ++i;
        std::size_t b = i;
        while (i < text.size() && !separator(text[i])) ++i;
        // Trailing separators leave an empty run here, which is no word.
        if (i > b) out.push_back(text.substr(b, i - b));
    }
    return out;
}

}  // namespace

std::string merge_o(std::string_view stored, std::string_view new_options, const MergeSwitches& sw) {
    return merge_o(stored, new_options, sw, [](std::string_view) { return true; });
}

std::string merge_o(std::string_view stored, std::string_view new_options, const MergeSwitches& sw,
                    const MayDropStored& may_drop, std::string* held) {
    // Emptied first, so a string used for an earlier call cannot report that call's word.
    if (held != nullptr) held->clear();
    const char* repl = std::getenv("TVXOREPL");
    // Only the exact value counts: "yes" or "Y" leaves the switches in charge.
    const bool replace_all = repl != nullptr && std::string_view(repl) == "y";
    std::vector<std::string_view> old_words = words_of(stored);
    std::vector<std::string_view> fresh = words_of(new_options);

    std::string list;
    // Families whose stored word stays against the caller's new words.
    std::vector<const Family*> kept_against;
    for (const Family& f : families()) {
        const bool replaced = replace_all || sw.*f.sw;
        for (std::string_view w : old_words) {
            if (!in_family(f, w)) continue;
            if (replaced && may_drop(w)) break;
            list += w;
            list += ' ';
            if (replaced) {
                kept_against.push_back(&f);
                // The first hit stays, so with several refusals the family earliest in the table
                // is reported. A guarded word kept while no new word competes with it is not
                // reported.
                if (held != nullptr && held->empty())
                    for (std::string_view n : fresh)
                        if (in_family(f, n)) {
                            *held = w;
                            break;
                        }
            }
            // One stored word stands for its family: with the banner switch clear, "nob ban" keeps
            // "nob".
            break;
        }
    }
    for (std::string_view w : fresh) {
        bool skip = false;
        // Stored "archuk" that may not go, with new "nob noarch" and both switches set, gives
        // "archuk nob ".
        for (const Family* f : kept_against) skip = skip || in_family(*f, w);
        if (skip) continue;
        list += w;
        list += ' ';
    }
    for (std::string_view w : old_words) {
        // Family words were settled above; letting them through would bring back replaced ones.
        // Stored "nob x=1 ban" with new "purge" and its switch set gives "nob purge x=1 ".
        if (in_any_family(w)) continue;
        if (replace_all && may_drop(w)) continue;
        list += w;
        list += ' ';
    }

    return list;
}

std::string merge_o(const RequestRecord& request, std::string_view new_options,
                    const MergeSwitches& sw) {
    // A temporary from value_or lives until the call returns, and the result is a string of its
    // own, so no view is left dangling.
    return merge_o(find_req(request, "OP").value_or(""), new_options, sw);
}

std::string merge_o(const RequestRecord& request, std::string_view new_options, const MergeSwitches& sw,
                    const MayDropStored& may_drop, std::string* held) {
    return merge_o(find_req(request, "OP").value_or(""), new_options, sw, may_drop, held);
}

}  // namespace zel
