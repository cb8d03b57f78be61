// The printer definition arguments that the printer editor sends to another
// host and that host's status server hands to lpadmin: which values may
// travel in them, and their split into an argument vector (no shell ever
// reads them). The editor composes the string; the server splits it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The longest argument string taken (the editor's buffer: 1000 bytes).
inline constexpr std::size_t kDefinitionArgsMax = 1000;

// Why a value may not travel in the arguments as written, in words (empty
// when it may): the one rule of every door that defines a printer (the
// printer editor's transfer, the web administration, the status server's
// 'b'). No control character, no ';' (the server refuses it); outside
// double quotes only letters, digits and "!%+,-./:=@_"; inside them also
// blanks and the rest, but not '"' (it would end the value), '`' or '\',
// and '$' only as "$LPHOME" or "${LPHOME}" (the one variable a filter line
// may name, standing for the receiving host's home tree).
std::string definition_value_refusal(std::string_view value, bool quoted);
bool definition_value_ok(std::string_view value, bool quoted);

// The arguments split at blanks; a double-quoted part of a word is taken
// without its quotes, its blanks kept. nullopt for a text over
// kDefinitionArgsMax bytes, a control character, a ';', or a quote left open.
std::optional<std::vector<std::string>> split_definition_args(std::string_view text);

}  // namespace zel
