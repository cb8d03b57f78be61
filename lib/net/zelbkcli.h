// The client of the status server zelbkst: one TCP connection with its host
// greeting, whole frames out, checked frames in, every wait bounded by the
// time-out. The monitor, the printer editor's transfer and the web programs
// share it; each of them decides how a failure is reported (bk_error_text
// gives the system's own texts for those that log them).
//
// A connection lives for one user operation: a granted action leaves it open
// so the operation's next command goes on it (the server waits for it), a
// query ends it after its reply, a refusal or any failure closes it, and the
// caller closes it when its operation is done. A connection kept from an
// earlier command that the server has closed meanwhile (its receive time-out)
// is opened anew once, and the command sent again on the new one.
#pragma once

#include "zelframe.h"
#include "zellog.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

enum class BkError {
    None,
    NoHost,            // the resolver does not know the host (or a name no greeting can carry)
    NoSocket,          // no socket could be made (sys_errno)
    AddressInUse,      // connect: the local address is in use
    ConnectTimedOut,   // connect: no answer within the time-out
    ConnectFailed,     // connect: refused or unreachable (sys_errno)
    SendTimedOut,      // a send found no room within the time-out
    SendFailed,        // a send failed (sys_errno; EPIPE when the server went away)
    ReceiveTimedOut,   // nothing arrived within the time-out
    ReceiveFailed,     // a receive failed (sys_errno)
    PeerClosed,        // the server closed the connection (a receive of 0 bytes)
    BadFrame,          // a length field not four digits, 0, or over the payload limit
    GreetingMismatch,  // the greeting's echo names another host
    Refused,           // the reply began with 0x01: the right is refused
    CommandFailed,     // an action's command ran and failed: the server's text in `reason`
    NoQueue,           // the reply 0x15: the server cannot read its queue
    TooLong,           // a payload over 8000 bytes: nothing was sent
    BadName,           // a name with a comma or a control character: nothing was sent
};

struct [[nodiscard]] BkResult {
    BkError error = BkError::None;
    int sys_errno = 0;
    // Which step failed: true when the connection or its greeting did.
    bool in_greeting = false;
    // CommandFailed: what the command said, as the server sent it. A web
    // login Refused while held back: the seconds to wait, in digits.
    std::string reason = {};
    bool ok() const { return error == BkError::None; }
};

// The failure as a text of the LPD catalog, filled with the host (and the
// error number where it has one); empty for success.
std::string bk_error_text(const BkResult& r, std::string_view host);

struct BkClientConfig {
    std::string host;        // the server's host: a name or a dotted address
    std::string greet_host;  // the host the greeting names, compared with the echo
    std::string user;        // the user the greeting names; the server checks rights for it
    int timeout_s = 300;     // bound of each connect, send and receive
    std::size_t max_payload = kFrameMaxPayload;  // the longest reply payload taken
    int port = 0;            // 0: the service zelbkst (or its fixed port)
    // Told of every frame: each one sent whole (sent true), and the first
    // 8 bytes of each one received (length field and payload start).
    std::function<void(bool sent, std::string_view frame)> frame_trace;
};

// The port of the service zelbkst: the services entry, or 5397.
int bk_service_port();

class BkClient {
public:
    explicit BkClient(BkClientConfig cfg);
    ~BkClient();
    BkClient(const BkClient&) = delete;
    BkClient& operator=(const BkClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    const BkClientConfig& config() const { return cfg_; }

    // Connects and greets (closing any open connection first).
    BkResult open();
    // Ends the connection; the next command opens a new one.
    void close();

    // One frame out on the open connection, sent whole.
    BkResult send(std::string_view payload);
    // One frame in: its payload (1 to max_payload bytes).
    BkResult receive(std::string& payload);

    // One command and its one reply frame, on the open connection or a new
    // one. The connection stays open.
    BkResult request(std::string_view payload, std::string& reply);
    // An action, answered once its command has run: the OK reply; the
    // DENIED reply (or 0x01 alone) is Refused; 0x01 and a text is
    // CommandFailed with that text as the reason. Either failure closes
    // the connection; after the OK reply it stays open for the operation's
    // next action.
    BkResult action(std::string_view payload);
    // The outcome an action's reply frame tells, as action() takes it
    // (a failure closes the connection).
    BkResult action_reply(const std::string& reply);
    // A query answered by one frame; the connection is closed after it.
    BkResult query(std::string_view payload, std::string& reply);
    // A command the server answers before it carries it out (the archive's
    // delete and reprint): the one reply frame, then, unless it is the
    // DENIED reply, a bounded wait for the server to end the connection,
    // which it does once the work is done; bytes after the reply are not
    // kept. The connection is closed.
    BkResult command_done(std::string_view payload, std::string& reply);
    // A query answered by frames up to the end-of-list byte (not kept); a
    // first frame 0x01 is Refused, 0x15 NoQueue. The connection is closed.
    BkResult query_list(std::string_view payload, std::vector<std::string>& frames);

    // The queue of the given destinations (of one user when user is not
    // empty): 0x02 and the names separated by commas ('W', the user and 0x06
    // before them). A list longer than one frame holds goes as several
    // requests, each on its own connection, and their entries are merged.
    BkResult queue(const std::vector<std::string>& dests, std::string_view user, std::vector<std::string>& entries);

private:
    BkResult connect_socket();
    BkResult greet();
    BkResult fail(BkResult r);
    BkResult start(std::string_view payload, std::string* reply);
    BkResult list_frames(std::vector<std::string>& frames);

    BkClientConfig cfg_;
    int fd_ = -1;
    bool reused_ = false;   // the connection served an earlier command
    std::string pending_;   // bytes received past the last frame
};

}  // namespace zel
