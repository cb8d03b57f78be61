// The settings of the system defaults editor zeldefaults without curses: the
// sixteen constants read as the editor shows them (a missing file shows the
// value the programs use), the stty line taken apart and rebuilt, the checks
// of the fields, and the save that writes the keys changed since the start.
#pragma once

#include "zelconfio.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zeldef {

// The parts of an stty line that the editor shows, and the words it carries over.
struct SttyParts {
    std::string baud, data, stop, parity, flow;
    std::vector<std::string> kept;
    bool operator==(const SttyParts&) const = default;
};

// Takes an stty line apart (words split at blanks; the last word that sets
// a part counts; unknown words are dropped; empty parts get 9600, 7, 1, even
// and both).
SttyParts split_stty(std::string_view line);
// The line that the parts stand for (without a newline).
std::string build_stty(const SttyParts& parts);

// The settings, in the order of the table below.
enum Setting {
    kDestdefault, kFmdefault, kHolddefault, kPurgedefault, kPurgetime, kLpdtimeout, kReqmax, kInterval,
    kTimes, kMail, kAttnspan, kOpentimeout, kAcctlog, kTypedefault, kModeldefault, kStty, kSettings
};

struct SettingInfo {
    const char* key;
    std::size_t read;  // characters of the first line taken (the editor's read bound less one)
};
extern const std::array<SettingInfo, kSettings> kSettingInfo;

struct Values {
    std::array<std::string, kSettings> text;  // as shown; kStty unused (the parts hold it)
    SttyParts stty;
};

struct Loaded {
    Values values;
    std::vector<std::pair<std::string, int>> unreadable;  // path and errno of files not opened
};

// Reads the sixteen settings of `home`: a file that cannot be opened shows
// what the programs use without it (from the constants table).
Loaded load_values(const std::string& home);

// Checks of the fields (a false result refuses the value).
bool in_range(std::string_view value, long low, long high);
bool is_baud(std::string_view value);

// The text written for a setting (without the newline).
std::string file_text(const Values& v, int setting);

using zelconf::SaveFailure;
// Writes the settings whose text differs from `start` (each replaced whole,
// mode 0644 under the umask); the order is that of the editor's save.
// Returns the keys that could not be written; `written` gets those that were.
std::vector<SaveFailure> save_changed(const Values& start, const Values& now, std::vector<std::string>& written);

}  // namespace zeldef
