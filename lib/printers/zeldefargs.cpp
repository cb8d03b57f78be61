// Printer definition arguments: the values that may travel and the split of
// the string into arguments.
#include "zeldefargs.h"

#include <cctype>
#include <cstring>

namespace zel {

// The first offending character decides the answer, so the reason names one fault even when a
// value has several. An empty value gives an empty reason and may travel.
std::string definition_value_refusal(std::string_view value, bool quoted) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        auto u = static_cast<unsigned char>(c);
        // This test must come before the strchr further down, which would find a NUL byte at the
        // end of its own set and let it pass.
        if (u < 0x20 || u == 0x7f) return "it holds a control character";
        if (c == ';') return "it holds a ';', which the status server refuses";
        if (quoted) {
            if (c == '"') return "it holds a double quote, which would end the value";
            if (c == '`' || c == '\\') return std::string("it holds a ") + c + ", which a shell would not read as written";
            if (c == '$') {
                std::string_view rest = value.substr(i);
                // The loop's ++i takes the last character of the name, so 8 here skips the 9 of
                // "${LPHOME}" and 6 below skips the 7 of "$LPHOME". "$LPHOMEX" falls through to
                // the refusal, since a shell would read the longer name.
                if (rest.starts_with("${LPHOME}")) i += 8;
                else if (rest.starts_with("$LPHOME") &&
                         (rest.size() == 7 || !(std::isalnum(static_cast<unsigned char>(rest[7])) || rest[7] == '_')))
                    i += 6;
                else return "it names a variable other than $LPHOME";
            }
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("!%+,-./:=@_", c) != nullptr)) {
            return std::string("it holds a '") + c + "': only letters, digits and !%+,-./:=@_ may stand in it";
        }
    }
    return {};
}

bool definition_value_ok(std::string_view value, bool quoted) { return definition_value_refusal(value, quoted).empty(); }

std::optional<std::vector<std::string>> split_definition_args(std::string_view text) {
    if (text.size() > kDefinitionArgsMax) return std::nullopt;
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // These are refused inside quotes as well as outside.
        if (u < 0x20 || u == 0x7f || c == ';') return std::nullopt;
        if (c == '"') {
            quoted = !quoted;
            // A quote alone starts a word, so an empty pair counts: a "" b gives three words, the
            // middle one empty.
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) out.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_word) out.push_back(word);
    return out;
}

}  // namespace zel
