// The report-file probe: which processes hold a file open, asked of the
// system's fuser program (started with an argument vector, never a shell).
#include "zelsched.h"

#include "zelfd.h"
#include "zelspawn.h"

#include <cctype>
#include <fcntl.h>
#include <unistd.h>

namespace zel::sched {

int fuser(const std::string& path, std::vector<pid_t>& pids) {
    pids.clear();
    // An absolute path can never be taken for an option of the probe.
    if (path.empty() || path[0] != '/') return -1;
    static const char* const kPlaces[] = {"/usr/bin/fuser", "/bin/fuser", "/usr/sbin/fuser", "/sbin/fuser"};
    const char* prog = nullptr;
    for (const char* p : kPlaces)
        if (::access(p, X_OK) == 0) {
            prog = p;
            break;
        }
    if (prog == nullptr) return -1;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    Fd rd(fds[0]), wr(fds[1]);
    SpawnOptions opts;
    opts.stdout_fd = wr.get();
    pid_t pid = spawn({prog, path}, current_env(), opts);
    wr.reset();
    if (pid < 0) return -1;

    std::string out;
    char buf[512];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(rd.get(), buf, sizeof buf); });
        if (n <= 0) break;
        if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
    }
    wait_child(pid);

    // The process ids come on standard output separated by blanks.
    long cur = -1;
    for (char c : out + " ") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
            if (cur > 0x7fffffff) cur = 0x7fffffff;
        } else {
            if (cur > 0) pids.push_back(static_cast<pid_t>(cur));
            cur = -1;
        }
    }
    return static_cast<int>(pids.size());
}

}  // namespace zel::sched
