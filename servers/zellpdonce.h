// The LPD server's note of a peer's jobs, so that a job whose acknowledgement
// never reached the peer is queued once however often the peer sends it
// again, and a job acknowledged whole is queued again each time the peer
// sends it (a deliberate reprint): tmp/peerjob.<job number>.<host> (the host
// and number of the job's file names, "cfA<nnn><host>"), root's, mode 0600.
//
// The note holds a section per job of that number and host, each named by a
// digest of the job (SHA-256 of its queue, control file and data files), so
// that jobs of one number with other bytes keep their own sections side by
// side. A section holds, per zellp run of its job, the run's start and what
// zellp wrote (the request id it told once the request was accepted), and
// ends with the mark of the job's last acknowledgement once the peer's host
// has taken it: a mark voids the runs before it, so a copy sent after it is
// a new job. A copy sent before it (its acknowledgement lost) finds the
// requests of the runs that queued, and they are not run again while their
// queue files are there.
//
// What the answers rely on is on the disk before them: the note's data
// (and, for a note made new, its folder) is synced after zellp's runs and
// before the job's answer, and the acknowledgement's mark is synced as soon
// as it is written.
//
// The note is locked with flock for the time of a submission and its
// answer, and the lock is handed to every zellp run as its standard output
// (the same open file), so it lasts as long as zellp does even when the
// connection process is killed: a copy sent meanwhile waits for that zellp's
// end and then reads what it told.
#pragma once

#include "zelfd.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellpd {

// The digest of a job's bytes, the same in every process: SHA-256 over its
// parts, each given with its length, so that no two different jobs make one
// stream of bytes.
class JobDigest {
public:
    JobDigest();
    // One part (the queue's name, the control file, a data file's name).
    void add(std::string_view bytes);
    // A data file's name and content (the content read from `path`, taken as
    // its own SHA-256). False when the file cannot be read.
    bool add_file(std::string_view name, const std::string& path);
    // The digest in 64 lower-case hex digits; empty when the library failed.
    std::string hex();

private:
    std::string parts_;  // the digests of the parts, in order
    bool failed_ = false;
};

// One zellp run of a job as its note tells it.
struct NoteRun {
    std::size_t index = 0;
    long long started = 0;  // epoch seconds
    std::string told;       // what zellp wrote
};
// A job's section: its runs since its last acknowledgement.
struct NoteJob {
    std::string digest;
    std::vector<NoteRun> runs;
};
// A note's text read: its jobs, the one most lately written to last, and the
// job whose section is open at the end of the text (runs written now belong
// to it), empty when none is.
struct NoteText {
    std::vector<NoteJob> jobs;
    std::string open_job;
};
// Reads a note's text. Lines are taken only whole and at the start of a
// line; a mark that is not exactly one of the note's own (an earlier
// version's note, whose digests were not SHA-256, included) and whatever
// follows it up to the next section is left out: such a note tells of no job.
NoteText parse_note(std::string_view text);

class PeerJobNote {
public:
    enum class Open { Kept, Unusable, Busy };

    // Opens the note of the job (number, host) and locks it, waiting until
    // `until` for a submission of a copy that holds it. `digest` is the
    // job's (JobDigest::hex). A note in which no job's runs still count is
    // emptied; one past its bounds keeps only this job's section and the
    // newest of the others whose requests are still queued. Unusable: no
    // note can be kept (a name no file may have, or a file that cannot be
    // made or locked: `err` says why); Busy: still held at `until`.
    Open open(const std::string& home, std::string_view number, std::string_view host, const std::string& digest,
              std::chrono::steady_clock::time_point until, int& err);
    bool is_open() const { return static_cast<bool>(fd_); }

    // The request run `run` of this job queued since its last
    // acknowledgement, when its queue file is still there (and was queued
    // while that run went on): its id.
    std::optional<std::string> queued(std::size_t run) const;

    // Notes the start of run `run`; the descriptor zellp is to write to
    // (its standard output), or -1 when the note could not be written.
    int begin_run(std::size_t run);

    // Reads this job's runs again (after zellp has written to the note).
    void reload();

    // The note's data on the disk: 0, or the errno of the failed sync.
    int make_durable();

    // Marks this job acknowledged (its peer's host took the last answer) and
    // syncs the mark: 0, or the errno of the failure. A mark that cannot be
    // written empties the note instead, so that a reprint is never taken
    // for a copy sent again.
    int acknowledged();

    // Lets the note go (its lock with it, unless a zellp still holds it).
    void close() { fd_.reset(); }

    const std::string& path() const { return path_; }

private:
    int keep_within_bounds(const NoteText& note, std::size_t size);
    bool append(std::string_view text);

    zel::Fd fd_;
    std::string home_;
    std::string path_;
    std::string digest_;
    NoteJob job_;           // this job's runs since its last acknowledgement
    std::string open_job_;  // the job whose section is open at the note's end
};

// The request id ("RID" and four digits) of the first line of `text` that
// begins with `lead` followed by it; empty when none.
std::string told_request_id(std::string_view text, std::string_view lead);

// The request a run of a job queued, as judged from the home tree `home`:
// the id it told, when that request's queue file is there and was queued
// while the run went on (not a later request that took its number once the
// numbers came round).
std::optional<std::string> run_queued(const std::string& home, const NoteRun& run);

}  // namespace zellpd
