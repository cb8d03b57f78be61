// The request table against what holds its semaphore or leaves it wrong: a
// job's end reaches the table while root processes take the semaphore in
// turn and keep it past the scheduler's bound, and a job state the table
// lost is put right by the scheduler's sweep, without a restart. The printer
// writes to a FIFO the test reads, so a job ends when the test says.
#include "zelslowdev.h"
#include "zelfd.h"
#include "zelreqread.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class TableSem : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("constants/reqmax", "50\n");
        auto s = zeltest::run({home / "bin/zelsched"}, env);
        ASSERT_EQ(s.exit_code, 0) << s.err;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }, 60s))
            << home.read("messages/messages");
        ASSERT_EQ(::mkfifo(device_path().c_str(), 0666), 0);
        auto r = zeltest::run({home / "bin/lpadmin", "-p", "pa", "-onobanner", "-osleep=0", "-omode=pipe",
                               "-v" + device_path()},
                              env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-dpa"}, env).exit_code, 0);
        // A reader that takes nothing yet: the first job fills the pipe and
        // waits there until the test drains it.
        device_hold = zel::Fd(::open(device_path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(device_hold);
    }
    void TearDown() override {
        for (pid_t pid : holders) ::kill(pid, SIGKILL);
        for (pid_t pid : holders) zeltest::wait_exit(pid);
        zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 60s);
        for (const char* prog : {"zelprint", "zelfilter"})
            for (pid_t pid : zeltest::processes_running(home / (std::string("bin/") + prog))) ::kill(pid, SIGKILL);
    }

    std::string device_path() const { return home / "dev.pa"; }

    std::string submit(const std::string& data) {
        home.write("in.txt", data);
        auto r = zeltest::run({home / "bin/zellp", "-d", "pa", home / "in.txt"}, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }

    // Long lines: a job of few pages, so few page messages come before its end.
    static std::string data(char c, std::size_t size) {
        std::string out;
        for (int i = 0; out.size() < size; ++i) out += std::to_string(i) + std::string(1000, c) + "\n";
        return out;
    }

    // The ST of a request as the table holds it ("" when it is not there).
    std::string table_st(const std::string& rid) {
        zel::TableSnapshot t;
        if (zel::read_request_table(t) != 0) return "";
        for (const auto& req : t.requests) {
            if (req.rid != rid) continue;
            std::size_t at = req.text.find("\nST ");
            return at == std::string::npos ? "" : req.text.substr(at + 4, req.text.find('\n', at + 4) - at - 4);
        }
        return "";
    }

    // Rewrites the ST of a request in the table behind the scheduler's back
    // (a state change the table lost), under the semaphore as a root reader
    // takes it.
    bool forge_st(const std::string& rid, const std::string& from, const std::string& to) {
        int sem = ::semget(home.key(), 0, 0);
        int shm = ::shmget(home.key(), 0, 0);
        if (sem == -1 || shm == -1) return false;
        void* at = ::shmat(shm, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) return false;
        struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
        struct timespec limit {10, 0};
        bool done = false;
        if (::semtimedop(sem, lock, 2, &limit) == 0) {
            char* base = static_cast<char*>(at);
            auto* head = reinterpret_cast<zel::RequestTableHead*>(base);
            auto* slots = reinterpret_cast<zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
            for (int i = head->used_head, n = 0; i >= 0 && i < 50 && n < 50; i = slots[i].next, ++n) {
                std::string text(slots[i].text, strnlen(slots[i].text, sizeof slots[i].text));
                std::size_t st = text.find("\nST " + from + "\n");
                if (text.compare(3, 7, rid) != 0 || st == std::string::npos) continue;
                std::memcpy(slots[i].text + st + 4, to.data(), to.size());
                done = true;
            }
            struct sembuf unlock = {0, -1, SEM_UNDO | IPC_NOWAIT};
            ::semop(sem, &unlock, 1);
        }
        ::shmdt(at);
        return done;
    }

    // Writes the ST digit of a request's queue file over, in place, behind
    // the scheduler's back (an end its file never got).
    bool forge_file_st(const std::string& rid, char from, char to) {
        std::string text = home.read("queues/" + rid);
        std::size_t at = text.find(std::string("\nST ") + from + "\n");
        if (at == std::string::npos) return false;
        zel::Fd fd(::open((home / ("queues/" + rid)).c_str(), O_WRONLY | O_CLOEXEC));
        return fd && ::pwrite(fd.get(), &to, 1, static_cast<off_t>(at + 4)) == 1;
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    zel::Fd device_hold;
    std::vector<pid_t> holders;
};

// Six root processes take the semaphore one after the other and keep it 2.5
// seconds each, past the scheduler's bound, while a job ends: the scheduler
// takes it over each time and keeps it until its change is made, however
// many wait for it, so the table learns the end at once and the next job
// prints.
TEST_F(TableSem, AJobsEndReachesTheTableWhileRootProcessesHoldTheSemaphoreInTurn) {
    const std::string first_data = data('a', 150000), second_data = data('b', 3000);
    const std::string first = submit(first_data);
    const std::string second = submit(second_data);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(zeltest::wait_until([&] { return table_st(first) == "4" && home.queue_key(first, "ST") == "4"; }))
        << home.read("messages/messages");

    int sem = ::semget(home.key(), 0, 0);
    ASSERT_NE(sem, -1);
    for (int i = 0; i < 6; ++i) {
        holders.push_back(zeltest::fork_run([sem] {
            struct sembuf lock[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
            struct timespec limit {120, 0};
            if (::semtimedop(sem, lock, 2, &limit) != 0) return 1;
            struct timespec hold {2, 500 * 1000 * 1000};
            ::nanosleep(&hold, nullptr);
            struct sembuf unlock = {0, -1, SEM_UNDO | IPC_NOWAIT};
            ::semop(sem, &unlock, 1);  // the scheduler may have taken it over: nothing to give back
            return 0;
        }));
    }
    ASSERT_TRUE(zeltest::wait_until([&] {
        pid_t by = ::semctl(sem, 0, GETPID);
        return ::semctl(sem, 0, GETVAL) == 1 && std::find(holders.begin(), holders.end(), by) != holders.end();
    }));

    // The job's data drains now: its end comes in while the holders hold.
    zeltest::SlowDevice device(device_path(), 65536, std::chrono::milliseconds(1));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(first, "ST") == "1"; }, 60s))
        << home.read("messages/messages");
    for (pid_t& pid : holders) {
        EXPECT_EQ(zeltest::wait_exit(pid), 0);
        pid = -1;
    }
    holders.clear();
    ASSERT_TRUE(zeltest::wait_until([&] { return table_st(first) == "1"; }, 30s))
        << table_st(first) << "\n" << home.read("messages/messages");

    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(second, "ST") == "1" && table_st(second) == "1"; }, 60s))
        << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] { return device.taken_bytes() >= first_data.size() + second_data.size(); }));
    EXPECT_EQ(device.taken(), first_data + second_data);
    EXPECT_EQ(table_st(first), "1");

    // The holders kept it past the bound, and the scheduler's changes were
    // made directly, not put right later by its sweep.
    EXPECT_FALSE(home.log_matching("Request table semaphore held by process").empty()) << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("Cannot lock the request table").empty()) << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("with no job").empty()) << home.read("messages/messages");
}

