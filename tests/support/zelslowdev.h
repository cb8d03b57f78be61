// A slow device for the tests of jobs that must be caught mid-print: a FIFO
// read a little at a time by a thread, every byte kept. It holds the FIFO
// open for writing too, so a writer never meets an end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zeltest {

class SlowDevice {
public:
    // Reads at most `chunk` bytes, then pauses for `pause`.
    explicit SlowDevice(std::string path, std::size_t chunk = 8192,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(10))
        : path_(std::move(path)), chunk_(chunk), pause_(pause) {
        ::mkfifo(path_.c_str(), 0666);
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~SlowDevice() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SlowDevice(const SlowDevice&) = delete;
    SlowDevice& operator=(const SlowDevice&) = delete;

    std::string taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    std::size_t taken_bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    // True when nothing came for `quiet`.
    bool idle_for(std::chrono::milliseconds quiet) {
        return std::chrono::steady_clock::now() - last_.load() > quiet;
    }

private:
    void run() {
        std::string buf(chunk_, '\0');
        while (!stop_) {
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                data_.append(buf.data(), static_cast<std::size_t>(n));
                last_ = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(pause_);
        }
    }
    std::string path_;
    std::size_t chunk_;
    std::chrono::milliseconds pause_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::chrono::steady_clock::time_point> last_{std::chrono::steady_clock::now()};
    std::mutex mutex_;
    std::string data_;
    std::thread thread_;
};

}  // namespace zeltest
