// The request table's creation and its rebuild from queues/ at start, with
// the recovery of requests left in flight; and its removal at the end.
//
// A request left printing whose job the LPD client had handed over whole
// (its mark tmp/RIDnnnn.sent) ends at start as sent instead of needing
// attention, so nothing sends it twice. The rebuild pays once, not once per
// request, for what thousands of recovered requests would each cost: the
// queue files it rewrites share one sync of the file system before the
// scheduler serves (written back by a thread while the rebuild goes on), its
// log lines go through one descriptor, one look at the open files of other
// processes serves every request in status 9, a thread reads the hand-over
// marks ahead of the loading, and the files it drops (requests whose
// submission died, by a thread beside the reading; spent hand-over marks)
// are renamed out of the way and unlinked in the background (zelgone).
#include "zelsched.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmem.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelthread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace zel::sched {

namespace {

enum class Load { Loaded, Skipped, Deferred, Corrupt, Full };

// The lines of a queue file: split at newlines, only the newline stripped; a
// line of more than 255 characters counts as pieces of 255. Empty lines are
// no lines (the padding of a rewrite that shrank: rewrite_queue_text).
std::vector<std::string> queue_lines(std::string_view text) {
    std::vector<std::string> out;
    for (auto& line : split_lines(text)) {
        if (line.empty()) continue;
        std::string_view rest = line;
        do {
            out.emplace_back(rest.substr(0, kRecordLineMax));
            rest.remove_prefix(std::min(rest.size(), kRecordLineMax));
        } while (!rest.empty());
    }
    return out;
}

long leading_number(std::string_view v, long dflt) {
    std::string_view w = first_word(v);
    long n = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
    return (w.empty() || ec != std::errc()) ? dflt : n;
}

// Reads the hand-over marks of the requests ahead of the rebuild, in the
// order it loads them, in a thread of its own: a start with thousands of
// marks does not wait for each. The rebuild never waits for the thread
// either: a mark not read yet it reads itself, and the thread then goes on
// past it. The queue names and the set of marked ones are not changed while
// it runs.
class MarkReader {
public:
    ~MarkReader() { stop(); }
    // Starts the thread, unless there are too few marks to be worth it or no
    // thread can be made (then take() says so and the caller reads).
    void start(int tmp, const std::vector<std::string>& names, const std::unordered_set<std::string>& marked) {
        if (marked.size() < kThreadFrom) return;
        marks_.assign(names.size(), std::nullopt);
        ready_ = std::make_unique<std::atomic<bool>[]>(names.size());
        thread_ = quiet_thread([this, tmp, &names, &marked] {
            for (std::size_t i = 0; i < names.size() && !stop_.load(std::memory_order_relaxed); ++i) {
                // What the rebuild has reached it reads itself.
                i = std::max(i, loading_.load(std::memory_order_relaxed) + 1);
                if (i >= names.size()) break;
                if (marked.count(names[i]) == 0) continue;
                marks_[i] = read_handover_at(tmp, handover_name(names[i]));
                ready_[i].store(true, std::memory_order_release);
            }
        });
        if (!thread_.joinable()) marks_.clear();
    }
    // The mark of names[i] when the thread has read it already; false when
    // it has not (or no thread runs): the caller reads it.
    bool take(std::size_t i, std::optional<Handover>& mark) {
        if (!thread_.joinable() || i >= marks_.size()) return false;
        loading_.store(i, std::memory_order_relaxed);
        if (!ready_[i].load(std::memory_order_acquire)) return false;
        mark = std::move(marks_[i]);
        return true;
    }
    void stop() {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable()) thread_.join();
    }

private:
    static constexpr std::size_t kThreadFrom = 64;
    std::vector<std::optional<Handover>> marks_;
    std::unique_ptr<std::atomic<bool>[]> ready_;
    std::atomic<std::size_t> loading_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes back, while the rebuild goes on, what it has rewritten so far, so
// that the sync before the scheduler serves finds little left to write. It
// only makes files durable sooner: that last sync is still made, after it.
class EarlySync {
public:
    ~EarlySync() { stop(); }
    void start(int dir) {
        if (thread_.joinable() || dir < 0) return;
        thread_ = quiet_thread([this, dir] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                lock.unlock();
                int rc = ::syncfs(dir);
                lock.lock();
                if (rc != 0) break;
                wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
            }
        });
    }
    // Ends the passes after the one running, which may go on beside the
    // caller's own sync.
    void ask_stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
    }
    void stop() {
        ask_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Takes what dead submissions left out of the way in a thread of its own
// while the rebuild reads on, each request's files by `work` in the order it
// keeps; finish() returns once all of it is done, before the scheduler
// serves. Only this thread puts files aside while it runs.
class Dropper {
public:
    using Work = std::function<void(const std::string&, bool)>;
    ~Dropper() { finish(); }
    // Queues a request's files, or drops them at once when no thread runs
    // (`many` false: too few requests to be worth one).
    void drop(const std::string& rid, bool has_report, bool many, const Work& work) {
        if (!tried_ && many) {
            tried_ = true;
            work_ = work;
            thread_ = quiet_thread([this] { run(); });
        }
        if (!thread_.joinable()) {
            work(rid, has_report);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(rid, has_report);
        }
        wake_.notify_one();
    }
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::vector<std::pair<std::string, bool>> batch;
            batch.swap(queue_);
            lock.unlock();
            for (const auto& [rid, has_report] : batch) work_(rid, has_report);
            lock.lock();
        }
    }
    bool tried_ = false;
    Work work_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::pair<std::string, bool>> queue_;
    bool done_ = false;
    std::thread thread_;
};

