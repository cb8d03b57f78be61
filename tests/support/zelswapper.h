// Two names of one folder exchanged again and again (renameat2 with
// RENAME_EXCHANGE) by a process of the test, as whoever could rename in that
// folder would: the stand-in for a name changed between a check and an open.
// A process, not a thread: the tests fork while it runs, and a child forked
// beside a running thread may find a lock of the allocator held forever.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zeltest {

class NameSwapper {
public:
    NameSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
        void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        shared_ = new (m) Shared;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child touches nothing but the names and the shared counters.
            while (!shared_->stop.load())
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                    shared_->swaps.fetch_add(1);
            ::_exit(0);
        }
    }
    ~NameSwapper() {
        stop();
        if (shared_) ::munmap(shared_, sizeof(Shared));
    }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    // Ends the loop with both names back as they were.
    void stop() {
        if (pid_ <= 0) return;
        shared_->stop = true;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (shared_->swaps.load() % 2 != 0) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
    long swaps() const { return shared_ ? shared_->swaps.load() : 0; }

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
    };
    std::string a_, b_;
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
};

}  // namespace zeltest
