// zellpdser, the LPD server daemon: start checks, the listening socket on the
// service "printer" (bound before the daemon detaches, so a second copy ends
// at its bind while the first keeps serving), the lock file
// system/lpdprocess, and the accept loop with one process per connection.
// A connection is served at once while its place is under the caps
// (constants/peermax per peer address, each local user half of this host's;
// kMaxConnections in all with the last places kept for this host's own
// addresses). Over a cap it waits, accepted and unread, in the waiting room,
// in order of arrival within its place, until its place is under the caps
// again; a place freed of the total goes to the waiting host that holds the
// fewest connections (the places taking turns among equals), so a burst from
// one host waits behind its own connections and never ahead of another
// host's. The room holds at most kWaitPerPlace connections of one place and
// kWaitMax in all; beyond that, or after a whole time-out of waiting, a
// connection is closed unread and the refusal logged (once a minute per
// place): one peer cannot hold the server from everyone else.
//
// States: accepting -> (SIGUSR2) draining: the listening socket and the
// waiting connections are closed and the daemon ends once the last
// connection process is reaped; (SIGUSR1) the connection processes are sent
// SIGTERM, each removes its spool files, and the daemon ends at once.
// SIGINT, SIGTERM and SIGQUIT end the daemon with the signal's number.
// The spool files of a connection process killed by a signal go when it is
// reaped, but those its zellp still holds, which are looked at again every
// second until that zellp has ended.
// Handlers only set flags; the signals stay blocked except inside ppoll, so
// none is lost between two checks.
#include "zellpdser.h"

