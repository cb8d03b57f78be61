// What the LPD server reads from its peers, as pure functions over bytes:
// command and subcommand lines, the file names clients give, the control
// file (standard lines and this system's peer lines), and the zellp argument
// vectors built from a received job. The socket, the spool files and the
// submission itself live in the server (servers/zellpdser*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::lpd {

// A command or subcommand line, its line feed included, must fit in this.
inline constexpr std::size_t kLineMax = 2000;
// Largest control file taken: real ones are a few hundred bytes.
inline constexpr std::uint64_t kControlFileMax = 64 * 1024;
// Largest data file taken: the job record counts bytes in 32 bits.
inline constexpr std::uint64_t kDataFileMax = 0x7fffffff;
// Data files of one job at most.
inline constexpr std::size_t kMaxDataFiles = 99;

// Widths of the job record's fields (characters kept).
inline constexpr std::size_t kQueueMax = 16;
inline constexpr std::size_t kHostMax = 31;
inline constexpr std::size_t kJobNameMax = 19;
// A user name (the P line, a J line's SAPUSER) is kept whole up to the
// RFC's bound; a longer one is refused, never cut: a name cut to a width
// could be another user's.
inline constexpr std::size_t kUserMax = 31;
inline constexpr std::size_t kTitleMax = 14;
inline constexpr std::size_t kSourceMax = 20;
inline constexpr std::size_t kPriorityMax = 2;
inline constexpr std::size_t kFormMax = 14;
inline constexpr std::size_t kCopiesMax = 4;
inline constexpr std::size_t kDataTypeMax = 9;
inline constexpr std::size_t kOptionsMax = 96;

// One line from received bytes: the text before the first line feed. Lines
// longer than kLineMax (line feed included) are refused, as is a buffer of
// kLineMax bytes or more without a line feed.
enum class LineState { Complete, NeedMore, TooLong };
struct LineParse {
    LineState state = LineState::NeedMore;
    std::string_view text;     // Complete: without the line feed
    std::size_t consumed = 0;  // Complete: the line feed included
};
LineParse take_line(std::string_view bytes);

// A client's file name in its RFC 1179 form: "cf" (control file) or "df"
// (data file) and a letter (clients that send one job per file count the
// control files up from 'A' too), three digits of job number, and the
// client's host name (1 to 63 letters, digits, '.', '-' and '_', never "..").
struct FileName {
    bool control = false;
    std::string_view number;  // the three digits
    std::string_view host;
};
std::optional<FileName> parse_file_name(std::string_view name);

// A receive-file subcommand line (without its line feed): the subcommand
// byte (0x02 control file, 0x03 data file), the byte count in decimal, one
// blank and the file name. The count is read as digits only into 64 bits;
// a sign, an empty count, more than 19 digits or a value over `limit` is
// refused.
enum class HeaderError { None, BadCount, TooBig, NoName };
struct FileHeader {
    HeaderError error = HeaderError::None;
    std::uint64_t count = 0;
    std::string_view name;
};
FileHeader parse_file_header(std::string_view line, std::uint64_t limit);

// A data file the control file names, in the order first named.
struct DataRef {
    std::string name;    // the client's file name
    int count = 0;       // print lines that name it (copies)
    std::string source;  // its N line: the one after its first print line, or the
                         // one before it when the file's first N line comes first
};

// The control file, read whole.
struct ControlFile {
    std::string host;      // H
    std::string user;      // P, or the "SAPUSER=" prefix of J
    std::string job_name;  // J (after a "SAPUSER=...;" prefix)
    std::string title;     // T or -T
    bool purge = false;    // U
    // Peer lines of this system's LPD client.
    std::string priority;   // -p
    std::string form;       // -F
    std::string copies;     // -N
    std::string pcntl;      // -P
    std::string data_type;  // -S, or "graphics" after an l or g line
    bool wpn = false;       // -W
    std::string options;    // -o, as sent
    std::vector<DataRef> files;
};

// Why a control file is refused. Values are cut at their field's width
// (the user's excepted: a user name over kUserMax refuses the file); a
// control character other than the line feed in a value that is kept, a
// last line without its line feed, a data file name not in its RFC form and
// more than kMaxDataFiles names refuse the whole file.
enum class ControlError { None, NoLineEnd, ControlChar, BadFileName, TooManyFiles, LongUser };
struct ControlParse {
    ControlError error = ControlError::None;
    std::size_t line = 0;  // the 1-based line of the first error
    ControlFile cf;
};
// lpd_graphics: l and g lines do not set the data type "graphics".
ControlParse parse_control_file(std::string_view bytes, bool lpd_graphics);

// The option list of a -o peer line as zellp takes it: the first two and the
// last three characters dropped, each blank of the rest a comma. Empty when
// nothing is left.
std::string convert_options(std::string_view value);

// One data file as received: the client's name and where it was spooled.
struct Spooled {
    std::string name;
    std::string path;
};

// The zellp argument vectors of a complete job (without the program's own
// path as argv[0]): one per data file, in the order received. The options
// come in the order -d, -opurge, -owpn, -o list, -f, -q, -p, -T, then the
// copies and the title, then the spool path. A priority of 20, the printer
// control "default" and one copy are what zellp stores without an option,
// so they are not passed (each option is a right zellp judges). In a job of
// several files each file's copies are the print lines that name it (0 for
// a file none names), passed for every file when one of them has more than
// one and else for none, and its title is its source name, or else its name
// followed by its place in the job ("dfA123host1").
std::vector<std::vector<std::string>> submission_args(std::string_view queue, std::string_view job_number,
                                                      const ControlFile& cf, const std::vector<Spooled>& files);

// The queue-state reply from the queue lister's output `text`: the whole
// text when it holds at most `max` bytes; otherwise its first lines that
// fit whole, then the line `note(n)` for the n lines left out (a last line
// without its line feed counts as one), all within `max` bytes. A reply
// never ends inside a line: when not even the first line fits, only the
// note is left (cut to `max` should it be longer).
std::string fit_queue_state(std::string_view text, std::size_t max,
                            const std::function<std::string(std::size_t left_out)>& note);

}  // namespace zel::lpd
