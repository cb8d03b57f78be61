// A program's file replaced at the very moment it is started: every exec of
// the file (fanotify's permission event on its inode) is held, and at the
// first one another file is renamed over the program's name before the exec
// goes on. The stand-in for a name changed after the check that judged the
// program: a start from the descriptor judged runs the program judged, a
// start by the name runs (a "#!" script is read again by its interpreter,
// by the name) the file put in its place.
// A process, not a thread, as NameSwapper: the tests fork while it runs.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zeltest {

class ExecSwap {
public:
    // Holds the execs of `program`; renames `replacement` over it at the first.
    ExecSwap(const std::string& program, const std::string& replacement) {
        void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        shared_ = new (m) Shared;
        int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (fan < 0) return;
        if (::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_EXEC_PERM, AT_FDCWD, program.c_str()) != 0) {
            ::close(fan);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child touches nothing but the names, the events and the
            // shared counter. Its end lets every held exec go on.
            alignas(struct fanotify_event_metadata) char buf[4096];
            for (;;) {
                ssize_t n = ::read(fan, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) ::_exit(0);
                auto* ev = reinterpret_cast<struct fanotify_event_metadata*>(buf);
                for (; FAN_EVENT_OK(ev, n); ev = FAN_EVENT_NEXT(ev, n)) {
                    if ((ev->mask & FAN_OPEN_EXEC_PERM) != 0) {
                        if (shared_->held.load() == 0) ::rename(replacement.c_str(), program.c_str());
                        shared_->held.fetch_add(1);
                        struct fanotify_response answer {ev->fd, FAN_ALLOW};
                        (void)!::write(fan, &answer, sizeof answer);
                    }
                    if (ev->fd >= 0) ::close(ev->fd);
                }
            }
        }
        ::close(fan);
        ready_ = pid_ > 0;
    }
    ~ExecSwap() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (shared_) ::munmap(shared_, sizeof(Shared));
    }
    ExecSwap(const ExecSwap&) = delete;
    ExecSwap& operator=(const ExecSwap&) = delete;

    // The execs are held (fanotify took the mark).
    bool ready() const { return ready_; }
    // How many execs of the program were held.
    long held() const { return shared_ ? shared_->held.load() : 0; }

private:
    struct Shared {
        std::atomic<long> held{0};
    };
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace zeltest
