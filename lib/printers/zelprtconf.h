// The printer configuration file printers/<p>/configuration: its 22 keys in
// their fixed order, the parser and builder over bytes, the locked read and
// whole rewrite, the printer modes, free-print ports, reserved directory
// names and the defaults taken from constants/. What a program does with the
// values (dispatch, state changes, the editor's screens) is its own business.
#pragma once

#include "zelcatalogs.h"
#include "zelbeneath.h"
#include "zelfd.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace zel {

// Limits of the file: the scheduler takes a printer only when its file is 50
// to 750 bytes, and reads each line (newline included) in under 200 bytes.
inline constexpr std::size_t kConfigMinSize = 50;
inline constexpr std::size_t kConfigMaxSize = 750;
inline constexpr std::size_t kConfigLineMax = 198;  // characters before the newline
inline constexpr std::size_t kPrinterNameMax = 14;
inline constexpr std::size_t kPrinterListMax = 2000;

// The keys in file order.
enum class PrtKey : int {
    Mode, Device, Terminfo, Stty, Filter, Enabled, Active, Filename, Banner, Form, Sleep,
    Pendform, Status, Filter2, Filter3, Model, Filebreak, Copybreak, Lf_crlf, Def_form,
    Purgetime, Pcap,
};
inline constexpr std::size_t kConfigKeyCount = 22;

struct ConfigKeyInfo {
    const char* key;    // with its colon: keys are compared including it
    std::size_t width;  // most characters the editor keeps of the value; 0: not kept
};
inline constexpr std::array<ConfigKeyInfo, kConfigKeyCount> config_keys{{
    {"Mode:", 14},     {"Device:", 99},   {"Terminfo:", 14}, {"Stty:", 255},
    {"Filter:", 50},   {"Enabled:", 1},   {"Active:", 0},    {"Filename:", 0},
    {"Banner:", 9},    {"Form:", 14},     {"Sleep:", 5},     {"Pendform:", 14},
    {"Status:", 14},   {"Filter2:", 65},  {"Filter3:", 65},  {"Model:", 14},
    {"Filebreak:", 1}, {"Copybreak:", 1}, {"Lf_crlf:", 1},   {"Def_form:", 14},
    {"Purgetime:", 7}, {"Pcap:", 14},
}};

// One printer's configuration. `present` tells which keys the parsed text
// held; a key the text lacks keeps the value the structure had before.
struct PrinterConfig {
    std::array<std::string, kConfigKeyCount> values;
    std::bitset<kConfigKeyCount> present;

    std::string& operator[](PrtKey k) { return values[static_cast<std::size_t>(k)]; }
    const std::string& operator[](PrtKey k) const { return values[static_cast<std::size_t>(k)]; }
};

// Why a configuration (or class, form, control) text or file was refused.
// Empty `what` means success; `err` carries errno for system-call failures.
struct FileError {
    std::string what;
    int err = 0;
    explicit operator bool() const { return !what.empty(); }
};

// The key a configuration line starts with (up to and including its first
// colon), or -1 when the line holds no known key.
int config_key_index(std::string_view line);

// Parses a configuration text. A line is a key (its text up to and including
// the first colon) and a value (after the colon and one blank, when there is
// one); lines without a known key are ignored; the first line of a key wins.
// A last line without a newline is taken whole. Refused (cfg unchanged): a
// text over kConfigMaxSize bytes, a line over kConfigLineMax characters, a
// control character in a line.
[[nodiscard]] FileError parse_config(std::string_view text, PrinterConfig& cfg);

// The file text: the 22 lines "Key: value\n" in order; with `present_only`
// just the keys whose `present` bit is set (a rewrite that keeps the keys the
// file held and adds none). Refused (out left empty): a value with a control
// character, a line over kConfigLineMax characters, a text over
// kConfigMaxSize bytes.
[[nodiscard]] FileError build_config(const PrinterConfig& cfg, std::string& out,
                                     bool present_only = false);

