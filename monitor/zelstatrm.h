// The monitor's remote hosts, without curses: the host table (security/rmhosts
// and the hosts behind this host's remote printers), the remote printer of a
// local printer, the command payload of each action for a status server, and
// one remote host's fetches over zel::BkClient (its printer names, queue,
// request records, printer configurations, name lists, system log and
// scheduler state). How a failure is shown is the screens' business.
#pragma once

#include "zelbkcli.h"
#include "zelstatact.h"
#include "zelstatdet.h"
#include "zelstatprt.h"
#include "zelstatq.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelstat {

inline constexpr std::size_t kMaxHosts = 99;
inline constexpr std::size_t kHostNameMax = 32;

// The words of a host list file (any white space separates), each cut to
// 32 characters, in file order; a missing file is an empty list.
std::vector<std::string> read_rmhosts(const std::string& path);

// The host and printer a local printer of the product mode names in its
// Device as host!printer. 0; -1 when the configuration cannot be read
// (`readable` false) or the printer is no remote printer of the product.
int remote_device(const std::string& printer, std::string& host, std::string& rprinter, bool& readable);

// The host table: the listed hosts, then the hosts of the local printers'
// remote devices, each once, at most 99 (the rest left out).
std::vector<std::string> host_table(const std::vector<std::string>& listed,
                                    const std::vector<std::string>& local_printers);

// The names of a visible-printers reply, each ended by a comma (text after
// the last comma is not a name), in the order sent.
std::vector<std::string> parse_printer_names(std::string_view frame);

// One printer configuration reply.
struct RemotePrinter {
    std::string name;
    int kind = 0;           // 0 a configuration, 1 unknown printer, 2 refused
    char attention = '0';
    std::string config;     // the configuration (and accessories) text
    std::vector<std::string> classes;
};
// False when the reply has no field separator where one belongs.
bool parse_config_reply(std::string_view frame, RemotePrinter& out);
// The placeholder configuration of kind 1 (unknown) or 2 (refused).
std::string blank_config(int kind);

// The payload of an action on a request or a printer for the status
// server; empty for an action it does not offer (view, view the archive).
std::string remote_payload(Act a, const Target& t);

// Turns a remote queue entry or request record into a row (no right check
// and no local file: the server has answered for both). The word "purged"
// marks the row gone.
bool remote_row(std::string_view text, const Filter& f, const Settings& s, Row& row);

// One remote host as the monitor shows it.
class RemoteHost {
public:
    RemoteHost(std::string host, const std::string& local_host, const std::string& user, int timeout_s);

    const std::string& host() const { return client_.config().host; }
    const std::vector<std::string>& printers() const { return printers_; }  // byte order
    bool sched_up() const { return sched_up_; }

    // The printer names the user may see ('x') and the scheduler state.
    // NoQueue when the host shows no printer.
    zel::BkResult load_printers();
    // The scheduler state ('v'), on the open connection or a new one.
    zel::BkResult load_sched_state();
    // The queue of the filter's destinations (all printers of the host
    // unless one is chosen), of one user with a user filter; the rows
    // sorted as local rows are. The scheduler state is asked after it.
    zel::BkResult fetch_queue(const Filter& f, const Settings& s, std::vector<Row>& rows);
    // Re-reads rows in place by their request ids (0x03); a request gone
    // from the host shows as gone.
    zel::BkResult reread(std::vector<Row*> rows, const Settings& s);
    // An action (request or printer) on the open connection or a new one;
    // Refused when the server denies the right.
    zel::BkResult act(Act a, const Target& t);
    // A name list ('U', 'F', 'J', 'X', 'l') with an optional item, sorted.
    zel::BkResult names(char command, const std::string& item, std::vector<std::string>& out);
    // The configurations of printers, in the order asked.
    zel::BkResult configs(const std::vector<std::string>& names, std::vector<RemotePrinter>& out);
    // The form waiting to be mounted on a printer ('p'; empty when none),
    // asked before a mount; the connection stays open for the mount.
    zel::BkResult pending_form(const std::string& printer, const std::string& form, std::string& pending);
    // The attach record fields of a printer (empty when it has none);
    // Refused, with the fields empty, when the server refuses them.
    zel::BkResult attach(const std::string& printer, AttachFields& out);
    // The system log's last part.
    zel::BkResult log(std::string& text);
    // Closes a connection a granted action left open.
    void close() { client_.close(); }

private:
    zel::BkClient client_;
    std::vector<std::string> printers_;
    bool sched_up_ = false;
};

}  // namespace zelstat
