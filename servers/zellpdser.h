// The LPD server zellpdser: what the daemon (zellpdser.cpp) hands to each
// connection process (zellpdconn.cpp and the sources that share
// zellpdconn.h). The readers of peer bytes and the zellp argument vectors are
// lib/zellpdjob.
#pragma once

#include "zellog.h"
#include "zelspawn.h"

#include <csignal>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zellpd {

// Connection processes at most; the last zel::kOwnReserve places are only
// for this host's own addresses, and a connection over the cap is closed.
inline constexpr int kMaxConnections = 64;
// Connections the kernel holds before the daemon accepts them.
inline constexpr int kListenBacklog = 256;
// Connections over the caps wait their turn, at most this many of one place
// (an address of another host, a user of this one) and this many in all.
inline constexpr std::size_t kWaitPerPlace = 256;
inline constexpr std::size_t kWaitMax = 1024;

// What the daemon learnt of a connection's peer when it accepted it.
struct PeerInfo {
    bool own = false;           // an address of this host
    std::optional<uid_t> uid;   // then the owner of its socket, when the kernel said
};

// Settings fixed at the daemon's start, inherited by every connection.
struct Settings {
    std::string home;        // LPHOME
    std::string bind_host;   // argument 1 or the node name
    std::string service = "printer";
    bool lpd_graphics = false;  // LPDGRAPHICS begins with 'n': l and g lines set no data type
    int timeout = 300;          // seconds an idle connection or one step may take; 0: no limit
    int trace_fd = -1;          // tmp/lpddebug when the trace is on
    zel::Env base_env;          // the environment with every inherited identity removed
};
Settings& settings();

// The texts of the LPD catalog, filled and logged.
using zel::lpd_log;
using zel::lpd_log_fit;
using zel::lpd_text;

// A line of the trace file, when the trace is on.
void trace(std::string_view text);

// The files a connection process writes under tmp (a job's spool files, the
// lister's output) are named tmp/<spool_prefix(its pid)>XXXXXX. The process
// removes them itself on every end it takes; the daemon removes those of a
// process killed by a signal when it reaps it, and at its start those whose
// process is gone (a run that ended with connections under way), each once
// no zellp holds it (a zellp's data file is its standard input, locked
// shared).
std::string spool_prefix(pid_t pid);

// The signals that end a connection process through its handlers (a clean
// end: its files removed, its end logged).
inline constexpr int kConnEndSignals[] = {SIGTERM, SIGINT, SIGQUIT};
// Set by the connection process's handlers of the signals that end it.
extern volatile sig_atomic_t g_conn_signal;

// The body of a connection process: one command served; `peer` saves it
// asking the kernel again what the daemon asked already. Never returns: it
// ends through g_connection_end, which is std::_Exit in the server (a
// harness that drives a conversation in its own process may throw there).
[[noreturn]] void serve_connection(int sock, const PeerInfo& peer = {});
extern void (*g_connection_end)(int code);

}  // namespace zellpd
