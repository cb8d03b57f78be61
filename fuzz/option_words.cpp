// The option check of zellp's -o words, with an oracle: for random option
// text, a random capxref table and a random set of granted rights, the
// words the check lets through never hold a word that begins like a stored
// form whose right was not granted, a restart page that is not a number, a
// blank inside a word or a control character. Input: byte 0 the granted
// rights (one bit each, below), byte 1 the families taken before, then the
// option text, a NUL and the capxref table (none without the NUL).
#include "fuzz_support.h"

#include "zeloptwords.h"
#include "zelsecurity.h"

#include <string>

using zel_fuzz::text_of;

namespace {

// The stored forms and their rights, written out here apart from the
// library's own table so that a form dropped there is caught.
struct Guarded {
    const char* form;
    int slot;
};
const Guarded kGuarded[] = {
    {"ban", zel::S_BANNER},          {"nob", zel::S_BANNER},          {"banner", zel::S_BANNER},
    {"nobanner", zel::S_BANNER},     {"purge", zel::S_PURGE},         {"nopurge", zel::S_PURGE},
    {"keep", zel::S_PURGE},          {"fb", zel::S_FILEBREAK},        {"nofb", zel::S_FILEBREAK},
    {"fbst", zel::S_FILEBREAK},      {"filebreak", zel::S_FILEBREAK}, {"nofilebreak", zel::S_FILEBREAK},
    {"cb", zel::S_COPYBREAK},        {"nocb", zel::S_COPYBREAK},      {"copybreak", zel::S_COPYBREAK},
    {"nocopybreak", zel::S_COPYBREAK}, {"lfc", zel::S_LFC},           {"nolfc", zel::S_LFC},
    {"arch", zel::S_ARCHIVE_OPT},    {"archu", zel::S_ARCHIVE_OPT},   {"archk", zel::S_ARCHIVE_OPT},
    {"archuk", zel::S_ARCHIVE_OPT},  {"restart=", zel::S_RESTART},
};
const int kRights[] = {zel::S_BANNER, zel::S_PURGE,   zel::S_FILEBREAK,   zel::S_COPYBREAK,
                       zel::S_LFC,    zel::S_RESTART, zel::S_ARCHIVE_OPT, zel::S_DEST};

bool held(std::uint8_t bits, int slot) {
    for (int i = 0; i < 8; ++i)
        if (kRights[i] == slot) return (bits >> i) & 1;
    return false;
}

bool begins_like(std::string_view word, std::string_view form) {
    if (word.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != form[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel_fuzz::no_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t bits = data[0];
    zel::OptionFamilies taken{};
    for (std::size_t i = 0; i < 8; ++i) taken[i] = (data[1] >> i) & 1;
    std::string_view rest = text_of(data + 2, size - 2);
    std::size_t nul = rest.find('\0');
    std::string_view value = rest.substr(0, nul);
    std::optional<std::string> capxref;
    if (nul != std::string_view::npos) capxref = std::string(rest.substr(nul + 1));

    // Archive words are judged on "archive", the others on the request's
    // destination: a right asked on the wrong one counts as not held.
    auto granted = [&](int slot, bool on_archive) {
        if (on_archive != (slot == zel::S_ARCHIVE_OPT)) return false;
        return held(bits, slot);
    };
    zel::RestartPages pages{(bits & 0x80) != 0, 3, 7};
    zel::OptionWords out = zel::option_words(value, capxref, taken, granted, [&] { return pages; });

    // What the check lets through, refused or not, stays within the rules.
    std::string_view words = out.words;
    std::size_t at = 0;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        ZEL_FUZZ_CHECK(end != std::string_view::npos);  // every word ends with a blank
        std::string_view w = words.substr(at, end - at);
        at = end + 1;
        for (char c : w) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        std::size_t q = 0;
        while (q < w.size() && (w[q] == '"' || w[q] == '\'')) ++q;
        std::string_view bare = w.substr(q);
        for (const Guarded& g : kGuarded)
            if (begins_like(bare, g.form)) ZEL_FUZZ_CHECK(held(bits, g.slot));
        if (begins_like(bare, "restart=")) {
            std::string_view page = bare.substr(8);
            ZEL_FUZZ_CHECK(!page.empty());
            for (char c : page) ZEL_FUZZ_CHECK(c >= '0' && c <= '9');
        }
    }
    // A refusal for a right names one that was not granted.
    if (out.check.refusal == zel::OptionRefusal::Right) ZEL_FUZZ_CHECK(!held(bits, out.check.slot));
    // With every right granted, only the form of a word refuses it.
    if ((bits & 0x7f) == 0x7f) ZEL_FUZZ_CHECK(out.check.refusal != zel::OptionRefusal::Right);
    return 0;
}
