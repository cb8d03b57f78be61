// The request record: the key lines of one request ("ST 0"), its queue file
// queues/RIDnnnn, the 24 keys with their repair defaults, and the routines
// that read, change and rewrite a record.
#pragma once

#include "zelfd.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// What get_req answers for a key the record lacks. It is a text a value can
// hold too (a title "NotFound"): whether a key is there is asked of find_req,
// never by comparing a value with this.
inline constexpr const char* kNotFound = "NotFound";

// The 24 keys of a complete record, in the order of the repair table.
struct ValidKey {
    const char* key;      // two letters
    const char* repair;   // default appended when the key is missing; nullptr
                          // when it is computed (TL, HO, US) or never missing (RI)
};
inline constexpr std::array<ValidKey, 24> valid_table{{
    {"DT", "lp01"},   {"ST", "0"},      {"EX", "0"},       {"TL", nullptr},
    {"FL", "RID99999"}, {"RI", nullptr}, {"HO", nullptr},  {"FE", "none"},
    {"CR", "001"},    {"HD", "hold"},   {"CP", "000"},     {"PT", "0000001"},
    {"PP", "0000000"}, {"OP", "keep"},  {"TT", "Unknown"}, {"FM", "stock"},
    {"PC", "default"}, {"CS", "default"}, {"FT", "simple"}, {"PR", "20"},
    {"TM", "000000000000"}, {"LP", "66"}, {"US", nullptr}, {"TE", "000000000000"},
}};

// Request status codes (the ST key).
enum ReqStatus : int {
    kStReady = 0,
    kStPrinted = 1,
    kStInterrupted = 2,
    kStProcessing = 3,
    kStActive = 4,
    kStCancelled = 5,
    kStFormPending = 6,
    kStSuspended = 7,
    kStTransferred = 8,
    kStSpooling = 9,
    kStTimed = 10,
};

// One request in memory: lines[0] is "RI RIDnnnn" (never written to the queue
// file), the file's lines follow; `end_time` is the scheduler's copy of TE.
struct RequestRecord {
    std::time_t end_time = 0;
    std::vector<std::string> lines;

    std::string rid() const;
};

// Builds an empty record for a request id (just its RI line).
RequestRecord new_record(std::string_view rid);

// The value of the first line that starts with the key and a blank ("ST" or
// "ST "), or nothing when no line holds the key. Keys are only ever found at
// the start of a line.
std::optional<std::string_view> find_req(const RequestRecord& rec, std::string_view key);

// find_req's value, or "NotFound" for a missing key: the text the record's
// readers pass on and show. Never compare it with kNotFound to learn whether
// the key is there (a value may be that text): use find_req.
std::string_view get_req(const RequestRecord& rec, std::string_view key);

// Replaces the value of the first line with the key; an absent key is not
// added. A value with a control character or over-long is refused with -1.
int update_req_keyword(RequestRecord& rec, std::string_view key, std::string_view value);

// Sets the key's value, appending the line when it is absent. -1 as above.
int set_req_keyword(RequestRecord& rec, std::string_view key, std::string_view value);

// Appends each of the 24 keys that is missing with its repair default
// (TL: now; HO: node!US; US: the part of HO after its first '!'), each line
// cut to kRecordLineMax characters.
// Returns how many lines were added.
int repair_record(RequestRecord& rec, std::string_view node, std::time_t now);
// Whether repair_record would add nothing: every key it adds is there.
bool record_needs_no_repair(const RequestRecord& rec);

// The queue file's text: lines 1 onward, each followed by a newline.
std::string queue_file_text(const RequestRecord& rec);

// The request table's text: the RI line first, every line with its newline.
std::string table_text(const RequestRecord& rec);

// Twelve-digit epoch seconds, as TL, TM and TE hold them.
std::string time12(std::time_t t);

// The lines of a text page an LP value asks for: its leading digits (blanks
// before them skipped, at most three characters read); 66 when that is not
// 1 to 256.
int page_lines_of(std::string_view lp);

// queues/<rid> under the home tree.
std::string queue_path(std::string_view rid);

// The name of a request number's claim (try_claim of zelshared): the run
// that takes the number holds it until it ends, and no other run takes a
// number whose claim is held. Not a file.
std::string number_claim_path(std::string_view rid);

// True when a queue file of this size is sound (50 to 391 bytes).
bool queue_size_ok(std::size_t size);

// The one limit of a record's size: its text in a request slot (the RI line
// first, the first line of each key, every line with its newline) must fit
// the slot's 391 characters however the scheduler changes it later. So each
// value the scheduler may rewrite counts at its widest: ST 2, EX 11 (any end
// status), HD 7 ("release"), DT 14 (a class request gets its printer's
// name), CP 3, PT and PP 7, TL, TM and TE 12, and OP 4 more than it holds
// (the banner word the dispatcher adds; "purge" at least). A missing key the
// scheduler may append counts as that line. Every size check of a request
// (zellp's new requests and changes, the scheduler's loads and its start)
// asks this, so what one accepts the others load.
std::size_t largest_table_text(const RequestRecord& rec);

