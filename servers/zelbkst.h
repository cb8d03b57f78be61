// The status server zelbkst: what the daemon (zelbkst.cpp) hands to each
// connection process (zelbkconn.cpp), the command dispatch of a connection
// (zelbkcmd.cpp) and its queue snapshots (zelbksnap.cpp).
#pragma once

#include "zellog.h"
#include "zelspawn.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelbkst {

// The TCP service and the port used when the services database lacks it
// (the installation adds "zelbkst 5397/tcp" unless an entry is present).
inline constexpr const char* kService = "zelbkst";
inline constexpr int kFallbackPort = 5397;
// Seconds a whole frame may take to arrive (however many receives it takes).
inline constexpr int kReceiveTimeout = 300;
// Connection processes at most; the last zel::kOwnReserve places are only
// for this host's own addresses, and a connection over the cap is closed.
inline constexpr int kMaxConnections = 64;

// Settings fixed at the daemon's start, inherited by every connection.
struct Settings {
    std::string home;        // LPHOME
    std::string local_host;  // argument 1 or the node name
    bool new_pp = true;      // constants/pcount does not begin with 'n'
    std::string archive_tmp; // where compressed archived reports are unpacked
    bool trace = false;      // -g or -h: each routine's name into tmp/lpddebug
    bool trace_frames = false;  // -h: every frame as well
    int trace_fd = -1;
    zel::Env base_env;       // the environment with every inherited identity removed
};
const Settings& settings();

// The texts of the status server's own catalog, filled and logged.
using zel::lpd_log;
using zel::lpd_text;

// The trace (tmp/lpddebug, on with -g or -h): a newline and the routine's
// name on entry; with -h every frame received ("recv=", its first 80 payload
// bytes) and sent ("send=", the whole frame). Each record is one append.
void trace(const char* routine);
void trace_frame(bool received, std::string_view bytes);

// The class table: read at the daemon's start (and again for the class
// list); at most 100 classes of at most 100 members, in file order. An empty
// line of a class file is kept as an empty member, which ends the search of
// the members.
struct ClassEntry {
    std::string name;
    std::vector<std::string> members;
};
const std::vector<ClassEntry>& class_table();
int load_class_table();

// The body of a connection process: greeting, then commands. Never returns.
[[noreturn]] void serve_connection(int sock);

// One connection's state, as the commands use it.
class Connection {
public:
    explicit Connection(int sock) : sock_(sock) {}
    // Receives one frame's payload; ends the connection on a bad frame, the
    // peer's close, a failed receive or the time-out.
    std::string receive();
    // Sends one frame; ends the connection when the send fails.
    void send(std::string_view payload);
    [[noreturn]] void end(int code);

    std::string remote_host;
    std::string remote_user;

private:
    int sock_;
    std::string pending_;  // bytes received past the last frame
};

// Serves one command frame. Returns when the connection goes on to its next
// command; ends the connection otherwise.
void dispatch(Connection& conn, std::string_view payload);

// The value of a key at the start of a line of a request record, up to its
// `end` character; false when the key is missing or its value has no end.
bool record_value(std::string_view rec, std::string_view key, char end, std::string& out);

// The right check of a request (its queue file names destination, owner and
// host) or, with an empty id, of `dest` with the caller as owner: sends the
// OK reply, or the DENIED reply and ends the connection (zelbkcmd.cpp).
void security_command(Connection& conn, int slot, std::string_view rid, std::string_view dest);
// Logs a refused right (system message 522) with the caller as host:user.
void log_denied(const Connection& conn, std::string_view right, std::string_view dest);
// The failure byte, and the connection ends.
[[noreturn]] void refuse(Connection& conn);

// The configuration and list replies (zelbkconf.cpp): 'c', 'x', 'F', 'X',
// 'J', 'l', 'U', 'n', 'o', 'm', 'q', 'h', 'i', 'v' and 's' send their whole
// reply and end the connection; 'p' answers and returns.
[[noreturn]] void config_reply(Connection& conn, std::string_view text);
void pending_form(Connection& conn, std::string_view text);

// Runs a command with the caller's identity in its environment alone and
// waits for it (zelbkcmd.cpp); argv[0] is the program's path.
void run_as_caller(Connection& conn, std::vector<std::string> argv, bool replace_options = false);

// The report, log and archive replies (zelbkrep.cpp): 'V', 'y', 'z', '1',
// '2', 'w', 'L', 'b', 'g'; each sends its whole reply and ends.
[[noreturn]] void report_reply(Connection& conn, std::string_view text);

// The queue snapshots (zelbksnap.cpp): 0x02 and 'W', and 0x03. Each sends
// its whole reply and ends the connection.
[[noreturn]] void queue_list(Connection& conn, std::string_view text);
[[noreturn]] void queue_by_id(Connection& conn, std::string_view text);

}  // namespace zelbkst
