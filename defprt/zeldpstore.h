// The printer store of the printer definition editor: the one printer in
// memory, the name lists the editor offers, loading a printer (with the busy
// and enabled tests), saving it (interface script, configuration and its
// config.old copy, accessories, attach record, class membership, scheduler
// commands) and deleting it. No curses here: the screens show what these
// operations answer.
#pragma once

#include "zelprtconf.h"

#include <string>
#include <string_view>
#include <vector>

namespace zeldefprt {

// Capacities of the fields in characters.
inline constexpr std::size_t kNameWidth = 14;
inline constexpr std::size_t kDeviceWidth = 99;
inline constexpr std::size_t kFilterWidth = 50;
inline constexpr std::size_t kExtraFilterWidth = 65;
inline constexpr std::size_t kAlertWidth = 50;
inline constexpr std::size_t kAccessoryWidth = 60;
inline constexpr std::size_t kSttyWidth = 255;
inline constexpr std::size_t kExtraWordsWidth = 192;
inline constexpr std::size_t kHostNameWidth = 49;

// The serial switches of the stty line, in the order the line holds them.
enum Switch : int { RtsXoff, IxAny, Clocal, Hupcl, Opost, Onlcr, Olcuc, kSwitchCount };
inline constexpr const char* switch_words[kSwitchCount] = {"rtsxoff", "ixany", "clocal", "hupcl",
                                                          "opost",   "onlcr", "olcuc"};
// The delays, in line order.
enum Delay : int { CrDelay, NlDelay, BsDelay, FfDelay, VtDelay, TabDelay, kDelayCount };

// The device a new printer starts with: it only asks for one.
inline constexpr const char* kDevicePlaceholder = "/dev/??";

// The hardware flow word of the stty line.
inline constexpr const char* kHardwareFlowWord = "ctsxon";

// The serial settings of a printer, read from and built into its Stty line.
struct Serial {
    std::string baud, databits, stopbits, parity, flow, parity_old;
    char sw[kSwitchCount] = {'-', '-', '+', '+', '+', '+', '-'};
    std::string delay[kDelayCount] = {"cr0", "nl0", "bs0", "ff0", "vt0", "tab3"};
    std::string extra;  // the extra words, each followed by a blank
};

// Reads a stty line into the serial fields: words the line does not name keep
// their values, except the flow, which is cleared first; unknown words drop.
void parse_stty(std::string_view line, Serial& s);

// The stty line a save writes for a serial printer (the short default line
// when `stty` is empty).
std::string build_stty(const Serial& s, std::string_view stty);

// The printer in memory.
struct Printer {
    std::string name, mode, old_mode, device, terminfo, stty, filter, filter2, filter3, model,
        pcap, form, default_form, pendform, status, banner, sleep, purge_time, filebreak,
        copybreak, lf_crlf, trantable, attached, url, cmd1, xcmd, comments;
    Serial serial;
    bool new_printer = true;
    bool active = false;
    bool changed = false;
    std::vector<char> class_member;  // '*' member, ' ' not, one per class of the list
};

enum class LoadResult { Editable, Busy, Enabled, EnabledActive, Unreadable };

// Why a save did not write, or how it ended.
enum class SaveResult {
    Saved,         // written; the scheduler told when it runs
    Enabled,       // an enabled printer: nothing written
    BadName,       // no printer name that may become a directory
    BadAlert,      // an alert destination no attach record can hold
    TooLong,       // a line or the file over what the scheduler reads
    BadDevice,     // a device-mode printer on something that is no device (path: why)
    BadProgram,    // a program root would run that another user can change (path: why)
    WriteFailed,   // a file could not be written: the program ends (exit 3)
};

struct SaveOutcome {
    SaveResult result = SaveResult::Saved;
    std::string path;     // WriteFailed: the file; TooLong: what was refused
    int err = 0;          // WriteFailed: the error number
    int sched_err = 0;    // a send to the scheduler that failed (errno), else 0
    bool sched_told = false;
};

class Store {
public:
    explicit Store(std::string home);

    const std::string& home() const { return home_; }
    // Who defines the printers: the user whose rules judge the devices and
    // folders named (root in person, or an administrator), recorded with
    // every printer saved. The real user when the store is made; zeldefprt
    // sets the user that started it.
    zel::PrinterDefiner definer;
    Printer p;
    // Who saves: root in person (zel::root_in_person, taken by zeldefprt at
    // its start) writes any extra filter line and so approves it; anybody
    // else chooses among the lines root approved.
    zel::FilterJudge filter_judge = zel::FilterJudge::Approved;
    zel::ConfigDefaults defaults;
    std::vector<std::string> printers, classes, trans, models, pcaps;

    // Reads the defaults of constants/ and gives the serial fields their
    // start values.
    void start_values();

    // Fills the lists; -1 (logged 382) when printers/ or classes/ cannot be
    // read, the loading stops there.
    int load_lists();
    // The first printer of the list, or "lp0".
    std::string default_printer() const;
    bool in_list(const std::vector<std::string>& list, std::string_view name) const;

    // The busy test: reads at most 1000 bytes of the configuration while a
    // try-lock on the printer's lock file is held. 0 free, -1 busy or unreadable.
    int read_config(std::string_view name, std::string& text) const;

    // Loads a printer of the list into memory (configuration, accessories,
    // attach record, class flags) and says whether it may be edited.
    LoadResult load(std::string_view name);
    // Whether the printer shown is enabled; sets `active` from its file.
    bool enabled(bool* active = nullptr);
    // Whether the configuration of printer `name` says it is enabled.
    bool enabled_on_disk(std::string_view name) const;
    // The values of a new printer, for the name `name`.
    void set_new(std::string_view name);

    // 1 when the class file has a member line equal to the printer's name.
    int member_of_class(std::string_view cls, std::string_view name) const;

    // The configuration text a save writes for the printer in memory (the
    // empty fields given their defaults first); TooLong when the scheduler
    // would not read it whole.
    SaveResult compose(std::string& text, std::string& why);

    // Saves the printer in memory. On WriteFailed the configuration holds
    // its old text again when it had one.
    SaveOutcome save();

    // 0 the printer may be deleted, 1 no such printer, 2 busy.
    int valid_delete(std::string_view name);
    // Removes the printer's files, its interface script, its class lines and
    // attach record, and tells a running scheduler (command 7). 0, or -1
    // with errno when its directory cannot be removed.
    int delete_printer(std::string_view name, int* sched_err = nullptr);

    // Whether an alert destination may go into the attach record: a device
    // path under /dev, host! or host!user, or a user the password database knows.
    static bool valid_alert(std::string_view v);

private:
    bool class_lines(std::string_view cls, std::string_view name, bool member, bool* changed) const;
    void unattach(std::string_view name) const;
    int tell_scheduler(int code, std::string_view name) const;
    std::string home_;
};

// The text of a class file with `name` added as a member line (on a line of
// its own even when the text does not end with a newline) or with every
// member line equal to it removed; the first line is never a member.
std::string class_with(std::string_view text, std::string_view name, bool member);
bool class_has(std::string_view text, std::string_view name);

}  // namespace zeldefprt
