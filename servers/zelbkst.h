// The status server zelbkst: what the daemon (zelbkst.cpp) hands to each
// connection process (zelbkconn.cpp), the command dispatch of a connection
// (zelbkcmd.cpp), its queue snapshots (zelbksnap.cpp) and the web logins
// with their throttle (zelbklogin.cpp). Everything but the daemon's main
// forms the library zelbkstcore, which the fuzz target drives too.
#pragma once

#include "zellog.h"
#include "zelspawn.h"

#include <chrono>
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
// Seconds a connection may last in all, however busy: a place held by a
// client that sends a command now and then is given back at the latest
// then. No client holds a connection that long on purpose: the monitor and
// the web programs open one per operation (a kept one that the server has
// closed is opened anew); the longest honest use is a large report sent to
// a slow reader, which this leaves 15 minutes.
inline constexpr int kConnectionLife = 15 * 60;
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
// The settings as the daemon's start (or a fuzz target) fills them.
Settings& edit_settings();

// How a connection starts its commands: by default spawned with the
// environment given and waited for. A fuzz target puts a stand-in here so
// that nothing runs.
using Runner = void (*)(const std::vector<std::string>& argv, const zel::Env& env);
void set_runner(Runner runner);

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
class Connection;

// The greeting's identity proved against the connection (its peer's
// address, and for a caller on this host the kernel's owner of its socket),
// secure() run for it and the connection's identity fields set; a claim that
// does not hold is logged and ends the connection before any echo is sent.
// The echo is sent here.
void establish_identity(Connection& conn, int sock, const std::string& host, const std::string& user,
                        std::string_view echo);

// The owner given to the requests, and the identity given to the commands,
// of a user of another host that the remote users table does not map.
inline constexpr const char* kUnmappedUser = "tovrix";

// One connection's state, as the commands use it. Frames travel over the
// socket; a fuzz target derives its own connection that takes them from a
// byte stream and ends by throwing instead of exiting.
class Connection {
public:
    // `life`: how long the connection may last in all (kConnectionLife).
    explicit Connection(int sock, std::chrono::seconds life = std::chrono::seconds(kConnectionLife));
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Receives one frame's payload; ends the connection on a bad frame, the
    // peer's close, a failed receive or the time-out. The peer's close after
    // the greeting with no frame begun is its normal end: not logged, exit 0.
    virtual std::string receive();
    // Sends one frame; ends the connection when the send fails.
    virtual void send(std::string_view payload);
    // Ends the connection: the process exits with `code` (a connection of a
    // fuzz target throws from close() instead).
    [[noreturn]] void end(int code);

    // The greeting's host (32 characters at most) and user (whole) as the
    // caller named them: the echo and the log lines show them.
    std::string remote_host;
    std::string remote_user;
    // The peer's real address, as text.
    std::string peer;
    // Who the log lines name: the greeting's host once it came, before it
    // the peer's address.
    std::string who() const;
    // The host every right check takes as the caller's: this host's node
    // name for a caller on this host, else the host it proved.
    std::string caller_host;
    // The identity the commands a connection runs are handed: TVXRUSER,
    // and TVXRHOST (empty for a caller on this host) so that they map a
    // remote caller through the remote users table as secure() did.
    std::string cmd_user;
    std::string cmd_host;
    // Where a web login's tries are counted from (the login throttle's
    // address key): a caller of another host by its address, an ordinary
    // user of this host as this host and its uid; empty for the web
    // programs' account and root, which call for web clients and may name
    // each client's address with the login (web_login).
    std::string login_source;
    bool calls_for_web_clients = false;

protected:
    // Closes the socket and exits; never returns.
    virtual void close(int code);

private:
    // Ends the connection when its life is over: logged, exit -1.
    [[noreturn]] void life_ended();

