// zelnetstat, the LPD queue-state probe: for each printer of this host that
// sends to a remote LPD spooler (a Device of the form host!queue), asks that
// host's LPD server for the queue's state (RFC 1179 command 4) and prints
// the reply under the printer's name. Reads the printer configurations and
// nothing else of the system; writes no log and takes no lock.
//
// Each network step is bounded by 15 seconds (poll, not alarm). The source
// port is reserved: 1023 downwards while the address is in use, then one the
// system chooses; a refused connection is reported at once. The reply is
// read until the server closes, within kReplyMax bytes and kReplySeconds
// (each wait for more bounded by the step's 15 seconds); a reply cut at
// either bound is shown as far as it came, and said to be cut. The exit is
// 1 when a printer could not be asked or its reply was cut. The reply's
// control bytes are shown escaped ("\x1b"), its lines as they came.
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"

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
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kMaxPrinters = 200;
constexpr std::size_t kNameMax = 16;
constexpr std::size_t kHostMax = 50;
constexpr std::size_t kQueueMax = 50;
constexpr std::size_t kConfigRead = 1000;
// A reply longer than this is cut: the long state of a queue of thousands
// of jobs is far shorter.
constexpr std::size_t kReplyMax = 1024 * 1024;
constexpr int kReplySeconds = 60;
constexpr std::size_t kEntryMax = 255;
constexpr int kStepSeconds = 15;
const char* const kService = "printer";

struct Remote {
    std::string name, host, queue;
};

// The socket of the exchange under way, closed by the fatal-signal handler.
volatile sig_atomic_t g_sock = -1;

void on_fatal(int sig) {
    if (g_sock >= 0) ::close(g_sock);
    _exit(128 + sig);
}

void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
// Whether some printer could not be asked, or its reply was cut.
bool g_failed = false;

void err(const std::string& s) {
    g_failed = true;
    std::fflush(stdout);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

// The value of the first configuration line whose key begins with "Device":
// key up to the first blank, blanks skipped, value up to the first control
// character; each at most 255 characters.
bool device_value(std::string_view cfg, std::string& value) {
    std::size_t at = 0;
    while (at < cfg.size()) {
        std::size_t k = at;
        while (k < cfg.size() && k - at < kEntryMax && cfg[k] != ' ' && static_cast<unsigned char>(cfg[k]) >= 0x20)
            ++k;
        std::string_view key = cfg.substr(at, k - at);
        while (k < cfg.size() && cfg[k] == ' ') ++k;
        std::size_t v = k;
        while (v < cfg.size() && v - k < kEntryMax && static_cast<unsigned char>(cfg[v]) >= 0x20 && cfg[v] != 0x7f)
            ++v;
        if (key.starts_with("Device")) {
            value = std::string(cfg.substr(k, v - k));
            return true;
        }
        // On past the value and the rest of its line.
        std::size_t nl = cfg.find('\n', v);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return false;
}

// Reads a printer's configuration; -1 (errno set) when it cannot be opened,
// 0 when the printer is not remote, 1 with r filled when it is. A host or
// queue longer than its field makes no remote printer: a cut host name would
// ask another host.
int read_printer(const std::string& home, const std::string& name, Remote& r, std::string& path) {
    path = home + "/printers/" + name + "/configuration";
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return -1;
    char buf[kConfigRead];
    ssize_t n = zel::retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) return -1;
    std::string value;
    if (!device_value(std::string_view(buf, static_cast<std::size_t>(n)), value)) return 0;
    std::size_t bang = value.find('!');
    if (bang == std::string::npos || bang == 0 || bang + 1 >= value.size()) return 0;
    r.name = name;
    r.host = value.substr(0, bang);
    r.queue = value.substr(bang + 1);
    if (r.host.size() > kHostMax || r.queue.size() > kQueueMax) return 0;
    return 1;
}

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until `end`: 1 ready, 0 timed out.
int wait_for(int fd, short events, Clock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms_left(end));
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0 ? 1 : 0;
    }
}

