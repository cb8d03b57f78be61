/*
 * Runs the first executable getent found with its output on a pipe, drains that pipe, then reaps
 * the child for its status.
 */
#include "zelgetent.h"

#include "zelfd.h"
#include "zelspawn.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zel {

int getent_passwd(std::string_view key, std::string& out, bool real_ids) {
    out.clear();
    const char* getent = nullptr;
    for (const char* p : {"/usr/bin/getent", "/bin/getent"})
        if (::access(p, X_OK) == 0) {
            getent = p;
            break;
        }
    if (getent == nullptr) {
        errno = ENOENT;
        return -1;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == -1) return -1;
    Fd rd(fds[0]), wr(fds[1]);
    SpawnOptions opts;
    opts.stdout_fd = wr.get();
    opts.real_ids = real_ids;
    // The "--" ends option parsing, so a key such as "-s" is looked up and not taken as an option.
    pid_t pid = spawn({getent, "passwd", "--", std::string(key)}, {"PATH=/usr/bin:/bin"}, opts);
    if (pid == -1) return -1;
    // Our copy of the write end must go before the loop, or read would never report end of file.
    wr.reset();
    // Read to the end whatever the limit, so that getent never blocks on a
    // full pipe.
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n == -1 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
    }
    return wait_child(pid);
}

}  // namespace zel
