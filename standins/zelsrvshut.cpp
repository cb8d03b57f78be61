// zellpdshut and zelbkstshut (stand-ins for the outside stop programs):
//   zellpdshut [-i | immediate]  stops the LPD server: SIGUSR2 lets the
//                                transfers running finish, -i sends SIGUSR1,
//                                which cuts them;
//   zelbkstshut                  stops the status server (SIGUSR1).
// The signal goes to the process id the server wrote into its lock file
// (system/lpdprocess, system/bkstprocess), and only while that process holds
// the file's lock, that is while the server runs: a stale or forged id, and
// never process 0 or 1, is signalled. The program then waits a bounded time
// for the server to let go of its lock. The LPD server logs its own end;
// the status server ends at once on its signal without a word, so
// zelbkstshut logs that it stopped once its lock is free.
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelfd.h"
#include "zellog.h"
#include "zelsys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <string>

namespace {
// How long the program waits for the server to end after the signal: the
// LPD server's delayed stop waits for transfers of any length, so that wait
// is not bounded by the server; this program's wait is.
constexpr int kEndWaitMs = 30000;
}  // namespace

int main(int argc, char** argv) {
    bool lpd = std::strcmp(zel::basename(argv[0]), "zelbkstshut") != 0;
    const char* self = lpd ? "zellpdshut" : "zelbkstshut";
    const char* lock_file = lpd ? zel::kLpdLockFile : zel::kBkstLockFile;
    std::string usage =
        lpd ? "usage: zellpdshut [-i | immediate]\n"
              "Stops the LPD server: it accepts no new job and ends when the transfers running\n"
              "have ended; -i (or immediate) cuts them instead.\n"
            : "usage: zelbkstshut\nStops the status server; its open connections are cut.\n";
    if (zel::help_asked(argc, argv)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    bool immediate = !lpd;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (lpd && (a == "-i" || a == "immediate")) {
            immediate = true;
        } else {
            return zel::bad_argument(self, argv[i], usage);
        }
    }
    if (!zel::check_home_tree(self)) return 1;
    const char* server = lpd ? "the LPD server" : "the status server";
    int holder = zel::lock_holder(lock_file);
    if (holder == 0) {
        std::fprintf(stderr, "%s: %s is not running\n", self, server);
        return 1;
    }
    if (holder < 0) {
        std::fprintf(stderr, "%s: %s: %s\n", self, lock_file, zel::errno_text(EACCES).c_str());
        return 1;
    }
    // The server holds its lock for its whole life, so no reader's lock can
    // be had: the id, written once at its start, is read as it stands.
    std::string text;
    {
        zel::Fd fd(::open(zel::home_path(lock_file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        char buf[32] = {};
        ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
        if (n > 0) text.assign(buf, static_cast<std::size_t>(n));
    }
    char* end = nullptr;
    long written = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) text.clear();
    if (holder <= 1 || written != holder) {
        std::fprintf(stderr, "%s: %s names process %s, but process %d holds its lock: nothing is signalled\n",
                     self, lock_file, text.empty() ? "none" : std::to_string(written).c_str(), holder);
        return 1;
    }
    int sig = immediate ? SIGUSR1 : SIGUSR2;
    if (::kill(holder, sig) != 0) {
        std::fprintf(stderr, "%s: cannot signal process %d: %s\n", self, holder, zel::errno_text(errno).c_str());
        return 1;
    }
    for (int waited = 0; zel::lock_holder(lock_file) == holder; waited += 100) {
        if (waited >= kEndWaitMs) {
            std::fprintf(stderr, "%s: %s (process %d) has not ended yet\n", self, server, holder);
            return 1;
        }
        struct timespec ts {0, 100 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    if (!lpd) zel::lpd_log(LpdMsg::status_server_stopped, {std::to_string(holder)});
    return 0;
}
