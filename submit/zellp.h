// The submission command zellp: the state of one run (the request under
// construction, the option switches, the identity, the event summary) and the
// routines its sources offer one another: the command line (zellp.cpp), the
// -o words (getsubopt.cpp), destinations (zelar.cpp), request numbers, queue
// files and scheduler commands (zelreqst.cpp), the data spooler
// (zelspool.cpp), and the exit and interruption (zelexit.cpp).
#pragma once

#include "zelcatalogs.h"
#include "zelfd.h"
#include "zellock.h"
#include "zeloptwords.h"
#include "zelprtconf.h"
#include "zelrealuser.h"
#include "zelreqrec.h"

#include <array>
#include <csignal>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zel::lp {

// ---------------------------------------------------------------------------
// The summary handed to event/spooler.sh: 16 fields of fixed widths.
enum EventField : int {
    EvStatus = 0, EvCode, EvRid, EvDest, EvPages, EvCopies, EvForm, EvUser,
    EvPrty, EvType, EvPcntl, EvLines, EvSize, EvChange, EvTitle, EvFfe,
};
inline constexpr int kEventFields = 16;
inline constexpr std::array<std::size_t, kEventFields> kEventWidth{
    1, 2, 7, 14, 7, 3, 14, 8, 2, 14, 14, 3, 10, 1, 20, 14};

// Event codes (field 2).
inline constexpr const char* kEvOk = "00";
inline constexpr const char* kEvSecure = "01";
inline constexpr const char* kEvNoUser = "02";
inline constexpr const char* kEvBadDest = "03";
inline constexpr const char* kEvRight = "04";
inline constexpr const char* kEvBadTime = "05";
inline constexpr const char* kEvUsage = "07";
inline constexpr const char* kEvSpool = "08";
inline constexpr const char* kEvNumber = "09";
inline constexpr const char* kEvSwitchDest = "11";

// Sets a field, cut to its width.
void set_event(int field, std::string_view value);

// ---------------------------------------------------------------------------
// The run's state.
inline constexpr std::size_t kRecordFileLines = 29;  // lines after the RI line
inline constexpr std::size_t kQhostMax = 32;
inline constexpr std::size_t kDestMax = 14;
inline constexpr std::size_t kFileNameMax = 251;
// The FL value of a request read from standard input until it is spooled (a
// stored value: an input file's name is absolute and never this text).
inline constexpr const char* kFlStdin = "NotFound";

struct Run {
    std::string home;
    // lines[0] is the RI line once a number is taken (empty before).
    RequestRecord request;
    std::array<std::string, kEventFields> event;

    bool silent_sw = false;
    bool modify_switch = false;
    bool banner_sw = false, purge_sw = false, restart_sw = false, filebreak_sw = false,
         copybreak_sw = false, lfc_sw = false, wpn_sw = false, raw_sw = false, arch_sw = false;
    bool hold_seen = false;   // the first -H/-h is stored
    bool dest_seen = false;   // the first -d is used
    bool type_given = false;  // a valid -T was stored
    bool op_line = false;     // the OP line exists

    std::string qhost;
    std::string owner;        // the submitting user's name (US before mapping)
    std::string work_name;    // the owner that rights are judged for
    std::string sec_dest;     // the destination rights are judged on
    std::string dest_tested;  // the -d destination, once its test passed
    std::string change_string;
    std::string modify_rid;   // the -i value
    std::vector<std::string> args;   // the command line as received

    long pagemax = 0;  // constants/pagemax once read (0: not read yet)
    std::vector<std::string> files;  // file arguments, "-" for standard input
    std::string input_path;          // the file this run spools (empty: stdin)

    // Spooling progress, for the interruption handling.
    int in_fd = -1;
    int rep_fd = -1;
    long long bytes = 0;
    long pages = 0;
    bool ff_first = false;   // a block began with a form feed or carriage return
    bool armed = false;      // the record is complete: an interruption ends through the final part
    bool in_final = false;   // the final part runs: interruptions wait
    bool id_told = false;    // "Request id is" was printed
    bool sched_told = false; // the scheduler was told of the request being spooled (command 11)
    // The request's ready (or timed) record is on the disk with its name and
    // the names and data of its report and page index: only then is the
    // request accepted (its id told, exit status 0).
    bool ready_durable = false;
    // The new queue file, held open from its birth until this process ends:
    // the scheduler takes a request in status 9 that nobody holds for one
    // whose submission died, and removes it. It is the descriptor the file
    // was written through, and every later rewrite of the file goes through
    // it: each replacement of the file leaves it on the new one, so the hold
    // follows the name. queue_rid names the request it belongs to.
    Fd queue_hold;
    std::string queue_rid;
    // The queue file was made without a sync of its name (status 9): the
    // first synced rewrite syncs its directory too.
    bool queue_name_unsynced = false;
    // The queue file's text as zellp last synced it: a rewrite of the same
    // text needs no second sync.
    std::string synced_text;
    // The text this run wrote into the queue file it made while nothing of
    // that file was synced yet (empty once it is synced, or when another
    // writer may have written it).
    std::string never_synced_text;
    // The request numbers this run took (its own and its fan-out copies'),
    // the counter's value before the first and after the last.
    std::vector<std::string> numbers_taken;
    // The scheduler cancelled the new request while it was being spooled
    // (its queue file said so when this run wrote it again): the run keeps
    // the cancel, and the request is not accepted.
    bool cancelled_in_file = false;
    // ... and its purge removed the queue file meanwhile: nothing is left
    // to write or to tell the scheduler of.
    bool removed_meanwhile = false;
    // The request whose queue file this run made (its own, not a fan-out
    // copy's): a later write that finds it gone does not make it again.
    std::string made_rid;
    // A further run for another file of the command line was not accepted.
    bool other_refused = false;
    int counter_before = -1;
    int counter_after = -1;
};
extern Run g;

