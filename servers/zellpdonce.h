// The LPD server's note of a peer's job, so that a job is queued once however
// often the peer sends it: tmp/peerjob.<job number>.<host> (the host and
// number of the job's file names, "cfA<nnn><host>"), root's, mode 0600. It
// says which job it is (a digest of its control file and data files) and,
// per zellp run of the job, the run's start and what zellp wrote: the
// request id it told once the request was accepted. A copy sent again after
// a lost acknowledgement finds the requests of the runs that queued, and
// they are not run again while their queue files are there.
//
// The note is locked with flock for the time of a submission, and the lock
// is handed to every zellp run as its standard output (the same open file),
// so it lasts as long as zellp does even when the connection process is
// killed: a copy sent meanwhile waits for that zellp's end and then reads
// what it told.
#pragma once

#include "zelfd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zellpd {

// FNV-1a, 64 bits: the digest of a job's bytes, the same in every process.
struct JobDigest {
    std::uint64_t value = 0xcbf29ce484222325ULL;
    void add(std::string_view bytes);
    // A file's name and content (the content read from `path`). False when
    // the file cannot be read.
    bool add_file(std::string_view name, const std::string& path);
};

class PeerJobNote {
public:
    enum class Open { Kept, Unusable, Busy };

    // Opens the note of the job (number, host) and locks it, waiting until
    // `until` for a submission of the same job that holds it. A note of
    // another job under that name (other bytes) is begun anew. Unusable: no
    // note can be kept (a name no file may have, or a file that cannot be
    // made or locked: `err` says why); Busy: still held at `until`.
    Open open(const std::string& home, std::string_view number, std::string_view host, std::uint64_t digest,
              std::chrono::steady_clock::time_point until, int& err);

    // The request run `run` of this job queued, when its queue file is
    // still there (and was queued while that run went on): its id.
    std::optional<std::string> queued(std::size_t run) const;

    // Notes the start of run `run`; the descriptor zellp is to write to
    // (its standard output), or -1 when the note could not be written.
    int begin_run(std::size_t run);

    // Reads the note again (after zellp has written to it).
    void reload();

    // Takes a note's text (its runs and what each told); the note's file is
    // read through reload.
    void parse(std::string_view text);
    std::size_t runs() const { return runs_.size(); }

    const std::string& path() const { return path_; }

private:
    struct Run {
        std::size_t index;
        long long started;
        std::string told;  // what zellp wrote
    };
    zel::Fd fd_;
    std::string home_;
    std::string path_;
    std::vector<Run> runs_;
};

// The request id ("RID" and four digits) of the first line of `text` that
// begins with `lead` followed by it; empty when none.
std::string told_request_id(std::string_view text, std::string_view lead);

}  // namespace zellpd
