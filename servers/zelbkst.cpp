// zelbkst, the status server daemon: start checks, detaching, the listening
// socket (bound before the lock file is taken, so a second copy ends at its
// bind and the first keeps serving), the lock file system/bkstprocess, and the
// accept loop with one process per connection up to a cap.
//
// The daemon's signals (SIGCHLD, SIGUSR1) only set flags. They stay blocked
// except inside ppoll, so a signal that arrives between two checks is never
// lost: the loop reaps every ended child with a waitpid loop, stops on
// SIGUSR1, and otherwise accepts. A connection over a cap (constants/peermax
// per peer address, kMaxConnections in all with the last places kept for
// this host's own addresses) is closed at once, unread.
#include "zelbkst.h"

#include "gettxt.h"
#include "zelconst.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelpeercap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelbkst {

namespace {

Settings& g_settings = edit_settings();
volatile sig_atomic_t g_child_ended = 0;
volatile sig_atomic_t g_stop = 0;

void on_child(int) { g_child_ended = 1; }
void on_usr1(int) { g_stop = 1; }

// The daemon's end of the pipe to the starter, until it serves: a set-up
// that fails writes its reason there, so the starter says it on the
// terminal as well as the system log has it.
int g_ready_fd = -1;

void tell_starter(const std::string& why) {
    if (g_ready_fd < 0) return;
    const std::string word = "0" + why;
    (void)zel::retry_eintr([&] { return ::write(g_ready_fd, word.data(), word.size()); });
}

// A set-up that cannot go on: logged, told to the starter, and the end.
[[noreturn]] void setup_failed(const std::string& why) {
    zel::log_lpd_error(why);
    tell_starter(why);
    std::exit(-1);
}

// The server's own text for a failed set-up of its process or lock file,
// with an error number. (Record 31 of the status texts is the monitor's
// "scheduler not running", so the server's text lives in its own catalog.)
void log_setup_error(int err) {
    std::string text = zel::catalog_text(LpdMsg::cannot_set_up_status_server, "");
    if (text.empty()) text = "zelbkst: cannot set up, error %d";
    auto at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, zel::errno_text(err));
    zel::log_lpd_error(text);
    tell_starter(text);
}

// The port of the service, or the fixed port when the services database
// does not list it.
int service_port() {
    if (const servent* se = ::getservbyname(kService, "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
    return kFallbackPort;
}

// The listening socket on the address of local_host; ends the daemon with
// exit -1 on every failure (a port in use means another copy runs).
int establish_session() {
    trace("establish_session");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(g_settings.local_host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        setup_failed(lpd_text(LpdMsg::cannot_resolve_remote_host, {g_settings.local_host}));
    }
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(service_port()));

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        setup_failed(lpd_text(LpdMsg::cannot_create_socket, {kService, std::to_string(errno)}));
    }
    // A restart is not kept from its port by connections of the last run in
    // TIME_WAIT; a listening copy still refuses the bind.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EADDRINUSE) setup_failed(lpd_text(LpdMsg::status_server_already_running_port, {}));
        setup_failed(lpd_text(LpdMsg::cannot_bind_reserved_local_port, {std::to_string(errno)}));
    }
    if (::listen(s, 5) != 0) {
        setup_failed(lpd_text(LpdMsg::cannot_listen_status_server_socket, {std::to_string(errno)}));
    }
    return s;
}

[[noreturn]] void stop_daemon(int sock) {
    ::close(sock);
    // The connection processes and the commands they run share the daemon's
    // process group; the daemon itself ignores the SIGTERM it sends.
    ::signal(SIGTERM, SIG_IGN);
    ::kill(0, SIGTERM);
    std::exit(0);
}

