// A pseudo-terminal for tests, read by a thread of its own.
#include "zelalertterm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace zeltest {

// A thread polls the master side of a pseudo-terminal and appends what it reads to a buffer, which
// callers copy or search under the same mutex. The pair has to be open before the thread starts,
// because the thread uses the master descriptor without a lock. On the way out the thread is told
// to stop and is joined before either descriptor is closed, so it does not poll a closed one.
AlertTerminal::AlertTerminal(uid_t owner) {
    open_pair(owner);
    reader_ = std::thread([this] { drain(); });
}

AlertTerminal::~AlertTerminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void AlertTerminal::open_pair(uid_t owner) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
    const char* name = ::ptsname(master_);
    if (name == nullptr) throw std::runtime_error("ptsname failed");
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + path_ + ": " + std::strerror(errno));
    struct termios t {};
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        (void)::tcsetattr(slave_, TCSANOW, &t);
    }
    if (owner != 0 && ::fchown(slave_, owner, static_cast<gid_t>(-1)) != 0)
        throw std::runtime_error("cannot give " + path_ + " to its user");
}

void AlertTerminal::drain() {
    char buf[4096];
    while (!stop_) {
        struct pollfd p{master_, POLLIN, 0};
        // The 50 ms limit brings the loop back to stop_ when nothing is written, so the
        // destructor's join does not hang on a silent terminal.
        if (::poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        got_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string AlertTerminal::text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
}

bool AlertTerminal::wait_for(std::string_view what, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each try searches the whole text again, so a string that arrived split over two reads is
        // still found.
        if (text().find(what) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        ::usleep(20 * 1000);
    }
}

}  // namespace zeltest
