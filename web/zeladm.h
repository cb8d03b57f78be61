// The printer administration program's own logic without I/O: the printer
// definition taken from the form (each value decoded and checked before it
// may reach a status server), the mode rules, the replies it reads (lists,
// defaults, a printer's configuration, its attach record), the stty words,
// the device check and the definition arguments of a save or delete.
// admweb.cpp talks to the status servers and writes the pages.
#pragma once

#include "zeldpxfer.h"
#include "zelweb.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeladm {

// The serial settings shown on the page (they do not travel in a save).
struct Stty {
    std::string baud = "9600", parity = "even", databits = "7", stopbits = "1";
    std::string crdelay = "cr0", nldelay = "nl0", bsdelay = "bs0", ffdelay = "ff0", vtdelay = "vt0", tabdelay = "tab0";
    char opost = '+', onlcr = '+', olcuc = '+', hupcl = '+', ixon = '+', ixany = '+', ctsxon = '+', clocal = '+',
         rtsxoff = '-';
};
// Sets the settings the words of a Stty line name; other words change nothing.
void apply_stty_words(std::string_view line, Stty& s);

// The defaults reply ('q'): five fields each ended by ','.
struct Defaults {
    std::string stty, terminfo, model, purge, form;
};
Defaults parse_defaults_reply(std::string_view frame);

// The working printer definition.
struct Printer {
    std::string name = "new";
    std::string mode = "serial", device = "/dev/??", terminfo = "dumb", pcap = "none", model;
    std::string banner = "banner";  // "banner" or "nobanner"
    std::string default_form, form, sleep = "05", purge = "300";
    char filebreak = 'y', copybreak = 'y', lfcr = 'n';
    std::string trantable = "standard", attached = "/dev/console";
    std::string filter2 = "none", filter3 = "none", url = "none", cmd1 = "none", xcmd = "none", comments = "none";
    Stty stty;
    bool new_printer = false;
};

// Widths kept of the values.
inline constexpr std::size_t kNameWidth = 14;
inline constexpr std::size_t kDeviceWidth = 99;
inline constexpr std::size_t kAttachedWidth = 50;
inline constexpr std::size_t kFilterWidth = 65;  // as a configuration holds it
inline constexpr std::size_t kTextWidth = 60;
inline constexpr std::size_t kHostWidth = 50;
inline constexpr std::size_t kTargetsMax = 100;

enum class Op { Display, Save, Override, Delete };

struct Form {
    Printer p;
    Op op = Op::Display;
    std::vector<std::string> hosts;   // the hosts checked (HOST), as sent
    std::vector<std::string> errors;  // values refused, one line each
    bool purge_error = false;         // the purge delay is not a number
};

// The form of the request. Each value is decoded whole ('+' a blank, %XX its
// byte) within its width and checked; a value that fails keeps the field's
// default and adds a line to `errors`. The submit buttons decide the
// operation by their names (delete before save before override).
Form parse_form(const zelweb::Query& q, const Defaults& d);

// The known modes, in the page's order.
const std::vector<std::string_view>& page_modes();
// The model a new printer (or one whose posted model is a standard model)
// takes for its mode; nullopt leaves the model.
std::optional<std::string_view> model_for_mode(std::string_view mode);
bool standard_model(std::string_view model);

// Why a value may not reach a status server, in words (empty when it may):
// names (printer, mode, terminal type, pcap, model, form, table), devices,
// and free texts that travel in double quotes. Each is the library's name
// or path rule and the definition arguments' own rule
// (zel::definition_value_refusal), which every door applies alike.
std::string name_value_refusal(std::string_view v, std::size_t width = kNameWidth);
std::string device_value_refusal(std::string_view v, std::size_t width = kDeviceWidth);
std::string text_value_refusal(std::string_view v, std::size_t width);
bool name_value_ok(std::string_view v, std::size_t width = kNameWidth);
bool device_value_ok(std::string_view v, std::size_t width = kDeviceWidth);
bool text_value_ok(std::string_view v, std::size_t width);

// The device a new printer's form starts with: no device.
using zeldefprt::kDevicePlaceholder;

// The device check of a save on this host: a character device, a FIFO or a
// directory as the mode needs, else a host the resolver knows for the
// network modes.
bool device_fits_mode(std::string_view mode, std::string_view device);

// One printer's configuration reply frame ('c'): name, 0x06, then UNKNOWN or
// DENIED, or the lock flag, the configuration and accessories text, 0x06 and
// the classes.
struct ConfigReply {
    enum class Kind { Config, Unknown, Denied, Malformed } kind = Kind::Malformed;
    std::string text;  // the configuration and accessories lines
};
ConfigReply parse_config_reply(std::string_view frame);
// The value of a key's first line ("Key: value"), cut to `width`.
std::optional<std::string> config_value(std::string_view text, std::string_view key, std::size_t width);
// Whether the configuration says the printer is enabled or printing.
bool enabled_or_active(std::string_view text);
// Fills the definition from a configuration text.
void load_config(std::string_view text, Printer& p);

// The attach reply ('h'): the attached device and translation table; both
// keep their values for a reply without a record.
void load_attach(std::string_view frame, Printer& p);

// The values of a new printer.
void set_new(Printer& p, const Defaults& d);

// The arguments of a save ("-p NAME -b -vDEVICE ... -z") with the sleep and
// current form given; nullopt when a value could not travel, with `why`
// (when given) saying which. The values are judged by the printer editor's
// transfer check (zeldefprt::definition_fault), whose fault `why` carries.
struct SaveRefusal {
    std::string text;
    std::optional<zeldefprt::DefinitionFault> fault;
};
std::optional<std::string> save_args(const Printer& p, std::string_view sleep, std::string_view form,
                                     SaveRefusal* why = nullptr);
// "-x NAME"; nullopt for a name that is not one.
std::optional<std::string> delete_args(std::string_view name);

}  // namespace zeladm
