// The scheduler's command switch: every message taken from the queue is
// checked field by field (the queue is open to every local user), counted,
// and handed to the routine of its command; unknown codes are logged.
#include "zelsched.h"

#include "zellog.h"
#include "zelnames.h"

#include <cstring>
#include <unistd.h>

namespace zel::sched {
namespace {

// Longest name a name or form field can hold (the field less its NUL).
constexpr std::size_t kNameFieldMax = sizeof(sched_msg::name) - 1;
constexpr std::size_t kFormFieldMax = sizeof(sched_msg::form) - 1;

std::string_view rid_of(const sched_msg& m) { return field_text(m.rid, sizeof m.rid); }
std::string_view name_of(const sched_msg& m) { return field_text(m.name, sizeof m.name); }
std::string_view form_of(const sched_msg& m) { return field_text(m.form, sizeof m.form); }

bool rid_terminated(const sched_msg& m) { return field_terminated(m.rid, sizeof m.rid); }
bool name_terminated(const sched_msg& m) { return field_terminated(m.name, sizeof m.name); }
bool form_terminated(const sched_msg& m) { return field_terminated(m.form, sizeof m.form); }

bool good_rid(const sched_msg& m) { return rid_terminated(m) && valid_rid(rid_of(m)); }
bool good_name(const sched_msg& m) { return name_terminated(m) && valid_name(name_of(m), kNameFieldMax); }
bool good_form(const sched_msg& m) { return form_terminated(m) && valid_name(form_of(m), kFormFieldMax); }

// Which fields each command uses, and how they must look.
enum Need : unsigned {
    kRid = 1,         // a request id
    kRidOrName = 2,   // a request id, or an empty rid and a printer name
    kName = 4,        // a printer, class or destination name
    kForm = 8,        // a form name
    kTag = 16,        // a NUL-terminated text tag in the name field
    kRidWord = 32,    // "accept" or "reject" in the rid field
};

unsigned needs(int code) {
    switch (code) {
        case 1: case 3: case 9: case 14: case 15: case 18: return kRid;
        case 2: case 10: return kRidOrName;
        case 4: return kName | kForm;
        case 5: return kTag;
        case 6: case 7: case 8: case 16: return kName;
        case 11: case 12: return kRid | kName;
        case 13: return kRid | kTag;
        case 17: return 0;
        case 19: return kName | kRidWord;
        default: return 0;
    }
}

}  // namespace

const char* msg_fault(const sched_msg& m) {
    unsigned need = needs(m.code);
    if ((need & kRid) && !good_rid(m)) return "rid";
    if (need & kRidOrName) {
        if (!rid_terminated(m)) return "rid";
        if (rid_of(m).empty() ? !good_name(m) : !valid_rid(rid_of(m)))
            return rid_of(m).empty() ? "name" : "rid";
    }
    if ((need & kName) && !good_name(m)) return "name";
    if ((need & kForm) && !good_form(m)) return "form";
    if ((need & kTag) && !name_terminated(m)) return "name";
    if (need & kRidWord) {
        std::string_view w = rid_of(m);
        if (!rid_terminated(m) || (w != "accept" && w != "reject")) return "rid";
    }
    return nullptr;
}

bool valid_msg(const sched_msg& m) {
    if (const char* field = msg_fault(m)) {
        error_msg(SysMsg::scheduler_refused_message_bad_field, field, m.code, 'n', "", "");
        return false;
    }
    return true;
}

void shut_sched(const sched_msg& m) {
    if (!g.shutdown_pending) {
        error_msg(SysMsg::print_scheduler_stopping_command, " ", 0, 'n', " ", " ");
        g.shutdown_pending = 1;
        // The loop turns every second: the stop ends as soon as its last
        // job has ended, and an immediate stop's bound holds.
        alarm_period = 1;
        ::alarm(1);
    }
    g.ap_mod_sw = 1;
    if (name_of(m).substr(0, 9) != "immediate") return;
    if (!g.immediate_sw) {
        g.immediate_sw = 1;
        g.immediate_time = std::time(nullptr);
        alarm_period = 2;
    }
    if (g.no_printers_active) {
        g.immediate_suspended = 0;
        return;
    }
    g.immediate_suspended = immediate_suspend_pass();
}

bool process_msg(const sched_msg& m) {
    ++g.total_message_count;
    if (m.code >= 1 && m.code < kCommandCounters) ++g.msg_com_count[m.code];
    if (m.code < 1 || m.code > 19) {
        error_msg(SysMsg::unknown_scheduler_command_request_code, rid_of(m), m.code, 'n', "", "");
        return false;
    }
    if (!valid_msg(m)) return false;
    switch (m.code) {
        case 1:
            job_reported(rid_of(m));
            term_req(rid_of(m), m.value, true, true);
            return true;
        case 2: cancel_req(m); return false;
        case 3: mntcan(rid_of(m)); return false;
        case 4: mount_form(name_of(m), form_of(m), m.value != 0); return true;
        case 5: shut_sched(m); return true;
        case 6: add_prt(name_of(m)); return false;
        case 7: del_prt(name_of(m)); return false;
        case 8: chg_prt(name_of(m)); return true;
        case 9: inc_page(rid_of(m)); return false;
        case 10: susp_req(m); return false;
        case 11: add_req(m); return false;
        case 12: chg_req(m); return true;
        case 13: set_page(m); return false;
        case 14: inc_copy(rid_of(m)); return false;
        case 15: zero_page(rid_of(m)); return false;
        case 16: set_disable(name_of(m)); return false;
        case 17: load_classes(); return false;
        case 18: zero_mount_pid(rid_of(m), m.value); return false;
        case 19: accept_reject(name_of(m), rid_of(m)); return false;
    }
    return false;
}

}  // namespace zel::sched
