// The field checks and choice lists of zeldefprt, without curses: what each
// check accepts, which fields it rewrites and which box the screen must show.
// The screens (zeldpscreen) show the boxes and read the keys.
#pragma once

#include "zeldpstore.h"
#include "zelcatalogs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeldefprt {

// Answers of a check: accepted, invalid, the printer could not be disabled,
// accepted once the printer was disabled from the name check's box.
inline constexpr int kCheckOk = 0;
inline constexpr int kCheckInvalid = 1;
inline constexpr int kCheckDisabling = 2;
inline constexpr int kCheckDisabledNow = 3;

// The 14 mode words and the length each is compared on.
struct ModeWord {
    const char* word;
    std::size_t len;
};
extern const ModeWord mode_words[14];

// Whether `value` begins with `word` compared on the word's own length.
bool begins(std::string_view value, std::string_view word);

// The mode check without its pop-up: sets the filter, the model and the
// line-feed conversion by the mode table, and the Device prompt (`prompt`:
// none leaves it). Answers kCheckOk or kCheckInvalid; `serial` is
// set for a value beginning with "serial" (the screen then opens the serial
// pop-up unless the save key left the field).
int check_mode(Printer& p, const std::string& default_model, std::optional<PrinterScreen>& prompt, bool& serial);

// What the device check asks of the screen.
enum class DeviceVerdict {
    Accepted,     // no box
    Confirm,      // the confirmation box (device_doubtful_*): Enter accepts
    HostUnknown,  // the host box (host_unknown_*): refused
};
DeviceVerdict check_device(std::string_view mode, std::string_view device);

// The host part of a network Device: its text up to "!", a newline or the
// end, at most 49 characters.
std::string host_part(std::string_view device);

int check_pcap(const Store& s, std::string_view v);
int check_model(const Store& s, std::string_view v);
int check_tran(const Store& s, std::string_view v);
int check_attach(std::string_view v);
// Rewrites "y"/"Y" as "banner" and "n"/"N" as "nobanner".
int check_banner(std::string& v);
// An empty value or one beginning with a blank becomes "none".
int check_filter(std::string& v);
int to_lower(std::string& v);
int check_baud(std::string_view v);
// "8" sets the parity to "none".
int check_data_bits(Serial& s, std::string_view v);
int check_stop_bits(std::string_view v);
int check_parity(std::string_view v);
int check_flow(std::string_view v);

// What the name check asks of the screen.
// ConfirmNew: the name is no printer and `confirm_new` was asked for; the
// printer shown is left as it was until the screen has the new one
// confirmed.
enum class NameBox { None, Class, Busy, Active, EnabledIdle, ConfirmNew };
struct NameVerdict {
    int answer = kCheckOk;
    NameBox box = NameBox::None;
    bool loaded = false;     // a printer of the list was loaded
    bool new_printer = false;  // the values of a new printer were set
};

// The name check. `remembered` is the name the printer in memory was checked
// under (a match answers at once); `start_up` shows no refusal boxes. The
// value is cleared when it stands for no name ("tvxdeleted"). The screen
// clears the transfer host selection when the verdict loaded or set up a
// printer. With `confirm_new` a name that is no printer sets nothing up: the
// verdict asks for the question first (ConfirmNew, answer kCheckInvalid).
NameVerdict check_name(Store& s, std::string& value, std::string& remembered, bool start_up,
                       bool confirm_new = false);

// The choice lists, in the order shown.
std::vector<std::string> mode_choices();
inline const std::vector<std::string> yes_no_choices{"yes", "no"};
inline const std::vector<std::string> yes_no_some_choices{"yes", "no", "conditional"};
inline const std::vector<std::string> baud_choices{"300", "1200", "2400", "4800", "9600", "19200", "38400"};
inline const std::vector<std::string> data_bits_choices{"7", "8"};
inline const std::vector<std::string> stop_bits_choices{"0", "1", "2"};
inline const std::vector<std::string> parity_choices{"odd", "even", "none"};
inline const std::vector<std::string> flow_choices{"software", "hardware", "both"};
// The answer a yes/no/conditional pick writes: its first letter, "c" as "s".
std::string pick_letter(std::string_view choice);

// The rows of the stty detail screen.
enum SttyItem : int {
    ItemBaud, ItemDataBits, ItemStopBits, ItemParity, ItemSoftFlow, ItemIxany, ItemHardFlow,
    ItemRtsxoff, ItemClocal, ItemHupcl,  // left column, rows 5 to 14
    ItemOpost, ItemOnlcr, ItemOlcuc, ItemCr, ItemNl, ItemBs, ItemFf, ItemVt, ItemTab,  // right, rows 5 to 13
    kSttyItems
};
// The value an item shows ("cs7", "+", "tab3", ...).
std::string item_text(const Serial& s, int item);
// Steps an item to its next value.
void step_item(Serial& s, int item);
// Sets a switch or flow row from a "+"/"-" pick.
void set_plus(Serial& s, int item, bool plus);
// The choices of a delay item.
std::vector<std::string> delay_choices(int item);

}  // namespace zeldefprt