    int sock_;
    std::chrono::seconds life_;
    std::chrono::steady_clock::time_point end_of_life_;
    std::string pending_;  // bytes received past the last frame
    std::size_t frames_ = 0;  // whole frames received (the greeting first)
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
// Runs a command as run_as_caller does and answers the action with its
// outcome: the OK reply when it exited 0 (true), else 0x01 and what it
// wrote (message 980 when nothing) (false). The connection stays open: the
// caller decides whether it goes on.
[[nodiscard]] bool answer_action(Connection& conn, std::vector<std::string> argv);

// The report, log and archive replies (zelbkrep.cpp): 'V', 'y', 'z', '1',
// '2', 'w', 'L', 'b', 'g'; each sends its whole reply and ends.
[[noreturn]] void report_reply(Connection& conn, std::string_view text);

// The web login 'g' (zelbklogin.cpp): the login checked unless the throttle
// holds it back; the web login reply, or the DENIED reply. Ends. `payload`
// is the whole frame: after the text (login, comma, password) and a NUL
// byte, the web programs may name the address of their client, which only
// the web programs' account and root are believed (a server that reads the
// command up to its NUL never sees it).
[[noreturn]] void web_login(Connection& conn, std::string_view text, std::string_view payload = {});

// The client address a web login names after its NUL byte, as numeric text
// (IPv4 or IPv6); empty when there is none or it is no address.
std::string web_client_address(std::string_view payload);

// The throttle of failed web logins, kept per login name ('L') and per
// source ('A') in system/loginfail (root's alone, mode 0600), one line per
// key: kind, failures, time of the last failure and the time before which
// tries are refused (milliseconds since the epoch), the key in hexadecimal.
// A source is where the tries come from: a web client's address as the web
// programs name it, the address of a caller of another host, or an ordinary
// local user (Connection::login_source); the web server itself is none, so
// tries through it hold back only their own login and client. Failures more
// than kThrottleWindowMs apart start the count anew; from the
// kThrottleFreeFailures-th failure on, each one holds the next try back for
// a delay that starts at one second and doubles up to kThrottleMaxDelayMs.
inline constexpr int kThrottleFreeFailures = 5;
inline constexpr long long kThrottleWindowMs = 10LL * 60 * 1000;
inline constexpr long long kThrottleFirstDelayMs = 1000;
inline constexpr long long kThrottleMaxDelayMs = 5LL * 60 * 1000;
inline constexpr std::size_t kThrottleMaxRecords = 2000;
inline constexpr const char* kThrottleFile = "system/loginfail";

struct ThrottleRecord {
    char kind = 'L';
    std::string key;
    int failures = 0;
    long long last_ms = 0;
    long long until_ms = 0;
};
// The records of the file's text; lines that are not whole records are
// dropped.
std::vector<ThrottleRecord> parse_throttle(std::string_view text);
std::string format_throttle(const std::vector<ThrottleRecord>& records);
// Milliseconds a try of `login` from `address` (a source; empty: none) must
// still wait; 0 when it may be checked now.
long long throttle_wait(const std::vector<ThrottleRecord>& records, std::string_view login,
                        std::string_view address, long long now_ms);
// A failed login counted for both its login name and its address.
void throttle_failure(std::vector<ThrottleRecord>& records, std::string_view login, std::string_view address,
                      long long now_ms);
// A successful login clears its login name's count (the address keeps its).
void throttle_success(std::vector<ThrottleRecord>& records, std::string_view login);
// Drops records that hold nothing back any more; past kThrottleMaxRecords
// those that hold back the shortest go, the oldest first, so a flood of
// made-up logins cannot push out the count of a login under attack.
void throttle_prune(std::vector<ThrottleRecord>& records, long long now_ms);

// The queue snapshots (zelbksnap.cpp): 0x02 and 'W', and 0x03. Each sends
// its whole reply and ends the connection.
[[noreturn]] void queue_list(Connection& conn, std::string_view text);
[[noreturn]] void queue_by_id(Connection& conn, std::string_view text);

}  // namespace zelbkst