// The text of a configuration after a change of some keys: every line of
// `old_text` stays as it was and where it was (comments, unknown lines, a
// key's later lines), except that the first line of each key in `keys` now
// holds cfg's value ("Key: value"). A key of `keys` the text lacks is added in
// its place in the fixed order (after the last line of a key before it, else
// before the first key line, else at the end). Refused (out left empty): an
// old text over kConfigMaxSize bytes, a new value with a control character, a
// written line over kConfigLineMax characters, a result over kConfigMaxSize.
[[nodiscard]] FileError merge_config(std::string_view old_text, const PrinterConfig& cfg,
                                     const std::bitset<kConfigKeyCount>& keys, std::string& out);

// Cuts each value to the width the editor keeps (Filter2 of 70 -> 65).
void clip_to_widths(PrinterConfig& cfg);

// printers/<p>/configuration under `home`.
std::string config_path(const std::string& home, std::string_view printer);

// Reads the raw file under a shared read lock (read_shared: it waits, for a
// bounded time, for a writer holding its lockf lock). At most kConfigMaxSize + 1 bytes are read, so an
// over-long file shows as such. The printer name must pass valid_name.
// Note: the read opens and closes its own descriptor, so a process must not
// call it while it holds a lockf lock on the same file.
// A torn tail (cut_torn_tail: zeros a crash left) is cut off the text; its
// length in `torn` when asked.
[[nodiscard]] FileError read_config_text(const std::string& home, std::string_view printer,
                                         std::string& text, std::size_t* torn = nullptr);

// read_config_text, the size test (kConfigMinSize to kConfigMaxSize) and
// parse_config: the scheduler loads at its start exactly the printers whose
// file passes, and the submission takes requests only for those.
[[nodiscard]] FileError read_prt_config(const std::string& home, std::string_view printer,
                                        PrinterConfig& cfg);

// The size test and the parse of a configuration's text (as read by
// read_config_text), the file's path in the error.
[[nodiscard]] FileError judge_config_text(const std::string& path, std::string_view text, PrinterConfig& cfg);

// Writes cfg's keys (with `present_only` those whose `present` bit is set)
// into the file under its lockf lock, held from the read to the write: an
// existing file keeps every other line as it was (merge_config; a file over
// kConfigMaxSize, which no reader takes, is written whole from cfg). With
// `create` a missing file (the printer directory must exist) is created with
// mode 0644 holding just the keys; without it a missing file is an error.
// Every writer below refuses (EINVAL, nothing written, system message 831
// or 832 logged) a Mode and Device that it writes or changes where
// device_file_refusal refuses them.
[[nodiscard]] FileError write_prt_config(const std::string& home, std::string_view printer,
                                         const PrinterConfig& cfg, bool create,
                                         bool present_only = false);

// Sets the keys in `keys` to cfg's values in the printer's file under one
// lockf lock held from the read to the write; every other line stays as it
// was (merge_config). The scheduler's rewrite of the state keys it sets. A
// missing file, or one over kConfigMaxSize bytes, is an error and left alone.
// Without `durable` the new text is not synced.
[[nodiscard]] FileError set_prt_config_keys(const std::string& home, std::string_view printer,
                                            const PrinterConfig& cfg,
                                            const std::bitset<kConfigKeyCount>& keys,
                                            bool durable = true);

// Changes some values of a printer's file under one lockf lock held from the
// read to the write (update_shared), so that the scheduler's own rewrites
// (a job's start and end) are never lost between them. Only the lines of
// the keys whose value `change` alters (or which it makes present) change;
// every other line stays as it was (merge_config). A file the readers refuse
// (read_prt_config's size test and parse) is left alone.
[[nodiscard]] FileError update_prt_config(const std::string& home, std::string_view printer,
                                          const std::function<void(PrinterConfig&)>& change);

// ---------------------------------------------------------------------------
// Printer names.

// The typing rules of a printer name: 1 to 14 characters from '!' to 'z',
// without ( ) % & ' * " #. Stricter than valid_name, which guards paths.
bool valid_printer_name(std::string_view name);

// Directories beginning with "lmxnone" or "lmxnul" are not printers.
bool is_reserved_printer_dir(std::string_view name);

