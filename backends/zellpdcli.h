// What the sources of the LPD client back-end zellpdcli share: the job
// record, the state of the run, and the calls each part makes into the
// others. zellpdcli.cpp holds the main flow and the one way out (die),
// zellpdclidata.cpp the data file, zellpdclinet.cpp the connection and
// zellpdcliproto.cpp the receive-job commands and the control file.
#pragma once

#include "zelchkpag.h"
#include "zelclsfrm.h"
#include "zelhandover.h"
#include "zellog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellpdcli {

using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitSignal = 8;
constexpr int kExitArgs = 9;
constexpr int kExitCancel = 10;
constexpr int kExitSuspend = 11;
constexpr int kExitRemote = 12;
constexpr int kExitConnect = 13;
constexpr int kExitInternal = -1;  // leaves the process as 255

constexpr std::size_t kRecSize = 1000;     // transfer unit
constexpr int kDefaultTimeout = 300;       // LPD time-out without constants/lpdtimeout
constexpr int kMinTimeout = 30;
constexpr int kRetryPause = 5;             // seconds between connection attempts
constexpr int kFirstPort = 1023;           // reserved local ports are tried downward
constexpr const char* kService = "printer";

// ---------------------------------------------------------------------------
// The job record and the state of the run

struct JobRecord {
    std::string printer;
    std::string job_number;   // last three digits of the request id
    std::string remote_host;
    std::string remote_queue;
    std::string local_host;
    long long data_size = 0;
    std::string job_name;
    std::string user;
    std::string host_user;    // position 2 whole, for the accounting record
    std::string rid, form, pcntl, banner;
    char lf_flag = 'n';
    int lines_per_page = 0;
    int restart = 1;
    int copies = 1;           // copies requested
    std::string alert, attached_user;
    std::string datatype;
    std::string priority;
    bool purge = false;
    std::string req_pcntl;
    bool peer = false;
    int pages = 0;
    std::string option_list;
};

struct PageRecord {
    std::int32_t page = 0;
    std::int32_t offset = 0;
};

extern JobRecord qs;
extern zel::TranTable tran;
extern std::string home;
extern int copies;  // copies still to send
extern bool raw_mode;
extern bool banner_yn;
extern bool title_first;
extern bool final_ff;
extern bool copybreak;
extern bool network_printer;
extern bool netprint_printer;
extern bool has_ffe;
extern int timeout_s;
extern int retry_times;
extern long long log_pages;
extern long long log_characters;
extern int printed_pages;
extern long long post_header_length;
extern PageRecord pi;
extern std::string spoolname;
extern std::string hdrfile, deletefile1, deletefile2, deletefile4;
extern std::string filter2;  // the extra filter's line as FILTER2 gives it; empty: none
extern int devcps;
extern int trace_fd;
extern std::time_t time_in;
extern long long postload_size;
extern int sock;
extern int pipe_fd;       // while the extra filter takes the composition
extern bool dying;
extern std::string report_path;
// The hand-over mark of this request once the job is handed over (or found
// so at the start); its code is the run's exit code from then on.
extern std::optional<zel::Handover> handed_over;
extern bool sent_earlier;  // the mark was there when this run started

// ---------------------------------------------------------------------------
// Helpers of every part (zellpdcli.cpp)

using zel::lpd_log;

bool starts_with(std::string_view s, std::string_view p);
std::string env_text(const char* name);
std::string cut(std::string_view s, std::size_t max);
// Appends the words of `text`, separated by blanks and tabs, to `words`.
void append_words(const std::string& text, std::vector<std::string>& words);
std::string num(long long n);
void trace(std::string_view name);
void trace_bytes(std::string_view tag, const char* data, std::size_t len);

// Ends the job when a signal asked for it (not once it ends).
void check_signals();
void pause_seconds(int seconds);
void run_event(const char* name);

// The one way out: the postload of a cancelled or suspended job, the
// temporary files, the page counts, EXIT_FILE and the accounting record.
// Runs once; a second call leaves at once.
[[noreturn]] void die(int code);

// ---------------------------------------------------------------------------
// The data file (zellpdclidata.cpp)

std::string control_file(zel::ControlPart part);
void send_file(const std::string& path);
void send_composition();
void convert_lf(bool convert);
void ffe_process();
void get_spool_size();
void filter2_processing();
void send_filter2_file();

// ---------------------------------------------------------------------------
// The connection (zellpdclinet.cpp)

void establish_session();
// Sends everything; a failure runs writefail.sh. A time-out ends the job, so
// does a connection the peer has closed; other errors are logged and the job
// goes on to fail at the next acknowledgement.
void send_to_remote(const char* data, std::size_t len);
void send_to_remote(std::string_view s);
void send_ack();
int receive_ack();

// ---------------------------------------------------------------------------
// The receive-job commands and the control file (zellpdcliproto.cpp)

void ask_for_remote_printer();
void tell_remote_size();
void build_cntl_file();
void send_cntl_hdr();
void send_cntl_file();

}  // namespace zellpdcli
