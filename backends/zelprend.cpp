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

// How a job that did not print ended; "finished" is for a printed job only.
// A hand-over to a remote spooler (12) is that printer's success.
void log_outcome() {
    int s = job.end_status;
    // A cancel or suspend is logged by the scheduler, which ordered it.
    if (s == 0 || s == 12 || s == 10 || s == 11) return;
    if (job.killed_by != 0)
        error_msg(SysMsg::request_killed_by_signal, job.rid, job.killed_by, 'n', job.printer, " ");
    else error_msg(SysMsg::request_not_printed_status, job.rid, s, 'n', job.printer, " ");
}

void finish() {
    finish_output();
    log_outcome();
    zel::zero_prt(job.lock_fd);
    zel::unlock_prt(job.lock_fd);
    job.lock_fd = -1;
}

}  // namespace zelprint