// "tvxdeleted" given as a printer name stands for no name.
bool is_no_printer_name(std::string_view name);

// The printers of a home tree: the sub-directories of printers/ that are
// not hidden, not reserved, whose names pass valid_name (a longer name is
// not cut to a name whose directory does not exist), sorted by byte value,
// at most `max`. 0, or -1 with errno when printers/ cannot be read.
int list_printers(const std::string& home, std::vector<std::string>& names,
                  std::size_t max = kPrinterListMax);

// ---------------------------------------------------------------------------
// Free-print ports: a Device holding "(" names port <digit> of the device
// before it, shared by several printers.
struct FreePrintPort {
    bool shared = false;  // the value names a port of a shared device
    std::string device;   // the text before "(" (the whole value when not shared)
    int port = 0;         // 1..8; a digit above 8 counts as 1; 0: no usable port
};
FreePrintPort split_free_print(std::string_view device);

// ---------------------------------------------------------------------------
// Who defined a printer. Its device and folder are judged by the definer's
// rules, when the printer is defined and again at every open of a job.

// The account of a definer this host does not know (a web login's user
// without an account here): it owns nothing, so every administrator's rule
// holds for it.
inline constexpr uid_t kNoAccount = static_cast<uid_t>(-1);

struct PrinterDefiner {
    // Root acting itself on this host (root_in_person): the one definer
    // that may name a path whose meaning another process decides.
    bool in_person = false;
    // Whose rules judge the device and the folder: 0 for root (in person,
    // or a caller a server acts for that is root), else the administrator's
    // account, or kNoAccount.
    uid_t uid = 0;
    // The definer's user name, for the reports ("root" for root in person).
    std::string name = "root";
};

// Root in person.
PrinterDefiner root_in_person_definer();

// The record of who defined a printer: printers/<p>/definer, beside the
// configuration, written by every program that defines a printer (before
// the configuration) and read by zelprint at every open. One line:
//   "root"                 root in person
//   "admin UID NAME"       anybody else: UID the account whose rules hold
//                          ("-" for none on this host), NAME the user
// It counts only while it is root's alone: a plain file owned by root with
// one name, writable by root alone, of at most kDefinerRecordMax bytes.
inline constexpr std::size_t kDefinerRecordMax = 128;
std::string definer_record_path(const std::string& home, std::string_view printer);
// The record's text for `who`.
std::string definer_record_text(const PrinterDefiner& who);
// The definer a record's text names; false for a text that names none.
bool parse_definer_record(std::string_view text, PrinterDefiner& who);

enum class DefinerState {
    Recorded,  // the record names the definer
    Missing,   // no record: a printer defined before records were kept, or written by hand
    Bad,       // a record that does not count (not root's alone, or no definer in it)
};
struct DefinerRecord {
    DefinerState state = DefinerState::Missing;
    PrinterDefiner definer;  // as recorded (Recorded only)
    std::string why;         // what is wrong (Bad only), in words
};
DefinerRecord read_definer_record(const std::string& home, std::string_view printer);

// Writes the record of `who` for the printer (whole, mode 0644, synced with
// its folder). 0, or -1 with errno.
int write_definer_record(const std::string& home, std::string_view printer, const PrinterDefiner& who);

// The rules a printer's jobs are judged by: the recorded definer's; with no
// record, root's rules for devices, FIFOs and folders (every printer defined
// before records were kept passed its definer's rules when it was defined,
// and a definition written by hand is root's), but never a path whose
// meaning another process decides, since nobody vouches that root in person
// chose it; with a bad record, those of an administrator with no account
// (the strictest).
PrinterDefiner rules_of_record(const DefinerRecord& record);

// ---------------------------------------------------------------------------
// Printer modes.

enum class DeviceKind {
    CharDevice,        // a character device file
    Fifo,              // a FIFO
    Directory,         // a directory
    Nothing,           // nothing is accepted without asking
    CharOrHostQueue,   // a character device, or host!queue whose host resolves
    HostQueue,         // host!queue whose host resolves
    HostPort,          // host!port whose host resolves
};

