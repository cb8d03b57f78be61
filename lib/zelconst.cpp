// Readers of constants/<key>: the scheduler's settings and their defaults;
// the writer of a constant.
#include "zelconst.h"

#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace zel {

// Yields a number only when the whole first word parses: for "12x" the parse stops at the x, so
// the result is nullopt, as it is for an overflow.
std::optional<long> const_number(std::string_view key) {
    std::string line;
    if (read_first_line(home_path("constants/" + std::string(key)), line) != 0) return std::nullopt;
    std::string_view word = first_word(line);
    long value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

int write_constant(std::string_view key, std::string_view value) {
    // The key becomes a file name under constants/, so it is checked before the path is built.
    if (!valid_name(key, 255) || has_control(value)) {
        errno = EINVAL;
        return -1;
    }
    std::string line(value);
    line += '\n';
    return replace_whole(home_path("constants/" + std::string(key)), line, 0644);
}

std::optional<int> const_reqmax_file() {
    auto v = const_number("reqmax");
    if (!v) return std::nullopt;
    // A stored 0 becomes 1; const_reqmax uses its default only when no number could be read.
    return static_cast<int>(std::clamp<long>(*v, 1, kReqmaxLimit));
}

int const_reqmax() { return const_reqmax_file().value_or(kReqmaxDefault); }

int const_purgetime() {
    auto v = const_number("purgetime");
    if (!v || *v < 0) return kPurgetimeDefault;
    return static_cast<int>(std::min<long>(*v, 2147483647L));
}

int const_formlength() {
    auto v = const_number("formlength");
    // Out of range gives 0, not the nearest bound: 12 yields 0, not 9.
    if (!v || *v < 0 || *v > 9) return 0;
    return static_cast<int>(*v);
}

int const_times() {
    auto v = const_number("times");
    if (!v || *v < 0) return 5;
    return static_cast<int>(std::min<long>(*v, 100));
}

int const_interval() {
    auto v = const_number("interval");
    if (!v) return 300;
    // A negative number is raised to 60 here, whereas const_times replaces it with its default.
    return static_cast<int>(std::clamp<long>(*v, 60, 2147483647L));
}

}  // namespace zel