// The files whose writers' locks the rebuild takes as one span: a span
// holds back the writers of its files (and of any file whose lock lies
// between theirs) for the few milliseconds the batch takes.
constexpr std::size_t kSpanFiles = 64;

// What the rebuild does once for all requests instead of once for each.
struct Rebuild {
    // The open files of other processes, looked at when the first request in
    // status 9 is met.
    std::optional<HeldSnapshot> holders;
    // Queue files rewritten without their own sync: one sync of the file
    // system covers them all before the scheduler serves.
    bool unsynced = false;
    // Their new texts, written aside and not yet renamed in: one sync of the
    // file system puts all their data on the disk first, so a crash never
    // finds a name on a file whose data is not there. Each file's writers'
    // lock is let go once its new text is aside, and taken again for its
    // rename: a process holds its locks of the registry in one list the
    // kernel walks at every lock taken, so thousands held at once would cost
    // the start a walk of all of them for each. What the file held when its
    // lock was let go (`old`) is what the rename may replace: a file another
    // writer changed meanwhile gets the start's changes on top of its own.
    struct Replacement {
        std::string tmp, path, text, old;
    };
    std::vector<Replacement> replacements;
    // Hand-over marks that go once that sync has put their request's end on
    // disk (in the background: see drop_spent_mark).
    std::vector<std::string> marks;
    // queues/, for opening the files by name.
    Fd queues;
    // The requests with a hand-over mark in tmp/, listed once before the
    // files are read (as the queue files were): only they are looked at.
    bool marks_listed = false;
    std::unordered_set<std::string> marked;
    // The requests with an end mark in tmp/ (zelprint's "printed"), and the
    // ones whose mark must stay because their end could not be written.
    std::unordered_set<std::string> end_marked;
    std::unordered_set<std::string> end_marks_kept;
    // The requests caught printing, with their printers: a directory
    // printer's unfinished file of each goes once the table is built.
    std::vector<std::pair<std::string, std::string>> caught;
    // Hand-over marks a crash left before their rename (tmp/RIDnnnn.sent.XXXXXX).
    std::vector<std::string> mark_temps;
    Fd tmp;
    MarkReader mark_reader;
    // The position in the queue names of the request being loaded (none in
    // the retest of deferred files).
    std::size_t index = std::string::npos;
    // Started with the first rewrite when there are many requests.
    EarlySync early_sync;
    bool many = false;
    // Where a dead submission's other files are, opened when the first one
    // is met, and the names in indices/ (page files are written only when
    // indexing is on, so that directory is mostly empty: a look there per
    // request would mostly find nothing).
    bool left_dirs_open = false;
    Fd reports;
    Fd indices;
    std::unordered_set<std::string> index_names;
    // Last, so that it ends (with its thread) before what its thread reads:
    // the directories and names above, set up before the first drop.
    Dropper dropper;
};

// Whether a name is a request id followed by `middle` and a mkstemp suffix
// of six characters, with `dot` before it: the temporaries of queues/
// (".RIDnnnn.XXXXXX", a queue file written aside before it is linked) and
// of tmp/ ("RIDnnnn.sent.XXXXXX", a hand-over mark before its rename).
bool temporary_name(std::string_view n, bool dot, std::string_view middle) {
    if (dot && !n.starts_with('.')) return false;
    if (dot) n.remove_prefix(1);
    return n.size() == kRidLength + middle.size() + 7 && valid_rid(n.substr(0, kRidLength)) &&
           n.substr(kRidLength, middle.size()) == middle && n[kRidLength + middle.size()] == '.';
}

