// The end of a request's job (command 1): its status, the printer let go,
// and its end written to the queue file, by a writer thread or after the
// dispatcher's pass; and the end syncer, the thread that puts the ends of
// many jobs on disk with one sync of their folder.
//
// A job that the LPD client handed over whole (its mark tmp/RIDnnnn.sent
// exists) ends as sent whatever end status its chain reported; the mark is
// removed once that end is on disk.
#include "zelreqint.h"

#include "zelfd.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelshared.h"
#include "zelthread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::sched {
using namespace detail;

namespace {

// Puts rewritten files on disk. A queue file is replaced whole, its data
// synced before its rename: what is left is the rename, made durable by a
// sync of its folder (once for all the files of one folder).
void sync_files(const std::vector<std::string>& paths) {
    std::set<std::string> dirs;
    for (const std::string& path : paths) {
        std::size_t slash = path.rfind('/');
        if (dirs.insert(slash == std::string::npos ? std::string(".") : path.substr(0, slash)).second)
            (void)sync_dir_of(path);
    }
}

// Queue files whose request's end is written but not yet synced: replaced
// whole (their folder to sync), or changed in place (their data to sync,
// through the descriptor).
std::vector<std::string> unsynced_ends;
std::vector<Fd> unsynced_files;
// Past this many the ends are handed to the syncer at once, busy queue or
// not.
constexpr std::size_t kUnsyncedEndsMax = 32;
// A queue file larger than this is not read back for its end's text.
constexpr off_t kEndFileReadMax = 64 * 1024;
// How long the end syncer gathers ends before it syncs them.
constexpr std::chrono::milliseconds kEndGatherTime{10};

// The data of files changed in place, then the folders of files replaced
// whole.
void sync_ends_now(std::vector<Fd>& files, const std::vector<std::string>& paths) {
    for (Fd& f : files) (void)retry_eintr([&] { return ::fdatasync(f.get()); });
    files.clear();
    sync_files(paths);
}

// Syncs the ends handed to it in a thread of the scheduler's, so that the
// main loop never waits for the disk: a message that comes in meanwhile (a
// submission, another job's end) is served at once. Never destroyed: the
// thread may still be syncing while the process exits.
class EndSyncer {
public:
    void hand_over(std::vector<std::string>& paths, std::vector<Fd>& files) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (start()) {
                queue_.insert(queue_.end(), std::make_move_iterator(paths.begin()),
                              std::make_move_iterator(paths.end()));
                files_.insert(files_.end(), std::make_move_iterator(files.begin()),
                              std::make_move_iterator(files.end()));
                paths.clear();
                files.clear();
            }
        }
        wake_.notify_one();
        // No thread: synced here.
        sync_ends_now(files, paths);
        paths.clear();
    }
    // A file whose name a replacement took: its last descriptor is closed
    // here, where the freeing of its blocks holds nobody up.
    void close_later(Fd&& f) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!start()) return;  // f closes here
            closing_.push_back(std::move(f));
        }
        wake_.notify_one();
    }
    // Returns once everything handed over is synced (at once: no gathering).
    void wait_idle() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++urgent_;
        wake_.notify_one();
        idle_.wait(lock, [this] { return waiting() == 0 && !busy_; });
        --urgent_;
    }

private:
    // The thread, started on first use (under mutex_); false when none runs.
    bool start() {
        if (!tried_) {
            tried_ = true;
            std::thread t = quiet_thread([this] { run(); });
            running_ = t.joinable();
            if (running_) t.detach();
        }
        return running_;
    }
    std::size_t waiting() const { return queue_.size() + files_.size(); }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return waiting() != 0 || !closing_.empty(); });
            if (waiting() == 0) {
                std::vector<Fd> closing;
                closing.swap(closing_);
                lock.unlock();
                closing.clear();
                lock.lock();
                continue;
            }
            // The ends that come in within a moment share the sync of their
            // folder: one printer ends a job every few milliseconds, and a
            // sync of its own for each would stand in the way of the next
            // job's sync before its copy. A crash within that moment finds
            // those requests caught printing, as before their end came in.
            wake_.wait_for(lock, kEndGatherTime,
                           [this] { return urgent_ > 0 || waiting() >= kUnsyncedEndsMax; });
            std::vector<std::string> batch;
            std::vector<Fd> files;
            std::vector<Fd> closing;
            batch.swap(queue_);
            files.swap(files_);
            closing.swap(closing_);
            busy_ = true;
            lock.unlock();
            sync_ends_now(files, batch);
            closing.clear();
            lock.lock();
            busy_ = false;
            if (waiting() == 0) idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::string> queue_;
    std::vector<Fd> files_;
    std::vector<Fd> closing_;
    bool busy_ = false;
    bool tried_ = false;
    bool running_ = false;
    int urgent_ = 0;  // a wait_idle waits
};
EndSyncer& end_syncer = *new EndSyncer;

}  // namespace