struct PrinterMode {
    const char* word;
    DeviceKind accepts;
    bool refuse;             // a failed check refuses (else the editor asks)
    const char* filter;      // back-end program under $LPHOME/bin
    const char* model;       // model preset, or nullptr
    const char* lf_crlf;     // Lf_crlf preset, or nullptr
    int prompt;              // Device prompt record of ZELpconscrn; 0: unchanged
    bool serial;             // has serial settings
};
extern const std::array<PrinterMode, 14> printer_modes;

// The mode of that exact word, or nullptr. A word with letters behind a mode
// word is not that mode: readers compare the stored word whole.
const PrinterMode* find_mode(std::string_view word);

// The Filter value of a mode: "$LPHOME/bin/" and the program, literally.
std::string mode_filter(const PrinterMode& mode);

enum class DeviceCheck { Accepted, Confirm, Refused };

// Checks a Device value against what the mode accepts without asking.
DeviceCheck check_device(const PrinterMode& mode, std::string_view device);

// Why `device` cannot serve a printer of `mode` defined with nobody to
// confirm (the printer administration program): empty when it can. Beyond
// what check_device refuses: a device path (before any free-print port)
// that does not exist, a serial mode on something that is not a terminal
// (its line cannot be set), a directory mode on something that is not a
// directory, and whatever device_file_refusal refuses (a plain file for
// "parallel"). The text names the device and says what it is.
std::string device_refusal(const PrinterMode& mode, std::string_view device, const PrinterDefiner& definer);

// Whether a printer of this mode word has zelprint open its Device as a
// device file: every word but "directory" (a file made in a directory), the
// remote spooler modes "system", "netprint" and "Tovrix" (nothing opened) and
// the held modes "termserv" and "telnet" (a file of tmp/). The word is
// compared whole, as zelprint compares it, so an unknown word opens too.
bool opens_device_file(std::string_view mode);

// The one check of a device-mode printer's device, for every program that
// defines or changes a printer, `definer` the user defining it: empty when
// the device may serve, else why not in words. The path before any
// free-print port is found by open_device_path with the definer's rules (a
// link that a user other than root can change refuses it, and so does a
// name on a proc file system for every definer but root in person) and
// judged by device_node_refusal; a path where nothing is yet is left to the
// caller (lpadmin refuses it, the editor asks), since the guard at the
// moment of use (open_printer_device) refuses anything else that is put
// there later. A directory printer's folder (mode "directory") must pass
// directory_folder_refusal against the home tree of home_dir(), and
// administrator_folder_refusal for the definer; a folder that cannot be
// opened is left to the caller as well. Other modes that open no device file
// pass.
std::string device_file_refusal(std::string_view mode, std::string_view device, const PrinterDefiner& definer);

// What root opens as a device-mode printer's device (zelprtopen.cpp).
// A device is a FIFO (a non-root definer's own), /dev/null, a device of the
// kinds printers use (parallel lp and parport, USB printer usb/lp, serial
// lines ttyS, ttyUSB, ttyACM: judged by the device's numbers, not by its
// name), a device root lists in constants/devices, or, for root alone, a
// terminal of root's (a console, virtual console or pseudo-terminal).
// Never another user's terminal, memory, ports, the kernel log, a
// watchdog, a disk or SCSI node: their open or writes act by themselves.

// constants/devices: root's list of further devices printers may use.
std::string device_list_path(const std::string& home);

// The lines of a device list that are paths: one absolute path a line;
// empty lines, lines not beginning with '/' (comments with '#' among them)
// and lines holding a control character are skipped.
std::vector<std::string> parse_device_list(std::string_view text);

// The device numbers of the character devices root's list names; none when
// the file is missing, not a plain file, not root's or writable by group or
// others.
std::vector<dev_t> listed_devices(const std::string& home);

