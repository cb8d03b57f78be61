// The life of one request in the scheduler: its entry (command 11), the
// re-read of its changed queue file (12), the end of its job (1), cancel (2)
// and suspend (10), the page and copy counters (9, 13, 14, 15) and its
// removal, through the site's purge script or directly.
//
// The queue file's writers' lock is held from its first read to the end of
// each handler that reads it, and every rewrite goes through the descriptor
// it was read through (each replacement leaves it on the new file).
//
// A job that the LPD client handed over whole (its mark tmp/RIDnnnn.sent
// exists) ends as sent whatever end status its chain reported; the mark is
// removed once that end is on disk.
#include "zelsched.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelreqshare.h"
#include "zelshared.h"
#include "zelthread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zel::sched {
namespace {

constexpr int kTagTerm = 1, kTagCancel = 2, kTagIncPage = 3, kTagSetPage = 4, kTagZeroPage = 5,
              kTagIncCopy = 6, kTagSuspend = 7, kTagSuspended = 8, kTagChange = 9, kTagAdd = 99;
constexpr const char* kRemoveNow = "000000000001";
// Waiting commands from which a page message rewrites the queue file only
// every 17th time.
constexpr long kBusyQueue = 39;
constexpr long kBusyPageEvery = 17;

std::string_view rid_of(const sched_msg& m) { return field_text(m.rid, sizeof m.rid); }
std::string_view name_of(const sched_msg& m) { return field_text(m.name, sizeof m.name); }

std::string digits(long v, int width) {
    if (v < 0) v = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", width, v);
    return buf;
}

long number_of(std::string_view v) {
    long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 1000000000L) break;
    }
    return n;
}

// The queue file of a request, opened read-write and locked.
struct OpenQueue {
    StateLock lock;  // let go after the descriptor's last use
    Fd fd;
    std::string path;
    std::size_t size = 0;
    bool size_known = false;
};