// The signal caught by the interruption handler, 0 while none.
extern volatile std::sig_atomic_t caught_signal;

// ---------------------------------------------------------------------------
// Messages: catalog texts of ZELmsgfile2 with their arguments.
// Printed unless silent: the id and progress of a request on standard
// output, refusals, failures and warnings on standard error.
void print_msg(SysMsg number, std::string_view t1 = {}, int num = 0, std::string_view t2 = {},
               std::string_view t3 = {});
// Logged into the system log and printed.
void log_print(SysMsg number, std::string_view t1 = {}, int num = 0, std::string_view t2 = {},
               std::string_view t3 = {});
// Logged only.
void log_only(SysMsg number, std::string_view t1 = {}, int num = 0, std::string_view t2 = {},
              std::string_view t3 = {});

// The request record: adds a line (a repeated key adds a second line), the
// first line's value, and a change of the first line's value. Values holding
// control characters never enter the record (they are refused with -1).
int add_key(std::string_view key, std::string_view value);
std::string req_value(std::string_view key);
bool has_key(std::string_view key);
int set_key(std::string_view key, std::string_view value);
// Sets the OP line (adding it when missing) to words without control
// characters, whatever their length: the list's room is judged against the
// whole record before anything is written (fit_record), so a list too long
// is refused there with the room it has, never cut.
void set_options(std::string_view words);

// Rights: authority on sec_dest (or `dest`) for work_name; a refusal logs
// the violation, message 44, and ends the run (event code 04).
void check_right(int slot, std::string_view dest = {});
// The refusal of check_right: the violation, message 44, exit 1.
[[noreturn]] void refuse_right(int slot, std::string_view dest = {});

// Ends the run after an unusable option value: message 51 naming the option
// (refuse_value) or message 960 naming the option and its value (refuse_invalid),
// message 44, exit 1 (event code 07).
[[noreturn]] void refuse_value(std::string_view option);
[[noreturn]] void refuse_invalid(std::string_view option, std::string_view value);

// ---------------------------------------------------------------------------
// -o words (getsubopt.cpp).
void do_o_option(std::string_view value);
// The rights of the option words: authority on sec_dest (or "archive") for
// work_name.
RightQuery option_rights();
// The TVXARCHIVE, FILEBREAK and COPYBREAK words of a new request, appended
// to `words` (rights checked).
void env_option_words(std::string& words);
// The -W syntax: the 12-digit time, or empty when the value is invalid.
std::string parse_when(std::string_view value);

// ---------------------------------------------------------------------------
// Destinations (zelar.cpp).
std::string prt_default();
// 0 when the destination exists and accepts requests, -1 when it is no
// printer or class of this system, -2 when it is one that refuses requests
// or cannot be read (message 353).
int test_dest(std::string_view dest);
int ar_printer(std::string_view printer);
int ar_class(std::string_view cls);
// The destination after the printer's switch file; the run ends (event
// code 11) when that destination is refused.
std::string switch_routine(std::string_view dest);
// The printer configuration of `dest` (read_prt_config), read once per run
// for the default form and the page length; nullptr when it cannot be read
// or is refused (a class, "any", a damaged file).
const PrinterConfig* dest_config(const std::string& dest);
// Whether a request for an unknown destination goes to the host's own lp:
// 0 no, 1 "/usr/bin/lp", 2 "/usr/bin/lp.tvx". Puts DONETHAT=y into the
// environment.
int lp_check(std::string_view invoked_as);
// Hands the command line to the host's own lp (answer 1 or 2 of lp_check)
// and ends the run with 1.
[[noreturn]] void hand_over(int answer, std::string_view dest);
// The destination that rights are judged on, from the command line.
std::string get_secure_dest(int argc, char** argv);

