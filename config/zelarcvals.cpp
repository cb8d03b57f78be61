// The archive settings editor's settings: loading, the age, checks and the
// save of the changed keys; the files are read and written through zelconfio.
#include "zelarcvals.h"

#include <cstdlib>

namespace zelarc {

const std::array<SettingInfo, kSettings> kSettingInfo = {{
    {"Archive_Mode", 14, true, true},
    {"archive_dir", 60, true, true},
    {"archive_tdir", 60, true, true},
    {"archive_age", 10, false, true},
    {"archive_span", 1, false, true},
    {"archive_tmp", 3, false, true},
    {"TenX_Active", 5, false, false},
    {"TenX_Archive_1", 60, true, false},
    {"TenX_Archive_2", 60, true, false},
    {"TenX_Constants_Dir", 60, true, false},
    {"TenX_Mount_Point", 60, true, false},
    {"TenX_Full_Point", 4, false, false},
    {"TenX_Notify_Address", 60, true, false},
    {"TenX_Notify_User", 8, true, false},
    {"TenX_Times", 3, false, false},
    {"TenX_Interval", 3, false, false},
    {"TenX_Lock", 1, false, false},
}};

Loaded load_values(const std::string& home) {
    Loaded out;
    Values& v = out.values;
    for (int s = 0; s < kSettings; ++s) {
        const SettingInfo& info = kSettingInfo[static_cast<std::size_t>(s)];
        std::string text;
        int err = 0;
        if (zelconf::read_setting(home, info.key, info.keep, text, err)) {
            if (info.cut) {
                std::size_t blank = text.find(' ', 1);
                if (blank != std::string::npos) text.resize(blank);
            }
        } else if (info.logged) {
            out.logged.emplace_back(home + "/constants/" + info.key, err);
        }
        v.text[static_cast<std::size_t>(s)] = text;
    }
    split_age(v.text[kAge], v.age_number, v.age_unit);
    const std::string& active = v.text[kActive];
    v.active_flag = active.size() >= 5 ? active.substr(4, 1) : "y";
    return out;
}

void split_age(std::string_view age, std::string& number, std::string& unit) {
    std::size_t blank = age.find(' ');
    number = std::string(age.substr(0, std::min<std::size_t>(blank, 3)));
    char u = blank != std::string_view::npos && blank + 1 < age.size() ? age[blank + 1] : 'M';
    unit = u == 'D' ? "D" : u == 'Y' ? "Y" : "M";
}

std::string build_age(std::string_view number, std::string_view unit) {
    std::string out(number);
    out += ' ';
    out += unit == "D" ? "Days" : unit == "M" ? "Months" : "Years";
    return out;
}

std::string unit_rest(std::string_view unit) { return unit == "D" ? "ays  " : unit == "Y" ? "ears " : "onths"; }

bool tenx(const Values& v) {
    std::string mode = v.text[kMode];
    for (char& c : mode)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return mode.starts_with("tenx");
}

long number_of(std::string_view text) { return std::atol(std::string(text).c_str()); }

std::string file_text(const Values& v, int s) {
    if (s == kAge) return build_age(v.age_number, v.age_unit);
    if (s == kActive) {
        std::string head = v.text[kActive].substr(0, 4);
        if (head.size() < 4) head += std::string("1,n,").substr(head.size());
        return head + v.active_flag;
    }
    return v.text[static_cast<std::size_t>(s)];
}

std::vector<SaveFailure> save_changed(const Values& start, const Values& now, std::vector<std::string>& written) {
    static constexpr int kPlain[] = {kMode, kDir, kTdir, kAge, kSpan, kTmp};
    static constexpr int kTenx[] = {kActive,     kArchive1,   kArchive2,      kConstantsDir, kFullPoint, kInterval,
                                    kMountPoint, kNotifyAddress, kNotifyUser, kTimes,        kLock};
    std::vector<int> order(std::begin(kPlain), std::end(kPlain));
    if (tenx(now)) order.insert(order.end(), std::begin(kTenx), std::end(kTenx));
    std::vector<SaveFailure> failed;
    for (int s : order) {
        bool changed = s == kAge      ? start.age_number != now.age_number || start.age_unit != now.age_unit
                       : s == kActive ? start.active_flag != now.active_flag
                                      : start.text[static_cast<std::size_t>(s)] != now.text[static_cast<std::size_t>(s)];
        if (changed)
            zelconf::write_setting(kSettingInfo[static_cast<std::size_t>(s)].key, file_text(now, s), failed, written);
    }
    return failed;
}

}  // namespace zelarc
