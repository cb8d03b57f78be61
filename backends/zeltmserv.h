// What the sources of the terminal-server port sender zeltmserv share: the
// job and its state, and the calls each part makes into the others.
// zeltmserv.cpp holds the main flow and the ends of the job, zeltmport.cpp
// the connection and the writes to the port, zeltmfilt.cpp the extra
// filter, zeltmdata.cpp what is sent, zeltmterm.cpp the terminfo numbers.
#pragma once

#include "zelbesig.h"
#include "zelchkpag.h"
#include "zellog.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zel {

// Loads the terminfo description of `term` and gives its numbers "bufsz"
// and "cps" (negative when the description has none). Returns 1 when the
// description was loaded, else the terminfo error code (0: no such type or
// no type given, -1: no terminfo database).
int printer_rates(const char* term, int& bufsz, int& cps);

}  // namespace zel

namespace zeltmserv {

using zel::error_msg;
using Clock = std::chrono::steady_clock;

// The exit codes, the signal notes and the handlers of every back-end.
using namespace zel::backend;

constexpr int kDefaultDelay = 180;         // write time-out when argument 1 is 0

// How a unit goes to the port: data (the report, form feeds and everything
// the extra filter gives back) waits for a stalled port up to the attention
// span; the holding file likewise; control files and banners try once
// within the write time-out.
enum class Kind { holding, data, control, banner };

struct Job {
    // Arguments.
    int max_delay = kDefaultDelay;
    std::string user, printer, home, rid, control;
    int lines_per_page = 0;
    int restart = 1;
    bool lf = false;
    int copies = 1;

    // Environment.
    std::string device, datatype, ffefile, filebreak, copybreak;
    int linger = 0;

    // Attach record and settings.
    zel::TranTable tran{};
    std::string terminal = "/dev/console";
    std::string attached_user;
    int attn_span = 255;
    int lock_fd = -1;
    bool attn = false;  // the lock byte says '1' because of this job
    long out_timer = 0;

    // Pacing.
    bool meter = false;
    long devbufsz = 0;
    long devcps = 0;
    long long bytes_sent = 0;
    bool buff_full = false;
    long meter_count = 0;
    bool started = false;
    Clock::time_point start_time;

    // Connection and files.
    int sock = -1;
    std::string holding_path;  // empty: no usable holding file name
    std::string tmp_file;      // ffprint output, empty when none
    int report_fd = -1;
    int data_fd = -1;          // the report, or the ffprint output

    // Extra filter.
    pid_t filter_pid = -1;
    int to_filt = -1;
    int from_filt = -1;
    bool filter_eof = false;

    // Totals.
    int page_count = 0;
    long log_page_count = 0;
    long long char_count = 0;
    std::time_t time_in = 0;

    // Ending.
    bool ending = false;
    bool gave_up = false;
    sig_atomic_t count_at_end = 0;
};

extern Job j;

// ---------------------------------------------------------------------------
// The job and its ends (zeltmserv.cpp)

bool starts_with(std::string_view s, std::string_view p);
std::string env_text(const char* name);

// Ends the job when a signal asked for it (not while it ends).
void check_signals();
// While a job ends, a further signal or an expired write gives up the rest.
bool abandoned();
int ms_until(Clock::time_point deadline);
// Sleeps, ending the job when a signal asks for it (not while it ends).
void sleep_checked(double seconds);
// Starts a program given by the site in the background or the foreground,
// with ERRNO (and LPD_ERROR_NUMBER) in the environment.
void run_event(const std::string& script, int err, const char* step, bool wait);
void linger_off();

// Removes the job's files, waits for the printer to take the last bytes and
// closes the connection. 0, or -1 when closing failed.
int close_connect();
// The one way out: exit file, accounting record, pages printed.
[[noreturn]] void exit_func(int code);
// The port took nothing within the attention span (err 0) or failed.
[[noreturn]] void write_failure(int err);

// ---------------------------------------------------------------------------
// The connection and the writes to the port (zeltmport.cpp)

// Host and port of DEVICE (host!port; a port with a letter is a service).
sockaddr_in resolve_device();
void connect_port(const sockaddr_in& addr);
// Writes a whole unit to the port. A unit is never taken as sent before its
// last byte went out. Each attempt waits at most the write time-out: for the
// holding file and the data an expired attempt flags the printer and tries
// again until the stall exceeds the attention span (then write_failure), a
// failed write ends the job through write_failure. Control files and banners
// get one attempt: false with errno set when it failed.
bool write_port(const char* p, std::size_t len, Kind kind);

// ---------------------------------------------------------------------------
// The extra filter (zeltmfilt.cpp)

void start_filter(const std::string& text);
// Ends a filter that is still there; the filter never outlives the job.
void stop_filter();
// Hands a unit to the filter, writing to the port whatever the filter gives
// back meanwhile. A filter that neither takes input nor gives output for the
// write time-out has failed.
bool filter_put(const char* p, std::size_t len, const char* write_step, const char* read_step);
// Closes the filter's input, writes the rest of its output to the port and
// reaps it. A filter that stalls or ends with other than 0 has failed.
bool filter_finish();
// The command and its parameters: words separated by blanks, at most 20
// parameters.
std::vector<std::string> parse_filter2(std::string_view text);

// ---------------------------------------------------------------------------
// What is sent (zeltmdata.cpp)

// Where the first copy resumes after a PostScript or IGP document head: the
// head is sent first, then the data from `resume`.
struct HeadRestart {
    bool active = false;
    long long head_left = 0;
    std::int32_t resume = 0;
};

// A unit of the holding file or the data, through the filter when one runs.
void send_unit(const char* p, std::size_t len, Kind kind);
void form_feed();
void print_precopy();
void print_postcopy();
int send_post();
void banner(bool cancel);
void send_holding_file();
void open_report();
// Positions the report for a restart at page j.restart (never 1). Every
// failure is logged and the report is sent from its first byte, its pages
// printed not set.
HeadRestart position_restart();
// The request formatted by ffprint with its ffe file, from the report's
// current position, in tmp/<request id>: the descriptor of that file, or -1
// with errno set.
int ffeproc(int from);
// Sends one copy from the data's current position; returns the last byte
// sent (-1 when none).
int send_copy(HeadRestart& hr);

}  // namespace zeltmserv