void close_replaced_in_background() {
    set_replaced_file_hook([](Fd&& f) { end_syncer.close_later(std::move(f)); });
}

void flush_ends() {
    write_deferred_ends();
    if (!unsynced_ends.empty() || !unsynced_files.empty()) end_syncer.hand_over(unsynced_ends, unsynced_files);
}

void sync_ends() {
    // The ends still waiting for the dispatcher's pass go to the writer
    // threads, which hand their syncs to the end syncer once written.
    write_deferred_ends();
    settle_all_writes();
    flush_ends();
    end_syncer.wait_idle();
}

// ---------------------------------------------------------------------------
// Command 1.

namespace {
// Requests whose end is in the table but not yet in the queue file
// (term_req's after_dispatch), in the order they ended.
std::vector<std::string> deferred_ends;

// The first "OP " line of a record's text: its start and length (without
// its line end), or npos when there is none.
std::pair<std::size_t, std::size_t> options_line(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(at, 3) == "OP ") return {at, end - at};
        at = end + 1;
    }
    return {std::string_view::npos, 0};
}
}  // namespace

std::string end_text_for_file(std::string_view file, std::string text) {
    // The banner word the dispatcher merged into the options is the print's:
    // it is merged again, from the printer's setting, at every print of a
    // request that names none. Left out of the file, the options' line
    // keeps its length and the end (status, exit code, end time, counters
    // of fixed width) is written in place with one sync of the file's data,
    // where the longer line would have the file replaced whole.
    auto [fat, flen] = options_line(file);
    auto [tat, tlen] = options_line(text);
    if (fat == std::string_view::npos || tat == std::string_view::npos || flen == tlen) return text;
    std::string_view stored = file.substr(fat + 3, flen - 3);
    std::string_view merged = std::string_view(text).substr(tat + 3, tlen - 3);
    if (!only_banner_merged(stored, merged)) return text;
    text.replace(tat, tlen, file.substr(fat, flen));
    return text;
}

