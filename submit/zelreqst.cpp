// The request record of the submission command and its store: the record's
// lines, request numbers from constants/number, the queue file written and
// merged under its lockf lock, the commands to the scheduler, and the
// catalog messages the command logs and prints.
#include "zellp.h"

#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelmodes.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelschedq.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zel::lp {
namespace {

// A new record holds 23 keys; the scheduler reads at most 28 lines of a
// queue file, which leaves room for 5 repeated option lines.
inline constexpr int kRepeatedLinesMax = 5;
int repeated_lines = 0;

// Keys whose value the spooler decides itself: a merge keeps the record's.
bool spooler_key(std::string_view key) {
    static const char* const own[] = {"ST", "EX", "FL", "PT", "US", "TL", "PP", "LD", "LP", "HO", "CP"};
    for (const char* k : own)
        if (key == k) return true;
    return false;
}

bool signal_caught() { return caught_signal != 0; }

// How long a command waits for room in a full scheduler queue.
inline constexpr int kSendWaitMs = 10000;

}  // namespace

// ---------------------------------------------------------------------------
// Messages.

namespace {

// What the command tells about a request it goes on with (its id, its data
// spooled, the files still to go, a change made) is its output, on standard
// output where a script reads the id; every refusal, failure and warning
// goes to standard error.
bool normal_output(SysMsg number) {
    switch (number) {
    case SysMsg::request_id_destination:
    case SysMsg::data_request_spooled:
    case SysMsg::type_data_request_end_ctrl:
    case SysMsg::submitting_files_go:
    case SysMsg::scheduler_not_running_request_waits:
    case SysMsg::request_table_full_request_waits:
    case SysMsg::request_changed:
    case SysMsg::request_held:
    case SysMsg::request_resumed:
        return true;
    default:
        return false;
    }
}

}  // namespace

void print_msg(SysMsg number, std::string_view t1, int num, std::string_view t2, std::string_view t3) {
    if (g.silent_sw) return;
    std::string text = fill_message(catalog_text(number), number, t1, num, t2, t3);
    std::FILE* to = normal_output(number) ? stdout : stderr;
    // The two streams may be one file: what was written before keeps its place.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void log_only(SysMsg number, std::string_view t1, int num, std::string_view t2, std::string_view t3) {
    error_msg(number, t1, num, 'n', t2, t3);
}

void log_print(SysMsg number, std::string_view t1, int num, std::string_view t2, std::string_view t3) {
    log_only(number, t1, num, t2, t3);
    print_msg(number, t1, num, t2, t3);
}

void set_event(int field, std::string_view value) {
    if (field < 0 || field >= kEventFields) return;
    g.event[static_cast<std::size_t>(field)] = std::string(value.substr(0, kEventWidth[static_cast<std::size_t>(field)]));
}

// ---------------------------------------------------------------------------
// The record.

int add_key(std::string_view key, std::string_view value) {
    if (has_control(value) || 3 + value.size() > kRecordLineMax) return -1;
    if (has_key(key)) {
        if (repeated_lines >= kRepeatedLinesMax) return -1;
        ++repeated_lines;
    }
    g.request.lines.push_back(std::string(key) + " " + std::string(value));
    return 0;
}

bool has_key(std::string_view key) { return find_req(g.request, key).has_value(); }

std::string req_value(std::string_view key) { return std::string(get_req(g.request, key)); }

int set_key(std::string_view key, std::string_view value) { return update_req_keyword(g.request, key, value); }

void set_options(std::string_view words) {
    for (auto& line : g.request.lines) {
        if (line.starts_with("OP ")) {
            line = "OP " + std::string(words);
            return;
        }
    }
    g.request.lines.push_back("OP " + std::string(words));
}

std::string record_text() { return queue_file_text(g.request); }

std::string node_name() {
    struct utsname u;
    if (::uname(&u) != 0) return "unknown";
    return std::string(u.nodename).substr(0, kQhostMax);
}

// ---------------------------------------------------------------------------
// Request numbers.

int get_id_no() {
    std::string path = home_path("constants/number");
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    auto fail = [](int code) {
        log_print(SysMsg::cannot_take_request_number, {}, code);
        log_print(SysMsg::request_not_accepted);
        set_event(EvCode, kEvNumber);
        exit_func(1);
    };
    if (!fd) fail(errno);
    settle_mode(fd.get(), kModeRequestCounter);
    // The lock waits for another zellp, a bounded time; an interruption
    // ends the wait.
    for (;;) {
        LockWait w = lock_file_wait(fd.get());
        if (w == LockWait::locked) break;
        if (w == LockWait::failed) fail(errno);
        if (w == LockWait::stopped) {
            check_interrupt();
            continue;
        }
        log_print(SysMsg::file_stayed_locked_seconds_giving, path, kCommandLockWaitMs / 1000);
        log_print(SysMsg::request_not_accepted);
        set_event(EvCode, kEvNumber);
        exit_func(1);
    }
    for (int tries = 0; tries < 9999; ++tries) {
        char buf[5] = {};
        ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
        if (n < 0) fail(errno);
        int c = 0;
        for (int i = 0; i < 4 && i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) c = c * 10 + (buf[i] - '0');
        int next = c + 1 > 9999 ? 1 : c + 1;
        char out[6] = {static_cast<char>('0' + next / 1000), static_cast<char>('0' + next / 100 % 10),
                       static_cast<char>('0' + next / 10 % 10), static_cast<char>('0' + next % 10), '\n', 0};
        if (retry_eintr([&] { return ::pwrite(fd.get(), out, 5, 0); }) != 5) fail(errno);
        std::string rid = "RID" + std::string(out, 4);
        rid.replace(3, 4, std::to_string(10000 + c).substr(1));
        if (g.counter_before < 0) g.counter_before = c;
        g.counter_after = next;
        struct stat st;
        if (::stat(queue_path(rid).c_str(), &st) == 0) continue;
        g.numbers_taken.push_back(rid);
        g.request.lines[0] = "RI " + rid;
        set_event(EvRid, rid);
        prepare_fault_lines();
        fd.reset();  // ends the lock
        return c;
    }
    fail(9999);
    return -1;
}