void accept_loop(int sock, const sigset_t& open_mask) {
    zel::PeerCaps caps(zel::const_peermax(), kMaxConnections, zel::kOwnReserve);
    int failures = 0;
    for (;;) {
        if (g_stop) {
            trace("shutup");
            stop_daemon(sock);
        }
        if (g_child_ended) {
            g_child_ended = 0;
            trace("returned");
            caps.reap_children();
        }
        pollfd pfd{sock, POLLIN, 0};
        int rc = ::ppoll(&pfd, 1, nullptr, &open_mask);
        if (rc <= 0) continue;
        trace("open_socket");
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        int conn = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            lpd_log(LpdMsg::cannot_accept_connection, {std::to_string(errno)});
            if (++failures >= 10) {
                ::close(sock);
                sock = establish_session();
                failures = 0;
            }
            continue;
        }
        failures = 0;
        auto admitted = caps.admit(conn, reinterpret_cast<sockaddr*>(&peer), peer_len);
        if (!admitted) continue;
        const std::string& addr = *admitted;
        pid_t pid = zel::retry_eintr([] { return ::fork(); });
        if (pid == 0) {
            ::close(sock);
            ::signal(SIGCHLD, SIG_DFL);
            ::signal(SIGUSR1, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            serve_connection(conn);
        }
        if (pid < 0) lpd_log(LpdMsg::cannot_start_process_connection, {std::to_string(errno)});
        else caps.add(pid, addr);
        ::close(conn);
    }
}

// How long the starter waits for the daemon's word that it serves: the
// look-up of the host and the bind come first, and a name server may be slow.
constexpr std::chrono::seconds kReadyWait{30};

// The starter's end of a start: it waits for the daemon's word on the pipe
// `fd`: "1" once the socket listens and the lock file is taken, and only
// then says the server started; "0" and the reason when its set-up failed
// (another copy serves, say), which it says on standard error. The pipe
// closing without a word (the daemon ended; the system log says why) or no
// word in time is a failed start too, said on standard error; each failure
// exits -1. `child` is the first process of the detaching forks, which ends
// at once.
[[noreturn]] void await_ready(int fd, pid_t child) {
    auto until = std::chrono::steady_clock::now() + kReadyWait;
    std::string word;
    bool ended = false;
    while (!ended && word.size() < 1024) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) word.append(buf, static_cast<std::size_t>(n));
        // The daemon's "1" is its whole word; a reason runs to the pipe's end.
        ended = n <= 0 || word == "1";
    }
    (void)zel::retry_eintr([&] { return ::waitpid(child, nullptr, 0); });
    if (word == "1") {
        std::printf("%s\n", lpd_text(LpdMsg::status_server_started, {}).c_str());
        std::fflush(stdout);
        std::exit(0);
    }
    std::string text;
    if (word.size() > 1 && word[0] == '0') {
        text = word.substr(1);
        // The daemon's own catalog text: shown, never obeyed.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    } else {
        text = ended ? lpd_text(LpdMsg::status_server_did_not_start, {})
                     : lpd_text(LpdMsg::status_server_not_ready_in_time, {std::to_string(kReadyWait.count())});
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(-1);
}

// The archive's temporary directory: the first word of
// constants/archive_tdir (at most 99 characters); "$LPHOME/archive/tmp" when
// the file cannot be read, "$LPHOME/archive" when it holds no word.
std::string archive_tmp_dir() {
    std::string text;
    if (zel::read_file(zel::home_path("constants/archive_tdir"), text, 4096) != 0)
        return zel::home_path("archive/tmp");
    std::string_view w = zel::first_word(text);
    // A word is taken up to the first control character too: a value never
    // carries a newline into a path.
    auto ctl = std::find_if(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
    w = w.substr(0, static_cast<std::size_t>(ctl - w.begin()));
    if (w.empty()) return zel::home_path("archive");
    return std::string(w.substr(0, 99));
}

// Opens the trace file for appending; the trace is off when it cannot be.
void open_trace() {
    std::string path = zel::home_path("tmp/lpddebug");
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, zel::kModeTrace);
    if (fd < 0) {
        g_settings.trace = g_settings.trace_frames = false;
        return;
    }
    ::fchmod(fd, zel::kModeTrace);
    g_settings.trace_fd = fd;
}

}  // namespace

}  // namespace zelbkst

