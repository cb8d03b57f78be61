// The request record of the submission command and its store: the record's
// lines, request numbers from constants/number, the queue file written and
// merged under its writers' lock, the commands to the scheduler, and the
// catalog messages the command logs and prints.
#include "zellp.h"

#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelids.h"
#include "zellock.h"
#include "zelmodes.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelschedq.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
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
    text += '\n';
    // The two streams may be one file: what was written before keeps its
    // place. The line goes out as one write of its own, past the buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    (void)write_all(normal_output(number) ? 1 : 2, text);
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
    std::string name = host_node_name();
    if (name.empty()) return "unknown";
    return name.substr(0, kQhostMax);
}

// ---------------------------------------------------------------------------
// Request numbers.

namespace {
// The step of a claiming run's wait for the counter's lock (see get_id_no).
inline constexpr int kCounterWaitStepMs = 100;

// A number is in use while any file of its request is there: its queue
// file, and also its report, page index or page-count file, which outlive
// the queue file of a purge cut short (until the scheduler's start removes
// them). The counter is not synced, so after a crash of the machine it can
// come back older than numbers in use; a new request must never meet files
// of an older one under its number (a page index of another report).
bool number_in_use(const std::string& rid) {
    struct stat st;
    for (const std::string& path : {queue_path(rid), home_path("reports/" + rid), home_path("indices/" + rid),
                                    home_path("indices/P" + rid.substr(3))})
        if (::lstat(path.c_str(), &st) == 0) return true;
    return false;
}

// The counter's value as a candidate: its first four characters as digits;
// a counter that holds no number from 1 to 9999 (empty, zero bytes left by a
// crash of the machine, "0000", text) starts the numbers again at 1.
int counter_candidate(const char* buf, ssize_t n) {
    int c = 0;
    for (int i = 0; i < 4 && i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) c = c * 10 + (buf[i] - '0');
    return c >= 1 && c <= 9999 ? c : 1;
}
}  // namespace

int get_id_no() {
    std::string path = home_path("constants/number");
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    // The counter's lock only keeps runs from trying the same numbers at
    // once; what makes a number one run's alone is its claim. So the lock
    // is waited for a short bound: a holder its caller froze (a cgroup
    // freezer, which no signal rule keeps out) holds up nobody past it, and
    // the waiter goes on without the lock. The holder cannot be stopped by
    // its caller's signals (SystemLockHold).
    std::optional<SystemLockHold> hold;
    hold.emplace();
    auto fail = [&](int code) {
        fd.reset();
        hold.reset();
        log_print(SysMsg::cannot_take_request_number, {}, code);
        log_print(SysMsg::request_not_accepted);
        set_event(EvCode, kEvNumber);
        exit_func(1);
    };
    if (!fd) fail(errno);
    settle_mode(fd.get(), kModeRequestCounter);
    // A run that cannot claim (no set-user-id bit, where the site made the
    // spool the users') has only the lock: it waits longer and gives up.
    const bool claims = claims_hold(number_claim_path("RID0001"));
    const int wait_ms = claims ? kStateLockWaitMs : kCommandLockWaitMs;
    // An interruption ends the wait. A holder that kept it past the bound is
    // not waited for again.
    //
    // The lock is held for a read and a write of five bytes, but a holder
    // the machine's load keeps from running holds it for a time slice, and
    // fifty submissions queue behind one another. A run that claims waits in
    // short steps: once the counter moves while it waits, the holders are
    // busy, not stuck, and it goes on without the lock at once, quietly (its
    // claim keeps its number its own). Only a counter that stays where it
    // was for the whole bound means a holder stuck or frozen: that is logged.
    bool locked = false;
    bool past_holder = false;
    auto counter_text = [&] {
        char buf[5] = {};
        ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    auto lock_counter = [&] {
        if (locked || past_holder) return;
        const std::string seen = claims ? counter_text() : std::string();
        int waited = 0;
        for (;;) {
            const int step = claims ? std::min(kCounterWaitStepMs, wait_ms - waited) : wait_ms;
            LockWait w = lock_bounded(fd.get(), step, signal_caught);
            if (w == LockWait::locked) {
                locked = true;
                return;
            }
            if (w == LockWait::failed) fail(errno);
            if (w == LockWait::stopped) {
                hold.reset();
                check_interrupt();
                hold.emplace();
                continue;
            }
            waited += step;
            if (claims && counter_text() != seen) {
                past_holder = true;
                return;
            }
            if (claims && waited < wait_ms) continue;
            if (claims) {
                log_only(SysMsg::file_stayed_locked_seconds_going, path, wait_ms / 1000);
                past_holder = true;
                return;
            }
            fd.reset();
            hold.reset();
            log_print(SysMsg::file_stayed_locked_seconds_giving, path, wait_ms / 1000);
            log_print(SysMsg::request_not_accepted);
            set_event(EvCode, kEvNumber);
            exit_func(1);
        }
    };
    // A run that claims lets the lock go after its first step of the
    // counter: the look at the number's files may wait for a folder that
    // other runs are writing in, and nobody need wait for that. Once a
    // number proves taken (a counter behind the numbers in use, as after a
    // crash of the machine), it keeps the lock for its walk to a free one.
    auto unlock_counter = [&] {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd.get(), F_SETLK, &fl) == 0) locked = false;
    };
    for (int tries = 0; tries < 9999; ++tries) {
        lock_counter();
        char buf[5] = {};
        ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
        if (n < 0) fail(errno);
        int c = counter_candidate(buf, n);
        int next = c == 9999 ? 1 : c + 1;
        char out[6] = {static_cast<char>('0' + next / 1000), static_cast<char>('0' + next / 100 % 10),
                       static_cast<char>('0' + next / 10 % 10), static_cast<char>('0' + next % 10), '\n', 0};
        if (retry_eintr([&] { return ::pwrite(fd.get(), out, 5, 0); }) != 5) fail(errno);
        std::string rid = "RID" + std::to_string(10000 + c).substr(1);
        if (g.counter_before < 0) g.counter_before = c;
        g.counter_after = next;
        if (claims && tries == 0) unlock_counter();
        // The claim makes the number this run's: held until the run ends,
        // when the number's queue file is there or the number is free
        // again. Another run holds it (it took the number and is making its
        // files), or took it, made its files and ended before the claim: its
        // files are there then. Either way the number is not free.
        if (claims) {
            int claimed = try_claim(number_claim_path(rid));
            if (claimed < 0) fail(errno);
            if (claimed == 0) continue;
        }
        if (number_in_use(rid)) {
            if (claims) release_claim(number_claim_path(rid));
            continue;
        }
        g.numbers_taken.push_back(rid);
        g.request.lines[0] = "RI " + rid;
        set_event(EvRid, rid);
        prepare_fault_lines();
        fd.reset();  // ends the lock
        hold.reset();
        return c;
    }
    fail(9999);
    return -1;
}