// Opens the absolute `path` with O_PATH (the device itself is not opened)
// walking from "/" one name at a time: a symbolic link is followed only
// when it is root's and lies in a folder only root can change
// (folder_trusted); any other link fails with ELOOP. For every definer but
// root in person no name may lie on a proc file system (EXDEV): what
// /proc/<pid>/cwd, /proc/<pid>/fd/<n>, /proc/self, /dev/fd and /dev/stdout
// lead to is decided by another process, or by the one that opens them,
// after the path was judged. The descriptor, or -1 with errno (EINVAL for a
// path that is not absolute, ENOTDIR, ENOENT...).
int open_device_path(const std::string& path, const PrinterDefiner& rules);

// Why open_device_path refused a path, for its ELOOP and EXDEV; empty for
// any other errno (a path that is not there, or cannot be looked at).
std::string device_path_refusal(int err);

// Why the file `st` (as open_device_path found it) may not serve as a
// device-mode printer's device of a printer defined by `definer` (0: root,
// and the rule every job's open is judged by), `listed` being root's list
// (listed_devices); empty when it may. In words, without the path.
std::string device_node_refusal(const struct stat& st, uid_t definer, const std::vector<dev_t>& listed);

// The outcome of open_printer_device: the descriptor (-1 when none), the
// errno, and why the device was refused by the rule (empty when it was
// not: an open that failed, to retry or report by its errno). ENODEV with a
// reason: no character device or FIFO.
struct DeviceOpen {
    int fd = -1;
    int err = 0;
    std::string why;
    bool fifo = false;
};

// Opens a device-mode printer's device for a job with `flags` (O_NOCTTY
// added; a FIFO is opened for writing only): the file is found by
// open_device_path and judged by device_node_refusal, both with the rules
// of the printer's definer (rules_of_record) and the list of `home`, and
// only then opened, through its O_PATH descriptor, so the device opened is
// the file judged (checked again by fstat).
DeviceOpen open_printer_device(const std::string& path, int flags, const std::string& home,
                               const PrinterDefiner& rules);

// A seam for tests between the two steps of open_printer_device: when set,
// called with the path and the O_PATH descriptor of the file judged, right
// before the device's own open. The system's programs never set it.
extern void (*device_open_seam)(const std::string& path, int look_fd);

// The folder of the home tree made for directory printers' output
// (home/output, made by the installation, root's, 0755).
std::string output_folder(const std::string& home);

// The rule for the folder a directory printer writes into, judged on the
// open folder itself (dir_fd) by its real path: inside the home tree `home`
// only the output folder and the folders under it (every other folder of
// the tree holds the system's own state: models, interface scripts, queue
// files, reports, tables, logs); outside the tree only a folder owned by an
// account other than root, whose file the output then becomes. Empty when
// the folder may serve, else why not in words (also when dir_fd is no
// directory).
std::string directory_folder_refusal(int dir_fd, const std::string& home);

// The rule of an administrator's directory printer (a definer other than
// root): the open folder must be the definer's own, or lie under the output
// folder of `home`. Empty when it may serve (and always for root), else why
// not in words, the folder named by its real path (else `named`).
std::string administrator_folder_refusal(int dir_fd, const std::string& home, uid_t definer,
                                         const std::string& named);

// Whether the open folder's real path lies inside the home tree.
bool folder_in_home_tree(int dir_fd, const std::string& home);

// Whether the open folder's real path is the output folder or lies under it.
bool folder_in_output(int dir_fd, const std::string& home);

// A directory printer's file for a job (zelprtfolder.cpp). zelprint writes
// it under the hidden name and gives it the final name only once it is whole
// and on the disk: the request id, followed by "." and `suffix` (the one of
// constants/suffix) when that is not empty; the hidden name has a "." before
// it. Both empty for a text that is no request id.
std::string folder_file_name(std::string_view rid, std::string_view suffix);
std::string folder_hidden_name(std::string_view rid, std::string_view suffix);

