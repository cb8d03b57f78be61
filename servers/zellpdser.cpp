// zellpdser, the LPD server daemon: start checks, the listening socket on the
// service "printer" (bound before the daemon detaches, so a second copy ends
// at its bind while the first keeps serving), the lock file
// system/lpdprocess, and the accept loop with one process per connection.
// A connection over a cap (constants/peermax per peer address, kMaxConnections
// in all with the last places kept for this host's own addresses) is closed
// at once, unread: one peer cannot hold the server from everyone else.
//
// States: accepting -> (SIGUSR2) draining: the listening socket is closed and
// the daemon ends once the last connection process is reaped; (SIGUSR1) the
// connection processes are sent SIGTERM, each removes its spool files, and
// the daemon ends at once. SIGINT, SIGTERM and SIGQUIT end the daemon with
// the signal's number. Handlers only set flags; the signals stay blocked
// except inside ppoll, so none is lost between two checks.
#include "zellpdser.h"

#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelpeercap.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zellpd {

namespace {

Settings& g_settings = settings();
volatile sig_atomic_t g_child_ended = 0;
volatile sig_atomic_t g_immediate = 0;
volatile sig_atomic_t g_delayed = 0;
volatile sig_atomic_t g_fatal = 0;
int g_listen = -1;

void on_child(int) { g_child_ended = 1; }
void on_usr1(int) { g_immediate = 1; }
void on_usr2(int) { g_delayed = 1; }
void on_fatal(int sig) { g_fatal = sig; }

void say(LpdMsg number, std::initializer_list<std::string> args, FILE* also) {
    zel::log_lpd_error(lpd_text(number, args, zel::ArgBytes::raw));
    if (also != nullptr) {
        std::string t = lpd_text(number, args);
        std::fprintf(also, "%s\n", t.c_str());
        std::fflush(also);
    }
}

// End of the daemon: the listening socket closed, message 38 with the code.
[[noreturn]] void die(int code) {
    if (g_listen >= 0) ::close(g_listen);
    say(LpdMsg::lpd_server_ended_code, {std::to_string(code)}, nullptr);
    std::exit(code);
}

// The listening socket on the bind host's first address and the service's
// port; every failure ends the process with -1 (a port in use means another
// copy runs, and says so on standard error).
int establish_session() {
    trace("\nestablish_session");
    const Settings& s = g_settings;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(s.bind_host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        say(LpdMsg::cannot_resolve_remote_host, {s.bind_host}, stderr);
        std::exit(-1);
    }
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    const servent* se = ::getservbyname(s.service.c_str(), "tcp");
    if (se == nullptr) {
        say(LpdMsg::unknown_service_tcp, {s.service}, stderr);
        std::exit(-1);
    }
    addr.sin_port = static_cast<in_port_t>(se->s_port);

    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        say(LpdMsg::cannot_create_socket, {"zellpdser", std::to_string(errno)}, stderr);
        std::exit(-1);
    }
    // A restart is not kept from its port by connections of the last run in
    // TIME_WAIT; a listening copy still refuses the bind.
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        say(errno == EADDRINUSE ? LpdMsg::lpd_server_already_running_port : LpdMsg::cannot_bind_reserved_local_port, {std::to_string(errno)}, stderr);
        std::exit(-1);
    }
    if (::listen(sock, 5) != 0) {
        say(LpdMsg::cannot_listen_status_server_socket, {std::to_string(errno)}, stderr);
        std::exit(-1);
    }
    return sock;
}

