// Frames of the status server's protocol: four ASCII digits of payload length
// and the payload. Pure functions over bytes: the length field, the reader of
// one frame from received bytes, the greeting and the per-command field
// splitter. The socket I/O around them lives in the server.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

inline constexpr std::size_t kFrameMaxPayload = 8000;
inline constexpr std::size_t kFrameHeader = 4;

// Reply payloads with a fixed meaning.
inline constexpr std::string_view kOkReply{"\0OK", 3};
inline constexpr std::string_view kDeniedReply{"\x01" "DENIED", 7};
// A web login held back after failures, its password not looked at: the
// prefix, then the whole seconds still to wait in decimal.
inline constexpr std::string_view kLoginHeldBack{"\x01" "WAIT ", 6};
inline constexpr std::string_view kFailureByte{"\x01", 1};
inline constexpr std::string_view kEndOfList{"\x04", 1};
inline constexpr std::string_view kSchedDown{"\x15", 1};
inline constexpr char kGreetingByte = 0x05;
inline constexpr char kFieldSeparator = 0x06;

// The payload length of a frame header: exactly four ASCII digits with a
// value from 1 to 8000. -1 for anything else (a sign, blanks, letters, a
// length over 8000, or "0000", an empty payload no client sends): the
// connection ends.
int frame_length(std::string_view head);

// The frame of a payload of at most 8000 bytes; nullopt when longer.
std::optional<std::string> build_frame(std::string_view payload);

// Reading one frame from the bytes received so far.
enum class FrameState { Complete, NeedMore, Bad };
struct FrameParse {
    FrameState state = FrameState::NeedMore;
    std::string_view payload;  // Complete: the payload bytes
    std::size_t consumed = 0;  // Complete: header and payload
};
FrameParse parse_frame(std::string_view bytes);

// The payload as the commands read it: up to its first NUL byte.
std::string_view payload_text(std::string_view payload);

// The longest user name a greeting carries whole (the longest login name
// useradd makes); a longer one is no name and its greeting is refused.
inline constexpr std::size_t kGreetingUserMax = 32;

// The host greeting: 0x05, the client's host, ',', the client's user.
struct Greeting {
    std::string host;  // at most 32 characters
    std::string user;  // whole, as sent (up to the first NUL); judged by the server
    std::string echo;  // the payload up to its first NUL, sent back whole
};
enum class GreetingError { None, NotGreeting, NoComma };
struct GreetingParse {
    GreetingError error = GreetingError::None;
    Greeting greeting;
};
GreetingParse parse_greeting(std::string_view payload);

// The fields of a command payload after its command byte. The payload is
// taken up to its first NUL; the first count - 1 fields each end at a comma
// that must be present, the last runs to the end of the payload. nullopt when
// the payload is empty or a comma is missing.
struct CommandFields {
    char command = 0;
    std::vector<std::string_view> fields;
};
std::optional<CommandFields> split_command(std::string_view payload, std::size_t count);

// A list of names each ended by ',' (the last may end the payload): the
// names split at every comma, so a trailing comma gives an empty last name
// and an empty text one empty name. At most max_names are kept; more is
// refused (nullopt).
std::optional<std::vector<std::string_view>> split_list(std::string_view text, std::size_t max_names);

// The option list of the option-replacement command: words separated by
// commas, as the clients build it from the words their users typed (a blank
// becomes a comma; text in double quotes keeps its blanks). Refused: an
// empty list, a control character, a blank outside double quotes, a double
// quote without its partner. The purge state the list sets is the last word
// of the purge family ("purge"; "nopurge", "nop", "keep"), or none.
enum class PurgeWord { None, Purge, NoPurge };
struct OptionListCheck {
    bool ok = false;
    PurgeWord purge = PurgeWord::None;
};
OptionListCheck check_option_list(std::string_view list);

// The printer list of the configuration command: names each ended by ',',
// up to the first 0x04 or a name that no comma ends (not taken); at most
// max_names.
std::vector<std::string_view> printer_list(std::string_view text, std::size_t max_names);

// The fields of a payload each ended by ','; the text after the last comma
// is left in `rest`.
std::vector<std::string_view> comma_fields(std::string_view text, std::string_view& rest);

// A page number of a view or reprint: 1 to 7 decimal digits; -1 otherwise.
long page_field(std::string_view text);


// The purge state of a stored option list (words separated by blanks).
PurgeWord stored_purge(std::string_view op);

}  // namespace zel
