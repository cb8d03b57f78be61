// Readers of the one-value settings files constants/<key>: one reader per key,
// each with the key's default and range, so every program reads a key alike;
// and their one writer.
// (The IPC key constants/msgqnumb is read by getqn in zeldaemon.h.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel {

// The first word of constants/<key> as a decimal number: the file is read by
// lines and only a trailing newline is stripped ("500" without a newline is
// 500). Empty when the file is missing or unreadable, or when its first word
// is not a whole decimal number.
std::optional<long> const_number(std::string_view key);

// Writes constants/<key> of the home tree as one value line ("value\n"),
// replacing the file whole (zelshared's rule: nobody locks a constant, and a
// reader sees the old value or the new one). A key that is not a valid file
// name, or a value with a control character, is refused with EINVAL. 0, or -1
// with errno.
int write_constant(std::string_view key, std::string_view value);

// Slots of the scheduler's request table: 500 when missing or not a number,
// at most 9999, at least 1.
inline constexpr int kReqmaxDefault = 500;
int const_reqmax();
// The same value for readers that have no default: empty when the file is
// missing or not a number.
std::optional<int> const_reqmax_file();

// Seconds after which a finished request with the purge option goes:
// 300 when missing or not a number.
inline constexpr int kPurgetimeDefault = 300;
int const_purgetime();

// The scheduler's one-digit form setting: 0 when missing or not a number.
int const_formlength();

// Repeats of the form-mount alert: 5 when missing, at most 100.
int const_times();

// Seconds between form-mount alerts: 300 when missing, at least 60.
int const_interval();

}  // namespace zel
