// Printer definition arguments: the values that may travel and the split of
// the string into arguments.
#include "zeldefargs.h"

#include <cstring>

namespace zel {

bool definition_value_ok(std::string_view value, bool quoted) {
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';') return false;
        if (quoted) {
            if (c == '"' || c == '$' || c == '`' || c == '\\') return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("!%+,-./:=@_", c) != nullptr)) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> split_definition_args(std::string_view text) {
    if (text.size() > kDefinitionArgsMax) return std::nullopt;
    std::vector<std::string> out;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ';') return std::nullopt;
        if (c == '"') {
            quoted = !quoted;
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