void give_back_numbers() {
    if (g.counter_before < 0 || g.numbers_taken.empty()) return;
    Fd fd(retry_eintr([&] { return ::open(home_path("constants/number").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd) return;
    // The counter as it stands: the numbers go back only while nobody took
    // one since.
    auto still_ours = [&] {
        char buf[5] = {};
        ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
        if (n < 4) return false;
        int c = 0;
        for (int i = 0; i < 4; ++i) {
            if (buf[i] < '0' || buf[i] > '9') return false;
            c = c * 10 + (buf[i] - '0');
        }
        return c == g.counter_after;
    };
    // Looked at before the lock is waited for: a counter another run has
    // stepped meanwhile (what keeps its lock busy) takes nothing back, and
    // the refused run ends without waiting.
    if (!still_ours()) return;
    SystemLockHold hold;
    if (lock_bounded(fd.get(), kStateLockWaitMs) != LockWait::locked) return;
    if (!still_ours()) return;
    struct stat st;
    for (const auto& rid : g.numbers_taken)
        if (::lstat(queue_path(rid).c_str(), &st) == 0) return;
    std::string out = std::to_string(10000 + g.counter_before).substr(1) + "\n";
    if (retry_eintr([&] { return ::pwrite(fd.get(), out.data(), out.size(), 0); }) == 5) g.numbers_taken.clear();
}

// ---------------------------------------------------------------------------
// Queue files.

LockWait lock_file_wait(StateLock& lock, const std::string& path) {
    return lock.take(path, kCommandLockWaitMs, signal_caught);
}

bool reopen_locked(Fd& fd, const std::string& path) {
    Fd now(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!now) return false;
    fd = std::move(now);
    return true;
}

namespace {
// After the queue file's first synced rewrite: its name is made durable too.
int sync_queue_name(const std::string& path) {
    if (!g.queue_name_unsynced) return 0;
    if (sync_dir_of(path) != 0) return -1;
    g.queue_name_unsynced = false;
    return 0;
}

// The writers' lock of the queue file this run made, while it is held.
StateLock kept_lock;

// A new request is the scheduler's to cancel from the moment it hears of it
// (command 11, long before this run writes its final record): the cancel
// ends the queue file as cancelled (status 5 and the keys a cancel sets).
// Each later write of this run takes that from the stored record instead of
// writing its own status over it, so a cancel answered as done holds; true
// when the stored record was such a cancel.
bool take_cancel(const RequestRecord& stored) {
    if (g.modify_switch || get_req(stored, "ST") != "5" || req_value("ST") == "5") return false;
    for (const char* key : {"ST", "EX", "HD", "OP", "TM", "TE"})
        if (std::optional<std::string_view> v = find_req(stored, key)) set_key(key, *v);
    g.cancelled_in_file = true;
    return true;
}

// The queue file this run made is gone before its last write: the
// scheduler purged the request after a cancel (a request being spooled is
// removed by nothing else while its submission holds it). It is not made
// again: the request stays cancelled, and nothing of it is left to write.
int removed_meanwhile() {
    set_key("ST", "5");
    g.cancelled_in_file = true;
    g.removed_meanwhile = true;
    return 0;
}

bool made_here_and_gone(const std::string& rid, int err) {
    return err == ENOENT && !g.modify_switch && g.made_rid == rid;
}

bool take_cancel_text(const std::string& stored_text) {
    if (g.modify_switch) return false;
    RequestRecord stored;
    if (parse_queue_text(stored_text, stored, 64) < 0) return false;
    return take_cancel(stored);
}

// The rewrite through the descriptor read under the lock, synced when
// `durable` (once for a given text).
int write_state(int fd, const std::string& path, const std::string& text, bool durable) {
    if (rewrite_queue_text(fd, path, text, durable, text != g.synced_text) == -1) return -1;
    if (durable) g.synced_text = text;
    return 0;
}

// The lock of a file the command rewrites: an interrupted wait gets one
// more short wait, so that a rewrite of the scheduler that is under way is
// not overwritten half done; past the bound the rewrite goes on without it
// (logged). False when the lock call itself failed.
bool lock_for_state(StateLock& lock, const std::string& path) {
    LockWait w = lock_file_wait(lock, path);
    if (w == LockWait::stopped) w = lock.take(path, kStateLockWaitMs);
    if (w == LockWait::failed) return false;
    if (w == LockWait::timed_out) log_only(SysMsg::file_stayed_locked_seconds_going, path, kCommandLockWaitMs / 1000);
    return true;
}

void unlock_kept() { kept_lock.release(); }

// The queue file of `rid` through the descriptor it was made with, when
// this run made it.
bool kept_for(const std::string& rid) { return g.queue_hold && g.queue_rid == rid; }

// Locks the kept queue file and reads its whole text. 1 when its name is
// gone (removed, or replaced by another file): the kept descriptor is let go
// and the caller goes by the name, as for a file it did not make. 0, or -1
// with errno (the lock let go).
int lock_and_read_kept(const std::string& path, bool merge_wait, std::string& text) {
    int fd = g.queue_hold.get();
    if (merge_wait ? lock_file_wait(kept_lock, path) != LockWait::locked : !lock_for_state(kept_lock, path)) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        unlock_kept();
        return -1;
    }
    if (st.st_nlink == 0) {
        // Another writer replaced it: its name goes on with the new file.
        unlock_kept();
        g.queue_hold.reset();
        g.queue_rid.clear();
        g.never_synced_text.clear();
        return 1;
    }
    // A sound queue file is a few hundred bytes: one read of its size and
    // one byte more tells that it is whole.
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(st.st_size, 1 << 20)) + 1;
    text.assign(want, '\0');
    std::size_t got = 0;
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got)); });
        if (n < 0) {
            unlock_kept();
            return -1;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || got < text.size()) break;
        if (text.size() > (1 << 20)) break;
        text.resize(text.size() * 2);
    }
    text.resize(got);
    return 0;
}