// Removes the hidden file of request `rid` from the folder of the directory
// printer whose Device is `device` (a free-print port cut off), when the job
// that wrote it cannot: its zelprint was killed, or a crash caught it
// printing. Only that one name (with the suffix of `home` now) is removed,
// and only in a folder that a job of the printer defined by `rules` may
// write into (directory_folder_refusal and administrator_folder_refusal),
// opened as zelprint opens it; the folder is then synced, so the removal
// outlasts a crash as the request's recovered state does. 0 when the file
// was removed, else the errno (ENOENT: there was none; EPERM: the folder is
// refused).
int remove_unfinished_folder_file(const std::string& home, std::string_view device, std::string_view rid,
                                  const PrinterDefiner& rules);

// The system message that logs a refusal by device_file_refusal: 836 for a
// directory printer's folder inside the home tree (the system's state), 832
// for a root's one outside it, 911 for another user's, 831 for a file that
// is no device, 910 for a device refused by its kind or path.
SysMsg device_refused_message(std::string_view mode, std::string_view device, const PrinterDefiner& definer);

// Logs the refusal of a definition by device_file_refusal with
// device_refused_message's number, the printer and the device (and, for
// 910, why).
void log_device_refused(std::string_view printer, std::string_view mode, std::string_view device,
                        const PrinterDefiner& definer);

// ---------------------------------------------------------------------------
// Programs that run as root: the interface script (a copy of the model),
// the back-end of Filter and the extra filters of Filter2 and Filter3. Only
// root decides what root runs: a Filter, Filter2 or Filter3 value runs only
// when its whole line (program and arguments) is approved, that is a line
// of root's list constants/filters (or, for Filter, a back-end of the
// system), judged again whole at every start; root in person (lpadmin or
// zeldefprt run by root on this host) approves the lines it writes. Every
// program also passes program_refusal (lib/base/zelbeneath): a plain file
// of root's that no other user can change, in folders no other user can write.

// The Filter value the scheduler passes for a printer without one.
inline constexpr const char* kDefaultBackend = "/usr/tovrix/bin/zelfilter";
// The longest list of approved lines read.
inline constexpr std::size_t kFilterListMax = 65536;

// The list of approved lines: constants/filters under `home`. One line a
// line, words separated by blanks or tabs; blank lines and lines whose first
// word begins with '#' say nothing. It counts only while it is root's alone
// (judged as program_refusal judges a program).
std::string approved_filters_path(const std::string& home);

// The words of a filter line: split at blanks and tabs, "$LPHOME" and
// "${LPHOME}" within a word standing for `home`. Two lines are the same line
// when their words are.
std::vector<std::string> filter_words(std::string_view line, const std::string& home);

// The program of a Filter value (the whole value, as the interface scripts
// run "$FILTER") or of a Filter2 or Filter3 command line (its first word,
// `command_line`): empty for "none" or an empty value; "$LPHOME" stands for
// `home`; a bare name is looked up along `search` (program_on_path) and
// stays bare when no folder holds it.
std::string filter_program(std::string_view value, bool command_line, const std::string& home,
                           std::string_view search);

// Why the value of `key` (Filter, Filter2 or Filter3) may not run as root:
// a word holding a variable other than $LPHOME, a program that
// program_refusal refuses, or a line that is not approved. Empty when it
// may run, or when it names nothing ("none", empty).
// `shared` as program_refusal's (one judgement of several programs).
std::string filter_value_refusal(const std::string& home, PrtKey key, std::string_view value,
                                 std::string_view search, JudgedFolder* shared = nullptr);

// The lines of root's approved list as root wrote them, in its order: the
// extra filter lines an administrator chooses among. `why` (when given)
// says why the list approves nothing (it is not root's alone, or cannot be
// read); a missing list approves nothing and says nothing.
std::vector<std::string> approved_filter_lines(const std::string& home, std::string* why = nullptr);

// Why the value of `key` (Filter, Filter2 or Filter3) is not a line root
// approved (for Filter, a back-end of the system also is), in words naming
// the key and the list; empty when it is, or when it names nothing. Only
// the approval: the programs themselves are filter_value_refusal's.
std::string filter_approval_refusal(const std::string& home, PrtKey key, std::string_view value);

// Adds `line` to the list of approved lines (made, root's and 0644, when
// missing), under the list's writers' lock. 0, or -1 with errno.
int approve_filter_line(const std::string& home, std::string_view line);

