// The order of the syncs that make the crash guarantees, read from the
// system calls of the real programs (strace): a request is marked ready only
// once its data is on the disk, and its id is told only once its ready
// record and its name are; zelprint opens the device only once the record of
// its request being printed is on the disk; a start serves only once what
// it rewrote is on the disk.
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelspawn.h"
#include "zelstrace.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Call = zeltest::TraceCall;
using zeltest::read_trace;

const Call* first(const std::vector<Call>& calls, const std::function<bool(const Call&)>& pred) {
    for (const Call& c : calls)
        if (pred(c)) return &c;
    return nullptr;
}

bool is_sync(const Call& c) { return c.name == "fdatasync" || c.name == "fsync" || c.name == "syncfs" || c.name == "sync"; }
bool is_write(const Call& c) { return c.name == "write" || c.name == "pwrite64" || c.name == "writev"; }
bool has(const Call& c, const std::string& s) { return c.text.find(s) != std::string::npos; }

// A queue file is replaced whole: its text is written into a hidden
// temporary beside it ("queues/.RIDnnnn.XXXXXX"), synced, and renamed over
// it. The temporary's name as a path fragment.
std::string temp_of(const std::string& rid) { return "queues/." + rid + "."; }
// The temporary a call works on (its path up to the closing '>' of strace's
// -y or the closing quote of a path argument), empty when none.
std::string temp_in(const Call& c, const std::string& rid) {
    std::size_t at = c.text.find(temp_of(rid));
    if (at == std::string::npos) return {};
    std::size_t end = c.text.find_first_of(">\"", at);
    return c.text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
// The descriptor a call works on (its first argument's number).
long long fd_of(const Call& c) { return c.args.empty() ? -1 : zeltest::trace_number(c.args[0]); }
// On that descriptor while it is open on a file of the queue folder (the
// number is used for other files before and after).
bool on_fd(const Call& c, long long fd) { return fd_of(c) == fd && has(c, "/queues/"); }

// The calls of zellp on its queue file, which it writes through one
// descriptor from its birth (made without a name or as a temporary, then
// given its name): the status-9 record, the ready record written over it
// (padded with line ends to its length), the cut of that padding, the syncs.
struct QueueWrites {
    const Call* spooling = nullptr;  // the status-9 record
    const Call* ready = nullptr;     // the ready record
    long long fd = -1;
};
QueueWrites queue_writes(const std::vector<Call>& calls) {
    QueueWrites q;
    q.spooling = first(calls, [&](const Call& c) { return is_write(c) && has(c, "ST 9\\n") && has(c, "OP "); });
    if (q.spooling == nullptr) return q;
    q.fd = fd_of(*q.spooling);
    q.ready = first(calls, [&](const Call& c) {
        return is_write(c) && on_fd(c, q.fd) && has(c, "ST 0\\n") && c.start > q.spooling->done;
    });
    return q;
}

// The rename that moves the temporary `temp` in under the queue file's name.
const Call* renamed_in(const std::vector<Call>& calls, const std::string& temp, const std::string& rid) {
    for (const Call& c : calls)
        if ((c.name == "rename" || c.name == "renameat" || c.name == "renameat2") && has(c, temp + "\"") &&
            has(c, "queues/" + rid + "\""))
            return &c;
    return nullptr;
}

std::vector<std::string> strace(const std::string& log) {
    return {"/usr/bin/strace", "-f", "-y", "-qq", "-s", "2048", "-o", log,
            "-e", "trace=openat,write,pwrite64,writev,fdatasync,fsync,syncfs,sync,rename,renameat,renameat2,link,linkat,msgrcv,ftruncate"};
}

class SyncOrder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (package strace)";
        home.use();
        env = home.env();
        ::mkdir((home / "output").c_str(), 0755);
    }
    void TearDown() override {
        if (sched_started) zeltest::run({home / "bin/zelshut", "-i"}, env, {}, 30s);
        if (tracer > 0) {
            // The tracer ends with the last process it follows.
            for (int i = 0; i < 600 && ::waitpid(tracer, nullptr, WNOHANG) == 0; ++i) ::usleep(50000);
            ::kill(tracer, SIGKILL);
            ::waitpid(tracer, nullptr, 0);
        }
    }
    // The scheduler started under the tracer, which follows everything it
    // starts; the trace is complete once the scheduler has stopped.
    void start_traced_scheduler(const std::string& log) {
        std::vector<std::string> argv = strace(log);
        argv.push_back(home / "bin/zelsched");
        tracer = zel::spawn(argv, env);
        ASSERT_GT(tracer, 0);
        sched_started = true;
        ASSERT_TRUE(zeltest::wait_until([&] { return !home.log_matching("Print scheduler started").empty(); }, 60s));
    }
    std::vector<Call> stop_and_read(const std::string& log) {
        zeltest::run({home / "bin/zelshut"}, env, {}, 60s);
        sched_started = false;
        int status = 0;
        EXPECT_TRUE(zeltest::wait_until([&] { return ::waitpid(tracer, &status, WNOHANG) == tracer; }, 60s));
        tracer = -1;
        std::string text;
        EXPECT_EQ(zel::read_file(log, text, 64 << 20), 0) << log;
        return read_trace(text);
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    pid_t tracer = -1;
    bool sched_started = false;
};