// The first synced write of the queue file this run made, over a text of
// which nothing was ever synced (the record of status 9 that stood while the
// data was copied): a crash before this sync may find that file empty, as
// zeros or as its text, whichever way it is changed, so it is changed where
// it lies instead of being replaced (no new file in the queue folder, no
// rename, no freed blocks). The new text is written over the old one padded
// with line ends, which every reader of a queue file skips, to the old
// length, so the file is a whole record at every moment, and then cut to its
// own length. 1 when done, 0 when it does not apply (a text longer than the
// old one), -1 with errno.
int write_over_never_synced(int fd, const std::string& old_text, const std::string& text) {
    if (g.never_synced_text.empty() || old_text != g.never_synced_text || text.size() > old_text.size()) return 0;
    std::string padded = text;
    padded.resize(old_text.size(), '\n');
    // Readers read again until the text is written and cut.
    zel::InPlaceChange marked(fd);
    for (std::size_t done = 0; done < padded.size();) {
        ssize_t n = retry_eintr([&] {
            return ::pwrite(fd, padded.data() + done, padded.size() - done, static_cast<off_t>(done));
        });
        if (n <= 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    if (text.size() < old_text.size() &&
        retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(text.size())); }) != 0)
        return -1;
    return retry_eintr([&] { return ::fdatasync(fd); }) == 0 ? 1 : -1;
}

