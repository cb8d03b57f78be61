// The settings of the archive settings editor arcmgr without curses: the
// archive keys of constants/ read as the editor shows them (a missing file
// shows the value the programs use), the age split into number and unit,
// the checks, and the save that writes the keys changed since the start.
#pragma once

#include "zelconfio.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelarc {

enum Setting {
    kMode, kDir, kTdir, kAge, kSpan, kTmp, kActive, kArchive1, kArchive2, kConstantsDir, kMountPoint,
    kFullPoint, kNotifyAddress, kNotifyUser, kTimes, kInterval, kLock, kSettings
};

struct SettingInfo {
    const char* key;
    std::size_t keep;  // characters kept of the first line
    bool cut;          // the value ends at its first blank after the first character
    bool logged;       // a missing file is logged (system message 642)
};
extern const std::array<SettingInfo, kSettings> kSettingInfo;

struct Values {
    std::array<std::string, kSettings> text;  // kAge unused: the two age fields hold it
    std::string age_number;                   // at most 3 digits
    std::string age_unit;                     // "D", "M" or "Y"
    std::string active_flag;                  // the fifth character of TenX_Active
};

struct Loaded {
    Values values;
    std::vector<std::pair<std::string, int>> logged;  // path and errno of the missing logged keys
};

// Reads the archive keys of `home`.
Loaded load_values(const std::string& home);

// Splits a stored age ("10 Days") into its number and unit letter.
void split_age(std::string_view age, std::string& number, std::string& unit);
// The stored age of a number and unit: "1 Months", "10 Days", "2 Years".
std::string build_age(std::string_view number, std::string_view unit);
// The screen's unit text after the letter: "ays  ", "onths" or "ears ".
std::string unit_rest(std::string_view unit);

// Whether the mode is the CD-set archive.
bool tenx(const Values& v);

// The number of a field as the checks read it (atoi: leading digits, 0 for none).
long number_of(std::string_view text);

// The text written for a setting (without the newline).
std::string file_text(const Values& v, int setting);

using zelconf::SaveFailure;
// Writes the settings whose text differs from `start`, in the editor's save
// order; the CD-set keys only in "tenx" mode. The keys that could not be
// written; `written` gets those that were.
std::vector<SaveFailure> save_changed(const Values& start, const Values& now, std::vector<std::string>& written);

}  // namespace zelarc
