// The LPD server's whole conversation with one client, driven by the input
// as the client's bytes over a socketpair in this process: the command line,
// the receive-job exchange (subcommand lines, control and data file headers
// and contents, zero bytes, aborts, several jobs) and the queue-state
// request. Everything the server writes (spool files, logs) stays inside a
// temporary home tree made at the first input and removed at exit; its bin
// holds no zellp and no lpstat, so nothing is queued and nothing outside is
// run. Checked: the conversation ends, and no spool file is left behind.
#include "fuzz_support.h"

#include "zellpdser.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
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
        ::setenv("LPHOME", path.c_str(), 1);
        auto& s = zellpd::settings();
        s.home = path;
        s.timeout = 30;
        s.base_env = zel::current_env();
        zellpd::g_connection_end = end_by_throw;
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    bool tmp_empty() const { return fs::is_empty(path + "/tmp"); }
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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) zel_fuzz::broken("socketpair");
    int big = 512 * 1024;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::size_t at = 0;
    while (at < size) {
        ssize_t n = ::send(sv[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) zel_fuzz::broken("the input does not fit in the socket");
        at += static_cast<std::size_t>(n);
    }
    ::shutdown(sv[1], SHUT_WR);
    try {
        zellpd::serve_connection(sv[0]);
    } catch (const Ended&) {
    }
    ::close(sv[1]);
    ZEL_FUZZ_CHECK(h.tmp_empty());
    return 0;
}