// A connected socket from a reserved port, or -1 after the message.
int establish_session(const Remote& r) {
    auto end = Clock::now() + std::chrono::seconds(kStepSeconds);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(r.host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        err("   Host " + r.host + " not found in /etc/hosts file\n\n");
        return -1;
    }
    sockaddr_in server{};
    std::memcpy(&server, res->ai_addr, sizeof server);
    ::freeaddrinfo(res);
    const servent* se = ::getservbyname(kService, "tcp");
    if (se == nullptr) {
        err("   Service " + std::string(kService) + " not found in /etc/services file\n\n");
        return -1;
    }
    server.sin_port = static_cast<in_port_t>(se->s_port);

    for (int port = 1023; port >= 0; --port) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            err("   Unable to create socket. Errno=" + std::to_string(errno) + ".\n\n");
            return -1;
        }
        g_sock = s;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            int e = errno;
            ::close(s);
            g_sock = -1;
            if (e == EADDRINUSE && port > 0) continue;
            // Only root may bind a reserved port: said plainly, not as a bare number.
            if (e == EACCES || e == EPERM)
                err("   Unable to bind a reserved port (" + std::to_string(port) + "): " + std::strerror(e) +
                    " (errno " + std::to_string(e) + "). LPD servers take requests only from reserved ports,"
                    " which only root may use: run zelnetstat as root.\n\n");
            else
                err("   Unable to bind socket to port " + std::to_string(port) + ": " + std::strerror(e) +
                    " (errno " + std::to_string(e) + ").\n\n");
            return -1;
        }
        int e = 0;
        if (::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            e = errno;
            if (e == EINPROGRESS) {
                if (wait_for(s, POLLOUT, end) == 0) {
                    ::close(s);
                    g_sock = -1;
                    err("   Timeout waiting on connect.\n\n");
                    return -1;
                }
                socklen_t len = sizeof e;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &len);
            }
        }
        if (e == 0) {
            int flags = ::fcntl(s, F_GETFL);
            ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
            return s;
        }
        ::close(s);
        g_sock = -1;
        // The same pair of addresses and ports still in use: the next port.
        if ((e == EADDRINUSE || e == EADDRNOTAVAIL) && port > 0) continue;
        err("   Unable to connect socket. Errno=" + std::to_string(e) + ".\n\n");
        return -1;
    }
    return -1;
}

// The reply as the terminal gets it: text up to its first NUL byte, its
// lines kept, and every other byte the host sent that is no printable
// character escaped as the system log escapes it, so that a remote host
// cannot move the cursor, retitle the window or answer for the operator's
// terminal.
std::string shown_reply(std::string_view reply) {
    reply = reply.substr(0, reply.find('\0'));
    std::string shown;
    for (;;) {
        std::size_t nl = reply.find('\n');
        shown += zel::log_escape(reply.substr(0, nl));
        if (nl == std::string_view::npos) return shown;
        shown += '\n';
        reply.remove_prefix(nl + 1);
    }
}

