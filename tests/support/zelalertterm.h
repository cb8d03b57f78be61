// A pseudo-terminal standing for an operator's terminal in tests: its
// /dev/pts/N name is what an attach record names as alert device, and what
// the system writes there is read back from the master side.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace zeltest {

class AlertTerminal {
public:
    // A new terminal in raw mode (the text comes back byte for byte); with
    // `owner`, the terminal is that user's, as a login gives it. Throws when
    // no pseudo-terminal can be had.
    explicit AlertTerminal(uid_t owner = 0);
    ~AlertTerminal();
    AlertTerminal(const AlertTerminal&) = delete;
    AlertTerminal& operator=(const AlertTerminal&) = delete;

    // The terminal's name, "/dev/pts/N".
    const std::string& path() const { return path_; }
    // What arrived so far.
    std::string text();
    // Waits until what arrived holds `what`; false after `limit`.
    bool wait_for(std::string_view what, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    void open_pair(uid_t owner);
    void drain();

    int master_ = -1;
    int slave_ = -1;  // kept open, so the terminal stays while nothing else has it
    std::string path_;
    std::mutex mutex_;
    std::string got_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace zeltest