// The rewrite of the kept, locked file whose text is `old_text`, then the
// lock let go.
int write_kept(const std::string& path, const std::string& old_text, const std::string& text, bool durable) {
    // A text the file holds already is synced again only when it is not
    // the one this run synced last.
    bool sync = durable && (text != old_text || text != g.synced_text);
    int in_place = sync ? write_over_never_synced(g.queue_hold.get(), old_text, text) : 0;
    int rc = in_place > 0 ? 0 : in_place < 0 ? -1 : rewrite_known_queue_text(g.queue_hold.get(), path, old_text, text, sync);
    unlock_kept();
    if (rc != 0) return -1;
    if (durable) {
        g.synced_text = text;
        g.never_synced_text.clear();
    } else if (g.synced_text.empty() && !g.never_synced_text.empty()) {
        g.never_synced_text = text;
    }
    // A synced rewrite replaced whole synced the folder with it: the name
    // is durable too, and the folder is not synced a second time. One
    // written in place leaves the folder to sync_queue_name.
    if (sync && in_place == 0) g.queue_name_unsynced = false;
    return durable ? sync_queue_name(path) : 0;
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
    if (kept_for(rid)) {
        // What this run last wrote and synced is on the disk already: the
        // file is not read back to learn it again.
        if (durable && text == g.synced_text) return 0;
        std::string old;
        int k = lock_and_read_kept(path, false, old);
        if (k < 0) return -1;
        if (k == 0) {
            if (take_cancel_text(old)) text = record_text();
            return write_kept(path, old, text, durable);
        }
    }
    // A new request's queue file appears whole: written aside and linked
    // into place, through the descriptor this run keeps.
    bool fresh = !g.modify_switch && g.queue_rid != rid && g.made_rid != rid;
    Fd fd;
    if (!fresh) fd = Fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fresh && !fd && made_here_and_gone(rid, errno)) return removed_meanwhile();
    if (fresh || (!fd && errno == ENOENT)) {
        Fd made;
        if (create_queue_file(path, text, kModeQueueFile, made, durable) == 0) {
            g.queue_hold = std::move(made);
            g.queue_rid = rid;
            if (g.made_rid.empty() && !g.modify_switch) g.made_rid = rid;
            if (durable) {
                g.synced_text = text;
            } else {
                g.queue_name_unsynced = true;
                g.never_synced_text = text;
            }
            return 0;
        }
        if (errno != EEXIST) return -1;
        fd = Fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    }
    if (!fd) return -1;
    StateLock lock;
    if (!lock_for_state(lock, path)) return -1;
    if (!reopen_locked(fd, path)) return -1;
    if (!g.modify_switch) {
        // Another writer replaced the file this run made: a cancel of the
        // scheduler's, perhaps.
        RequestRecord stored;
        if (read_queue_lines(fd.get(), stored, 64) >= 0 && take_cancel(stored)) text = record_text();
    }
    if (write_state(fd.get(), path, text, durable) == -1) return -1;
    if (fd.reset() != 0) return -1;
    return durable ? sync_queue_name(path) : 0;
}

namespace {
// Takes into the record what others changed in the stored one, in keys that
// are not the spooler's own.
void merge_stored(const RequestRecord& stored) {
    for (const auto& line : stored.lines) {
        if (line.size() < 2) continue;
        std::string_view key = std::string_view(line).substr(0, 2);
        std::size_t blank = line.find(' ');
        std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1, 253);
        if (spooler_key(key)) continue;
        if (key == "FT" && value.starts_with("default")) continue;
        if (has_key(key)) set_key(key, value);
    }
}
}  // namespace

int r_update_req() {
    std::string rid = g.request.rid();
    if (!valid_rid(rid)) {
        errno = EINVAL;
        return -1;
    }
    std::string path = queue_path(rid);
    if (kept_for(rid)) {
        // Read, merge and rewrite under one lock held from the read to the
        // end of the write, through the one descriptor this run has.
        std::string old;
        int k = lock_and_read_kept(path, true, old);
        if (k < 0) return -1;
        if (k == 0) {
            RequestRecord stored;
            if (parse_queue_text(old, stored, 64) < 0) {
                unlock_kept();
                return -1;
            }
            merge_stored(stored);
            (void)take_cancel(stored);
            return write_kept(path, old, record_text(), true);
        }
    }
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd && made_here_and_gone(rid, errno)) return removed_meanwhile();
    if (!fd) return -1;
    // Read, merge and rewrite under one lock held from the read to the end
    // of the write.
    StateLock lock;
    if (lock_file_wait(lock, path) != LockWait::locked) return -1;
    if (!reopen_locked(fd, path)) return -1;
    RequestRecord stored;
    if (read_queue_lines(fd.get(), stored, 64) < 0) return -1;
    merge_stored(stored);
    (void)take_cancel(stored);
    if (write_state(fd.get(), path, record_text(), true) == -1) return -1;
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
