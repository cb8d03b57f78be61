// Cancel (command 2) and suspend (10) of a request: by its id or by the
// printer printing it. A request being printed is told to its zelprint,
// one that waits for an entry is ended in its queue file, any other ends
// at once.
#include "zelreqint.h"

#include "zelfd.h"
#include "zellog.h"
#include "zelnames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace zel::sched {
using namespace detail;

namespace {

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
}  // namespace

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

}  // namespace zel::sched