void probe(const Remote& r) {
    out(r.name + ":\n");
    int s = establish_session(r);
    if (s < 0) return;
    auto close_sock = [&] {
        g_sock = -1;
        ::close(s);
    };
    std::string request = "\x04" + r.queue + "\n";
    auto end = Clock::now() + std::chrono::seconds(kStepSeconds);
    std::string_view rest = request;
    while (!rest.empty()) {
        if (wait_for(s, POLLOUT, end) == 0) {
            close_sock();
            err("   Timeout on send.");
            return;
        }
        ssize_t n = ::send(s, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            int e = errno;
            close_sock();
            err("   Send failed. Errno=" + std::to_string(e) + ".\n\n");
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The reply: until the server's close, within kReplyMax bytes and
    // kReplySeconds, no wait for more longer than the step's bound.
    std::string reply;
    const auto reply_end = Clock::now() + std::chrono::seconds(kReplySeconds);
    std::string cut;
    for (;;) {
        end = std::min(Clock::now() + std::chrono::seconds(kStepSeconds), reply_end);
        if (wait_for(s, POLLIN, end) == 0) {
            if (reply.empty()) {
                close_sock();
                err("   Timeout on receive.\n\n");
                return;
            }
            cut = Clock::now() >= reply_end
                      ? "   The reply took longer than " + std::to_string(kReplySeconds) +
                            " seconds: only its first " + std::to_string(reply.size()) + " bytes are shown.\n\n"
                      : "   The server sent nothing more for " + std::to_string(kStepSeconds) +
                            " seconds: only the first " + std::to_string(reply.size()) +
                            " bytes of its reply are shown.\n\n";
            break;
        }
        // One byte past the bound tells a reply cut from one of exactly
        // kReplyMax bytes.
        char buf[64 * 1024];
        ssize_t n = ::recv(s, buf, std::min(sizeof buf, kReplyMax + 1 - reply.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            int e = errno;
            close_sock();
            err("   Receive failed. Errno=" + std::to_string(e) + ".\n\n");
            return;
        }
        if (n == 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        if (reply.size() > kReplyMax) {
            reply.resize(kReplyMax);
            cut = "   The reply is longer than " + std::to_string(kReplyMax) + " bytes: only its first " +
                  std::to_string(kReplyMax) + " bytes are shown.\n\n";
            break;
        }
    }
    close_sock();
    out("   " + shown_reply(reply) + "\n\n");
    if (!cut.empty()) err(cut);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelnetstat [printer-name]\n"
        "Asks the LPD servers of the remote printers of the home tree (or of the one named)\n"
        "for their queue state.\n";
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    // "-?" alone keeps its own usage below; any other option is refused
    // before a configuration is read or a server asked.
    for (int i = 1; i < argc; ++i)
        if (zel::is_option_word(argv[i]) && !(argc == 2 && std::string_view(argv[i]).starts_with("-?")))
            return zel::unknown_option("zelnetstat", argv[i], kUsage);
    ::signal(SIGTTOU, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTSTP, SIG_IGN);
    // A server gone before the request is sent ends only the send.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_fatal;
    for (int sig : {SIGFPE, SIGBUS, SIGSEGV, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGABRT}) ::sigaction(sig, &sa, nullptr);

    if (::setuid(::geteuid()) != 0) return -1;
    const char* home_env = std::getenv("LPHOME");
    if (home_env == nullptr) return -1;
    std::string home = home_env;

    std::vector<Remote> table;
    if (argc == 2) {
        std::string name = argv[1];
        if (name.starts_with("-?")) {
            out("zelnetstat: invalid command options specified\n    zelnetstat printer-name\n"
                "    ex: zelnetstat lp0\n");
            return 0;
        }
        Remote r;
        std::string path;
        // A name that is no printer name (a path, a control character, too
        // long) names no printer of this host.
        int got = zel::valid_name(name, kNameMax) ? read_printer(home, name, r, path) : 0;
        if (got < 0) {
            err("   Unable to open " + path + ". Errno=" + std::to_string(errno) + "\n\n");
            return -1;
        }
        if (got == 0) {
            err((zel::has_control(name) ? std::string("?") : name) + " is not a remote system printer\n\n");
            return -1;
        }
        table.push_back(r);
    } else {
        std::string dir_path = home + "/printers";
        DIR* dir = ::opendir(dir_path.c_str());
        if (dir == nullptr) {
            err("Unable to open " + dir_path + " directory\n\n");
            return -1;
        }
        while (table.size() < kMaxPrinters) {
            const dirent* e = ::readdir(dir);
            if (e == nullptr) break;
            std::string name = e->d_name;
            if (name.starts_with(".") || !zel::valid_name(name, kNameMax)) continue;
            Remote r;
            std::string path;
            int got = read_printer(home, name, r, path);
            if (got < 0) err("   Unable to open " + path + ". Errno=" + std::to_string(errno) + "\n\n");
            if (got == 1) table.push_back(r);
        }
        ::closedir(dir);
    }
    out("\n");
    for (const Remote& r : table) {
        probe(r);
        std::fflush(stdout);
    }
    return g_failed ? 1 : 0;
}
