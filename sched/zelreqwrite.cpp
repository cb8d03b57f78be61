// Writes of a request's record: its queue file (remembered when the disk is
// full, and written again from the table), its table entry, and the page
// and copy counters (commands 9, 13, 14 and 15), which a busy queue has
// written to the file only now and then. Also the look at the commands
// waiting in the scheduler's queue.
#include "zelreqint.h"

#include "zelfd.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <vector>

namespace zel::sched {
using namespace detail;

namespace {

// Waiting commands from which a page message rewrites the queue file only
// every 17th time.
constexpr long kBusyQueue = 39;
constexpr long kBusyPageEvery = 17;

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

}  // namespace

namespace detail {
// Requests whose queue file could not be rewritten for want of space: their
// table entries hold what the files must say.
std::set<std::string> unwritten_reqs;
}  // namespace detail

namespace {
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

}  // namespace zel::sched