// What a lost change leaves is put right by the scheduler's sweep, without a
// restart: a job that ends while the table said its request was not printing
// leaves the printer marked active with no zelprint (freed, and the next
// request prints), and a request the table says is printing where no job
// runs takes its state from its queue file.
TEST_F(TableSem, ALostJobStateIsPutRightWithoutARestart) {
    const std::string first_data = data('a', 150000), second_data = data('b', 3000);
    const std::string first = submit(first_data);
    const std::string second = submit(second_data);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(zeltest::wait_until([&] { return table_st(first) == "4"; })) << home.read("messages/messages");
    ASSERT_TRUE(forge_st(first, "4", "0"));

    zeltest::SlowDevice device(device_path(), 65536, std::chrono::milliseconds(1));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(first, "ST") == "1"; }, 60s))
        << home.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(second, "ST") == "1"; }, 60s))
        << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("Printer pa marked active with no job running").size(), 1u)
        << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] { return device.taken_bytes() >= first_data.size() + second_data.size(); }));
    EXPECT_EQ(device.taken(), first_data + second_data);

    ASSERT_TRUE(forge_st(first, "1", "4"));
    ASSERT_TRUE(zeltest::wait_until([&] { return table_st(first) == "1"; }, 60s)) << home.read("messages/messages");
    // The sweep logs the repair just after the table took it.
    EXPECT_TRUE(zeltest::wait_until([&] {
        return home.log_matching("Request " + first + " marked printing on pa with no job: state taken from its queue file")
                   .size() == 1u;
    })) << home.read("messages/messages");
    EXPECT_EQ(home.queue_key(first, "ST"), "1");
}

// A request the table and its queue file both say is printing, where no job
// runs and no end was ever written: the sweep ends it in status 2 (it needs
// attention) and frees its printer, so the next request prints. Its job's
// end was lost while the table said the request was not printing, which
// left the printer marked busy with it.
TEST_F(TableSem, ARequestPrintingWithNoJobAndNoEndNeedsAttentionAndFreesItsPrinter) {
    const std::string first_data = data('a', 150000), second_data = data('b', 3000);
    const std::string first = submit(first_data);
    const std::string second = submit(second_data);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(zeltest::wait_until([&] { return table_st(first) == "4"; })) << home.read("messages/messages");
    ASSERT_TRUE(forge_st(first, "4", "0"));
    zeltest::SlowDevice device(device_path(), 65536, std::chrono::milliseconds(1));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(first, "ST") == "1" && table_st(first) == "1"; }, 60s))
        << home.read("messages/messages");

    // Both say printing again, and neither holds an end.
    ASSERT_TRUE(forge_st(first, "1", "4"));
    ASSERT_TRUE(forge_file_st(first, '1', '4'));
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(first, "ST") == "2" && table_st(first) == "2"; }, 60s))
        << home.read("queues/" + first) << home.read("messages/messages");
    EXPECT_EQ(home.log_matching("Request " + first + " marked printing on pa with no job and no end: it needs attention")
                  .size(),
              1u)
        << home.read("messages/messages");
    // No job reported a failure: the printer stays enabled.
    EXPECT_TRUE(home.log_matching("Printer pa disabled").empty()) << home.read("messages/messages");
    ASSERT_TRUE(zeltest::wait_until([&] { return home.queue_key(second, "ST") == "1"; }, 60s))
        << home.read("messages/messages");
    EXPECT_TRUE(zeltest::wait_until([&] { return device.taken_bytes() >= first_data.size() + second_data.size(); }));
    EXPECT_EQ(device.taken(), first_data + second_data);
    EXPECT_EQ(home.queue_key(first, "ST"), "2");
}

}  // namespace