// zellp: the data synced before the ready record is written; the ready
// record and the queue's directory synced before the id is told.
TEST_F(SyncOrder, ARequestIsReadyOnlyAfterItsDataAndToldOnlyAfterItsRecord) {
    home.write("printers/lp0/configuration", "Status: accept\n");
    home.write("in.txt", "some data\n");
    std::string log = home / "zellp.trace";
    std::vector<std::string> argv = strace(log);
    argv.insert(argv.end(), {home / "bin/zellp", "-d", "lp0", home / "in.txt"});
    zel::Env e = env;
    zel::env_set(e, "TVXNOTUP", "1");
    auto r = zeltest::run(argv, e);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<Call> calls = read_trace(home.read("zellp.trace"));
    const std::string report = "reports/RID0001>";

    const Call* data = first(calls, [&](const Call& c) { return is_sync(c) && has(c, report); });
    QueueWrites q = queue_writes(calls);
    const Call* told = first(calls, [&](const Call& c) { return is_write(c) && has(c, "Request id is RID0001"); });
    ASSERT_NE(data, nullptr);
    ASSERT_NE(q.ready, nullptr);
    ASSERT_NE(told, nullptr);
    EXPECT_LT(data->done, q.ready->start);
    // The ready record synced, then its name made durable by a sync of the
    // folder: all before the id is told.
    const Call* record = first(calls, [&](const Call& c) { return is_sync(c) && on_fd(c, q.fd) && c.start > q.ready->done; });
    ASSERT_NE(record, nullptr);
    const Call* name = first(calls, [&](const Call& c) { return is_sync(c) && has(c, "/queues>") && c.start > q.ready->done; });
    ASSERT_NE(name, nullptr);
    EXPECT_LT(record->done, told->start);
    EXPECT_LT(name->done, told->start);
}

