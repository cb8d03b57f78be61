// Writes the main loop need not wait for. A queue file's end replaced whole,
// a printer's job keys replaced whole: each waits for a sync of its new data
// before its rename, and with several printers busy those waits were most of
// the main loop's time. So a few threads of the scheduler's make them, each
// under its file's writers' lock (taken by the thread through its own
// descriptor of the registry; see StateLock), while the main loop serves the
// next command and starts the next job.
//
// The writes of one file go to one thread, in the order given. Before the
// main loop reads or writes a file itself, it waits for what it gave for
// that file (settle_writes), so no later write of its own is ever undone by
// an earlier one finishing late. A write that fails is handed back
// (take_write_failures) for the main loop to log and write again, as it does
// its own: the threads never log.
#include "zelsched.h"

#include "zelthread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zel::sched {
namespace {

constexpr std::size_t kWriterThreads = 4;

// Never destroyed: a thread may still be writing while the process exits.
class Writers {
public:
    void give(const std::string& key, std::function<void()> work) {
        std::size_t i = std::hash<std::string>{}(key) % kWriterThreads;
        bool given = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (start(i)) {
                ++pending_[key];
                ++total_;
                lanes_[i].push_back({key, std::move(work)});
                given = true;
            }
        }
        if (!given) {
            // No thread: written here, after what was given for the file.
            settle(key);
            work();
            return;
        }
        wake_[i].notify_one();
    }
    void settle(const std::string& key) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_.find(key) == pending_.end(); });
    }
    void settle_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return total_ == 0; });
    }
    void fail(const std::string& key, int err, bool lock_passed = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back({key, err, lock_passed});
    }
    std::vector<WriteFailure> take_failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<WriteFailure> out;
        out.swap(failures_);
        return out;
    }

private:
    struct Job {
        std::string key;
        std::function<void()> work;
    };
    // Lane i's thread, started on first use (under mutex_).
    bool start(std::size_t i) {
        if (!tried_[i]) {
            tried_[i] = true;
            std::thread t = quiet_thread([this, i] { run(i); });
            running_[i] = t.joinable();
            if (running_[i]) t.detach();
        }
        return running_[i];
    }
    void run(std::size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_[i].wait(lock, [&] { return !lanes_[i].empty(); });
            Job job = std::move(lanes_[i].front());
            lanes_[i].pop_front();
            lock.unlock();
            job.work();
            job.work = nullptr;
            lock.lock();
            if (--pending_[job.key] == 0) pending_.erase(job.key);
            --total_;
            done_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_[kWriterThreads];
    std::condition_variable done_;
    std::deque<Job> lanes_[kWriterThreads];
    std::unordered_map<std::string, int> pending_;
    std::size_t total_ = 0;
    std::vector<WriteFailure> failures_;
    bool tried_[kWriterThreads] = {};
    bool running_[kWriterThreads] = {};
};
Writers& writers = *new Writers;

}  // namespace

void write_in_background(const std::string& key, std::function<void()> work) { writers.give(key, std::move(work)); }
void settle_writes(const std::string& key) { writers.settle(key); }
void settle_all_writes() { writers.settle_all(); }
void background_write_failed(const std::string& key, int err) { writers.fail(key, err); }
void background_lock_passed(const std::string& key) { writers.fail(key, 0, true); }
std::vector<WriteFailure> take_write_failures() { return writers.take_failures(); }

}  // namespace zel::sched