#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelpeer.h"
#include "zelpeercap.h"
#include "zelprefault.h"
#include "zelsecurity.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <limits>
#include <vector>
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zellpd {

namespace {

using Clock = std::chrono::steady_clock;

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

// The connection process of a spool file under tmp (spool_prefix): its pid,
// or 0 for a name that is not one. The name of an earlier version (lpd and
// mkstemp's six characters, no pid) answers -1.
pid_t spool_owner(std::string_view name) {
    if (!name.starts_with("lpd")) return 0;
    std::string_view rest = name.substr(3);
    if (rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return -1;
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || rest.size() != digits + 7 || rest[digits] != '.') return 0;
    long pid = std::strtol(std::string(rest.substr(0, digits)).c_str(), nullptr, 10);
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// The connection processes gone whose spool files a zellp still holds, and
// when those are next looked at.
std::set<pid_t> g_held_spools;
Clock::time_point g_next_spool_look;
constexpr std::chrono::seconds kSpoolLookEvery{1};

// Removes the files under tmp of the connection processes `gone` says are
// gone, but each that a zellp still holds: a connection hands every zellp
// its data file as standard input, locked shared, so a zellp started by a
// connection that was killed before zellp opened the file still finds it
// (and the child that is to become zellp holds it from its fork). Answers
// the owners of the files kept, looked at again later.
template <class Gone>
std::set<pid_t> remove_spool_files(Gone gone) {
    std::set<pid_t> held;
    const std::string tmp = zel::home_path("tmp");
    zel::Fd dir(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir) return held;
    std::vector<std::string> names;
    auto spool_of_gone = [&gone](std::string_view name) {
        pid_t owner = spool_owner(name);
        return owner != 0 && gone(owner);
    };
    if (zel::list_names(tmp, false, std::numeric_limits<std::size_t>::max(), spool_of_gone, names) != 0) return held;
    for (const auto& n : names) {
        zel::Fd f(::openat(dir.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (f && ::flock(f.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            held.insert(spool_owner(n));
            continue;
        }
        ::unlinkat(dir.get(), n.c_str(), 0);
    }
    return held;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A connection process reaped: the files of one that a signal killed go,
// once no zellp of it holds them.
void connection_ended(pid_t pid, int status) {
    if (!WIFSIGNALED(status)) return;
    if (!remove_spool_files([pid](pid_t owner) { return owner == pid; }).empty()) {
        g_held_spools.insert(pid);
        g_next_spool_look = Clock::now() + kSpoolLookEvery;
    }
}

// The held files looked at again: those whose zellp has ended go. A number
// that a new process has taken meanwhile waits for its end (its own files
// carry the same number).
void look_at_held_spools() {
    std::set<pid_t> still;
    for (pid_t p : g_held_spools)
        if (!process_gone(p)) still.insert(p);
    std::set<pid_t> held = remove_spool_files([](pid_t owner) {
        return owner > 0 && g_held_spools.contains(owner) && process_gone(owner);
    });
    still.insert(held.begin(), held.end());
    g_held_spools = std::move(still);
    g_next_spool_look = Clock::now() + kSpoolLookEvery;
}

// At the start: the files of connection processes that no longer run (an
// earlier run's, or another copy's that were killed), but those a zellp
// still holds. Another copy of the server may serve on another address or
// service with this home tree, so the files of a process that still runs
// stay. An earlier version's names carry no process: those are the
// leftovers of a run that has ended.
void remove_leftover_spool_files() {
    std::set<pid_t> held = remove_spool_files([](pid_t owner) { return owner < 0 || process_gone(owner); });
    held.erase(-1);
    g_held_spools.insert(held.begin(), held.end());
    g_next_spool_look = Clock::now() + kSpoolLookEvery;
}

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
    // Room for a burst of connections that arrive while the daemon forks:
    // a connection the kernel's queue cannot take has its first packet
    // dropped and its client tries again only a second later.
    if (::listen(sock, kListenBacklog) != 0) {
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

// A connection accepted over its place's caps, held unread until it may be
// served.
struct Waiting {
    int fd;
    std::string addr;   // the peer's address, for the log
    std::string place;  // as PeerCaps counts it
    PeerInfo peer;
    Clock::time_point since;
};

// The waiting room: per place in order of arrival; the places with waiting
// connections in the order of their turns.
class WaitRoom {
public:
    explicit WaitRoom(std::size_t total) : total_(total) {}

    std::size_t size() const { return size_; }
    bool waits(const std::string& place) const { return by_place_.contains(place); }
    bool has_room(const std::string& place) const {
        if (size_ >= total_) return false;
        auto it = by_place_.find(place);
        return it == by_place_.end() || it->second.size() < kWaitPerPlace;
    }
    void push(Waiting w) {
        auto& q = by_place_[w.place];
        if (q.empty()) turns_.push_back(w.place);
        q.push_back(std::move(w));
        ++size_;
    }
    // The first connection of a place that `may` admit: of the place that
    // holds the fewest connections (`held`), the earliest in the turns among
    // equals. Its place goes to the end of the turns.
    template <class May, class Held>
    std::optional<Waiting> take(May may, Held held) {
        auto best = turns_.end();
        int fewest = 0;
        for (auto t = turns_.begin(); t != turns_.end(); ++t) {
            if (!may(*t)) continue;
            int h = held(*t);
            if (best == turns_.end() || h < fewest) {
                best = t;
                fewest = h;
            }
        }
        if (best == turns_.end()) return std::nullopt;
        std::string place = *best;
        turns_.erase(best);
        return pop_front(place);
    }
    // The connection that has waited longest.
    const Waiting* oldest() const {
        const Waiting* o = nullptr;
        for (const auto& [place, q] : by_place_)
            if (o == nullptr || q.front().since < o->since) o = &q.front();
        return o;
    }
    std::optional<Waiting> take_oldest() {
        const Waiting* o = oldest();
        if (o == nullptr) return std::nullopt;
        std::string place = o->place;
        std::erase(turns_, place);
        return pop_front(place);
    }
    // Every descriptor held (a connection process closes its copies).
    template <class F>
    void each_fd(F f) const {
        for (const auto& [place, q] : by_place_)
            for (const auto& w : q) f(w.fd);
    }

private:
    // The place's first connection; a place that still has more takes its
    // next turn last.
    Waiting pop_front(const std::string& place) {
        auto it = by_place_.find(place);
        Waiting w = std::move(it->second.front());
        it->second.pop_front();
        --size_;
        if (it->second.empty()) by_place_.erase(it);
        else turns_.push_back(place);
        return w;
    }

    std::size_t total_;
    std::size_t size_ = 0;
    std::map<std::string, std::deque<Waiting>> by_place_;
    std::deque<std::string> turns_;
};

// The connections the waiting room may hold: kWaitMax, fewer when the
// descriptors the process may open would not leave room for the served
// connections and the daemon's own files.
std::size_t wait_room_size() {
    rlimit rl{};
    std::size_t limit = kWaitMax;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        const rlim_t spare = static_cast<rlim_t>(kMaxConnections) + 64;
        limit = rl.rlim_cur > spare ? std::min<std::size_t>(limit, rl.rlim_cur - spare) : 0;
    }
    return limit;
}

// Starts the connection process of an admitted connection and closes the
// daemon's copy. The child closes what it must not hold: the listening
// socket and every waiting connection (whose clients would otherwise not
// see the daemon close them).
void start_connection(zel::PeerCaps& caps, const WaitRoom& room, int conn, const std::string& place,
                      const PeerInfo& peer) {
    pid_t pid = zel::retry_eintr([] { return ::fork(); });
    if (pid == 0) {
        zel::prefault_after_fork();
        ::close(g_listen);
        g_listen = -1;
        room.each_fd([](int fd) { ::close(fd); });
        struct sigaction sa{};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &sa, nullptr);
        ::sigaction(SIGUSR1, &sa, nullptr);
        ::sigaction(SIGUSR2, &sa, nullptr);
        // Without SA_RESTART: a blocked receive or wait ends with EINTR.
        sa.sa_handler = [](int sig) { g_conn_signal = sig; };
        for (int sig : kConnEndSignals) ::sigaction(sig, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        serve_connection(conn, peer);
    }
    if (pid < 0) say(LpdMsg::cannot_start_process_connection, {std::to_string(errno)}, nullptr);
    else caps.add(pid, place);
    ::close(conn);
}

void accept_loop(const sigset_t& open_mask) {
    zel::PeerCaps caps(zel::const_peermax(), kMaxConnections, zel::kOwnReserve);
    WaitRoom room(wait_room_size());
    const int timeout = g_settings.timeout;
    int failures = 0;
    bool accepting = true;
    auto refuse = [&](const Waiting& w) { caps.refuse(w.fd, w.addr, w.place, caps.judge(w.place)); };
    for (;;) {
        if (g_fatal) die(g_fatal);
        if (g_child_ended) {
            g_child_ended = 0;
            caps.reap_children(connection_ended);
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
            // Connections that wait have sent nothing the server took:
            // they end with the listening socket.
            while (auto w = room.take_oldest()) ::close(w->fd);
            if (running > 0) say(LpdMsg::lpd_server_stopping_once_transfers, {}, nullptr);
        }
        if (!accepting && running == 0) die(0);

        // Places freed: the waiting connections they admit are served, a
        // freed place of the total going first to the host that holds the
        // fewest; one that waited a whole time-out is refused.
        auto admits = [&](const std::string& place) { return caps.judge(place) == zel::PeerVerdict::Admit; };
        auto held = [&](const std::string& place) { return caps.held_by(place); };
        while (auto w = room.take(admits, held)) start_connection(caps, room, w->fd, w->place, w->peer);
        const auto now = Clock::now();
        if (timeout > 0) {
            while (room.oldest() != nullptr && now - room.oldest()->since >= std::chrono::seconds(timeout)) {
                auto w = room.take_oldest();
                refuse(*w);
            }
        }

        pollfd pfd{g_listen, POLLIN, 0};
        // Draining, only a signal wakes the daemon; a waiting connection's
        // time-out wakes it too.
        nfds_t n = accepting ? 1 : 0;
        timespec wait{};
        const timespec* wait_for = nullptr;
        // The spool files of killed connections that a zellp still holds
        // are looked at again every second until they go.
        if (!g_held_spools.empty() && now >= g_next_spool_look) look_at_held_spools();
        std::optional<Clock::time_point> wake;
        if (timeout > 0 && room.oldest() != nullptr) wake = room.oldest()->since + std::chrono::seconds(timeout);
        if (!g_held_spools.empty()) wake = wake ? std::min(*wake, g_next_spool_look) : g_next_spool_look;
        if (wake) {
            auto left = *wake - now;
            auto ms = std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 0);
            wait.tv_sec = static_cast<time_t>(ms / 1000);
            wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            wait_for = &wait;
        }
        if (::ppoll(&pfd, n, wait_for, &open_mask) <= 0) continue;
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        int conn = ::accept4(g_listen, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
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
        // The place: a caller of another host by its address, one of this
        // host by the user the kernel says owns its socket.
        Waiting w{conn, zel::address_text(reinterpret_cast<sockaddr*>(&from), from_len), {}, {}, Clock::now()};
        w.place = w.addr;
        if (auto a = zel::NetAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&from), from_len);
            a && zel::is_this_host_address(*a)) {
            w.peer.own = true;
            w.peer.uid = zel::local_peer_uid(conn);
            w.place = zel::local_place(w.peer.uid);
        }
        const auto verdict = caps.judge(w.place);
        if (verdict == zel::PeerVerdict::Admit && !room.waits(w.place)) {
            start_connection(caps, room, conn, w.place, w.peer);
        } else if (room.has_room(w.place)) {
            room.push(std::move(w));
        } else {
            caps.refuse(conn, w.addr, w.place, verdict == zel::PeerVerdict::Admit ? zel::PeerVerdict::PeerFull : verdict);
        }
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
    // The daemon's own user, looked up once: every connection process
    // inherits the answer instead of reading the user database again.
    (void)zel::running_user();
    remove_leftover_spool_files();
    accept_loop(open_mask);
}
