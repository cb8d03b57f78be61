// The one validator for every name that becomes a path (printers, classes,
// forms, printer controls, translation tables, fan-out lists, users, hosts)
// and for request ids.
#pragma once

#include <string_view>
#include <vector>

namespace zel {

// Non-empty, at most max_len bytes, no '/', no leading '.', no control
// character.
bool valid_name(std::string_view name, std::size_t max_len);

// A plain word (a user, host, table or device name): 1 to max_len letters,
// digits, '.', '-' and '_', not beginning with '.' or '-'.
bool plain_word(std::string_view w, std::size_t max_len);

// Exactly "RID" and four digits.
bool valid_rid(std::string_view rid);

// True when the text holds a control character (a newline above all).
bool has_control(std::string_view text);

// The text up to its first NUL within a fixed field of `width` bytes.
std::string_view field_text(const char* field, std::size_t width);

// Whether two names are the same letters, upper and lower case alike.
bool same_nocase(std::string_view a, std::string_view b);

// The words of a line of a configuration file, separated by spaces and tabs.
std::vector<std::string_view> blank_words(std::string_view line);

}  // namespace zel

namespace zel {
// True when a fixed field holds a NUL within its width (a sound C string).
inline bool field_terminated(const char* field, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        if (field[i] == '\0') return true;
    return false;
}
}  // namespace zel
