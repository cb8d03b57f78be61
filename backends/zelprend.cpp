// The end of a job: the end status settled against a hand-over mark, the log
// line that tells how the job ended, and the printer let go.
#include "zelprjob.h"

#include "zelhandover.h"
#include "zellock.h"
#include "zellog.h"

#include <optional>

namespace zelprint {

// The end status once the job's processes are gone: a job that its back-end
// handed over whole (its mark is there) ends as sent, whatever ended the
// chain after that, as the scheduler would end it; the exit file goes.
int settled_status(int status) {
    remove_exit_file();
    std::optional<zel::Handover> mark = zel::read_handover(job.home, job.rid);
    if (mark && mark->code != status) {
        error_msg(SysMsg::request_handed_over_before_end, job.rid, mark->code, 'n', job.printer, " ");
        job.killed_by = 0;
        return mark->code;
    }
    return status;
}

// The log line of the job's end, by the request state the scheduler gives
// each end status: every status it treats specially has its line, like any
// failure. "Finished" is for a printed job only: a device's output says so
// once it closed (finish_output); a remote printer, which has no output of
// zelprint's (descriptor 1 closed), says so here. A cancel or suspend is logged by the
// scheduler as it ends the request, whether it ordered it or not.
void log_outcome() {
    switch (job.end_status) {
        case 0:  // printed
            if (!job.device_mode) error_msg(SysMsg::request_finished, job.rid, 0, 'n', job.printer, " ");
            return;
        case 10:  // cancelled
        case 11:  // suspended
            return;
        case 12:  // handed to a remote spooler: that printer's success
            error_msg(SysMsg::request_passed_to_remote, job.rid, 0, 'n', job.printer, " ");
            return;
        default:  // needs attention
            break;
    }
    if (job.killed_by != 0)
        error_msg(SysMsg::request_killed_by_signal, job.rid, job.killed_by, 'n', job.printer, " ");
    else error_msg(SysMsg::request_not_printed_status, job.rid, job.end_status, 'n', job.printer, " ");
}

void finish() {
    finish_output();
    log_outcome();
    zel::zero_prt(job.lock_fd);
    zel::unlock_prt(job.lock_fd);
    job.lock_fd = -1;
}

}  // namespace zelprint