// Whether the record fits a request slot at its largest.
bool record_fits(const RequestRecord& rec);

// The most characters the record's option list (OP value) may hold, all its
// other lines as they are, for the record to fit: never more than
// kOptionListMax, 0 when the record does not fit even without options.
std::size_t option_room(const RequestRecord& rec);

// Reads one line of at most size-1 (255) characters from the descriptor's
// current position; the newline is removed and the position left just after
// it; the rest of a longer line is skipped. Returns the bytes taken, 0 at the
// end of the file, -1 on a read error.
int read_line(int fd, std::string& line, std::size_t size = 256);

// Takes the next line from `rest` exactly as read_line takes it from a
// descriptor (same cut at size-1 characters, same skip of the rest of a long
// line, same last line without a newline) and drops it from `rest`. Returns
// the bytes taken, 0 when `rest` is empty. Lets a reader fetch a small file
// with one read instead of a read and a seek for every line.
int take_line(std::string_view& rest, std::string& line, std::size_t size = 256);

// Cuts a queue file's text into lines (take_line) appended to `rec`, empty
// lines left out. Returns the number of lines, or -2 when the text holds
// more than `max_lines`.
int parse_queue_text(std::string_view text, RequestRecord& rec, std::size_t max_lines);

// Reads a queue file from its start into `rec` (after its RI line).
// Returns the number of lines read, -1 on a read error, or -2 when the file
// holds more than `max_lines` lines. Empty lines are no lines of the record
// (see rewrite_queue_text): they are skipped and not counted.
int read_queue_lines(int fd, RequestRecord& rec, std::size_t max_lines);

// Rewrites the queue file `path`, open on `fd`, for a holder of its writers'
// lock (lock_queues), through replace_held: fixed-width fields changed in
// place, any other change replaced whole, so that no reader ever meets it
// half-written and a crash of the machine finds the old record or the new
// one; `fd` is then a descriptor of the file as it is now. With `sync` the
// change is durable (the folder synced too); without it the new data is
// still synced (before its rename), and the caller syncs the folder or the
// file system before anything counts on the change; with `unsynced` too, a
// change written in place is left unsynced and a descriptor of the file
// there for the caller's fdatasync. An equal text is not written again
// (synced only when `sync` and `sync_same`). 0, or -1 with errno.
int rewrite_queue_text(int fd, const std::string& path, std::string_view text, bool sync = true,
                       bool sync_same = true, Fd* unsynced = nullptr);

// Makes a new queue file whole: its text written under a hidden temporary
// name beside it (O_CREAT|O_EXCL, mode 0600), given `mode` (exactly: no
// umask applies), synced when `durable`, and only then moved in under its
// name (never over a file that has it: a rename that does not replace, or a
// link where the file system has no such rename), so no reader meets it
// empty or short. The read-write descriptor it
// was written through is left in `kept`: the writer is seen holding the file
// from before its name existed, and changes it through that one descriptor
// (a lockf lock ends with the close of any descriptor of the file). With
// `durable` the directory is synced too. -1 with EEXIST when the name exists
// already, or with another errno; nothing is left behind on failure.
int create_queue_file(const std::string& path, std::string_view text, mode_t mode, Fd& kept, bool durable);

// rewrite_queue_text for a writer that holds the lock and knows the file's
// whole text (`old_text`, read under this lock or written by itself under
// it): the file is not read again. An equal text is written again only as
// far as a sync (`sync`: data and folder) goes. 0, or -1 with errno.
int rewrite_known_queue_text(int fd, const std::string& path, std::string_view old_text, std::string_view text,
                             bool sync);

// The scheduler's rewrite of queues/<rid> from the record: open (never
// creating), take its writers' lock with lock_queues (which leaves the
// scheduler's 15-second alarm armed), rewrite it (rewrite_queue_text,
// durable when `durable`; `unsynced` as there), let the lock go.
// Returns 0, or -1 when the file cannot be opened or written.
int update_req(const RequestRecord& rec, bool durable = true, Fd* unsynced = nullptr);

// The status of a request being started, for a later sync of the file's
// data to make durable (zelprint's fdatasync of the request's queue file
// before it opens the device): when the file's status is one digit and
// the record's is another, that digit is written in place
// (change_bytes_held), unsynced, and nothing else of the file changes: what
// else the record holds that the file lacks (the banner word the dispatcher
// merges into the options) stays the table's until the record is next
// written from it (the job's end). Otherwise the file is replaced whole by
// the record and made durable at once, folder included, since a sync of the
// file alone would not keep its new name. 0, or -1 when the file cannot be
// opened or written.
int update_req_before_file_sync(const RequestRecord& rec);

}  // namespace zel
