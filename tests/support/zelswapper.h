// Two names of one folder exchanged again and again (renameat2 with
// RENAME_EXCHANGE) by a thread of the test, as whoever could rename in that
// folder would: the stand-in for a name changed between a check and an open.
#pragma once

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>

namespace zeltest {

class NameSwapper {
public:
    NameSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            while (!stop_)
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        });
    }
    ~NameSwapper() { stop(); }
    NameSwapper(const NameSwapper&) = delete;
    NameSwapper& operator=(const NameSwapper&) = delete;

    // Ends the loop with both names back as they were.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        if (swaps_ % 2 != 0) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
    long swaps() const { return swaps_; }

private:
    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

}  // namespace zeltest