// constants/lpdtimeout: up to 6 bytes, decimal; 300 when unreadable or
// empty (message 30), 1 to 29 raised to 30 (message 59), 0 no limit.
int read_timeout() {
    zel::Fd fd(::open(zel::home_path("constants/lpdtimeout").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    char buf[7] = {};
    ssize_t n = fd ? zel::retry_eintr([&] { return ::read(fd.get(), buf, 6); }) : -1;
    if (n <= 0) {
        say(LpdMsg::constants_lpdtimeout_unreadable_empty_seconds, {}, nullptr);
        return 300;
    }
    long v = std::strtol(buf, nullptr, 10);
    if (v < 0) v = 300;  // a negative value means nothing: the default
    if (v > 0 && v < 30) {
        say(LpdMsg::lpd_time_out_below_seconds, {}, nullptr);
        v = 30;
    }
    return static_cast<int>(v);
}

void accept_loop(const sigset_t& open_mask) {
    zel::PeerCaps caps(zel::const_peermax(), kMaxConnections, zel::kOwnReserve);
    int failures = 0;
    bool accepting = true;
    for (;;) {
        if (g_fatal) die(g_fatal);
        if (g_child_ended) {
            g_child_ended = 0;
            caps.reap_children();
        }
        const int running = caps.running();
        if (g_immediate) {
            if (running == 0) die(0);
            // The connection processes (and the zellp they run) share the
            // daemon's process group; the daemon ignores its own SIGTERM.
            ::signal(SIGTERM, SIG_IGN);
            ::kill(0, SIGTERM);
            die(15);
        }
        if (g_delayed && accepting) {
            accepting = false;
            ::close(g_listen);
            g_listen = -1;
            if (running > 0) say(LpdMsg::lpd_server_stopping_once_transfers, {}, nullptr);
        }
        if (!accepting && running == 0) die(0);

        pollfd pfd{g_listen, POLLIN, 0};
        // Draining, only a signal wakes the daemon. At a cap it still
        // accepts, to close what it cannot serve.
        nfds_t n = accepting ? 1 : 0;
        if (::ppoll(&pfd, n, nullptr, &open_mask) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int conn = ::accept4(g_listen, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            say(LpdMsg::cannot_accept_connection, {std::to_string(errno)}, nullptr);
            ::close(g_listen);
            g_listen = -1;
            if (++failures >= 10) die(-1);
            g_listen = establish_session();
            continue;
        }
        failures = 0;
        auto admitted = caps.admit(conn, reinterpret_cast<sockaddr*>(&peer), peer_len);
        if (!admitted) continue;
        const std::string& addr = *admitted;
        pid_t pid = zel::retry_eintr([] { return ::fork(); });
        if (pid == 0) {
            ::close(g_listen);
            g_listen = -1;
            struct sigaction sa{};
            sigemptyset(&sa.sa_mask);
            sa.sa_handler = SIG_DFL;
            ::sigaction(SIGCHLD, &sa, nullptr);
            ::sigaction(SIGUSR1, &sa, nullptr);
            ::sigaction(SIGUSR2, &sa, nullptr);
            // Without SA_RESTART: a blocked receive or wait ends with EINTR.
            sa.sa_handler = [](int sig) { g_conn_signal = sig; };
            for (int sig : {SIGTERM, SIGINT, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            serve_connection(conn);
        }
        if (pid < 0) say(LpdMsg::cannot_start_process_connection, {std::to_string(errno)}, nullptr);
        else caps.add(pid, addr);
        ::close(conn);
    }
}

}  // namespace

}  // namespace zellpd

using namespace zellpd;

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zellpdser [host [service [d]]]\nThe LPD server: takes print jobs from LPD clients on the "
        "TCP service printer (or the one named) and queues them with zellp; d writes a trace "
        "to tmp/lpddebug.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // It takes no options: a host or service never begins with '-'.
    for (int i = 1; i < argc; ++i)
        if (zel::is_option_word(argv[i])) return zel::unknown_option("zellpdser", argv[i], kUsage);
    if (argc > 4) return zel::usage_error("zellpdser", std::string("unexpected argument ") + argv[4], kUsage);
    // Nothing it or the zellp it starts creates is meant for others to
    // write; the files that need a mode get it explicitly.
    ::umask(022);
    if (::setuid(::geteuid()) != 0) return -1;
    const char* home = std::getenv("LPHOME");
    if (home == nullptr || *home == '\0' || std::strlen(home) > 99) {
        // Without a home tree there may be no catalog to take the text from.
        std::string text = zel::catalog_text(LpdMsg::lphome_not_set_lpd_server, "");
        if (!text.starts_with("LPD044")) text = "LPD044E LPHOME is not set: the LPD server cannot start";
        std::fprintf(stderr, "%s\n", text.c_str());
        return -1;
    }
    if (!zel::check_home_tree("zellpdser")) return -1;
    // An identity inherited from whoever started the daemon must not reach
    // its checks or the programs it starts: each job's identity goes into
    // the environment of its own zellp alone.
    for (const char* name : {"TVXSECURED", "TVXRUSER", "TVXRHOST", "TVXCALLER", "TVXOREPL", "TVXRGROUP"})
        ::unsetenv(name);
    Settings& s = g_settings;
    s.home = home;
    const char* graphics = std::getenv("LPDGRAPHICS");
    s.lpd_graphics = graphics != nullptr && (graphics[0] == 'n' || graphics[0] == 'N');

    say(LpdMsg::lpd_server_starting, {}, stdout);
    if (argc >= 2) {
        s.bind_host = std::string(argv[1]).substr(0, 31);
    } else {
        utsname u{};
        if (::uname(&u) != 0) {
            say(LpdMsg::cannot_find_name_host, {}, stderr);
            return -1;
        }
        s.bind_host = std::string(u.nodename).substr(0, 31);
    }
    if (argc >= 3) s.service = std::string(argv[2]).substr(0, 29);
    bool trace_on = argc >= 4 && argv[3][0] == 'd';

    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    // A client gone before its reply is sent ends only the send.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_usr1;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_usr2;
    ::sigaction(SIGUSR2, &sa, nullptr);
    sa.sa_handler = on_child;
    ::sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = on_fatal;
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    sigset_t handled, open_mask;
    sigemptyset(&handled);
    for (int sig : {SIGUSR1, SIGUSR2, SIGCHLD, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, &open_mask);

    s.timeout = read_timeout();
    g_listen = establish_session();
    say(LpdMsg::lpd_server_listening, {}, stdout);
    s.base_env = zel::current_env();

    // Detach: the starter sees exit 0.
    if (zel::detach_daemon(s.home) != 0) {
        say(LpdMsg::cannot_set_up_lpd_server, {std::to_string(errno)}, nullptr);
        return -1;
    }
    if (trace_on)
        s.trace_fd = ::open(zel::home_path("tmp/lpddebug").c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    trace("\nmain");
    (void)zel::take_server_lock(zel::kLpdLockFile,
                                [](int err) { say(LpdMsg::cannot_set_up_lpd_server, {std::to_string(err)}, nullptr); });
    accept_loop(open_mask);
}
