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

// Whether a value may travel in the arguments as the receiving side's shell
// line would have read it literally: no control character, no ';' (the
// server refuses it), and outside double quotes only letters, digits and
// "!%+,-./:=@_" (inside quotes also blanks and the rest, but not '"', '$',
// '`' or '\').
bool definition_value_ok(std::string_view value, bool quoted);

// The arguments split at blanks; a double-quoted part of a word is taken
// without its quotes, its blanks kept. nullopt for a text over
// kDefinitionArgsMax bytes, a control character, a ';', or a quote left open.
std::optional<std::vector<std::string>> split_definition_args(std::string_view text);

}  // namespace zel
