// The start thread of zelprint processes and the account of starts under way.
#include "zelstarter.h"

#include "zelthread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace zel::sched {

void StartBook::reaped_unowned(pid_t pid, int status) {
    if (under_way()) early_.push_back({pid, status, issued_});
}

std::optional<int> StartBook::came_back(std::uint64_t seq, pid_t pid) {
    returned_ = std::max(returned_, seq + 1);
    std::optional<int> status;
    if (pid > 0) {
        auto it = std::find_if(early_.begin(), early_.end(),
                               [&](const Early& e) { return e.pid == pid && seq < e.issued; });
        if (it != early_.end()) {
            status = it->status;
            early_.erase(it);
        }
    }
    // An end whose every possible start has come back belonged to none.
    std::erase_if(early_, [&](const Early& e) { return e.issued <= returned_; });
    return status;
}

namespace {

struct Order {
    std::uint64_t seq;
    std::vector<std::string> argv;
    Env env;
};

// Never destroyed: the thread waits on it to the process's end.
struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Order> orders;
    std::vector<StartDone> done;
    std::size_t outstanding = 0;  // handed over, not yet in `done`
};
Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

void run_starts() {
    Shared& s = shared();
    for (;;) {
        Order o;
        {
            std::unique_lock lk(s.mu);
            s.cv.wait(lk, [&] { return !s.orders.empty(); });
            o = std::move(s.orders.front());
            s.orders.pop_front();
        }
        StartDone d;
        d.seq = o.seq;
        d.pid = spawn(o.argv, o.env);
        d.err = d.pid == -1 ? errno : 0;
        {
            std::lock_guard lk(s.mu);
            s.done.push_back(d);
            --s.outstanding;
        }
        s.cv.notify_all();
        // The main loop's wait for a command ends to take it in.
        ::kill(::getpid(), start_done_signal());
    }
}

}  // namespace

int start_done_signal() { return SIGRTMIN + 6; }

bool start_thread_ready() {
    static int state = 0;  // 0 not tried, 1 running, -1 none could be made
    if (state == 0) {
        std::thread t = quiet_thread(run_starts);
        state = t.joinable() ? 1 : -1;
        if (t.joinable()) t.detach();
    }
    return state == 1;
}

void hand_over_start(std::uint64_t seq, std::vector<std::string> argv, Env env) {
    Shared& s = shared();
    {
        std::lock_guard lk(s.mu);
        s.orders.push_back({seq, std::move(argv), std::move(env)});
        ++s.outstanding;
    }
    s.cv.notify_all();
}

std::vector<StartDone> take_done_starts() {
    Shared& s = shared();
    std::lock_guard lk(s.mu);
    std::vector<StartDone> out;
    out.swap(s.done);
    return out;
}

std::vector<StartDone> wait_done_starts() {
    Shared& s = shared();
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return s.outstanding == 0; });
    std::vector<StartDone> out;
    out.swap(s.done);
    return out;
}

}  // namespace zel::sched