// Lists the hand-over marks in tmp/ (names "RIDnnnn.sent"), and keeps tmp/
// open for reading them.
void list_marks(Rebuild& rb) {
    rb.tmp = Fd(::open(home_path("tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int listing = rb.tmp ? ::openat(rb.tmp.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (d == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n.size() == kRidLength + 5 && n.ends_with(".sent") && valid_rid(n.substr(0, kRidLength)))
            rb.marked.emplace(n.substr(0, kRidLength));
        else if (n.size() == kRidLength + 4 && n.ends_with(".end") && valid_rid(n.substr(0, kRidLength)))
            rb.end_marked.emplace(n.substr(0, kRidLength));
        else if (temporary_name(n, false, ".sent"))
            rb.mark_temps.emplace_back(n);
    }
    ::closedir(d);
    rb.marks_listed = true;
}

// Rewrites a queue file whose writers' lock this process holds and that it
// has just read as `old` (of `size` bytes by its stat). A change of
// fixed-width fields (a recovered status of one digit for another, 4 or 3
// to 2, 6 to 0; an end found at start: status, exit code, end time) is
// written in place (change_bytes_held): no temporary, no rename, and the
// one sync of the file system that ends the rebuild keeps it. Any other
// change has its new text written aside, renamed in with the others after
// one sync of their data (put_replacements).
int rewrite_read_file(int fd, std::string_view old, std::size_t size, const RequestRecord& rec, Rebuild& rb) {
    std::string data = queue_file_text(rec);
    if (data == old) return 0;
    // The file's descriptor is closed once its request is loaded: that
    // close lets go of the change's mark.
    int in_place = change_bytes_held(fd, old, data, size, true);
    if (in_place != 0) return in_place > 0 ? 0 : -1;
    Rebuild::Replacement r;
    r.path = queue_path(rec.rid());
    if (write_replacement(fd, r.path, data, r.tmp) != 0) return -1;
    r.text = std::move(data);
    r.old = std::string(old);
    rb.replacements.push_back(std::move(r));
    return 0;
}

// What the file of the last replacement holds as its lock is let go, when
// the table's repair of its record (enter_req) wrote to it after it was
// read.
void note_left_text(int fd, const std::string& rid, Rebuild& rb) {
    if (rb.replacements.empty() || rb.replacements.back().path != queue_path(rid)) return;
    std::string now;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = retry_eintr([&] { return ::pread(fd, buf, sizeof buf, at); });
        if (n <= 0) break;
        now.append(buf, static_cast<std::size_t>(n));
        at += n;
        if (static_cast<std::size_t>(n) < sizeof buf || now.size() > 65536) break;
    }
    rb.replacements.back().old = std::move(now);
}



// The table's repair of a record (enter_req) writes its file again with the
// lines it added, which the text written aside for it lacks: that text is
// written aside again as the table now holds the record, or its rename
// would undo the repair.
void refresh_replacement(int fd, const RequestRecord& rec, Rebuild& rb) {
    if (rb.replacements.empty() || rb.replacements.back().path != queue_path(rec.rid())) return;
    Rebuild::Replacement& r = rb.replacements.back();
    std::string data = queue_file_text(rec);
    if (data == r.text) return;
    std::string tmp;
    if (write_replacement(fd, r.path, data, tmp) != 0) return;  // the recovered status still goes in
    (void)::unlink(r.tmp.c_str());
    r.tmp = std::move(tmp);
    r.text = std::move(data);
}

// The rebuild's replacements: their data synced in one go, then each
// renamed in and its lock let go. The renames are made durable by the sync
// that ends the rebuild.
void put_replacements(Rebuild& rb) {
    if (rb.replacements.empty()) return;
    Fd queues(::open(home_path("queues").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!queues || ::syncfs(queues.get()) != 0) ::sync();
    for (auto& r : rb.replacements) {
        StateLock lock;
        if (lock.take(r.path, kStateLockWaitMs) == LockWait::timed_out)
            error_msg(SysMsg::file_stayed_locked_seconds_going, r.path, kStateLockWaitMs / 1000, 'n', " ", " ");
        std::string current;
        int read_err = 0;
        if (Fd fd{::open(r.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)}) {
            char buf[4096];
            for (;;) {
                ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
                if (n < 0) read_err = errno;
                if (n <= 0) break;
                current.append(buf, static_cast<std::size_t>(n));
                if (static_cast<std::size_t>(n) < sizeof buf || current.size() > 65536) break;
            }
        } else if (errno != ENOENT) {
            read_err = errno;
        }
        if (read_err != 0) {
            // Not known what the file holds now: it is left as it is (the
            // table has the request's state, and its next write puts it in).
            error_msg(SysMsg::cannot_open_queue_file, r.path, read_err, 'n', "", "");
            (void)::unlink(r.tmp.c_str());
            continue;
        }
        const bool same = !current.empty() && current == r.old;
        if (same) {
            if (put_replacement(r.tmp, r.path) != 0)
                error_msg(SysMsg::cannot_open_queue_file, r.path, errno, 'n', "", "");
            continue;
        }
        // Another writer changed the file while it was not locked (or it is
        // gone): its text stays, with the start's changes on top.
        (void)::unlink(r.tmp.c_str());
        const std::string rid = r.path.substr(r.path.rfind('/') + 1);
        if (current.empty()) continue;
        if (rewrite_shared(r.path, start_changes_on(rid, current, r.old, r.text), false, 0644) != 0)
            error_msg(SysMsg::cannot_open_queue_file, r.path, errno, 'n', "", "");
    }
    rb.replacements.clear();
}

// The directories of a dead submission's other files, and the names in
// indices/, taken once.
void open_left_dirs(Rebuild& rb) {
    if (rb.left_dirs_open) return;
    rb.left_dirs_open = true;
    auto open_dir = [](const char* name) {
        return Fd(retry_eintr([&] {
            return ::open(home_path(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
    };
    rb.reports = open_dir("reports");
    rb.indices = open_dir("indices");
    if (!rb.indices) return;
    int listing = ::openat(rb.indices.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (d == nullptr) {
        if (listing >= 0) ::close(listing);
        rb.indices.reset();  // not listed: each name is tried instead
        return;
    }
    while (struct dirent* e = ::readdir(d)) rb.index_names.emplace(e->d_name);
    ::closedir(d);
}

// Status 9 survives a restart only while a process still writes the report.
// A request in status 9 is still being spooled while its submission holds
// its queue file (from the file's birth to the command's end) or its report.
// One look at the open files serves every such request: the names were
// listed before it, so a submission holding its queue file when the file is
// read held it at that look too; one that ended after the look leaves its
// request in status 9 for the sweep, as one ending just after a look of its
// own would. The queue file is known by `queue`, its status as read;
// `has_report` tells whether there is a report.
Held spooling_held(const std::string& rid, const struct stat& queue, Rebuild& rb, bool& has_report) {
    if (!rb.holders) rb.holders.emplace();
    open_left_dirs(rb);
    std::vector<std::pair<dev_t, ino_t>> ids{{queue.st_dev, queue.st_ino}};
    struct stat st;
    has_report = rb.reports ? ::fstatat(rb.reports.get(), rid.c_str(), &st, 0) == 0
                            : ::stat(home_path("reports/" + rid).c_str(), &st) == 0;
    if (has_report) ids.emplace_back(st.st_dev, st.st_ino);
    return rb.holders->held(ids);
}

// Takes away what a submission that died half way left: its page files,
// its report and, last, its queue file (a removal cut short leaves a request
// that the next start removes again, never a report that no request owns).
void drop_dead_submission(const std::string& rid, bool has_report, Rebuild& rb) {
    auto aside = [](const Fd& dir, const std::string& name, const char* sub) {
        if (dir)
            put_aside_at(dir.get(), name);
        else
            put_aside(home_path(std::string(sub) + name));
    };
    for (const std::string& name : {"P" + rid.substr(3), rid})
        if (!rb.indices || rb.index_names.count(name) != 0) aside(rb.indices, name, "indices/");
    if (has_report || !rb.reports) aside(rb.reports, rid, "reports/");
    aside(rb.queues, rid, "queues/");
}

// A queue file whose data never reached the disk: its name survived a crash
// of the machine without its text (empty, or zeros where the file system
// shows unwritten data). The system makes every queue file whole before its
// name exists, so only an interrupted submission leaves one.
bool never_written(std::string_view text) {
    return text.find_first_not_of('\0') == std::string_view::npos;
}

// An interrupted submission found at start: removed with what it left, as
// one in status 9 that nobody holds, never taken for a corrupt request.
Load drop_unfinished(const std::string& rid, Rebuild& rb) {
    open_left_dirs(rb);
    struct stat st;
    bool has_report = rb.reports ? ::fstatat(rb.reports.get(), rid.c_str(), &st, 0) == 0
                                 : ::stat(home_path("reports/" + rid).c_str(), &st) == 0;
    rb.dropper.drop(rid, has_report, rb.many,
                    [&rb](const std::string& r, bool report) { drop_dead_submission(r, report, rb); });
    error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
    return Load::Skipped;
}

Load load_queue_file(const std::string& rid, bool first_test, Rebuild& rb) {
    std::string path = home_path("queues/" + rid);
    // The file is read under its writers' lock, as it is once its writer is
    // done with it (a free lock is taken at once; only a held one waits,
    // bounded). Opened once the lock is held, the descriptor names the file
    // its writer left (a writer replaces the file under the lock).
    StateLock lock;
    (void)lock_queue_name(path, lock);
    Fd fd(rb.queues ? open_noatime(rb.queues.get(), rid.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                    : open_noatime(AT_FDCWD, path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        error_msg(SysMsg::cannot_open_queue_file, rid, errno, 'n', "", "");
        return Load::Skipped;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Load::Skipped;
    if (!S_ISREG(st.st_mode)) {
        error_msg(SysMsg::cannot_open_queue_file, rid, EINVAL, 'n', "", "");
        return Load::Skipped;
    }
    if (!queue_size_ok(static_cast<std::size_t>(st.st_size))) {
        if (first_test) return Load::Deferred;
        if (static_cast<std::size_t>(st.st_size) > kQueueFileMax) {
            // Never thrown away for its length: kept, outside the table.
            error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
            return Load::Skipped;
        }
        char head[kQueueFileMin];
        ssize_t n = retry_eintr([&] { return ::pread(fd.get(), head, sizeof head, 0); });
        fd.reset();
        if (n >= 0 && never_written(std::string_view(head, static_cast<std::size_t>(n)))) return drop_unfinished(rid, rb);
        save_corrupt(rid);
        return Load::Corrupt;
    }

    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // A regular file reads short only at its end.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
        if (text.size() > 65536) break;  // far past any sound record
    }
    if (never_written(text)) {
        fd.reset();
        return drop_unfinished(rid, rb);
    }
    std::vector<std::string> lines = queue_lines(text);
    if (lines.size() > kQueueFileMaxLines) {
        error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
        return Load::Skipped;
    }

    RequestRecord rec = new_record(rid);
    bool status_changed = false;
    bool ready = false;
    bool status_seen = false;
    const std::string home = home_dir();
    std::optional<Handover> mark;
    if (!rb.marks_listed)
        mark = read_handover(home, rid);
    else if (rb.marked.count(rid) != 0 && !rb.mark_reader.take(rb.index, mark))
        mark = read_handover_at(rb.tmp.get(), handover_name(rid));
    bool handed_over = false;
    bool printed = false;  // zelprint marked its end, which never reached us
    bool ended = false;  // an end already recorded: a mark is a leftover
    bool caught = false;  // printing when the last run ended
    for (auto& line : lines) {
        if (line.compare(0, 3, "TE ") == 0) {
            long te = leading_number(std::string_view(line).substr(3), 0);
            rec.end_time = static_cast<std::time_t>(te < 0 ? 0 : te);
        } else if (line.compare(0, 3, "ST ") == 0) {
            long stv = leading_number(std::string_view(line).substr(3), -1);
            long now = stv;
            if ((stv == kStProcessing || stv == kStActive) && mark && !status_seen) {
                now = mark->code == 0 ? kStPrinted : kStTransferred;
                handed_over = true;
            } else if ((stv == kStProcessing || stv == kStActive) && !status_seen &&
                       (rb.marks_listed ? rb.end_marked.count(rid) != 0 && rb.tmp &&
                                              end_mark_at(rb.tmp.get(), end_mark_name(rid))
                                        : has_end_mark(home, rid))) {
                now = kStPrinted;
                printed = true;
            } else if (stv == kStProcessing || stv == kStActive) {
                now = kStInterrupted;
                caught = true;
                error_msg(SysMsg::request_caught_printing_at_start, rid, 0, 'n', " ", " ");
            } else if (stv == kStFormPending) {
                now = kStReady;
            } else if (bool has_report = true;
                       stv == kStSpooling && spooling_held(rid, st, rb, has_report) == Held::no) {
                // Its submission died half way: what it left is no request.
                fd.reset();
                rb.dropper.drop(rid, has_report, rb.many, [&rb](const std::string& r, bool report) {
                    drop_dead_submission(r, report, rb);
                });
                error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
                return Load::Skipped;
            }
            if (!status_seen)
                ended = stv == kStPrinted || stv == kStTransferred || stv == kStCancelled || stv == kStSuspended;
            if (now != stv) {
                line = "ST " + std::to_string(now);
                status_changed = true;
            }
            if (!status_seen) ready = now == kStReady;
            status_seen = true;
        }
        rec.lines.push_back(std::move(line));
    }
    if (!status_seen) ready = true;  // the repair gives "ST 0"
    if (caught) rb.caught.emplace_back(rid, std::string(get_req(rec, "DT")));
    if (handed_over || printed) {
        std::time_t now = std::time(nullptr);
        (void)set_req_keyword(rec, "EX", handed_over ? std::to_string(mark->code) : "0");
        (void)set_req_keyword(rec, "TE", time12(now));
        rec.end_time = now;
    }
    bool on_disk = !status_changed || rewrite_read_file(fd.get(), text, static_cast<std::size_t>(st.st_size), rec, rb) == 0;
    if (printed) error_msg(SysMsg::request_printed_end_mark_found, rid, 0, 'n', " ", " ");
    if (printed && !on_disk) rb.end_marks_kept.insert(rid);
    if (status_changed) rb.unsynced = true;
    if (handed_over) {
        error_msg(SysMsg::request_handed_over_found_at_start, rid, mark->code, 'n', " ", " ");
        settle_handover_accounting(home, rid, *mark);
    }
    // The mark goes once the request's end is on disk (after the sync that
    // ends the rebuild when it was written now); a leftover of an end
    // recorded earlier goes too, so that a reprint sends again.
    if (mark && on_disk && (handed_over || ended)) rb.marks.push_back(rid);

    if (!fits_repaired(rec)) {
        // Too long for the table at its largest: the files stay as they are
        // (its recovered status written), outside the table.
        error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
        return Load::Skipped;
    }
    int slot = enter_req(rec, fd.get(), &rb.unsynced);
    if (status_changed) {
        refresh_replacement(fd.get(), rec, rb);
        note_left_text(fd.get(), rid, rb);
    }
    if (rb.unsynced && rb.many) rb.early_sync.start(rb.queues.get());
    if (slot == -1) return Load::Full;
    if (slot == -2) {
        // Too long for a slot: the files stay as they are, outside the table.
        error_msg(SysMsg::request_too_long_request_table, rid, 0, 'n', "", "");
        return Load::Skipped;
    }
    if (ready) add_cache(rid, slot);
    return Load::Loaded;
}

// The request ids in queues/, in directory order, and the temporaries there.
std::vector<std::string> queue_names(std::vector<std::string>& temporaries) {
    std::vector<std::string> names;
    DIR* d = ::opendir(home_path("queues").c_str());
    if (d == nullptr) return names;
    while (struct dirent* e = ::readdir(d)) {
        if (valid_rid(e->d_name)) names.emplace_back(e->d_name);
        else if (temporary_name(e->d_name, true, "")) temporaries.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Temporaries that a crash of the machine (or a kill) left before their
// rename or link: they are nobody's file, and no writer comes back for them.
// One that a process holds open is a writer's at work and stays. Files the
// start's own save of a corrupt request left half copied (save/.RIDnnnn.part*)
// go too: only the scheduler writes them, and it is starting.
void remove_temporaries(const std::vector<std::string>& queue_temps, Rebuild& rb) {
    std::vector<std::string> save_temps;
    if (DIR* d = ::opendir(home_path("save").c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n.size() > kRidLength + 6 && n[0] == '.' && valid_rid(n.substr(1, kRidLength)) &&
                n.substr(1 + kRidLength, 5) == ".part")
                save_temps.emplace_back(n);
        }
        ::closedir(d);
    }
    for (const auto& n : save_temps) (void)::unlink(home_path("save/" + n).c_str());
    auto remove_unheld = [&rb](int dir, const std::string& sub, const std::vector<std::string>& temps) {
        for (const auto& n : temps) {
            struct stat st {};
            if ((dir >= 0 ? ::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                          : ::lstat(home_path(sub + n).c_str(), &st)) != 0)
                continue;
            if (!rb.holders) rb.holders.emplace();
            std::vector<std::pair<dev_t, ino_t>> ids{{st.st_dev, st.st_ino}};
            // A walk of the processes' files that could not read every table
            // (processes come and go while it reads) is taken again before a
            // temporary is left for want of an answer.
            for (int again = 0; again < 3 && rb.holders->held(ids) == Held::unknown; ++again) rb.holders.emplace();
            if (rb.holders->held(ids) != Held::no) continue;
            if (dir >= 0) (void)::unlinkat(dir, n.c_str(), 0);
            else (void)::unlink(home_path(sub + n).c_str());
        }
    };
    remove_unheld(rb.queues ? rb.queues.get() : -1, "queues/", queue_temps);
    remove_unheld(rb.tmp ? rb.tmp.get() : -1, "tmp/", rb.mark_temps);
}

// The submission time (TL) of a queue file, read from its first bytes; 0
// when it cannot be read (such a file sorts first and is judged by the load).
long submission_time(int queues, const std::string& rid) {
    Fd fd(queues >= 0 ? open_noatime(queues, rid.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                      : open_noatime(AT_FDCWD, home_path("queues/" + rid).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return 0;
    char buf[kQueueFileMax];
    ssize_t n = retry_eintr([&] { return ::pread(fd.get(), buf, sizeof buf, 0); });
    if (n <= 0) return 0;
    for (const auto& line : split_lines(std::string_view(buf, static_cast<std::size_t>(n))))
        if (line.starts_with("TL ")) return leading_number(std::string_view(line).substr(3), 0);
    return 0;
}

// With more queue files than table entries, the ones the table takes (and
// the order the rest wait in) are those of the order the requests came in:
// by submission time, then by number. Otherwise every file is loaded and
// directory order serves.
void oldest_first(std::vector<std::string>& names, int queues, std::size_t entries) {
    if (names.size() <= entries) return;
    std::vector<std::pair<long, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& n : names) keyed.emplace_back(submission_time(queues, n), std::move(n));
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i) names[i] = std::move(keyed[i].second);
}

// A purge removes a request's report and page files before its queue file,
// so one cut short (a crash, a kill of its script) leaves files that no
// request owns: they are removed here. A file of a request whose queue file
// exists now is left, as is one a process holds open or one written within
// the last minute: a fan-out submission writes its copies' reports and page
// indexes before their queue files.
constexpr std::time_t kLeftoverAge = 60;

void remove_purge_leftovers(const std::vector<std::string>& queue_names, Rebuild& rb) {
    std::unordered_set<std::string> queued(queue_names.begin(), queue_names.end());
    // Request id -> the leftovers found for it (directory, name).
    std::map<std::string, std::vector<std::pair<const Fd*, std::string>>> found;
    open_left_dirs(rb);
    for (const Fd* dir : {&rb.reports, &rb.indices}) {
        if (!*dir) continue;
        int listing = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
        if (d == nullptr) {
            if (listing >= 0) ::close(listing);
            continue;
        }
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            std::string rid = name;
            // indices/ also holds the page-count files Pnnnn.
            if (dir == &rb.indices && name.size() == kRidLength - 2 && name[0] == 'P') rid = "RID" + name.substr(1);
            if (!valid_rid(rid) || queued.count(rid) != 0) continue;
            found[rid].emplace_back(dir, name);
        }
        ::closedir(d);
    }
    if (found.empty()) return;
    const std::time_t now = std::time(nullptr);
    for (const auto& [rid, files] : found) {
        struct stat st {};
        if (!rb.queues || ::fstatat(rb.queues.get(), rid.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            continue;
        std::vector<std::pair<dev_t, ino_t>> ids;
        bool young = false;
        for (const auto& [dir, name] : files) {
            if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (now - st.st_mtime < kLeftoverAge) young = true;
            ids.emplace_back(st.st_dev, st.st_ino);
        }
        if (young || ids.empty()) continue;
        if (!rb.holders) rb.holders.emplace();
        if (rb.holders->held(ids) != Held::no) continue;
        for (const auto& [dir, name] : files) put_aside_at(dir->get(), name);
        error_msg(SysMsg::purge_leftover_removed_at_start, rid, 0, 'n', " ", " ");
    }
}

}  // namespace

int init_req_tab() {
    table.reqmax = const_reqmax();
    table.size = request_table_size(static_cast<std::size_t>(table.reqmax));

    table.semid = create_own([](int flags) { return ::semget(g.msg_key, 1, flags); },
                             [] {
                                 int id = ::semget(g.msg_key, 0, 0);
                                 if (id != -1) ::semctl(id, 0, IPC_RMID);
                             },
                             kModeReqTableSem);
    if (table.semid == -1) {
        int err = errno;
        error_msg(SysMsg::cannot_create_request_table_semaphore, " ", err, 'n', " ", " ");
        print_err(SysMsg::cannot_create_request_table_semaphore, " ", err);
        return -1;
    }
    error_msg(SysMsg::request_table_bytes_requests, std::to_string(table.size), table.reqmax, 'n', " ", " ");

    table.shmid = create_own([](int flags) { return ::shmget(g.msg_key, table.size, flags); },
                             [] {
                                 int id = ::shmget(g.msg_key, 0, 0);
                                 if (id != -1) ::shmctl(id, IPC_RMID, nullptr);
                             },
                             kModeReqTable);
    void* at = table.shmid == -1 ? reinterpret_cast<void*>(-1) : ::shmat(table.shmid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        int err = errno;
        error_msg(SysMsg::cannot_create_attach_request_table, " ", err, 'n', " ", " ");
        print_err(SysMsg::cannot_create_attach_request_table, " ", err);
        if (table.shmid != -1) ::shmctl(table.shmid, IPC_RMID, nullptr);
        ::semctl(table.semid, 0, IPC_RMID);
        table.shmid = table.semid = -1;
        return -1;
    }
    table.base = static_cast<char*>(at);
    // Every slot is written below: its pages in one call, not a fault each.
    prefault_for_write(table.base, table.size);

    sem_lock();
    RequestTableHead& h = table.head();
    h.used_head = -1;
    h.free_head = table.reqmax > 0 ? 0 : -1;
    table.used = 0;
    for (int i = 0; i < table.reqmax; ++i) {
        set_empty(table.slot(i));
        table.slot(i).next = i + 1 < table.reqmax ? i + 1 : -1;
    }
    std::memset(table.base + kRequestSlotsOffset + static_cast<std::size_t>(table.reqmax) * kRequestSlotSize,
                0, table.size - kRequestSlotsOffset - static_cast<std::size_t>(table.reqmax) * kRequestSlotSize);

    // Files outside the sound sizes get one retest a second after their first
    // test; they are gathered and retested together so that a start with many
    // such files does not wait a second for each.
    std::vector<std::string> deferred;
    struct timespec last_deferral {};
    bool full = false;
    // The names outlive the rebuild's state: its mark reader reads them.
    std::vector<std::string> queue_temps;
    std::vector<std::string> names = queue_names(queue_temps);
    int loaded = 0;
    Rebuild rb;
    rb.queues = Fd(::open(home_path("queues").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    oldest_first(names, rb.queues ? rb.queues.get() : -1, static_cast<std::size_t>(table.reqmax));
    rb.many = names.size() >= 256;
    // Many files are read in the order of their writers' locks in the
    // registry, a batch's locks taken as one span: two system calls a batch
    // instead of two a file. (With more files than entries the order the
    // requests came in decides, and each file is locked alone.)
    std::vector<long long> lock_order;
    if (rb.many && names.size() <= static_cast<std::size_t>(table.reqmax)) {
        std::vector<std::pair<long long, std::string>> keyed;
        keyed.reserve(names.size());
        for (auto& n : names) keyed.emplace_back(lock_offset_of(queue_path(n)), std::move(n));
        std::sort(keyed.begin(), keyed.end());
        lock_order.reserve(keyed.size());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            lock_order.push_back(keyed[i].first);
            names[i] = std::move(keyed[i].second);
        }
    }
    LogBurst burst(true);  // a start may log a line for each of thousands of requests
    list_marks(rb);
    remove_temporaries(queue_temps, rb);
    // The names are in their final order before the reader reads them.
    if (rb.tmp) rb.mark_reader.start(rb.tmp.get(), names, rb.marked);
    StateLockSpan span;
    std::size_t span_end = 0;  // the first file past the span
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& rid = names[i];
        rb.index = i;
        if (!lock_order.empty() && i >= span_end) {
            span.release();
            span_end = std::min(names.size(), i + kSpanFiles);
            // A span with a byte another writer holds is not taken: its
            // files are locked one by one, as without spans.
            (void)span.take(queue_path(rid), lock_order[i], lock_order[span_end - 1]);
        }
        Load r = load_queue_file(rid, true, rb);
        if (r == Load::Loaded) ++loaded;
        if (r == Load::Deferred) {
            deferred.push_back(rid);
            ::clock_gettime(CLOCK_MONOTONIC, &last_deferral);
        }
        // Read and recovered all the same (a request caught printing is
        // written back as needing attention), it waits for a free entry.
        if (r == Load::Full) {
            full = true;
            span.release();
            span_end = i + 1;
            let_log_lock_go();
            wait_for_slot(rid);
        }
    }
    span.release();
    burst.keep_lock(false);
    if (!deferred.empty()) {
        struct timespec until = last_deferral;
        until.tv_sec += 1;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        rb.index = std::string::npos;
        for (const auto& rid : deferred) {
            Load r = load_queue_file(rid, false, rb);
            if (r == Load::Loaded) ++loaded;
            if (r == Load::Full) {
                full = true;
                wait_for_slot(rid);
            }
        }
    }
    if (full) error_msg(SysMsg::more_requests_request_table_slots, " ", loaded, 'n', " ", " ");
    rb.mark_reader.stop();
    rb.dropper.finish();
    remove_purge_leftovers(names, rb);
    rb.early_sync.ask_stop();
    put_replacements(rb);
    // The recovered states are on disk before anyone is served (and before
    // the marks that they replace go).
    if (rb.unsynced) {
        Fd queues(::open(home_path("queues").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!queues || ::syncfs(queues.get()) != 0) ::sync();
    }
    rb.early_sync.stop();
    for (const auto& [rid, printer] : rb.caught) drop_unfinished_output(printer, rid);
    put_marks_aside_later(rb.marks);
    // Every end mark is spent now: its request's end is on disk, or the
    // request was not printing (a leftover), or the request is gone.
    for (const std::string& rid : rb.end_marked)
        if (rb.end_marks_kept.count(rid) == 0 && rb.tmp) (void)::unlinkat(rb.tmp.get(), end_mark_name(rid).c_str(), 0);
    sem_unlock();
    clear_put_aside();
    return 0;
}

int empty_req_tab() {
    if (table.base != nullptr && ::shmdt(table.base) == 0) {
        ::semctl(table.semid, 0, IPC_RMID);
    } else {
        error_msg(SysMsg::cannot_detach_request_table, " ", errno, 'n', " ", " ");
    }
    table.base = nullptr;
    if (table.shmid != -1) ::shmctl(table.shmid, IPC_RMID, nullptr);
    table.shmid = table.semid = -1;
    return 0;
}

std::string start_changes_on(std::string_view rid, std::string_view current, std::string_view old,
                             std::string_view now_text) {
    RequestRecord cur = new_record(rid), was = new_record(rid), now = new_record(rid);
    (void)parse_queue_text(current, cur, kQueueFileMaxLines);
    (void)parse_queue_text(old, was, kQueueFileMaxLines);
    (void)parse_queue_text(now_text, now, kQueueFileMaxLines);
    for (std::size_t i = 1; i < now.lines.size(); ++i) {
        const std::string& line = now.lines[i];
        if (line.size() < 2) continue;
        const std::string_view key = std::string_view(line).substr(0, 2);
        const std::string_view value = line.size() > 3 ? std::string_view(line).substr(3) : std::string_view();
        std::optional<std::string_view> before = find_req(was, key);
        if (!before || *before != value) (void)set_req_keyword(cur, key, value);
    }
    return queue_file_text(cur);
}

}  // namespace zel::sched