void give_back_numbers() {
    if (g.counter_before < 0 || g.numbers_taken.empty()) return;
    Fd fd(retry_eintr([&] { return ::open(home_path("constants/number").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd || lock_bounded(fd.get(), kCommandLockWaitMs) != LockWait::locked) return;
    char buf[5] = {};
    ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
    if (n < 4) return;
    int c = 0;
    for (int i = 0; i < 4; ++i) {
        if (buf[i] < '0' || buf[i] > '9') return;
        c = c * 10 + (buf[i] - '0');
    }
    if (c != g.counter_after) return;
    struct stat st;
    for (const auto& rid : g.numbers_taken)
        if (::lstat(queue_path(rid).c_str(), &st) == 0) return;
    std::string out = std::to_string(10000 + g.counter_before).substr(1) + "\n";
    if (retry_eintr([&] { return ::pwrite(fd.get(), out.data(), out.size(), 0); }) == 5) g.numbers_taken.clear();
}

// ---------------------------------------------------------------------------
// Queue files.

LockWait lock_file_wait(int fd) { return lock_bounded(fd, kCommandLockWaitMs, signal_caught); }

namespace {
// After the queue file's first synced rewrite: its name is made durable too.
int sync_queue_name(const std::string& path) {
    if (!g.queue_name_unsynced) return 0;
    if (sync_dir_of(path) != 0) return -1;
    g.queue_name_unsynced = false;
    return 0;
}

// The rewrite through the locked descriptor, synced when `durable` (once
// for a given text).
int write_state(int fd, const std::string& text, bool durable) {
    if (rewrite_queue_text(fd, text, durable, text != g.synced_text) == -1) return -1;
    if (durable) g.synced_text = text;
    return 0;
}
}  // namespace

int update_req(bool durable) {
    std::string rid = g.request.rid();
    if (!valid_rid(rid)) {
        errno = EINVAL;
        return -1;
    }
    std::string path = queue_path(rid);
    std::string text = record_text();
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd && errno == ENOENT) {
        // A new queue file appears whole: written aside and linked into place.
        if (create_shared(path, text, kModeQueueFile, g.queue_hold ? nullptr : &g.queue_hold, durable) == 0) {
            if (!durable) g.queue_name_unsynced = true;
            return 0;
        }
        if (errno != EEXIST) return -1;
        fd = Fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    }
    if (!fd) return -1;
    LockWait w = lock_file_wait(fd.get());
    // Interrupted: one more short wait, so that a rewrite of the scheduler
    // that is under way is not overwritten half done.
    if (w == LockWait::stopped) w = lock_bounded(fd.get(), kStateLockWaitMs);
    if (w == LockWait::failed) return -1;
    if (w == LockWait::timed_out) log_only(SysMsg::file_stayed_locked_seconds_going, path, kCommandLockWaitMs / 1000);
    if (write_state(fd.get(), text, durable) == -1) return -1;
    if (fd.reset() != 0) return -1;
    return durable ? sync_queue_name(path) : 0;
}

int r_update_req() {
    std::string rid = g.request.rid();
    if (!valid_rid(rid)) {
        errno = EINVAL;
        return -1;
    }
    std::string path = queue_path(rid);
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd) return -1;
    // Read, merge and rewrite under one lock held from the read to the end
    // of the write, through the one descriptor that holds it.
    if (lock_file_wait(fd.get()) != LockWait::locked) return -1;
    RequestRecord stored;
    if (read_queue_lines(fd.get(), stored, 64) < 0) return -1;
    for (const auto& line : stored.lines) {
        if (line.size() < 2) continue;
        std::string_view key = std::string_view(line).substr(0, 2);
        std::size_t blank = line.find(' ');
        std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1, 253);
        if (spooler_key(key)) continue;
        if (key == "FT" && value.starts_with("default")) continue;
        if (has_key(key)) set_key(key, value);
    }
    if (write_state(fd.get(), record_text(), true) == -1) return -1;
    if (fd.reset() != 0) return -1;
    return sync_queue_name(path);
}

// ---------------------------------------------------------------------------
// The scheduler.

bool sched_up() { return std::getenv("TVXNOTUP") == nullptr && isitup() == 1; }

int send_sched(int code, std::string_view rid, std::string_view name, char flag) {
    // A full queue is waited on for a bounded time, never for ever.
    return send_sched_msg(make_sched_msg(code, 0, rid, name, "", flag), kSendWaitMs);
}

}  // namespace zel::lp