using namespace zelbkst;

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelbkst [host [-g | -h]]\nThe status server: serves remote status, request and printer "
        "commands on the TCP service zelbkst; -g traces its routines into tmp/lpddebug, -h its frames as well.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // A host name comes first (it never begins with '-'), then at most the
    // trace option: anything else is refused before anything starts.
    if (argc > 1 && zel::is_option_word(argv[1]))
        return zel::usage_error("zelbkst", std::string("a host name comes first, not the option ") + argv[1], kUsage);
    if (argc == 3 && std::strcmp(argv[2], "-g") != 0 && std::strcmp(argv[2], "-h") != 0)
        return zel::is_option_word(argv[2])
                   ? zel::unknown_option("zelbkst", argv[2], kUsage)
                   : zel::usage_error("zelbkst", std::string("unexpected argument ") + argv[2], kUsage);
    if (argc > 3) return zel::usage_error("zelbkst", std::string("unexpected argument ") + argv[3], kUsage);
    const char* home = std::getenv("LPHOME");
    if (home == nullptr || *home == '\0' || std::strlen(home) > 99) {
        // Without a home tree there may be no catalog to take the text from
        // (the default tree's is used when it is there).
        std::string text = zel::catalog_text(LpdMsg::lphome_not_set_status_server, "");
        if (!text.starts_with("LPD049")) text = "LPD049E LPHOME is not set: the status server cannot start";
        std::fprintf(stderr, "%s\n", text.c_str());
        return -1;
    }
    if (!zel::check_home_tree("zelbkst")) return -1;
    // An identity inherited from whoever started the daemon must not reach
    // the connections: each sets its caller's identity for its own commands.
    for (const char* name : {"TVXSECURED", "TVXRUSER", "TVXRHOST", "TVXCALLER", "TVXOREPL"}) ::unsetenv(name);
    Settings& s = g_settings;
    s.home = home;
    s.archive_tmp = archive_tmp_dir();
    // The trace comes only with a host name before it.
    if (argc == 3) {
        std::string_view flag = argv[2];
        s.trace = true;
        s.trace_frames = flag == "-h";
    }

    ::signal(SIGHUP, SIG_IGN);
    // A client gone before its reply is sent ends only the send, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_usr1;
    ::sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_child;
    ::sigaction(SIGCHLD, &sa, nullptr);
    sigset_t handled, open_mask;
    sigemptyset(&handled);
    sigaddset(&handled, SIGUSR1);
    sigaddset(&handled, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &handled, &open_mask);

    ::umask(022);  // what it and the programs it starts make is never open to every user
    if (::setuid(::geteuid()) != 0) {
        log_setup_error(errno);
        return -1;
    }
    s.new_pp = zel::const_pcount(true);

    if (argc >= 2) {
        s.local_host = std::string(argv[1]).substr(0, 32);
    } else {
        utsname u{};
        if (::uname(&u) != 0) {
            std::string t = lpd_text(LpdMsg::cannot_find_name_host, {});
            zel::log_lpd_error(t);
            std::fprintf(stderr, "%s\n", t.c_str());
            return -1;
        }
        s.local_host = std::string(u.nodename).substr(0, 31);
    }
    if (DIR* d = ::opendir(zel::home_path("printers").c_str())) ::closedir(d);
    else return -1;

    s.base_env = zel::current_env();

    // Detach. The starter stays to say whether the daemon serves: it waits
    // for one byte on the pipe, which only the daemon writes.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        log_setup_error(errno);
        return -1;
    }
    std::fflush(stdout);
    pid_t first = ::fork();
    if (first < 0) {
        log_setup_error(errno);
        return -1;
    }
    if (first > 0) {
        ::close(ready[1]);
        await_ready(ready[0], first);
    }
    ::close(ready[0]);
    g_ready_fd = ready[1];
    if (zel::detach_daemon(s.home) != 0) {
        log_setup_error(errno);
        return -1;
    }
    if (s.trace) open_trace();
    trace("main");
    (void)load_class_table();

    int sock = establish_session();
    int lock_fd = zel::take_server_lock(zel::kBkstLockFile, log_setup_error);
    (void)lock_fd;
    // It serves: the start is logged and the starter told. The pipe is
    // closed before the first connection process is forked.
    zel::log_lpd_error(lpd_text(LpdMsg::status_server_started, {}));
    const char word = '1';
    (void)zel::retry_eintr([&] { return ::write(ready[1], &word, 1); });
    ::close(ready[1]);
    g_ready_fd = -1;
    accept_loop(sock, open_mask);
}