namespace {
// write_end for a writer thread: the end's text written to the queue file of
// `rid` under its writers' lock (in place when every line keeps its length,
// else replaced whole, its data synced before the rename), then zelprint's
// end mark removed and the syncs handed to the end syncer. A file gone
// meanwhile (purged) needs no end; a failure is handed back to the main
// loop, and the end mark stays for a start after a kill.
void write_end_in_background(const std::string& rid, std::string text) {
    write_in_background("queues/" + rid, [rid, text = std::move(text)] {
        const std::string key = "queues/" + rid;
        const std::string path = queue_path(rid);
        StateLock lock;
        // Past the bound the end goes in without the lock, as a write of the
        // main loop's does (and the main loop logs it).
        LockWait w = lock.take(path, kStateLockWaitMs);
        if (w == LockWait::failed) {
            background_write_failed(key, errno);
            return;
        }
        if (w == LockWait::timed_out) background_lock_passed(key);
        Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
        if (!fd) {
            if (errno == ENOENT) remove_end_mark(home_dir(), rid);
            else background_write_failed(key, errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            background_write_failed(key, EINVAL);
            return;
        }
        std::string end = text;
        if (static_cast<std::size_t>(st.st_size) != end.size() && st.st_size <= kEndFileReadMax) {
            std::string file(static_cast<std::size_t>(st.st_size), '\0');
            ssize_t n = retry_eintr([&] { return ::pread(fd.get(), file.data(), file.size(), 0); });
            if (n == st.st_size) end = end_text_for_file(file, std::move(end));
        }
        Fd in_place;
        if (replace_held(fd.get(), path, end, false, true, &in_place) != 0) {
            background_write_failed(key, errno);
            return;
        }
        lock.release();
        remove_end_mark(home_dir(), rid);
        std::vector<std::string> paths;
        std::vector<Fd> files;
        if (in_place) files.push_back(std::move(in_place));
        else paths.push_back(path);
        end_syncer.hand_over(paths, files);
    });
}

// Writes the end of `rec` to its queue file; true when it is there.
bool write_end(const RequestRecord& rec, bool handed_over) {
    // Synced (a request ended): without its end on the disk a crash of the
    // machine would leave a printed request looking caught printing (held in
    // status 2). The sync waits for flush_ends and is made by the end
    // syncer's thread: until then a crash leaves the same state as a crash
    // a moment before the end came in.
    // An end that keeps every line's length (status, exit code, end time,
    // counters of fixed width) is written in place, its data synced by the
    // end syncer; any other replaces the file whole, its data synced before
    // the rename and its folder by the end syncer.
    Fd in_place;
    bool on_disk = write_req(rec, false, &in_place) == 0;
    // The end is in the file now: a kill of the scheduler from here on finds
    // it there, so zelprint's end mark has done its work.
    if (on_disk) remove_end_mark(home_dir(), rec.rid());
    if (on_disk && in_place) unsynced_files.push_back(std::move(in_place));
    else if (on_disk && !handed_over) unsynced_ends.push_back(queue_path(rec.rid()));
    if (unsynced_ends.size() + unsynced_files.size() >= kUnsyncedEndsMax) flush_ends();
    return on_disk;
}
}  // namespace

void write_deferred_ends() {
    if (deferred_ends.empty()) return;
    std::vector<std::string> rids;
    rids.swap(deferred_ends);
    for (const std::string& rid : rids) {
        int slot = find_req_mem(rid, 99);
        if (slot < 0) {
            // Purged by the pass: its queue file went with it, and the end
            // mark is no longer needed.
            remove_end_mark(home_dir(), rid);
            continue;
        }
        RequestRecord rec = expand(slot);
        // One that could not be written for want of space is written here,
        // where its success is seen.
        if (unwritten_reqs.count(rid) != 0) (void)write_end(rec, false);
        else write_end_in_background(rid, queue_file_text(rec));
    }
}

int term_req(std::string_view rid, int end_status, bool reported, bool after_dispatch) {
    int slot = find_req_mem(rid, kTagTerm);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    std::string st(get_req(rec, "ST"));
    bool was_printing = st.starts_with('3') || st.starts_with('4');
    bool had_printed = st == "1";

    const std::string home = home_dir();
    std::optional<Handover> mark = read_handover(home, rid);
    if (mark && was_printing && (end_status != mark->code || !reported)) {
        // The remote side has the whole job: however the chain ended after
        // that, the request ends as its back-end would have ended it.
        error_msg(SysMsg::request_handed_over_before_end, rid, mark->code, 'n', get_req(rec, "DT"), " ");
        end_status = mark->code;
        reported = true;
    }

    if (reported) set_key(rec, "EX", std::to_string(end_status));
    const char* new_st = "2";
    switch (end_status) {
        case 0: new_st = "1"; break;
        case 10:
            new_st = "5";
            set_key(rec, "HD", "release");
            set_key(rec, "OP", "purge");
            set_key(rec, "TM", "000000000000");
            break;
        case 11: new_st = "7"; break;
        case 12: new_st = "8"; break;
        default: break;
    }
    set_key(rec, "ST", new_st);

    std::string dt(get_req(rec, "DT"));
    // A cancel or suspend says so in the log: zelprint logs "finished" only
    // for a job that printed.
    if (end_status == 10 && had_printed) error_msg(SysMsg::request_cancelled_printed, rid, 0, 'n', " ", " ");
    else if (end_status == 10 && !was_printing) error_msg(SysMsg::request_cancelled_queued, rid, 0, 'n', " ", " ");
    else if (end_status == 10) error_msg(SysMsg::request_cancelled_printing, rid, 0, 'n', dt, " ");
    else if (end_status == 11) error_msg(SysMsg::request_suspended_printing, rid, 0, 'n', dt, " ");
    if (!in_class_dir(dt)) {
        Printer* p = get_dest_ptr(dt);
        if (p == nullptr) {
            error_msg(SysMsg::unknown_printer_end_job, dt, 0, 'n', " ", " ");
        } else if (was_printing) {
            // Only the printer that ran the job is disabled for its failure.
            if (reported && std::strcmp(new_st, "2") == 0) {
                p->disable_pending = true;
                error_msg(SysMsg::printer_disabled_after_failed_job, p->name, end_status, 'n', rid, " ");
            }
            prtfn(p, "none", false);
            mark_act_flg(p, 0);
            FreePrintPort fp = split_free_print(p->value(PrtKey::Device));
            if (fp.shared) {
                int d = find_shared_device(fp.device);
                if (d >= 0) shared_devices[static_cast<std::size_t>(d)].busy_port = 0;
            }
        }
    }

    std::time_t now = std::time(nullptr);
    if (get_req(rec, "TE") != kRemoveNow) {
        set_key(rec, "TE", time12(now));
        rec.end_time = now;
    } else {
        rec.end_time = 1;
    }
    if (after_dispatch && !mark) {
        int rc = write_slot(rec, slot);
        deferred_ends.emplace_back(rid);
        return rc;
    }
    bool on_disk = write_end(rec, mark.has_value());
    int rc = write_slot(rec, slot);
    if (mark && on_disk) {
        // A mark of a request that was not printing is a leftover of an end
        // already recorded: it goes all the same, so a reprint sends again.
        (void)sync_dir_of(queue_path(rid));
        if (was_printing) settle_handover_accounting(home, rid, *mark);
        remove_handover(home, rid);
    }
    return rc;
}

}  // namespace zel::sched