// Who writes a definition: an administrator (or root through a server, for
// someone else), who chooses among approved lines, or root in person, whose
// lines become approved when written.
enum class FilterJudge { Approved, RootInPerson };

// Why the programs a definition names may not run as root: Filter, Filter2,
// Filter3 (filter_value_refusal; with RootInPerson a line that is not
// approved is added to the list instead, once everything else passed) and
// the model under model/ that becomes the interface script (executable or
// not: it is copied). Empty when all may; else why in words naming the key,
// with `program` the path refused.
std::string definition_program_refusal(const PrinterConfig& cfg, const std::string& home, std::string& program,
                                       FilterJudge judge = FilterJudge::Approved);

// The same judgement at run time, on what a job of `printer` would start:
// interfaces/<printer> and the Filter, Filter2 and Filter3 values as the
// scheduler expanded them, bare names looked up along `search`; lines are
// approved or refused whoever wrote them.
std::string job_program_refusal(const std::string& home, std::string_view printer, std::string_view filter,
                                std::string_view filter2, std::string_view filter3, std::string_view search,
                                std::string& program);

// How a back-end runs its extra filter line: word by word, the first word
// naming the program (the terminal-server sender), or as the shell runs
// the line (the LPD client).
enum class FilterRun { Words, Shell };

// The extra filter of a back-end (FILTER2) made ready to start as root:
// judged by filter_value_refusal; what runs is the line as root wrote it in
// its list ($LPHOME standing for `home`), never the caller's text, whose
// words only choose it. Words: `argv` holds the line's words and `program`
// the descriptor of its program (a bare name looked up along `search`),
// opened by open_program, to start (SpawnOptions::exec_fd); `program` stays
// closed when no folder of `search` holds a bare name. Shell: a line the
// shell would split into the same words (no quote, operator, expansion or
// assignment) whose program is found runs as Words; any other is `argv`
// "sh -c <root's line>" with `program` the shell (/bin/sh by its own path),
// judged and opened the same way. Else why, naming Filter2.
std::string open_extra_filter(const std::string& home, std::string_view line, std::string_view search,
                              FilterRun run, std::vector<std::string>& argv, Fd& program);

// The mode a printer gets from its device when none is given: "directory"
// for a directory, "serial" for a terminal, "parallel" for another character
// device, "pipe" for a FIFO; nullptr for anything else (a missing path, a
// plain file, host!queue), where the mode must be named.
const PrinterMode* mode_for_device(std::string_view device);

// The host part of host!queue or host!port (text before the first '!'),
// empty when there is no '!', the host is empty or longer than 49 characters.
std::string device_host(std::string_view device);

// True when the host name resolver knows the host.
bool host_resolves(const std::string& host);

// ---------------------------------------------------------------------------
// Defaults taken from constants/.

struct ConfigDefaults {
    std::string stty;          // constants/stty (256 bytes read)
    std::string typedefault;   // constants/typedefault (16)
    std::string modeldefault;  // constants/modeldefault (14)
    std::string purgetime;     // constants/purgetime (7)
    std::string fmdefault;     // constants/fmdefault (14)
};

// The serial line used when constants/stty is missing.
extern const char* const kDefaultSttyLine;

// The built-in defaults, as when no constants file exists.
ConfigDefaults builtin_config_defaults();

// Reads the five constants of `home`: at most the given bytes of each, a
// trailing newline dropped; a missing file logs system message 382 (path,
// errno) and keeps the built-in default; an empty file gives an empty value.
ConfigDefaults load_config_defaults(const std::string& home);

// The values proposed for a printer that does not exist yet (serial mode).
PrinterConfig new_printer_config(const ConfigDefaults& defaults);

// What a save writes for fields left empty, and the state keys a save always
// resets (Enabled n, Active n, Filename none). The Stty of a non-serial mode
// is "none"; an empty serial Stty gets the short default line.
void apply_save_defaults(PrinterConfig& cfg, const ConfigDefaults& defaults);

}  // namespace zel
