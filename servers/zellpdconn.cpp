// A connection process of the LPD server: its settings and trace, the words
// of its log lines, its end, and the serve loop that takes the command line.
//
// The command line leads to the queue-state reply (the outside lister lpstat
// run by argument vector, zellpdqst.cpp) or to the receive-job exchange with
// its spool files (zellpdrecv.cpp) and the submission with zellp
// (zellpdsubm.cpp); zellpdio.cpp bounds every wait of the connection.
#include "zellpdconn.h"

#include "zellog.h"
#include "zelspare.h"
#include "zelpeer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zellpd {

volatile sig_atomic_t g_conn_signal = 0;
void (*g_connection_end)(int code) = std::_Exit;

Settings& settings() {
    static Settings s;
    return s;
}

std::string spool_prefix(pid_t pid) { return "lpd" + std::to_string(pid) + "."; }

void trace(std::string_view text) {
    if (settings().trace_fd < 0) return;
    std::string line(text);
    if (::write(settings().trace_fd, line.data(), line.size()) < 0) return;
}

// A new file of this process under tmp (spool_prefix), open for writing;
// `path` gets its name. A spare is taken under a name of the process's own
// (its pid and a serial number); without one, or when a file of an earlier
// process of that pid still has the name, a file is made.
zel::Fd new_tmp_file(std::string& path) {
    static unsigned serial = 0;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "s%05u", serial++ % 100000);
    const std::string prefix = settings().home + "/tmp/" + spool_prefix(::getpid());
    path = prefix + suffix;
    if (zel::Fd fd = zel::take_spare_file(settings().home, path, O_RDWR)) return fd;
    path = prefix + "XXXXXX";
    return zel::Fd(::mkostemp(path.data(), O_CLOEXEC));
}

std::string Conn::peer_word() const {
    auto peer = zel::peer_address(sock_);
    return peer ? peer->text() : lpd_text(LpdMsg::unknown_value, {});
}

std::string Conn::job_word() const {
    return job_.number.empty() ? lpd_text(LpdMsg::unknown_value, {}) : job_.number;
}

std::string Conn::host_word() const { return job_.host.empty() ? peer_word() : job_.host; }

// A job without a J line is named by its number, as zellp titles it.
std::string Conn::job_name_word() const { return job_.cf.job_name.empty() ? job_word() : job_.cf.job_name; }

void Conn::discard() {
    for (const auto& f : job_.files) zel::keep_spare_file(settings().home, f.path);
    job_ = Job{};
}

void Conn::die(int code) {
    discard();
    ::close(sock_);
    if (code != -1) lpd_log(LpdMsg::lpd_connection_ended_code, {std::to_string(code)});
    g_connection_end(code);
    std::_Exit(code);
}

void Conn::serve() {
    trace("\nprocess_request");
    auto first = line();
    if (first && !first->empty()) {
        std::string_view operand = std::string_view(*first).substr(1);
        switch ((*first)[0]) {
        case '\x02':
            receive_job(operand);
            break;
        case '\x03':
        case '\x04':
            queue_state(operand);
            break;
        default:
            break;  // 0x01, 0x05 and the rest: nothing is sent
        }
    }
    if (::close(sock_) != 0) lpd_log(LpdMsg::cannot_close_connection, {std::to_string(errno)});
    g_connection_end(0);
    std::_Exit(0);
}

void serve_connection(int sock, const PeerInfo& peer) {
    // Each reply is one byte that the client waits for: sent at once.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A send that still blocks (the acknowledgement of a queued job) waits
    // at most the time-out for a client that takes nothing.
    if (settings().timeout > 0) {
        timeval limit{settings().timeout, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    Conn conn(sock, peer);
    conn.serve();
}

}  // namespace zellpd
