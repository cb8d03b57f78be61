// The connection process of the LPD server as its sources share it: the
// connection (Conn) with the job under way and the bounds of its I/O.
// zellpdconn.cpp holds the settings, the trace, the log words, the end of the
// process and the serve loop; zellpdio.cpp the connection's bounded I/O;
// zellpdqst.cpp the queues' state (whether one takes jobs, the queue-state
// reply); zellpdrecv.cpp the receipt of a job (its files and the peer's
// identity); zellpdsubm.cpp the job's submission through zellp with its note.
// Included only by those sources.
#pragma once

#include "zellpdjob.h"
#include "zellpdonce.h"
#include "zellpdser.h"
#include "zelfd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellpd {

namespace lpd = zel::lpd;

const char kAck = '\0';
const char kNack = '\x01';
// The slowest rate a file may arrive at, in bytes a second, beyond the
// time-out itself.
constexpr std::uint64_t kMinRate = 1024;
// The time-outs a connection may spend in all waiting for its command and
// subcommand lines (and the idle time before them); its files add their
// counts at kMinRate. A client that sends a line now and then, each within
// the time-out, is cut once these are spent.
constexpr int kTalkTimeouts = 2;

struct Job {
    std::string number;  // three digits, from the first file name
    std::string host;    // the sending host, from the first file name
    bool have_control = false;
    std::string control;  // the control file's bytes
    lpd::ControlFile cf;
    std::string user;     // the identity the right was granted to
    std::string cf_host;  // the proved host: this host's name for a local caller
    std::vector<lpd::Spooled> files;

    bool named(const std::string& name) const {
        for (const auto& r : cf.files)
            if (r.name == name) return true;
        return false;
    }
    bool received(const std::string& name) const {
        for (const auto& f : files)
            if (f.name == name) return true;
        return false;
    }
    bool complete() const {
        if (!have_control || files.empty()) return false;
        for (const auto& r : cf.files)
            if (!received(r.name)) return false;
        return true;
    }
};

// A new file of this process under tmp (spool_prefix), open for writing;
// `path` gets its name.
zel::Fd new_tmp_file(std::string& path);

using Clock = std::chrono::steady_clock;

class Conn {
public:
    Conn(int sock, const PeerInfo& peer)
        : sock_(sock), peer_(peer), started_(Clock::now()),
          life_end_(started_ + std::chrono::seconds(kTalkTimeouts * settings().timeout)) {}

    [[noreturn]] void serve();

private:
    int sock_;
    PeerInfo peer_;
    std::string pending_;  // bytes received past what was taken
    Clock::time_point deadline_;  // of the step under way
    Clock::time_point started_;   // the connection's
    // The end of the connection's life: kTalkTimeouts time-outs after its
    // start, later by each file's count (its zero byte included) at kMinRate
    // and by the time zellp and the lister took.
    Clock::time_point life_end_;
    // A file under way: its bytes (its zero byte included) still to come, the
    // end of the rate window and what the window must bring.
    bool in_file_ = false;
    std::uint64_t file_left_ = 0;
    Clock::time_point window_end_;
    std::uint64_t window_owed_ = 0;
    std::uint64_t window_got_ = 0;
    std::string queue_;
    Job job_;
    bool job_answered_ = false;  // a whole job was just acknowledged
    // The note of the job being submitted, held (locked) from its
    // submission until its answer is known taken or not.
    PeerJobNote note_;

    [[noreturn]] void die(int code);
    void discard();
    // The values of log lines, never empty: what is not known yet (no file
    // name has come) is said so, the host then by the peer's address.
    std::string peer_word() const;
    std::string job_word() const;
    std::string host_word() const;
    std::string job_name_word() const;
    void begin_step(std::uint64_t bytes);
    void begin_file(std::uint64_t count);
    void next_window(Clock::time_point now);
    void check_bounds(Clock::time_point now);
    void wait_for(short events);
    bool next_job_begins();
    bool fill();  // false at the peer's close
    std::optional<std::string> line();
    void send_byte(char b);
    void send_text(std::string_view text);
    bool reply_taken();
    std::string receive_exact(std::uint64_t count);
    void receive_to(int fd, std::uint64_t count);
    char receive_byte();

    // QueuedBefore: every request of the job was queued by an earlier copy.
    enum class Submitted { Queued, QueuedBefore, NothingToPrint, Refused };

    void queue_state(std::string_view operand);
    bool queue_takes_jobs();
    void receive_job(std::string_view operand);
    void control_file(std::string_view text);
    bool proved_identity(std::string_view file_host, std::string& host, const std::string& user);
    void data_file(std::string_view text);
    Submitted submit();
    void log_queued_before(const std::vector<std::string>& ids);
    void answered_whole(const std::string& job, const std::string& host);
    void finish_file();
};

}  // namespace zellpd
