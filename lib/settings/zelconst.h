// The system constants: one table of every key of constants/ (its meaning,
// how readers take its value, the value they take when the file is missing,
// the installation check's rule and repair value, its writers), one reader
// per key with the key's default and range so that every program reads a
// key alike, and the one writer. constants/number (zellp's request counter,
// locked in place) is listed here but read and written by zelreqst only; the
// option cross-reference constants/capxref is a table read whole.
// (The IPC key constants/msgqnumb is read by getqn in zeldaemon.h.)
//
// Values are read by lines: only a trailing newline is stripped, so a file
// written without one keeps its last character (a selection string of a
// free-print port is taken as its bytes). A missing key is told apart from
// every value (std::optional), never by a sentinel text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// How the readers take a key's value from its file.
enum class ConstForm {
    word,     // the first blank-separated word of the first line
    line,     // the first line without its newline, at most `limit` characters
    bytes,    // the first `limit` bytes as they stand (nothing dropped)
    table,    // a table of lines read whole (capxref)
    counter,  // the request counter, locked in place (number)
};

// The installation check's rule for a key's value (besides the size rule).
enum class ConstRule {
    none,
    numeric,        // a decimal number ended by a newline, 0 to 200000000
    yes_no,         // first character 'y' or 'n'
    hold_resume,    // begins with "resume" or "hold"
    purge_nopurge,  // begins with "purge" or "nopurge"
    archive_mode,   // lower-cased, begins with "normal" or "tenx"
    tenx_active,    // "1," or "2,", then "y," or "n,", then 'y' or 'n'
    printer_dir,    // the first line names a directory under printers/
    model_prefix,   // some file name of model/ is a prefix of the value
};

// The stty line that the printer definition tools use when constants/stty
// is missing.
inline constexpr std::string_view kDefaultSttyText =
    "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon clocal hupcl opost onlcr -olcuc cr0 nl0 bs0 ff0 vt0 tab3";

struct ConstKey {
    std::string_view name;
    std::string_view meaning;
    ConstForm form;
    std::size_t limit;          // characters (line) or bytes (bytes) a reader takes; 0: no bound
    std::string_view missing;   // the value the readers use when the file is missing;
                                // "$LPHOME" at its start stands for the home tree
    bool has_repair;            // whether the installation check writes a missing file
    std::string_view repair;    // what it writes ("$LPHOME" expanded, a newline added)
    ConstRule rule;
    bool checked;               // examined by the installation check
    bool size_rule;             // the check wants fewer than 21 bytes
    bool missing_is_error;      // the check reports a missing file
    std::string_view writers;
};

// Every key of constants/, in the order of the table (freeprint01 to
// freeprint08 each a row of their own).
std::span<const ConstKey> const_table();
// The row of a key (case matters), or null for a name that is no key.
const ConstKey* find_const_key(std::string_view name);

// The value the key's readers take from a file's bytes, by `form` and
// `limit` (pure: no file is touched).
std::string const_take(ConstForm form, std::size_t limit, std::string_view raw);

// The bytes of constants/<key> of `home` (at most `limit`), or nullopt with
// errno when the file is missing or unreadable.
std::optional<std::string> const_raw(std::string_view key, std::size_t limit, const std::string& home);

// The value of a key of the table as its readers take it (its form and
// limit), or nullopt with errno when the file is missing or unreadable.
// The home tree is home_dir() when `home` is empty.
std::optional<std::string> const_value(std::string_view key, const std::string& home = {});

// The key's missing value with "$LPHOME" expanded to `home` (home_dir()
// when empty): what the programs use when the file is not there.
std::string const_missing_value(const ConstKey& key, const std::string& home = {});

// The installation check's verdict on a key's file: `raw` is its bytes
// (nullopt: missing). printer_dir and model_prefix look into `home`.
enum class ConstVerdict { ok, missing, too_long, bad_value };
ConstVerdict check_constant(const ConstKey& key, const std::optional<std::string>& raw, const std::string& home);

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

// ---- The submission command's keys.
// Default destination: the first line, at most 18 characters; empty when
// none is set (the file missing or empty): a new tree has no default until
// the administrator names one. (LPDEST comes first; zellp asks it.)
std::string const_destdefault();
// Hold of new requests as written in the request: the first line, at most 18
// characters; "resume" when missing, empty or holding a control character.
std::string const_holddefault();
// Purge option word: the first word when it is a plain name of at most 24
// characters; "purge" otherwise.
std::string const_purgedefault();
// Largest page count: the first word as a number; 2000000000 when missing,
// unreadable, not a number or not above 0.
long const_pagemax();
// Notification switch: on when missing; else on when the first character is 'y'.
bool const_intnotify();

// ---- The per-job supervisor's keys.
// Suffix: the first line when it is a plain name of at most 3 characters;
// empty otherwise.
std::string const_suffix(const std::string& home = {});
// Path of the ezpcap table: the first line, at most 127 characters; empty
// when missing or empty.
std::string const_ezpcap(const std::string& home = {});
// Selection string of free-print port 1 to 8 (freeprint0N): its first 25
// bytes as they stand; nullopt with errno when missing or unreadable.
std::optional<std::string> const_freeprint(int port, const std::string& home = {});

// ---- The back-ends' keys.
// LPD time-out: the first 6 bytes as a number; `missing` when the file is
// missing or empty (300 is used), `raised` when 1 to 29 was raised to 30.
struct LpdTimeout {
    int seconds = 300;
    bool missing = false;
    bool raised = false;
};
LpdTimeout const_lpdtimeout(const std::string& home = {});
// Attention span (fpattnspan when `free_port`, else attnspan): 255 when
// missing or not a number, at least 60.
int const_attnspan(bool free_port);
// Device open retries in seconds: 30 when missing or not a number (0: no end).
int const_opentimeout();
// Seconds for draining a device's output: 90 when missing or not a number.
int const_tcdraintimer();
// Accounting switch: -1 when the file is missing or unreadable (no
// accounting), 0 when its first byte is 'n', 1 otherwise (an empty file too).
int const_acctlog(const std::string& home = {});
// Mail switch: the first character of the first word, "y" when missing or empty.
std::string const_mail();
// Page indexing: the first character of the first line is 'y' (missing: off).
bool const_index();
// Page counting by file: the page module counts by file unless the first
// character is 'n'; the status programs also take 'N' (`any_case`).
bool const_pcount(bool any_case = false);
// The option cross-reference constants/capxref read whole (at most 1 MiB);
// nullopt when missing or unreadable.
std::optional<std::string> const_capxref();

}  // namespace zel
