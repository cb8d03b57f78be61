// The system log messages/messages and the debug log messages/debug.
#pragma once

#include "zelcatalogs.h"

#include <ctime>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Longest line error_msg appends, newline included.
inline constexpr std::size_t kLogLineMax = 199;

// How the bytes of an argument enter a filled text: for a screen or standard
// output control characters become blanks; for the system log they are
// kept, and the log writers escape the whole line (log_line).
enum class ArgBytes { blanked, raw };

// Logs system message `number` (catalog ZELmsgfile2) with its "%s" and "%d"
// filled from text1, text2, text3 and num, as one line made by log_line (the
// arguments' bytes as they came, escaped there). Notify 'y' also hands the
// line to the notification handler with text2 as the terminal and text3 as
// the user.
// Returns 0 when the line was appended, -1 when the log was not written.
int error_msg(SysMsg number, std::string_view text1, int num, char notify,
              std::string_view text2, std::string_view text3);

// A burst of log lines from one process (the scheduler's start logs one
// line per request it recovers). While the first LogBurst of the process
// lives, error_msg writes through one descriptor of the system log kept open
// and reads each catalog text once; every line is still appended at once, as
// one write under the log's lock, in the order it was logged. Nested bursts
// change nothing. When the log cannot be opened, lines go the usual way.
// `keep_lock` (for a process that logs many lines in a row and holds no
// caller's input meanwhile: the scheduler's start) keeps the log's lock from
// one line to the next while they come fast: the line after 64 lines or
// 5 ms under it lets it go, and so does let_log_lock_go, which its holder
// calls before any longer wait; other writers of the log wait no longer.
// Only the thread that made the burst keeps the lock; lines of other threads
// take it each time.
class LogBurst {
public:
    explicit LogBurst(bool keep_lock = false);
    // Keeps the log's lock from one line to the next from now on, or not
    // (letting a held one go).
    void keep_lock(bool keep);
    ~LogBurst();
    LogBurst(const LogBurst&) = delete;
    LogBurst& operator=(const LogBurst&) = delete;

private:
    bool owner_ = false;
};
// Lets go of the log's lock a burst keeps (see LogBurst), before a wait
// that is not bounded by a few milliseconds; the next line takes it again.
void let_log_lock_go();

// Appends one ready-made text to the system log (escaped, log_line); one
// attempt, nothing reported.
void log_lpd_error(std::string_view text);

// The text of an LPD catalog message (at most 79 characters) filled from
// `args` (fill_args); "LPD record <n>" when the catalog lacks it.
std::string lpd_text(LpdMsg number, std::initializer_list<std::string> args,
                     ArgBytes bytes = ArgBytes::blanked);
// Logs that text, with the arguments' bytes as they came, with log_lpd_error.
void lpd_log(LpdMsg number, std::initializer_list<std::string> args);

// The most characters of a message that one line of the system log written
// by log_lpd_error holds (after its date and blank, before its newline).
inline constexpr std::size_t kLpdLogTextMax = 97;
// The text of lpd_text with the arguments' bytes as they came, made to fit
// `room` characters once escaped (log_escape): while it is longer, the
// longest argument other than the one at index `kept` is shortened and ends
// in "...", so that the argument the line is about is never cut. Only when
// every other argument is down to "..." does the text stay longer (and the
// log line cuts its end, as for any text).
std::string lpd_text_fit(LpdMsg number, std::vector<std::string> args, std::size_t kept,
                         std::size_t room = kLpdLogTextMax);
// Logs the text of lpd_text_fit with log_lpd_error.
void lpd_log_fit(LpdMsg number, std::vector<std::string> args, std::size_t kept);

// Appends a trace line "<date> <t1>-<len> <t2>-<len> <n1> <n2>" to messages/debug.
int debug1(std::string_view text1, std::string_view text2, long n1, long n2);

// Fills a catalog text: the "%s" and "%d" in it are replaced, in order, by
// the arguments that the count of each selects (see the table in the source);
// an unsupported mix yields the message number alone. A "%d" right after the
// word "error " takes an error number: a positive one is followed by its
// description, "error 2 (No such file or directory)". Nothing else in the
// text is interpreted.
std::string fill_message(std::string_view text, SysMsg number, std::string_view text1,
                         int num, std::string_view text2, std::string_view text3,
                         ArgBytes bytes = ArgBytes::blanked);

// Fills a catalog text's "%s" and "%d" from `args` in their order (a
// conversion without an argument left empty), with the same rules as
// fill_message: an "error %d" of digits gets its description, nothing else
// is interpreted.
std::string fill_args(std::string_view text, std::initializer_list<std::string> args,
                      ArgBytes bytes = ArgBytes::blanked);
std::string fill_args(std::string_view text, std::span<const std::string> args,
                      ArgBytes bytes = ArgBytes::blanked);

// `text` with every byte outside printable ASCII (control characters, DEL
// and 8-bit bytes) and every backslash written as "\xNN" (two lower-case
// hex digits), so that bytes from a peer cannot break or forge a log line
// and the escapes cannot be mistaken for bytes that came as they are.
std::string log_escape(std::string_view text);

// One line of the system log: the 24-character ctime text of now, a blank,
// the message escaped by log_escape and cut to at most `max` - 1 characters
// (never inside an escape), and a newline.
std::string log_line(std::string_view message, std::size_t max);

// The 24-character ctime text of t, without its newline.
std::string ctime24(std::time_t t);

// Who takes the lines logged with notify 'y' (line, terminal, user).
using NotifyHandler = void (*)(const std::string& line, const std::string& terminal,
                               const std::string& user);
void set_notify_handler(NotifyHandler handler);

// Appends `data` to the file at `path` as one write under the file's
// writers' lock in the lock registry (zelshared: no lock on the log itself,
// which every user may read and so could lock) (created with kModeLog whatever the umask, an existing file put right;
// the lock is waited for at most kLogLockWaitMs, then the data is appended
// anyway). With O_SYNC in `extra_flags` the data is on the disk when the
// call returns (synced after the lock is let go, so that no other writer
// waits for the disk). With `retry`, open, lock, write and close are
// repeated while they fail with EINTR. Returns 0, or -1 with errno set.
int append_locked(const std::string& path, std::string_view data, int extra_flags,
                  bool retry);

}  // namespace zel