// A long input path, which the ready record replaces by the report's short
// name, and indexing on: the report and the page index are on the disk with
// their names (their directories synced) before the ready record is written;
// "spooled" is said only once the ready record and its name are on the disk;
// and the queue file is a whole record at every point: the ready record is
// written over the status-9 one (of which nothing was ever synced) in one
// write of the same length, padded with line ends that readers skip, then
// the padding is cut; nothing else is ever written into or cut from it, and
// every temporary renamed in under its name was synced before.
TEST_F(SyncOrder, ARequestsFilesAreOnTheDiskBeforeItsRecordAndNoRewriteLeavesATornFile) {
    home.write("printers/lp0/configuration", "Status: accept\n");
    std::string dir = "a-folder-with-a-long-name-for-the-input-of-this-request/";
    ASSERT_EQ(::mkdir((home / dir).c_str(), 0755), 0);
    std::string input = dir + "and-a-file-with-a-long-name-too.txt";
    home.write(input, "page one\n\fpage two\n");
    ASSERT_GE((home / input).size(), 85u);
    std::string log = home / "zellp.trace";
    std::vector<std::string> argv = strace(log);
    argv.insert(argv.end(), {home / "bin/zellp", "-d", "lp0", home / input});
    zel::Env e = env;
    zel::env_set(e, "TVXNOTUP", "1");
    zel::env_set(e, "INDEX", "y");
    auto r = zeltest::run(argv, e);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_TRUE(home.exists("indices/RID0001"));
    std::vector<Call> calls = read_trace(home.read("zellp.trace"));

    QueueWrites q = queue_writes(calls);
    ASSERT_NE(q.spooling, nullptr);
    ASSERT_NE(q.ready, nullptr);
    for (const char* f : {"reports/RID0001>", "indices/RID0001>", "/reports>", "/indices>"}) {
        SCOPED_TRACE(f);
        const Call* synced = first(calls, [&](const Call& c) { return is_sync(c) && has(c, f); });
        ASSERT_NE(synced, nullptr);
        EXPECT_LT(synced->done, q.ready->start);
    }
    const Call* record = first(calls, [&](const Call& c) { return is_sync(c) && on_fd(c, q.fd) && c.start > q.ready->done; });
    const Call* name = first(calls, [&](const Call& c) { return is_sync(c) && has(c, "/queues>") && c.start > q.ready->done; });
    const Call* spooled = first(calls, [&](const Call& c) { return is_write(c) && has(c, "Data of request RID0001 spooled"); });
    ASSERT_NE(record, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(spooled, nullptr);
    EXPECT_LT(record->done, spooled->start);
    EXPECT_LT(name->done, spooled->start);

    // The ready record over the whole status-9 one, at its start and of its
    // length; cut once, before its sync; nothing else written into the file.
    EXPECT_EQ(q.ready->name, "pwrite64") << q.ready->text;
    ASSERT_GE(q.ready->args.size(), 4u);
    EXPECT_EQ(zeltest::trace_number(q.ready->args[3]), 0) << q.ready->text;
    EXPECT_EQ(q.ready->result, q.spooling->result) << q.ready->text;
    const Call* cut = first(calls, [&](const Call& c) { return c.name == "ftruncate" && on_fd(c, q.fd); });
    ASSERT_NE(cut, nullptr);
    EXPECT_GT(cut->start, q.ready->done);
    EXPECT_LT(cut->done, record->start);
    for (const Call& c : calls) {
        if (&c == q.spooling || &c == q.ready || &c == cut) continue;
        EXPECT_FALSE((is_write(c) || c.name == "ftruncate") && (on_fd(c, q.fd) || has(c, "queues/RID0001>")))
            << c.text;
        if (c.name != "rename" && c.name != "renameat" && c.name != "renameat2") continue;
        std::string t = temp_in(c, "RID0001");
        // The first state (status 9) is made without a sync, as a request
        // still being spooled is swept away at the next start anyway.
        if (t.empty() || !has(c, "queues/RID0001\"") || has(c, "RENAME_NOREPLACE")) continue;
        const Call* synced = first(calls, [&](const Call& s2) { return is_sync(s2) && has(s2, t + ">"); });
        ASSERT_NE(synced, nullptr) << c.text;
        EXPECT_LT(synced->done, c.start) << c.text;
    }
}

// The scheduler and zelprint: the queue file, once it says the request is
// being printed, is on the disk before zelprint opens the device; the start
// serves its first command only after a sync of what it rewrote.
TEST_F(SyncOrder, PrintingBeginsAfterItsRecordIsSyncedAndAStartServesAfterItsRewrites) {
    // Caught printing by the last run: the start rewrites it.
    home.write("queues/RID0007",
               "DT office\nST 4\nEX 0\nTL 000000001000\nFL RID0007\nHO here!root\nFE none\nCR 001\nHD resume\n"
               "CP 000\nPT 0000001\nPP 0000000\nOP keep \nTT Title\nFM stock\nPC default\nCS default\n"
               "FT simple\nPR 20\nTM 000000000000\nLP 66\nUS root\nTE 000000000000\n",
               0444);
    home.write("reports/RID0007", "old\n", 0400);
    home.write("constants/acctlog", "y\n");
    std::string log = home / "sched.trace";
    ASSERT_NO_FATAL_FAILURE(start_traced_scheduler(log));
    auto r = zeltest::run({home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory",
                           "-onobanner", "-osleep=0"},
                          env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
    home.write("in.txt", "printed\n");
    r = zeltest::run({home / "bin/zellp", "-d", "office", home / "in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::size_t at = r.out.find("RID");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string rid = r.out.substr(at, 7);
    ASSERT_TRUE(zeltest::wait_until([&] { return home.exists("output/" + rid); }, 60s));
    std::vector<Call> calls = stop_and_read(log);

    // The start: its rewrite of the request caught printing (its status
    // digit written in place, or the record written aside), then a sync,
    // then the first command taken.
    const Call* rewrite = first(calls, [&](const Call& c) {
        return is_write(c) && (has(c, temp_of("RID0007")) || (c.name == "pwrite64" && has(c, "queues/RID0007>")));
    });
    // The first wait for a command (the start drains an old queue and peeks
    // at it without waiting).
    const Call* serve = first(calls, [&](const Call& c) { return c.name == "msgrcv" && !has(c, "IPC_NOWAIT"); });
    ASSERT_NE(rewrite, nullptr);
    ASSERT_NE(serve, nullptr);
    EXPECT_LT(rewrite->start, serve->start);
    const Call* start_sync = first(calls, [&](const Call& c) { return is_sync(c) && c.start > rewrite->done; });
    ASSERT_NE(start_sync, nullptr);
    EXPECT_LT(start_sync->done, serve->start);

    // The job: the record saying it is being printed (3 or 4), a sync of
    // that file, and only then the open of the output.
    const Call* device = first(calls, [&](const Call& c) {
        return c.name == "openat" && has(c, home / "output/") && has(c, "O_CREAT");
    });
    ASSERT_NE(device, nullptr);
    // Its status digit written in place: a sync of the file's data (the same
    // file: no name changed) before the device is opened.
    const Call* digit = first(calls, [&](const Call& c) {
        return c.name == "pwrite64" && has(c, "queues/" + rid + ">") && (has(c, "\"3\"") || has(c, "\"4\""));
    });
    if (digit != nullptr) {
        const Call* synced = first(calls, [&](const Call& c) {
            return is_sync(c) && (has(c, "queues/" + rid + ">") || c.name == "syncfs" || c.name == "sync") &&
                   c.start > digit->done;
        });
        ASSERT_NE(synced, nullptr);
        EXPECT_LT(synced->done, device->start);
        EXPECT_LT(digit->done, device->start);
    } else {
        // Or the record replaced whole: its temporary synced and renamed in,
        // and the rename made durable.
        const Call* begun = first(calls, [&](const Call& c) {
            return is_write(c) && has(c, temp_of(rid)) && (has(c, "ST 3\\n") || has(c, "ST 4\\n"));
        });
        ASSERT_NE(begun, nullptr);
        const std::string temp = temp_in(*begun, rid);
        const Call* moved = renamed_in(calls, temp, rid);
        ASSERT_NE(moved, nullptr);
        const Call* data_synced = first(calls, [&](const Call& c) { return is_sync(c) && has(c, temp + ">"); });
        ASSERT_NE(data_synced, nullptr);
        EXPECT_LT(data_synced->done, moved->start);
        const Call* synced = first(calls, [&](const Call& c) {
            return is_sync(c) && (has(c, "/queues>") || c.name == "syncfs" || c.name == "sync") && c.start > moved->done;
        });
        ASSERT_NE(synced, nullptr);
        EXPECT_LT(synced->done, device->start);
    }

    // The job's accounting record is on the disk before its writer goes on:
    // written through a descriptor opened for synchronous writes, or synced
    // after its write by the same process.
    const std::string acctlog = "messages/acctlog>";
    const Call* acct = first(calls, [&](const Call& c) { return is_write(c) && has(c, acctlog); });
    ASSERT_NE(acct, nullptr);
    const Call* sync_open = first(calls, [&](const Call& c) {
        return c.name == "openat" && c.pid == acct->pid && c.done < acct->start && has(c, "messages/acctlog") &&
               has(c, "O_SYNC");
    });
    const Call* acct_sync = first(calls, [&](const Call& c) {
        return is_sync(c) && c.pid == acct->pid && has(c, acctlog) && c.start > acct->done;
    });
    EXPECT_TRUE(sync_open != nullptr || acct_sync != nullptr) << acct->text;
}

// The scheduler's half of a job syncs twice: the record saying it is being
// printed (zelprint, before the device), and the end. The banner word the
// dispatcher merges into options that name none is the print's: the end
// keeps the file's options, so it goes in place (same file, no rename) with
// one sync of its data.
TEST_F(SyncOrder, AJobsSchedulerHalfSyncsItsRecordTwiceAndItsEndGoesInPlace) {
    std::string log = home / "sched.trace";
    ASSERT_NO_FATAL_FAILURE(start_traced_scheduler(log));
    // No banner setting: the printer's default ("banner") is merged as "ban ".
    auto r = zeltest::run(
        {home / "bin/lpadmin", "-p", "office", "-v" + (home / "output"), "-omode=directory", "-osleep=0"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(zeltest::run({home / "bin/zelenable", "-doffice"}, env).exit_code, 0);
    home.write("in.txt", "printed\n");
    r = zeltest::run({home / "bin/zellp", "-d", "office", "-o", "nofb", home / "in.txt"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::size_t at = r.out.find("RID");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string rid = r.out.substr(at, 7);
    const std::string queue = home / ("queues/" + rid);
    struct stat before {};
    ASSERT_EQ(::stat(queue.c_str(), &before), 0);
    auto stored = [&](const std::string& key) {
        std::string text = home.read("queues/" + rid);
        std::size_t k = text.find("\n" + key + " ");
        if (k == std::string::npos) return std::string("(none)");
        std::size_t e = text.find('\n', k + 1);
        return text.substr(k + 4, e - k - 4);
    };
    const std::string options = stored("OP");
    const std::string submitted = home.read("queues/" + rid);
    ASSERT_EQ(options.find("ban"), std::string::npos) << options;
    ASSERT_TRUE(zeltest::wait_until([&] { return stored("ST") == "1"; }, 60s)) << home.read("queues/" + rid);
    struct stat after {};
    ASSERT_EQ(::stat(queue.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << submitted << "\n" << home.read("queues/" + rid);
    EXPECT_EQ(stored("OP"), options);
    std::vector<Call> calls = stop_and_read(log);

    const Call* device = first(calls, [&](const Call& c) {
        return c.name == "openat" && has(c, home / "output/") && has(c, "O_CREAT");
    });
    ASSERT_NE(device, nullptr);
    std::vector<const Call*> syncs;
    for (const Call& c : calls) {
        if (is_sync(c) && (has(c, "queues/" + rid + ">") || has(c, "/queues>") || c.name == "syncfs")) syncs.push_back(&c);
        EXPECT_FALSE(c.name.starts_with("rename") && has(c, "queues/" + rid + "\"")) << c.text;
    }
    std::string seen;
    for (const Call& c : calls)
        if (has(c, rid) || is_sync(c)) seen += c.text + "\n";
    ASSERT_EQ(syncs.size(), 2u) << seen;
    EXPECT_LT(syncs[0]->done, device->start);
    EXPECT_GT(syncs[1]->start, device->done);
    EXPECT_TRUE(has(*syncs[1], "queues/" + rid + ">")) << seen;
}

// zellp -i: a change that makes the record longer replaces the queue file
// whole, and the new file's name is made durable by a sync of the folder
// after the rename, before the change is told.
TEST_F(SyncOrder, AChangedRecordsNameIsOnTheDiskBeforeTheChangeIsTold) {
    home.write("printers/lp0/configuration", "Status: accept\n");
    home.write("in.txt", "some data\n");
    zel::Env e = env;
    zel::env_set(e, "TVXNOTUP", "1");
    auto r = zeltest::run({home / "bin/zellp", "-d", "lp0", home / "in.txt"}, e);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("RID0001"), std::string::npos) << r.out;
    std::string log = home / "change.trace";
    std::vector<std::string> argv = strace(log);
    argv.insert(argv.end(), {home / "bin/zellp", "-i", "RID0001", "-t", "a title much longer than the one it had"});
    r = zeltest::run(argv, e);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<Call> calls = read_trace(home.read("change.trace"));

    const Call* moved = first(calls, [&](const Call& c) {
        return c.name.starts_with("rename") && has(c, temp_of("RID0001")) && has(c, "queues/RID0001\"");
    });
    const Call* told = first(calls, [&](const Call& c) { return is_write(c) && has(c, "Request RID0001 for lp0 changed"); });
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(told, nullptr);
    const Call* name = first(calls, [&](const Call& c) { return is_sync(c) && has(c, "/queues>") && c.start > moved->done; });
    ASSERT_NE(name, nullptr);
    EXPECT_LT(name->done, told->start);
}

}  // namespace
