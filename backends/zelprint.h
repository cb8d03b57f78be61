// The pieces of the per-job supervisor zelprint: the serial line settings
// (zelstty), the terminfo set-up strings and character sets (zelterm) and the
// per-job printer-control set (zeldynampc) and the owner look-up of a
// directory printer's output (zelowner). zelprint.cpp drives them; the
// tests call them directly.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <string_view>
#include <termios.h>
#include <vector>

namespace zel {

// ---------------------------------------------------------------------------
// Serial line settings.

// Most words taken from one stty text, and the longest word that can match.
inline constexpr std::size_t kSttyMaxWords = 35;
inline constexpr std::size_t kSttyWordMax = 11;

// Applies the stty words of `text` to `t`. Words that change nothing because
// they are unknown, or because they would clear a speed (a speed word with a
// '-', a mistyped speed), are added to `ignored` when given; they never turn
// the line into a hang-up. Setting a speed clears the whole speed mask first.
void apply_stty_words(struct termios& t, std::string_view text, std::vector<std::string>* ignored);

// Reads the line settings of fd, applies the words and writes them back once
// the output written so far has drained, then waits for the drain. Each
// blocking step is bounded by an alarm (the caller's SIGALRM handler must
// interrupt calls). Ignored words are traced in the debug log. 0 or -1.
int set_stty(int fd, std::string_view text);

// ---------------------------------------------------------------------------
// Terminfo set-up strings and printer character sets (descriptor 1, TERM),
// read from the compiled entry of the terminal type (zelterminfo.h) in the
// caller's folders unless the run is set-user-id. A generic type has nothing
// to set up; a hard-copy type, as a printer's entry is, is set up like any
// other.

// Action 1, 2, 3: sends is1, is2, is3; action 5: sends the character-set
// file of set `number`. Other actions do nothing. 0, or -1 when the terminal
// type cannot be set up or (action 5) the file cannot be opened.
int zel_term(int action, int number);

// The set number (0 to 9) whose csnm name equals `name`, or -1.
int zel_ver_set(std::string_view name);

// Writes one byte to descriptor 1.
int my_putchar(int c);

// A padding mark "$<ms>" (with '*' or '/' after the number) of a
// capability string: where it stood in the string sent and the delay.
struct PadDelay {
    std::size_t at;
    double ms;
    bool mandatory;
};
// The string as sent, without its padding marks, whose delays are
// added to `delays` when given.
std::string strip_padding(std::string_view s, std::vector<PadDelay>* delays);

// ---------------------------------------------------------------------------
// Per-job printer-control set.

// Decodes a capability-file value: 'h' reads pairs of hexadecimal digits,
// then the first "%s" takes `arg` (when given), then "\r" and "\n" become CR
// and LF. At most 99 bytes; a zero byte ends the result.
std::string pcap_decode(std::string_view value, char format, const std::string* arg);

// The CCCC=value words of an option text (a leading '"' and blank, and a
// trailing '"' and blank, are the text's own wrapping). A word in double
// quotes may hold blanks. Returns false for an unbalanced quote.
bool select_pcap_options(std::string_view options, std::vector<std::string>& words);

// The printer commands of capability file text `pcap` for the selected
// option words.
std::string pcap_strings(std::string_view pcap, const std::vector<std::string>& words);

// The begin (or end) string of the ezpcap table text for printer and form:
// the text of a "begin_" line, or the content of the file of a "beginfile_"
// line. The last matching line counts. Empty when none.
std::string ezpcap_string(std::string_view table, std::string_view printer,
                          std::string_view form, bool begin);

// Builds the job's printer-control set under `home` when a free-print port,
// selected capability options or an ezpcap line call for one, and then
// replaces `control` by its name. 0 done, -1 the capability strings could
// not be made (the job goes on), -2 the free-print string could not be put in
// place (the job ends). `made` tells whether a per-job set exists.
int make_prntcntl(const std::string& home, int port, std::string& control,
                  std::string_view pcap_type, std::string_view options,
                  std::string_view printer, std::string_view form, bool& made);

// Removes a per-job set made by make_prntcntl (its files and directory).
void remove_prntcntl(const std::string& home, std::string_view control);

// ---------------------------------------------------------------------------
// zelprint's own small rules.

// The option text with the short forms expanded ("ban " -> "banner " ...).
std::string uncomp(std::string_view options);

// The end status of a script that ended with wait status `status`: its exit
// code, or for a signal its number; signals whose numbers would read as a
// cancel, suspend or remote hand-over (and the fault signals) give 8.
int end_status_of(int status);

// ---------------------------------------------------------------------------
// The owner of a directory printer's output (zelowner).

struct HostIds {
    uid_t uid;
    gid_t gid;
};
// The ids of the host's user `user`, from its user database through getent
// (only a line whose name is `user` counts); nullopt when the user is not
// known. Starts and reaps one child; `run_error` is the errno when getent
// could not be run (0 when it ran).
std::optional<HostIds> host_user_ids(const std::string& user, int& run_error);

}  // namespace zel
