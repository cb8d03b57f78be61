// A request's entry into the scheduler's table (command 11) and the re-read
// of its changed queue file (12), and the opening of a queue file under its
// writers' lock that every handler of a request reads it through. Its
// writes, end, cancel and suspend, waiting and removal have sources of
// their own (zelreqwrite, zelreqend, zelreqcan, zelreqwait, zelreqrem).
//
// The queue file's writers' lock is held from its first read to the end of
// each handler that reads it, and every rewrite goes through the descriptor
// it was read through (each replacement leaves it on the new file).
#include "zelreqint.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelreqshare.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::sched {
using namespace detail;

namespace detail {

std::string_view rid_of(const sched_msg& m) { return field_text(m.rid, sizeof m.rid); }
std::string_view name_of(const sched_msg& m) { return field_text(m.name, sizeof m.name); }

void set_key(RequestRecord& rec, std::string_view key, std::string_view value) {
    (void)set_req_keyword(rec, key, value);
}

// Opens and locks queues/<rid>; false (system message 36 logged) when it
// cannot be opened. Without `wait` a lock another writer holds is not waited
// for: the file is read without it (q.lock not held), as readers read.
bool open_queue(std::string_view rid, OpenQueue& q, bool wait) {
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

}  // namespace detail

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// Commands 11 and 12.

namespace detail {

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

}  // namespace detail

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

}  // namespace zel::sched