// ---------------------------------------------------------------------------
// Request numbers, queue files, scheduler commands (zelreqst.cpp).
// Takes one request number; ends the run on failure (event code 09).
int get_id_no();
// A run that ends without an accepted request gives back the numbers it
// took, so that the next request gets the next number: only while the
// counter still holds what this run left there (nobody took one since) and
// none of its numbers names a queue file.
void give_back_numbers();
// The queue file text of the record and whether it fits the scheduler's
// size limit.
std::string record_text();
// Waits for the writers' lock of a queue file the command changes (`path`):
// at most kCommandLockWaitMs, and a caught SIGINT, SIGTERM, SIGHUP or SIGQUIT
// ends the wait (stopped). The system holds these locks for one rewrite
// only, so either end means a holder that does not let go. While the lock
// is held the command says nothing to its caller.
LockWait lock_file_wait(StateLock& lock, const std::string& path);
// Under the writers' lock `fd` is made to name the queue file `path` as it
// is now (another writer may have replaced it since the open). False with
// errno when it is gone.
bool reopen_locked(Fd& fd, const std::string& path);
// Writes queues/<rid> (created with mode kModeQueueFile) under its writers'
// lock, replaced whole. The request's state is written in any case: a lock held past the
// bound (system message 652) or a wait ended by a signal (after a last
// short wait) leaves the file written without the lock. Without `durable`
// the text is not synced (only for the request's first state, status 9: a
// request still being spooled is swept away at the next start anyway).
int update_req(bool durable = true);
// Rewrites it keeping what others changed meanwhile in keys that are not
// the spooler's own; -1 without a rewrite when the lock cannot be had.
int r_update_req();
// True when the scheduler runs and TVXNOTUP is not set.
bool sched_up();
// Sends a command to the scheduler; waits a bounded time while the queue is
// full. 0, or -1 with errno.
int send_sched(int code, std::string_view rid, std::string_view name, char flag);
// The home tree's node name (at most 32 characters).
std::string node_name();

// ---------------------------------------------------------------------------
// The data spooler (zelspool.cpp).
// Opens the file this run spools (its own data file, with the caller's
// rights): 0, or -1 after the refusal's reason is said, with errno -1 (a
// file of no bytes) or ENOENT (missing or unreadable). Standard input is
// taken as it comes.
int open_input();
// 0 when the data was copied; -1 with errno -1 (empty), ENOENT (missing or
// unreadable) or the failing call's errno.
int write_req();
// The data type the probe finds for a file.
std::string probe_type(const std::string& path);
// Lines per page for the request's form and destination.
int lines_per_page();
// Refuses a new request whole after a failure with `err`: its files go (the
// queue file last), the scheduler drops its entry, message 44, exit 1 with
// event code 08. Its id was never told.
[[noreturn]] void refuse_request(int err);
// The terminfo page length of a terminal type, 0 when it has none or is a
// generic or hard-copy type (zeltinfo.cpp).
int terminfo_lines(const std::string& term);

// ---------------------------------------------------------------------------
// Fan-out into copies (zelffe.cpp).
struct FanLine {
    std::string dest, ffe, form, pages;
};
struct FanOut {
    std::string lines_per_page = "66";
    char purge = 'N';
    std::string mode;                // "all" for whole copies, else page ranges
    std::vector<FanLine> lines;      // empty: no fan-out
    std::vector<std::string> rids;   // the request's own id first
};
extern FanOut fan;
// Reads ffeconfig/<name>: the number of fan-out lines, 0 when the name is a
// plain form (no list, or a list that is dropped).
int check_form_ffe(std::string_view name);
// The further request numbers of whole copies.
void take_fan_numbers();
// The other destinations through their switch files and the test.
void check_fan_destinations();
// Makes the copies or the page ranges of the request (final part).
void create_ffe_copies();
// Command 11 "FFE" for every whole copy.
void send_ffes_to_sched();

// ---------------------------------------------------------------------------
// One owner's share of the request table and numbers (zelshare.cpp).
// The owner's name as the record stores it (blanks and control characters
// as '_'), before a remote user is mapped (zellp.cpp).
std::string owner_as_stored();
// Refuses a new request whose owner (a user of this host, or another host)
// already holds its share: before any number is taken.
void check_share_at_door();
// The same judgement once the request's queue file exists (status 9, the
// scheduler not yet told): a refusal removes the file and gives the number
// back.
void check_share_with_own_file();

// ---------------------------------------------------------------------------
// Exit and interruption (zelexit.cpp).
void install_signals();
// Makes ready the line a fault logs (again when the request id or the
// silent switch changed).
void prepare_fault_lines();
// Runs event/spooler.sh with the 16 fields and exits with the status.
[[noreturn]] void exit_func(int status);
// Handles a caught interruption when one is pending.
void check_interrupt();
// The final part of a new request (or an interrupted one): status 10 rule,
// rewrite, command 12, exit.
[[noreturn]] void final_part();
// Changes the queued request named by -i under the status rules of each
// changed key and ends the run (zelmodify.cpp).
[[noreturn]] void modify_req();
// The owner of the request named by -i (its US), empty when unknown.
extern std::string existing_name;
// constants/intnotify: 1 when missing or beginning with 'y'.
int int_notify();

// The environment for programs this run starts: the caller's own when it is
// root; for a set-user-id run only LPHOME and a fixed PATH.
std::vector<std::string> child_env();

}  // namespace zel::lp