// Opens and locks queues/<rid>; false (system message 36 logged) when it
// cannot be opened. Without `wait` a lock another writer holds is not waited
// for: the file is read without it (q.lock not held), as readers read.
bool open_queue(std::string_view rid, OpenQueue& q, bool wait = true) {
    settle_writes("queues/" + std::string(rid));
    q.path = queue_path(rid);
    q.fd.reset(retry_eintr([&] { return ::open(q.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
    if (!q.fd) {
        error_msg(SysMsg::cannot_open_queue_file, q.path, errno, 'n', " ", " ");
        return false;
    }
    // The size that counts is the one after the writer released its lock,
    // of the file the name holds then.
    struct stat st {};
    if (wait) (void)lock_queues(q.fd.get(), q.path, q.lock, &st);
    else (void)try_lock_queues(q.fd.get(), q.path, q.lock, &st);
    if (st.st_mode == 0 && ::fstat(q.fd.get(), &st) != 0) return true;
    if (!S_ISREG(st.st_mode)) {
        q.fd.reset();
        q.lock.release();
        error_msg(SysMsg::cannot_open_queue_file, q.path, EINVAL, 'n', " ", " ");
        return false;
    }
    q.size = static_cast<std::size_t>(st.st_size);
    q.size_known = true;
    return true;
}

// Opens, locks and size-tests the queue file; a file outside the sound sizes
// is tested again a second later. 1 sound, 0 cannot be opened, -1 corrupt
// (its files saved and removed, or kept when the save failed), with
// `removed` telling which, -2 too long: a file longer than any record that
// fits the table is never thrown away for its length; it stays open and
// locked, and the caller keeps it out of the table.
int open_tested_queue(std::string_view rid, OpenQueue& q, bool& removed, bool wait = true) {
    removed = false;
    if (!open_queue(rid, q, wait)) return 0;
    if (!q.size_known || queue_size_ok(q.size)) return 1;
    q.fd.reset();
    q.lock.release();
    ::sleep(1);
    if (!open_queue(rid, q)) return 0;
    if (!q.size_known || queue_size_ok(q.size)) return 1;
    if (q.size > kQueueFileMax) return -2;
    q.fd.reset();
    q.lock.release();
    removed = save_corrupt(std::string(rid)) == 0;
    return -1;
}

std::deque<std::string> waiting;
std::set<std::string, std::less<>> waiting_ids;
// The waiting requests whose record was done (gives_way) when last read:
// with the table full they wait for a free entry and make nobody give way.
// Always a part of waiting_ids.
std::set<std::string, std::less<>> waiting_done;
std::time_t give_way_paused_until = 0;

// The used slot that gives way first: of the done requests the purge will
// take, the one that ended first (the slot's time: its end, or 1 for a
// cancel that asked for removal at the next scan), then the one submitted
// first. -1 when none.
int first_to_give_way() {
    if (table.base == nullptr) return -1;
    int best = -1;
    std::uint32_t best_time = 0;
    std::string best_order;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next) {
        SlotView view(i);
        if (!gives_way(view.get("ST"), view.get("OP"))) continue;
        auto time = static_cast<std::uint32_t>(table.slot(i).time);
        std::string order = std::string(view.get("TL")) + std::string(view.rid());
        if (best < 0 || time < best_time || (time == best_time && order < best_order)) {
            best = i;
            best_time = time;
            best_order = std::move(order);
        }
    }
    return best;
}

bool can_give_way() { return std::time(nullptr) >= give_way_paused_until && first_to_give_way() >= 0; }

// Purges the first done request early, as the scan's purge does, and says
// why. 0 when its entry and number are free.
int give_way(bool for_number) {
    std::time_t now = std::time(nullptr);
    if (now < give_way_paused_until) return -1;
    int slot = first_to_give_way();
    if (slot < 0) return -1;
    std::string rid(SlotView(slot).rid());
    if (rem_req(rid, true) != 0) {
        give_way_paused_until = now + kGiveWayPauseSeconds;
        return -1;
    }
    error_msg(for_number ? SysMsg::request_purged_early_number : SysMsg::request_purged_early_entry, rid, 0, 'n',
              " ", " ");
    return 0;
}

void leave_waiting(std::size_t i) {
    std::string rid = std::move(waiting[i]);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    waiting_ids.erase(rid);
    waiting_done.erase(rid);
}


int send_to_zelprint(const Printer& p, int code, std::string_view rid) {
    SchedMsgBuf buf {};
    buf.mtype = p.number;
    buf.body.code = code;
    buf.body.value = 0;
    std::memcpy(buf.body.rid, rid.data(), std::min(rid.size(), sizeof buf.body.rid - 1));
    std::memcpy(buf.body.name, p.name.data(), std::min(p.name.size(), sizeof buf.body.name - 1));
    int rc = retry_eintr([&] { return ::msgsnd(g.msg_q_handle, &buf, sizeof buf.body, IPC_NOWAIT); });
    if (rc == -1) {
        error_msg(code == 2 ? SysMsg::cannot_send_cancel_zelprint : SysMsg::cannot_send_suspend_zelprint, " ", errno, 'n', " ", " ");
        return -1;
    }
    return 0;
}

// The printer printing a request: its destination is a printer (not a
// class) that is busy with the request's id as its file name.
Printer* printing_on(const RequestRecord& rec) {
    std::string_view dt = get_req(rec, "DT");
    if (in_class_dir(dt)) return nullptr;
    Printer* p = get_dest_ptr(dt);
    if (p == nullptr || !p->busy() || p->value(PrtKey::Filename) != rec.rid()) return nullptr;
    return p;
}

void set_key(RequestRecord& rec, std::string_view key, std::string_view value) {
    (void)set_req_keyword(rec, key, value);
}

// Status 3 for a request whose cancel or suspend travels to its zelprint.
void mark_processing(int slot) {
    RequestRecord rec = expand(slot);
    set_key(rec, "ST", "3");
    (void)write_req(rec);
    write_slot(rec, slot);
}

// Cancel or suspend by printer name: the request the printer prints.
int forward_by_printer(std::string_view name, int code, int tag) {
    Printer* p = get_dest_ptr(name);
    if (p == nullptr || in_class_dir(name) || !p->busy()) return 0;
    std::string file(p->value(PrtKey::Filename));
    if (file == "none") return 0;
    if (send_to_zelprint(*p, code, file) != 0) return -1;
    int slot = valid_rid(file) ? find_req_mem(file, tag) : -1;
    if (slot >= 0) mark_processing(slot);
    return 0;
}

// The ARCHIVE and KEEP values of the purge script from the options: the
// first word that begins "arch" or "noarch" decides. Only such a word needs
// the archive right when it is stored, so "arch" inside another word
// ("search") asks for nothing.
std::pair<std::string, std::string> archive_keep(std::string_view op) {
    std::size_t at = 0;
    while (at < op.size()) {
        std::size_t end = op.find(' ', at);
        if (end == std::string_view::npos) end = op.size();
        std::string_view w = op.substr(at, end - at);
        at = end + 1;
        bool no = w.starts_with("noarch");
        if (no) w.remove_prefix(2);
        else if (!w.starts_with("arch")) continue;
        std::string archive = no ? "n" : w.starts_with("archu") ? "u" : "y";
        std::string keep = w.starts_with("archk") || w.starts_with("archuk") ? "y" : "n";
        return {archive, keep};
    }
    return {"n", "n"};
}

long page_messages = 0;  // commands 9 while the queue was busy

// The progress counters (CP, PP) of a request being started or printed live
// in the table alone: readers take them from there while the scheduler
// runs, and the request's end writes them into its queue file with its
// status (term_req writes the whole record from the table). A crash of the
// machine or of the scheduler before that end finds the request caught
// printing, held in status 2, whatever counts its file holds; nothing reads
// them from the file meanwhile (a change of the request keeps the table's,
// see chg_req). A counter of a request not printing is written to the file
// as before. Never synced on their own: the end syncs them.
bool counters_in_table_only(const RequestRecord& rec) {
    std::string_view st = get_req(rec, "ST");
    return st.starts_with('3') || st.starts_with('4');
}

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

namespace {
// Requests whose queue file could not be rewritten for want of space: their
// table entries hold what the files must say.
std::set<std::string> unwritten_reqs;
bool no_space(int err) { return err == ENOSPC || err == EDQUOT; }
}  // namespace

namespace {

// What a queue-file write `rc` of `rid` leaves to do: a write that found no
// space is remembered (and said once) for write_again.
int note_written(const std::string& rid, int rc) {
    if (rc == 0) {
        unwritten_reqs.erase(rid);
        return 0;
    }
    int err = errno;
    if (no_space(err) && unwritten_reqs.insert(rid).second)
        error_msg(SysMsg::queue_file_not_written_space, rid, err, 'n', " ", " ");
    errno = err;
    return -1;
}

}  // namespace

int write_req(const RequestRecord& rec, bool durable, Fd* unsynced) {
    settle_writes("queues/" + rec.rid());
    return note_written(rec.rid(), zel::update_req(rec, durable, unsynced));
}

int write_req_before_file_sync(const RequestRecord& rec) {
    settle_writes("queues/" + rec.rid());
    return note_written(rec.rid(), zel::update_req_before_file_sync(rec));
}

void write_again() {
    // What the writer threads could not write: a queue file for want of
    // space is written again below, from the table; a printer's job keys by
    // update_prt.
    for (const WriteFailure& f : take_write_failures()) {
        if (f.lock_passed) {
            error_msg(SysMsg::file_stayed_locked_seconds_going, home_path(f.key), kStateLockWaitMs / 1000, 'n', " ",
                      " ");
            continue;
        }
        if (f.key.starts_with("queues/")) {
            errno = f.err;
            (void)note_written(f.key.substr(7), -1);
        } else if (f.key.starts_with("printers/")) {
            printer_write_failed(f.key.substr(9), f.err);
        }
    }
    if (!unwritten_reqs.empty()) {
        const std::vector<std::string> rids(unwritten_reqs.begin(), unwritten_reqs.end());
        for (const std::string& rid : rids) {
            int slot = find_req_mem(rid, 99);
            if (slot < 0) {  // gone from the table (purged, removed): nothing left to write
                unwritten_reqs.erase(rid);
                continue;
            }
            RequestRecord rec = expand(slot);
            settle_writes("queues/" + rid);
            if (zel::update_req(rec, true) != 0) {
                if (no_space(errno)) break;  // still full: the next turn tries again
                unwritten_reqs.erase(rid);
                continue;
            }
            unwritten_reqs.erase(rid);
            error_msg(SysMsg::state_written_at_last, rid, 0, 'n', " ", " ");
            // An end written at last: zelprint's end mark has done its work.
            std::string_view st = get_req(rec, "ST");
            if (st == "1" || st == "2" || st == "5" || st == "7" || st == "8") remove_end_mark(home_dir(), rid);
        }
    }
    if (!printers_unwritten) return;
    printers_unwritten = false;
    for (auto& p : prt_tab) {
        if (!p->unwritten) continue;
        if (!p->loaded) {
            p->unwritten = false;
            continue;
        }
        if (update_prt(*p) == 0) error_msg(SysMsg::state_written_at_last, p->name, 0, 'n', " ", " ");
    }
}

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

// Takes the commands already waiting, without blocking: a zelprint sends its
// end status before it ends, so it is in the queue by now if it was sent.
void drain_commands() {
    struct msqid_ds ds {};
    if (::msgctl(g.msg_q_handle, IPC_STAT, &ds) != 0) return;
    for (msgqnum_t i = 0; i < ds.msg_qnum; ++i) {
        SchedMsgBuf buf {};
        ssize_t n = ::msgrcv(g.msg_q_handle, &buf, sizeof buf.body, kSchedulerMsgType, IPC_NOWAIT | MSG_NOERROR);
        if (n == -1) {
            if (errno == EINTR) continue;
            break;
        }
        (void)process_msg(buf.body);
    }
}

long waiting_commands(long limit) {
    struct msqid_ds ds {};
    if (::msgctl(g.msg_q_handle, IPC_STAT, &ds) != 0) return 0;
    long total = static_cast<long>(ds.msg_qnum);
    if (total == 0) return 0;
    // Messages for zelprint wait in the same queue: look at each waiting
    // message's type without taking it.
    SchedMsgBuf buf {};
    long count = 0;
    for (long i = 0; i < total && count < limit; ++i) {
        ssize_t n = ::msgrcv(g.msg_q_handle, &buf, sizeof buf.body, i, IPC_NOWAIT | MSG_COPY | MSG_NOERROR);
        if (n == -1) {
            if (errno == ENOSYS || errno == EINVAL) return std::min(total, limit);  // no copying receive
            break;
        }
        if (buf.mtype == kSchedulerMsgType) ++count;
    }
    return count;
}

int write_slot(RequestRecord& rec, int slot, bool repair, int held_fd) {
    // A record the slot holds already is not written again: the dispatcher
    // hands back the unchanged records of waiting requests on every pass, and
    // every write takes the semaphore.
    if (!repair && slot_holds(rec, slot)) return 0;
    sem_lock();
    int rc = contract(rec, slot, repair, held_fd);
    sem_unlock();
    if (rc != 0) error_msg(SysMsg::request_too_long_request_table, rec.rid(), 0, 'n', "", "");
    return rc;
}

// ---------------------------------------------------------------------------
// Commands 11 and 12.

namespace {

// Command 11, or the entry of a request that waits (`retaking`: a table
// still full leaves it waiting where it is, unlogged, with *full set).
int enter_request(const sched_msg& msg, bool keep_status, bool retaking, bool* full) {
    std::string rid(rid_of(msg));
    if (find_req_mem(rid, kTagAdd) >= 0) return 0;
    OpenQueue q;
    bool removed = false;
    // A new submission's zellp may hold its file's lock while it writes the
    // request (its data synced): the scheduler does not wait for that, but
    // reads the file as it stands (whole, as every reader sees it), and
    // leaves any repair of it to command 12, which comes once zellp is done.
    const bool submitted = !keep_status && !retaking;
    int t = open_tested_queue(rid, q, removed, !submitted);
    if (t == -2) error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
    if (t <= 0) return -1;
    const bool locked = q.lock.held() || q.lock.unlocked();

    RequestRecord rec = new_record(rid);
    if (read_queue_lines(q.fd.get(), rec, kRecordLines - 1) == -1) error_msg(SysMsg::read_queue_file, rid, errno, 'n', " ", " ");
    std::string dt(find_req(rec, "DT").value_or(""));
    if (!fits_repaired(rec)) {
        // Kept as it is, outside the table: the scheduler never removes a
        // request for its length.
        error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
        return -1;
    }

    // The file keeps its own status; the table holds a new request as still
    // being spooled until command 12 (a request that arrives only with
    // command 12 keeps the status its file holds).
    bool changed = false;
    std::string text = repaired_text(rec, changed);
    if (changed && locked) (void)rewrite_queue_fd(q.fd.get(), rec);
    RequestRecord entry;
    entry.end_time = rec.end_time;
    for (auto& line : split_lines(text)) entry.lines.push_back(std::move(line));
    std::string_view name = name_of(msg);
    if (!keep_status && !name.starts_with("archive") && !name.starts_with("FFE"))
        (void)update_req_keyword(entry, "ST", "9");
    // A new request under this id was never handed over: a mark left by an
    // earlier request of the same number must not stop it.
    if (!keep_status) {
        remove_handover(home_dir(), rid);
        remove_end_mark(home_dir(), rid);
    }

    if (!dt.empty() && !in_class_dir(dt) && !is_it_enabled(dt))
        run_event("prtunavail.sh", {"PRINTER=" + dt, "REQUEST_ID=" + rid});

    // A live request finds a full table: a done one gives way first.
    const bool done = gives_way(get_req(entry, "ST"), get_req(entry, "OP"));
    if (table.head().free_head < 0 && !done) (void)give_way(false);

    sem_lock();
    int slot = take_free_slot();
    int rc = 0;
    if (slot < 0) {
        // Said once, when the request begins to wait (command 12 of its
        // submission comes here again).
        if (!retaking && wait_for_slot(rid)) error_msg(SysMsg::request_table_full_request_waits, rid, 0, 'n', " ", " ");
        if (done) waiting_done.insert(rid);
        else waiting_done.erase(rid);
        if (full != nullptr) *full = true;
        rc = -1;
    } else if (contract(entry, slot, false) != 0) {
        table.slot(slot).next = table.head().free_head;
        table.head().free_head = slot;
        error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
        rc = -1;
    } else {
        link_used(slot);
        add_cache(rid, slot);
    }
    sem_unlock();
    if (rc == 0) keep_numbers_free();
    return rc;
}

}  // namespace

int add_req(const sched_msg& msg, bool keep_status) { return enter_request(msg, keep_status, false, nullptr); }

int chg_req(const sched_msg& msg) {
    std::string rid(rid_of(msg));
    // A request that waits for a free entry has none yet: no fault to log
    // (add_req keeps it waiting).
    int slot = find_req_mem(rid, waiting_ids.count(rid) != 0 ? kTagAdd : kTagChange);
    if (slot < 0) return add_req(msg, true);

    RequestRecord old = expand(slot);
    std::string st(get_req(old, "ST"));
    struct stat gone;
    if (st == "9" && ::stat(queue_path(rid).c_str(), &gone) != 0 && errno == ENOENT) {
        // Its submission refused it and removed its files; zellp has said
        // why, and a refusal is no interrupted submission to log.
        (void)rem_req(rid, false, true);
        return 0;
    }
    bool printing = st.starts_with('3') || st.starts_with('4');
    if (printing && msg.flag == 's') {
        error_msg(SysMsg::request_being_printed_change_refused, rid, 0, 'n', " ", " ");
        return 0;
    }
    bool form_pending = st == "6";

    OpenQueue q;
    bool removed = false;
    int t = open_tested_queue(rid, q, removed);
    if (t == 0) return -1;
    if (t == -1) {
        rem_req(rid, false, removed);
        return -1;
    }

    RequestRecord rec = new_record(rid);
    rec.end_time = old.end_time;
    if (t == 1 && read_queue_lines(q.fd.get(), rec, kRecordLines - 1) == -1) {
        error_msg(SysMsg::read, q.path, errno, 'n', " ", " ");
        return -1;
    }
    if (t == -2 || !fits_repaired(rec)) {
        // The request stays as the table holds it, and so does its file.
        error_msg(SysMsg::request_change_too_long, rid, 0, 'n', "", "");
        (void)rewrite_queue_fd(q.fd.get(), old);
        return -1;
    }
    if (printing) {
        // A request being dispatched or printed keeps its printer, and its
        // counters (copies and pages printed, pages in all), which only the
        // table holds meanwhile.
        for (const char* key : {"DT", "CP", "PP", "PT"}) {
            std::optional<std::string_view> kept = find_req(old, key);
            if (!kept) continue;
            std::string line = std::string(key) + " " + std::string(*kept);
            for (auto& l : rec.lines)
                if (l.starts_with(std::string(key) + " ")) l = line;
        }
        (void)rewrite_queue_fd(q.fd.get(), rec);
    } else if (form_pending) {
        for (const char* key : {"DT", "FM", "HD"}) {
            std::optional<std::string_view> now = find_req(rec, key);
            if (now && *now != get_req(old, key)) {
                mntcan(rid);
                break;
            }
        }
    }
    return write_slot(rec, slot, true, q.fd.get());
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

// ---------------------------------------------------------------------------
// Commands 2 and 10.

namespace {
// A request whose job ended printed (1) or handed whole to a remote
// spooler (8): a cancel cannot undo that, so its status stays and says so
// to whoever asked; the cancel only marks its record for removal, at the
// purge time after its end, or at the next scan when asked (`remove_now`).
bool printed_status(std::string_view st) { return st == "1" || st == "8"; }

void mark_printed_for_removal(RequestRecord& rec, bool remove_now) {
    set_key(rec, "OP", "purge");
    if (remove_now) {
        set_key(rec, "TE", kRemoveNow);
        rec.end_time = 1;
    }
    error_msg(SysMsg::request_cancelled_printed, rec.rid(), 0, 'n', " ", " ");
}

// A cancel of a request waiting for a table entry: its queue file is ended
// as a cancel ends a request that is not printing, so that it comes into
// the table cancelled and is purged, never printed. The submission of a
// request still being spooled keeps that status when it writes its record
// (zellp takes a cancel it finds in the file), so the cancel holds.
int cancel_waiting(const std::string& rid, bool remove_now) {
    OpenQueue q;
    if (!open_queue(rid, q)) return -1;
    RequestRecord rec = new_record(rid);
    if (read_queue_lines(q.fd.get(), rec, kRecordLines - 1) <= 0) return -1;
    if (printed_status(get_req(rec, "ST"))) {
        mark_printed_for_removal(rec, remove_now);
        return rewrite_queue_fd(q.fd.get(), rec) == 0 ? 0 : -1;
    }
    for (auto [key, value] : {std::pair{"ST", "5"}, {"EX", "10"}, {"HD", "release"}, {"OP", "purge"},
                              {"TM", "000000000000"}})
        set_key(rec, key, value);
    set_key(rec, "TE", remove_now ? kRemoveNow : time12(std::time(nullptr)));
    if (rewrite_queue_fd(q.fd.get(), rec) != 0) return -1;
    error_msg(SysMsg::request_cancelled_queued, rid, 0, 'n', " ", " ");
    return 0;
}
}  // namespace

int cancel_req(const sched_msg& msg) {
    std::string rid(rid_of(msg));
    if (rid.empty()) {
        if (name_of(msg).empty()) return -1;
        return forward_by_printer(name_of(msg), 2, kTagCancel);
    }
    if (waiting_ids.count(rid) != 0) return cancel_waiting(rid, msg.value != 0);
    int slot = find_req_mem(rid, kTagCancel);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    if (printed_status(get_req(rec, "ST"))) {
        mark_printed_for_removal(rec, msg.value != 0);
        (void)write_req(rec);
        return write_slot(rec, slot);
    }
    if (get_req(rec, "ST") == "6") mntcan(rid);
    if (msg.value != 0) set_key(rec, "TE", kRemoveNow);
    if (Printer* p = printing_on(rec)) {
        if (send_to_zelprint(*p, 2, rid) != 0) return -1;
        set_key(rec, "ST", "3");
        (void)write_req(rec);
        return write_slot(rec, slot);
    }
    (void)write_req(rec);
    write_slot(rec, slot);
    return term_req(rid, 10);
}

int susp_req(const sched_msg& msg) {
    std::string rid(rid_of(msg));
    if (rid.empty()) {
        if (name_of(msg).empty()) return -1;
        return forward_by_printer(name_of(msg), 10, kTagSuspended);
    }
    int slot = find_req_mem(rid, kTagSuspend);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    if (get_req(rec, "ST") != "4") return -1;
    if (Printer* p = printing_on(rec)) {
        if (send_to_zelprint(*p, 10, rid) != 0) return -1;
        slot = find_req_mem(rid, kTagSuspended);
        if (slot >= 0) mark_processing(slot);
        return 0;
    }
    return term_req(rid, 11);
}

// ---------------------------------------------------------------------------
// Commands 9, 13, 14 and 15.

int inc_page(std::string_view rid) {
    int slot = find_req_mem(rid, kTagIncPage);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    set_key(rec, "PP", digits(number_of(get_req(rec, "PP")) + 1, 7));
    bool rewrite = !counters_in_table_only(rec);
    if (rewrite && waiting_commands(kBusyQueue) >= kBusyQueue) rewrite = ++page_messages % kBusyPageEvery == 0;
    // The progress counters are not synced: the request's end syncs them with
    // its status, and a crash before that holds the request in status 2.
    if (rewrite) (void)write_req(rec, false);
    return write_slot(rec, slot);
}

int set_page(const sched_msg& msg) {
    std::string_view rid = rid_of(msg);
    int slot = find_req_mem(rid, kTagSetPage);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    bool pp = name_of(msg).substr(0, 2) == "PP";
    set_key(rec, pp ? "PP" : "PT", digits(msg.value, 7));
    if (pp && !counters_in_table_only(rec)) (void)write_req(rec, false);  // a progress counter: see inc_page
    return write_slot(rec, slot);
}

int zero_page(std::string_view rid) {
    int slot = find_req_mem(rid, kTagZeroPage);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    set_key(rec, "PP", "0000000");
    return write_slot(rec, slot);
}

int inc_copy(std::string_view rid) {
    int slot = find_req_mem(rid, kTagIncCopy);
    if (slot < 0) return -1;
    RequestRecord rec = expand(slot);
    set_key(rec, "CP", digits(number_of(get_req(rec, "CP")) + 1, 3));
    if (!counters_in_table_only(rec)) (void)write_req(rec, false);  // a progress counter: see inc_page
    return write_slot(rec, slot);
}

// ---------------------------------------------------------------------------
// Removal.

std::vector<std::string> request_paths(std::string_view rid) {
    // Whatever is done with them next, the writes given for them come first.
    settle_writes("queues/" + std::string(rid));
    std::string id(rid);
    return {home_path("queues/" + id), home_path("reports/" + id), home_path("indices/" + id),
            home_path("indices/P" + id.substr(3))};
}

namespace {
// The queue file goes last: it is what makes a request, so a removal cut
// short (a crash) leaves a request that the next start or sweep finds and
// removes again, never a report or index that no request owns.
void unlink_request_files(const std::vector<std::string>& paths) {
    for (auto p = paths.rbegin(); p != paths.rend(); ++p) unlink_if_present(*p);
}
}  // namespace

void remove_request_files(std::string_view rid) { unlink_request_files(request_paths(rid)); }

int rem_req(std::string_view rid, bool script, bool remove_files) {
    int slot = find_req_mem(rid, kTagAdd);
    if (slot < 0) return -1;
    sem_lock();
    RequestRecord rec = expand(slot);
    std::string id(rid);
    std::vector<std::string> paths = request_paths(rid);
    int rc = 0;
    if (script) {
        auto [archive, keep] = archive_keep(get_req(rec, "OP"));
        Env env = current_env();
        env_set(env, "PRINTER", get_req(rec, "DT"));
        env_set(env, "FORM_NAME", get_req(rec, "FM"));
        env_set(env, "TITLE", get_req(rec, "TT"));
        env_set(env, "ARCHIVE", archive);
        env_set(env, "KEEP", keep);
        std::vector<std::string> argv{home_path("event/purge.sh")};
        argv.insert(argv.end(), paths.begin(), paths.end());
        if (spawn(argv, env) == -1) {
            int err = errno;
            // Without a process the request stays for a later scan; a script
            // that cannot run leaves its files, as the site's script would.
            if (err == EAGAIN || err == EINTR || err == ENOMEM) {
                error_msg(SysMsg::cannot_start_purge_request, id, err, 'n', " ", " ");
                rc = -1;
            }
        }
    }
    if (rc == 0) release_slot(slot);
    sem_unlock();
    // The files go once the entry is free and the table's readers are let
    // go again: a removal waits for its folder, which submissions are busy
    // making files in, and no reader of the table should wait for that. A
    // reader meanwhile finds the queue file outside the table, ended and
    // purged, which counts for nobody; a crash in between leaves a request
    // that the next start purges.
    if (!script && remove_files) unlink_request_files(paths);
    if (rc == 0) {
        remove_handover(home_dir(), id);
        error_msg(SysMsg::request_removed_request_table, id, 0, 'n', " ", " ");
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Requests waiting for a free entry.

bool wait_for_slot(std::string_view rid) {
    if (!waiting_ids.insert(std::string(rid)).second) return false;
    waiting.emplace_back(rid);
    return true;
}

bool waiting_can_enter() {
    if (waiting.empty() || table.base == nullptr) return false;
    if (table.head().free_head >= 0) return true;
    return waiting.size() > waiting_done.size() && can_give_way();
}

int take_in_waiting() {
    int taken = 0;
    std::size_t i = 0;
    while (i < waiting.size() && table.base != nullptr) {
        if (table.head().free_head < 0) {
            // Full: the first live request in the order they came, when a
            // done entry can give way to it.
            while (i < waiting.size() && waiting_done.count(waiting[i]) != 0) ++i;
            if (i >= waiting.size() || !can_give_way()) break;
        }
        std::string rid = waiting[i];
        struct stat st;
        if (find_req_mem(rid, kTagAdd) >= 0 || ::stat(queue_path(rid).c_str(), &st) != 0) {
            leave_waiting(i);  // came in, or was removed, meanwhile
            continue;
        }
        sched_msg m {};
        m.code = 12;
        std::memcpy(m.rid, rid.data(), std::min(rid.size(), sizeof m.rid - 1));
        m.flag = 'n';
        bool full = false;
        int rc = enter_request(m, true, true, &full);
        if (full) {
            ++i;  // still waiting, in its place
            continue;
        }
        leave_waiting(i);
        if (rc == 0) {
            error_msg(SysMsg::request_taken_into_table, rid, 0, 'n', " ", " ");
            ++taken;
        }
    }
    keep_numbers_free();
    return taken;
}

void keep_numbers_free() {
    constexpr std::size_t most = kRequestNumbers - kNumbersKeptFree;
    if (table.base == nullptr || static_cast<std::size_t>(table.reqmax) + waiting.size() <= most) return;
    while (static_cast<std::size_t>(table.used) + waiting.size() > most && give_way(true) == 0) {
    }
}

// ---------------------------------------------------------------------------
// Requests whose submission died.

namespace {
// Queue files of submissions killed after they made their file and before
// they told the scheduler of it: in status 9, neither in the table nor
// waiting for an entry, and held by no process (a submission holds its
// queue file open from its birth to its end). Nothing else would take them
// away before the next start, and each counts against its owner's share
// meanwhile. Removed as the start removes them, the queue file last.
void sweep_untold_spooling() {
    std::set<std::string, std::less<>> in_table;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next)
        in_table.emplace(SlotView(i).rid());
    std::vector<std::string> outside;
    if (DIR* d = ::opendir(home_path("queues").c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (valid_rid(e->d_name) && in_table.count(e->d_name) == 0 && waiting_ids.count(e->d_name) == 0)
                outside.emplace_back(e->d_name);
        ::closedir(d);
    }
    auto spooling = [](const std::string& rid) {
        std::string text;
        if (read_shared(queue_path(rid), text, 4096, 0) != 0) return false;
        for (const std::string& line : split_lines(text))
            if (line.starts_with("ST ")) return line == "ST 9";
        return false;
    };
    for (const auto& rid : outside) {
        if (!spooling(rid)) continue;
        if (held_elsewhere({queue_path(rid), home_path("reports/" + rid)}) != Held::no) continue;
        // Read again after the look at the open files: a submission that
        // replaced its file (its final record) while it was looked at held
        // the new one, which no longer says 9.
        if (!spooling(rid)) continue;
        unlink_request_files(request_paths(rid));
        error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
    }
}
}  // namespace

void sweep_spooling() {
    if (table.base == nullptr) return;
    sweep_untold_spooling();
    std::vector<std::string> spooling;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next) {
        SlotView view(i);
        if (view.get("ST") == "9") spooling.emplace_back(view.rid());
    }
    std::vector<sched_msg> finished;
    for (const auto& rid : spooling) {
        if (held_elsewhere({home_path("queues/" + rid), home_path("reports/" + rid)}) != Held::no) continue;
        // Its submission has ended: the queue file says how far it came.
        RequestRecord rec = new_record(rid);
        struct stat st_file;
        bool gone = ::stat(queue_path(rid).c_str(), &st_file) != 0 && errno == ENOENT;
        if (!gone) {
            OpenQueue q;
            if (!open_queue(rid, q)) continue;  // logged; tried again at the next sweep
            if (read_queue_lines(q.fd.get(), rec, kRecordLines - 1) == -1) continue;
        }
        std::string st(get_req(rec, "ST"));
        if (gone || st == "9") {
            // A queue file that is gone was removed by its own zellp, which
            // refused the request and said why: only a submission that ended
            // half way is logged as one.
            if (rem_req(rid, false, true) == 0 && !gone)
                error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
            continue;
        }
        sched_msg m {};
        m.code = 12;
        std::memcpy(m.rid, rid.data(), std::min(rid.size(), sizeof m.rid));
        std::string dt(get_req(rec, "DT"));
        std::memcpy(m.name, dt.data(), std::min(dt.size(), sizeof m.name));
        m.flag = 'n';
        finished.push_back(m);
    }
    if (finished.empty()) return;
    // A submission tells the scheduler (command 12) before it ends and lets
    // its files go: one found ended may have its command still waiting in
    // the queue. The commands waiting now are taken first; only a request
    // still in status 9 after them ended without telling.
    drain_commands();
    for (const sched_msg& m : finished) {
        std::string rid(m.rid, ::strnlen(m.rid, sizeof m.rid));
        int slot = find_req_mem(rid, kTagQuiet);
        if (slot < 0 || SlotView(slot).get("ST") != "9") continue;
        if (chg_req(m) == 0) error_msg(SysMsg::spooling_ended_request_taken_in, rid, 0, 'n', " ", " ");
    }
}

}  // namespace zel::sched
