// zelprint's side of the scheduler queue: command 1 with the job's end status
// (from the script's end, from the 30-second rule, or from zelprint's own
// failures), and the message loop that waits for the script's end while it
// relays the scheduler's cancel and suspend to the job's process group.
#include "zelprjob.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhandover.h"
#include "zellog.h"
#include "zellock.h"
#include "zelnames.h"
#include "zelprint.h"
#include "zelbackend.h"
#include "zelschedq.h"
#include "zelshared.h"
#include "zelsys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/msg.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace zelprint {

void set_timer_ms(long ms) {
    struct itimerval it {};
    it.it_value.tv_sec = ms / 1000;
    it.it_value.tv_usec = (ms % 1000) * 1000;
    it.it_interval = it.it_value;
    ::setitimer(ITIMER_REAL, &it, nullptr);
}

namespace {

void copy_field(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

}  // namespace

zel::SchedMsgBuf end_message(int status) {
    zel::SchedMsgBuf m{};
    m.mtype = zel::kSchedulerMsgType;
    m.body.code = 1;
    m.body.value = status;
    copy_field(m.body.rid, sizeof m.body.rid, job.rid);
    copy_field(m.body.name, sizeof m.body.name, job.printer);
    return m;
}

int send_msg(const zel::SchedMsgBuf& m) {
    if (job.qid < 0) {
        errno = EINVAL;
        return -1;
    }
    return zel::retry_eintr([&] { return ::msgsnd(job.qid, &m, zel::kSchedMsgSize, 0); });
}

// Failures of zelprint itself: the end status goes straight to the scheduler.
[[noreturn]] void own_end(int status) {
    // A queue that is gone may have been made anew by a restarted scheduler:
    // the end status goes to the queue that now has the key.
    // It may not be there yet: it is waited for a short while.
    if (status == 94) {
        for (int tries = 0; (job.qid = zel::open_sched_queue()) == -1 && errno == ENOENT && tries < 40; ++tries) {
            struct timespec ts {0, 50 * 1000 * 1000};
            ::nanosleep(&ts, nullptr);
        }
    }
    // The job's processes end before its end is told.
    end_job_processes(false);
    remove_exit_file();
    drop_output();
    auto m = end_message(status);
    if (send_msg(m) == -1) error_msg(SysMsg::cannot_send_end_status_scheduler, "", errno, 'n', " ", " ");
    zel::unlock_prt(job.lock_fd);
    job.lock_fd = -1;
    std::exit(0);
}

// Messages of this printer left from an earlier job are dropped. A cancel
// or suspend of this job's own request is kept (a cancel before a suspend):
// the scheduler passes it on as soon as it has started zelprint, so on a
// busy machine it can be here before zelprint looks, and the job it names
// must end as it asked, not print.
void drop_stale_messages() {
    for (;;) {
        zel::SchedMsgBuf m{};
        ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, IPC_NOWAIT | MSG_NOERROR);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) break;
        if ((m.body.code != 2 && m.body.code != 10) || zel::field_text(m.body.rid, sizeof m.body.rid) != job.rid)
            continue;
        if (!job.pending || (m.body.code == 2 && job.pending->body.code != 2)) job.pending = m;
    }
}

// Takes a command for this printer that waits on the queue, without waiting.
bool command_waits() {
    zel::SchedMsgBuf m{};
    for (;;) {
        ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, IPC_NOWAIT | MSG_NOERROR);
        if (n == -1 && errno == EINTR) continue;
        if (n == -1) return false;
        if (m.body.code == 2 || m.body.code == 10) {
            job.pending = m;
            return true;
        }
    }
}

// The end of the job: drain, pause and forward command 1 to the scheduler.
void forward_end(int status) {
    set_timer_ms(0);
    if (status == 0) {
        if (job.serial) {
            alarm_flag = 0;
            ::alarm(static_cast<unsigned>(zel::get_tcdrain_timeout()));
            int rc = ::tcdrain(1);
            int err = errno;
            ::alarm(0);
            if (rc == -1) {
                error_msg(SysMsg::output_request_did_not_drain, job.rid, err, 'n', " ", " ");
                status = 8;
                ::alarm(5);
                ::tcflush(1, TCOFLUSH);
                ::alarm(0);
            }
        }
        int pause = std::atoi(job.sleep_text.c_str());
        if (!job.held_mode() && pause > 0) sleep_seconds(static_cast<unsigned>(pause));
    }
    if (status == 6) error_msg(SysMsg::printer_ended_request_status, job.printer, 0, 'n', job.rid, " ");
    job.end_status = status;
    // A directory printer's file is whole and under its own name before the
    // end is told: whoever sees the request printed finds its output.
    if (job.mode == "directory") {
        finish_output();
        status = job.end_status;
    }
    // A printed job's end is marked before it is told: a scheduler that ends
    // before it takes the report in finds the job printed at its next start.
    if (status == 0) {
        if (int err = zel::write_end_mark(job.home, job.rid); err != 0)
            zel::debug1("end mark", job.rid, err, 0);
    }
    auto m = end_message(status);
    if (send_msg(m) == -1) error_msg(SysMsg::zelprint_cannot_send_job_end, "", errno, 'n', " ", " ");
}

