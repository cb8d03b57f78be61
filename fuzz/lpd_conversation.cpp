// The LPD server's whole conversation with one client, driven by the input
// as the client's bytes over a TCP connection on loopback in this process:
// the command line, the receive-job exchange (subcommand lines, control and
// data file headers and contents, zero bytes, aborts, several jobs) with the
// host and user claims judged against the real connection, and the
// queue-state request. Everything the server writes (spool files, logs)
// stays inside a temporary home tree made at the first input and removed at
// exit; its security tables grant the queues to everyone, and its bin holds
// no zellp and no lpstat, so nothing is queued and nothing outside is run. Checked: the conversation ends, and no spool file
// is left behind.
#include "fuzz_support.h"

#include "zellpdser.h"
#include "zelprtconf.h"
#include "zelsectab.h"

#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Ended {
    int code;
};

[[noreturn]] void end_by_throw(int code) { throw Ended{code}; }

// The temporary home tree: a printer lp and a class team, an empty tmp; no
// messages directory, so the log appends fail and nothing grows.
struct Home {
    std::string path;
    Home() {
        char tmpl[] = "/tmp/zel-fuzz-lpd-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) zel_fuzz::broken("mkdtemp");
        path = tmpl;
        for (const char* d : {"printers/lp", "classes", "tmp", "bin", "security", "constants"})
            fs::create_directories(path + "/" + d);
        ::close(::open((path + "/classes/team").c_str(), O_WRONLY | O_CREAT, 0644));
        // A printer the server knows takes jobs only with a configuration.
        std::string config;
        if (zel::build_config(zel::new_printer_config(zel::builtin_config_defaults()), config))
            zel_fuzz::broken("printer configuration");
        int fd = ::open((path + "/printers/lp/configuration").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) zel_fuzz::broken("write configuration");
        ::close(fd);
        // Security tables that grant the queue to everyone, so that a job
        // whose claims hold goes on to its submission.
        const std::string sec = path + "/security/";
        if (zel::write_user_table(sec + "user.U", {}) != 0 || zel::write_remote_table(sec + "remote.R", {}) != 0 ||
            zel::write_model(sec + "all.M", std::string(zel::kModelSlots, '3')) != 0 ||
            zel::write_group_file(sec + "guest.G", 'n', {{"default", "all"}}) != 0)
            zel_fuzz::broken("security tables");
        ::setenv("LPHOME", path.c_str(), 1);
        auto& s = zellpd::settings();
        s.home = path;
        s.timeout = 30;
        s.base_env = zel::current_env();
        zellpd::g_connection_end = end_by_throw;
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            zel_fuzz::broken("loopback listener");
        addr = a;
    }
    int listener = -1;
    sockaddr_in addr{};
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Whether a spool file is left in tmp. A job that reached its submission
    // leaves its note there (tmp/peerjob.*), and a spool file whose job is
    // done stays as an empty spare (tmp/spare.*), both kept on purpose.
    bool spool_left() const {
        for (const auto& e : fs::directory_iterator(path + "/tmp")) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("spare.") && fs::file_size(e.path()) == 0) continue;
            if (!name.starts_with("peerjob.")) return true;
        }
        return false;
    }
    // Every input starts from an empty tmp: the notes go.
    void clear_tmp() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(path + "/tmp")) fs::remove(e.path(), ec);
    }
};

Home& home() {
    static Home h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input must fit in the socket's buffer: it is written before
    // the server reads it, in one process.
    if (size > 64 * 1024) return 0;
    Home& h = home();
    int sv[2];
    sv[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int big = 512 * 1024;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    if (sv[1] < 0 || ::connect(sv[1], reinterpret_cast<const sockaddr*>(&h.addr), sizeof h.addr) != 0)
        zel_fuzz::broken("connect");
    sv[0] = ::accept4(h.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sv[0] < 0) zel_fuzz::broken("accept");
    // The server's close resets the connection: no TIME_WAIT piles up over
    // many runs.
    linger off{1, 0};
    ::setsockopt(sv[0], SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::size_t at = 0;
    while (at < size) {
        pollfd p{sv[1], POLLOUT, 0};
        if (::poll(&p, 1, 5000) != 1) zel_fuzz::broken("the input does not fit in the socket");
        ssize_t n = ::send(sv[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) zel_fuzz::broken("send");
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);
    try {
        zellpd::serve_connection(sv[0]);
    } catch (const Ended&) {
    }
    // Nor does the client's side, whichever end closes first: tens of
    // thousands of runs would otherwise use up the local ports.
    ::setsockopt(sv[1], SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(sv[1]);
    ZEL_FUZZ_CHECK(!h.spool_left());
    h.clear_tmp();
    return 0;
}
