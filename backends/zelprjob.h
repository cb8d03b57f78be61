// What the sources of the per-job supervisor zelprint share: the job and its
// state, the signal flags, and the calls each part makes into the others.
// zelprint.cpp holds the start and its checks and the preparing of the job,
// zelprchain.cpp the interface script and the job's processes, zelprdev.cpp
// the output (device, folder or holding file), zelprmsg.cpp the scheduler
// queue and the message loop, zelprreq.cpp the request's queue file, and
// zelprend.cpp the end of the job (settled status, log line, lock release).
#pragma once

#include "zellog.h"
#include "zeltypes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zelprint {

using zel::error_msg;

// Set by the SIGCHLD handler and by the SIGALRM handler (zelprint.cpp).
extern volatile sig_atomic_t chld_flag;
extern volatile sig_atomic_t alarm_flag;

struct Job {
    // Arguments.
    long type = 0;
    std::string printer, report, copies, rid, owner, options, title, control, form, charset;
    std::string sleep_text, filter, mode, queued, size, filter2, filter3, datatype, device;
    std::string lf_crlf, filebreak, copybreak, term, stty, hostuser, pages, pcap;

    std::string home;
    std::string expanded;
    bool per_job_set = false;
    int port = 0;
    int qid = -1;
    int lock_fd = -1;
    int open_timeout = 30;
    bool device_mode = false;
    bool serial = false;
    bool own_group = false;
    std::string out_path, final_path;
    // A directory printer's folder, open from the judgement of the folder to
    // the rename of its file, and the file's hidden and final names in it.
    int dir_fd = -1;
    std::string hidden_name, final_name;
    bool output_done = false;  // postload sent, output closed (and named)
    int handle = -1;  // what the last open attempt returned
    pid_t script = -1;
    std::string exit_file;   // the EXIT_FILE made for the job; empty: none
    std::optional<zel::SchedMsgBuf> pending;
    int end_status = -1;     // what command 1 carried; -1 before it went
    int killed_by = 0;       // the signal that ended the script, if one did

    bool held_mode() const { return mode == "termserv" || mode == "telnet"; }
};

extern Job job;

inline void export_var(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

inline bool starts_with(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

inline void sleep_seconds(unsigned s) {
    struct timespec ts {static_cast<time_t>(s), 0};
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// The interface script and the job's processes (zelprchain.cpp)

// Sends `sig` to the job's process group (to the script alone when zelprint
// leads no group of its own).
void signal_group(int sig);
// Reaps every child that has ended; the script's wait status is kept.
void reap_children(std::optional<int>* script_status = nullptr);
// Ends every other process of the job's process group and waits for their
// end: SIGINT first when `interrupt` (the 30-second rule), then SIGTERM,
// then SIGKILL, each given a short while.
void end_job_processes(bool interrupt);
// The job's EXIT_FILE, made anew for the job and exported; removed once the
// job's processes are gone.
void make_exit_file();
void remove_exit_file();
// Whether a program the job would start as root is refused; a refusal is
// logged and leaves the end status 1 pending. True when refused.
bool programs_refused();
// Starts the interface script with its twelve arguments (`lines` the lines
// per page); a script that cannot be started leaves its end pending.
void start_script(const std::string& lines);

// ---------------------------------------------------------------------------
// The output (zelprdev.cpp)

// Runs event/openfail.sh with the open's details, then ends the job with
// `status` (own_end).
[[noreturn]] void open_failure(int status, int err);
// Copies a printer-control or form file to descriptor 1 in blocks of 512.
// -1 when it cannot be opened (errno set), -2 after a read error.
int copy_to_output(const std::string& path);
// The directory printer's file-name suffix.
std::string get_suffix();
// Opens the job's output on descriptor 1 with its time-outs and retries;
// returns early, without output, when a command for the printer waits.
void open_output();
// The end of the job's output: the postload, the close of the device and,
// for a directory printer, the file's final name. Done once.
void finish_output();
// Removes a directory printer's unfinished file (a job ended by zelprint
// itself before its output was finished).
void drop_output();

// ---------------------------------------------------------------------------
// The scheduler queue (zelprmsg.cpp)

// The repeating timer of the message loop; 0 stops it.
void set_timer_ms(long ms);
// Command 1 with the job's end status, for the scheduler.
zel::SchedMsgBuf end_message(int status);
int send_msg(const zel::SchedMsgBuf& m);
// Failures of zelprint itself: the end status goes straight to the scheduler.
[[noreturn]] void own_end(int status);
// Throws away the messages of this printer left from an earlier job.
void drop_stale_messages();
// Takes a command for this printer that waits on the queue, without waiting.
bool command_waits();
// The end of the job: drain, pause and forward command 1 to the scheduler.
void forward_end(int status);
// Waits for the script's end, relaying cancel and suspend, and reports the
// job's end once its processes are gone.
void message_loop();

// ---------------------------------------------------------------------------
// The request's queue file (zelprreq.cpp)

// Starts the write-back of the queue file at `path`; the wait for it comes
// before the device is opened.
void start_request_sync(const std::string& path);
void wait_request_sync();
// Lines per page (and FFEFILE exported) from the request's queue file.
std::string get_lines_r();

// ---------------------------------------------------------------------------
// The end of the job (zelprend.cpp)

// The end status once the job's processes are gone (a hand-over mark wins).
int settled_status(int status);
// Writes the log line of the job's end status.
void log_outcome();
// Finishes the output, logs the outcome and lets the printer go.
void finish();

}  // namespace zelprint