namespace {
// A job that was cancelled ends cancelled, however its script ended: a
// script still in a step of its own when the signal came (a pause, a set-up)
// did not pass it on, and its back-end, started after it, copies the whole
// job. Whatever came out of it is not reported printed (a directory
// printer's file never takes its name). A job handed whole to a remote
// spooler (its mark) ends as sent all the same: settled_status sees to it.
int after_cancel(int status, int save_code) { return save_code == 10 ? 10 : status; }
}  // namespace

// Waits for the script's end, relaying cancel and suspend, and reports the
// job's end once its processes are gone.
void message_loop() {
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    int save_code = 0;
    set_timer_ms(250);
    for (;;) {
        zel::SchedMsgBuf m{};
        bool have = false;
        if (job.pending) {
            m = *job.pending;
            job.pending.reset();
            have = true;
        } else {
            // Children are looked for once a SIGCHLD or a tick of the timer
            // came since the last look (a SIGCHLD that came between the look
            // and the receive is caught by the next tick).
            if (job.script > 0 && (chld_flag || alarm_flag)) {
                std::optional<int> st;
                reap_children(&st);
                if (st) {
                    int status = zel::end_status_of(*st);
                    // A script killed mid-job leaves its back-end running,
                    // and one that ended on a cancel or suspend may leave
                    // what did not take it: they are ended before the end
                    // is told. (After an ordinary end, what the back-end
                    // started in the background, an event script, runs on.)
                    if (WIFSIGNALED(*st)) job.killed_by = WTERMSIG(*st);
                    if (WIFSIGNALED(*st) || save_code != 0) {
                        set_timer_ms(0);
                        end_job_processes(false);
                    }
                    forward_end(settled_status(after_cancel(status, save_code)));
                    return;
                }
            }
            if (deadline && clock::now() >= *deadline) {
                // The script did not end after the cancel or suspend: the
                // job's processes are ended, then its end is told.
                set_timer_ms(0);
                end_job_processes(true);
                forward_end(settled_status(save_code));
                return;
            }
            chld_flag = 0;
            alarm_flag = 0;
            ssize_t n = ::msgrcv(job.qid, &m, zel::kSchedMsgSize, job.type, MSG_NOERROR);
            if (n == -1) {
                int err = errno;
                if (err == EINTR) continue;
                error_msg(SysMsg::zelprint_cannot_receive_scheduler_queue, "", err, 'n', " ", " ");
                if (err == EINVAL || err == EIDRM) {
                    set_timer_ms(0);
                    error_msg(SysMsg::scheduler_queue_printer_gone, job.printer, err, 'n', " ", " ");
                    own_end(94);
                }
                sleep_seconds(10);
                continue;
            }
            have = true;
        }
        if (!have) continue;
        if (m.body.code == 1) {
            // The script could not be started (or its end is told for it):
            // nothing of the job runs.
            forward_end(settled_status(after_cancel(m.body.value, save_code)));
            return;
        }
        if (m.body.code == 2 || m.body.code == 10) {
            bool mine = zel::field_text(m.body.rid, sizeof m.body.rid) == job.rid ||
                        zel::field_text(m.body.name, sizeof m.body.name) == job.printer;
            if (!mine) continue;
            save_code = m.body.code == 2 ? 10 : 11;
            // Taken before the script started: nothing of the job runs, and
            // it ends as asked at once.
            if (job.script <= 0) {
                set_timer_ms(0);
                forward_end(settled_status(save_code));
                return;
            }
            signal_group(m.body.code == 2 ? SIGUSR2 : SIGUSR1);
            deadline = clock::now() + std::chrono::seconds(30);
        }
    }
}

}  // namespace zelprint
