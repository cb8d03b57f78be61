// The note of a peer's jobs (tmp/peerjob.<number>.<host>): made, locked,
// read, kept within its bounds and marked here; what a connection does with
// it is zellpdconn's. Its lines:
//   @@job <digest in 64 hex digits>     a job's section begins (or goes on)
//   @@run <index> <start, epoch seconds>
//   ... what that zellp run wrote ...
//   @@ack <digest>                      the job's last answer was taken
// A run noted more than once (a copy sent again after a run that failed)
// has each of its sections looked at. The note is only ever appended to,
// emptied once no job in it counts, or replaced whole (renamed over) when it
// outgrows its bounds: a crash leaves its old text, its synced text, or
// zeros where bytes were not yet synced, and none of those is read as a job
// that queued what it did not.
#include "zellpdonce.h"

#include "zelcatalogs.h"
#include "zellpdjob.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zelspare.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zellpd {

namespace {

// The most of a note that is read.
constexpr std::size_t kNoteMax = 256 * 1024;
// A note is cut back to the jobs that still count once it holds more bytes
// than this, or more jobs with runs than kNoteJobs. Each job with runs
// takes a few hundred bytes; one whose acknowledgement is lost keeps its
// section until its requests leave the queue.
constexpr std::size_t kNoteKeep = 32 * 1024;
constexpr std::size_t kNoteJobs = 16;
// The missing spare names in a row after which a note is made (zelspare.h).
constexpr int kNoteSpareSearch = 4;
// How often the name of a note is looked for again when it changes under
// the opener (another connection made it, or put a new note in its place).
constexpr int kOpenTries = 100;
constexpr std::string_view kJobMark = "@@job ";
constexpr std::string_view kRunMark = "@@run ";
constexpr std::string_view kAckMark = "@@ack ";
constexpr std::size_t kDigestHex = 64;
// How long after its run's start a request may have been queued by it (zellp
// takes its queue time at its start; it may wait for the table's locks).
constexpr long long kRunSpan = 600;

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool sha256(std::string_view bytes, std::string& out) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return false;
    out.append(reinterpret_cast<const char*>(md), len);
    return true;
}

std::string read_all(int fd) {
    std::string out;
    char buf[8192];
    off_t at = 0;
    while (out.size() < kNoteMax) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool job_number_word(std::string_view number) {
    if (number.size() != 3) return false;
    for (char c : number)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

bool digest_word(std::string_view d) {
    return d.size() == kDigestHex &&
           std::all_of(d.begin(), d.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A decimal number of at most `max_digits` digits and nothing else.
std::optional<long long> number_word(std::string_view w, std::size_t max_digits) {
    if (w.empty() || w.size() > max_digits) return std::nullopt;
    long long v = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string section_text(const NoteJob& job) {
    std::string out = std::string(kJobMark) + job.digest + "\n";
    for (const NoteRun& r : job.runs) {
        out += std::string(kRunMark) + std::to_string(r.index) + " " + std::to_string(r.started) + "\n";
        out += r.told;
    }
    return out;
}

}  // namespace

JobDigest::JobDigest() = default;

void JobDigest::add(std::string_view bytes) { failed_ = !sha256(bytes, parts_) || failed_; }

bool JobDigest::add_file(std::string_view name, const std::string& path) {
    add(name);
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        failed_ = true;
        return true;
    }
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(n)) != 1) failed_ = true;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) failed_ = true;
    else parts_.append(reinterpret_cast<const char*>(md), len);
    return true;
}

std::string JobDigest::hex() {
    std::string md;
    if (failed_ || !sha256(parts_, md)) return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : md) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

NoteText parse_note(std::string_view text) {
    NoteText note;
    // The section lines go to: an index into note.jobs, or none.
    std::optional<std::size_t> open;
    auto find = [&](std::string_view digest) -> std::size_t {
        for (std::size_t i = 0; i < note.jobs.size(); ++i)
            if (note.jobs[i].digest == digest) return i;
        return note.jobs.size();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;  // a line the writer had not ended yet
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(kJobMark)) {
            std::string_view d = line.substr(kJobMark.size());
            open.reset();
            if (!digest_word(d)) continue;
            // A section taken up again is the newest: it moves to the end.
            std::size_t i = find(d);
            NoteJob job = i < note.jobs.size() ? std::move(note.jobs[i]) : NoteJob{std::string(d), {}};
            if (i < note.jobs.size()) note.jobs.erase(note.jobs.begin() + static_cast<std::ptrdiff_t>(i));
            note.jobs.push_back(std::move(job));
            open = note.jobs.size() - 1;
            continue;
        }
        if (line.starts_with(kAckMark)) {
            std::string_view d = line.substr(kAckMark.size());
            open.reset();
            std::size_t i = digest_word(d) ? find(d) : note.jobs.size();
            if (i < note.jobs.size()) note.jobs[i].runs.clear();
            continue;
        }
        if (line.starts_with(kRunMark)) {
            std::string_view fields = line.substr(kRunMark.size());
            std::size_t blank = fields.find(' ');
            auto index = number_word(fields.substr(0, blank), 2);
            auto started = blank == std::string_view::npos ? std::nullopt : number_word(fields.substr(blank + 1), 18);
            if (!index || !started || *index >= static_cast<long long>(zel::lpd::kMaxDataFiles)) {
                // Not a run of ours: what follows belongs to no run.
                if (open) note.jobs[*open].runs.push_back({zel::lpd::kMaxDataFiles, 0, {}});
                continue;
            }
            if (open)
                note.jobs[*open].runs.push_back({static_cast<std::size_t>(*index), *started, {}});
            continue;
        }
        if (open && !note.jobs[*open].runs.empty()) {
            note.jobs[*open].runs.back().told += line;
            note.jobs[*open].runs.back().told += '\n';
        }
    }
    // A run that no good mark began tells nothing.
    for (NoteJob& j : note.jobs)
        std::erase_if(j.runs, [](const NoteRun& r) { return r.index >= zel::lpd::kMaxDataFiles; });
    if (open) note.open_job = note.jobs[*open].digest;
    return note;
}

std::string told_request_id(std::string_view text, std::string_view lead) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.starts_with(lead) || line.size() < lead.size() + 7) continue;
        std::string_view id = line.substr(lead.size(), 7);
        bool alone = line.size() == lead.size() + 7 || !std::isdigit(static_cast<unsigned char>(line[lead.size() + 7]));
        if (alone && zel::valid_rid(id)) return std::string(id);
    }
    return {};
}

std::optional<std::string> run_queued(const std::string& home, const NoteRun& r) {
    // zellp's line that tells the id (its text up to the id), never an id
    // that some other line names.
    static const std::string text = zel::catalog_text(SysMsg::request_id_destination);
    std::string rid = told_request_id(r.told, std::string_view(text).substr(0, text.find('%')));
    if (rid.empty()) return std::nullopt;
    zel::Fd q(::open((home + "/queues/" + rid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!q) return std::nullopt;
    zel::RequestRecord rec = zel::new_record(rid);
    if (zel::read_queue_lines(q.get(), rec, 64) < 0) return std::nullopt;
    // The queue file is this run's request, not a later one that took its
    // number once the numbers came round: queued (TL) while the run went on.
    auto queued_at = zel::find_req(rec, "TL");
    if (!queued_at) return std::nullopt;
    long long tl = std::atoll(std::string(*queued_at).c_str());
    if (tl + 1 < r.started || tl > r.started + kRunSpan) return std::nullopt;
    return rid;
}

PeerJobNote::Open PeerJobNote::open(const std::string& home, std::string_view number, std::string_view host,
                                    const std::string& digest, std::chrono::steady_clock::time_point until, int& err) {
    err = 0;
    if (!job_number_word(number) || !zel::valid_name(host, zel::lpd::kHostMax) || !digest_word(digest)) {
        err = EINVAL;
        return Open::Unusable;
    }
    home_ = home;
    path_ = home + "/tmp/peerjob." + std::string(number) + "." + std::string(host);
    digest_ = digest;
    zel::Fd fd;
    struct stat st {};
    for (int tries = 0;; ++tries) {
        if (tries == kOpenTries) {
            err = EAGAIN;
            return Open::Unusable;
        }
        // The first note of this number and host is a spare file renamed
        // (zelspare.h), or made when there is none. A note is kept long
        // after its job, so it takes a spare only from among the first few
        // names: a connection whose spool file took the last spare makes its
        // note at once instead of trying the names that busy takers hold.
        bool made = false;
        fd = zel::Fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            fd = zel::take_spare_file(home, path_, O_RDWR | O_APPEND, kNoteSpareSearch);
            if (!fd && errno == ENOENT)
                fd = zel::Fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd && errno == EEXIST) continue;  // another connection made it meanwhile
            made = static_cast<bool>(fd);
        }
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            err = errno;
            return Open::Unusable;
        }
        // A note made now has its mode already, unless a umask took from it.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)) {
            err = EPERM;
            return Open::Unusable;
        }
        // A new name reaches the disk before anything relies on the note
        // (it is made once per job number and host).
        if (made && zel::sync_dir_of(path_) != 0) {
            err = errno;
            return Open::Unusable;
        }
        for (;;) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                err = errno;
                return Open::Unusable;
            }
            if (std::chrono::steady_clock::now() >= until) return Open::Busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The name still leads to the file locked: a note cut back to its
        // bounds is a new file renamed over the old one while its lock was
        // held, and a waiter on the old one goes to the new.
        struct stat now {};
        if (::stat(path_.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) break;
        fd.reset();
    }
    fd_ = std::move(fd);
    // Its size now, once the holders before have written their part.
    if (::fstat(fd_.get(), &st) != 0) {
        err = errno;
        fd_.reset();
        return Open::Unusable;
    }
    const std::string text = read_all(fd_.get());
    NoteText note = parse_note(text);
    job_ = NoteJob{digest_, {}};
    for (NoteJob& j : note.jobs)
        if (j.digest == digest_) job_ = j;
    open_job_ = note.open_job;
    err = keep_within_bounds(note, static_cast<std::size_t>(st.st_size));
    if (err != 0) {
        fd_.reset();
        return Open::Unusable;
    }
    return Open::Kept;
}

// A note in which no job has runs that count (each was acknowledged, or it
// is an earlier version's, or empty) is emptied in place: nothing in it is
// needed, so a crash meanwhile costs nothing. One past its bounds is
// replaced whole by this job's section and the newest sections of others
// whose requests are still queued: written beside it, synced, locked, then
// renamed over it, so a crash finds the old note or the new one.
int PeerJobNote::keep_within_bounds(const NoteText& note, std::size_t size) {
    std::size_t with_runs = 0;
    for (const NoteJob& j : note.jobs) with_runs += !j.runs.empty();
    if (with_runs == 0) {
        open_job_.clear();
        if (size == 0) return 0;
        return ::ftruncate(fd_.get(), 0) == 0 ? 0 : errno;
    }
    if (size <= kNoteKeep && with_runs <= kNoteJobs) return 0;

    std::vector<const NoteJob*> kept;
    for (auto j = note.jobs.rbegin(); j != note.jobs.rend() && kept.size() + 1 < kNoteJobs; ++j) {
        if (j->digest == digest_ || j->runs.empty()) continue;
        bool queued = false;
        for (const NoteRun& r : j->runs) queued = queued || run_queued(home_, r).has_value();
        if (queued) kept.push_back(&*j);
    }
    std::reverse(kept.begin(), kept.end());
    std::string text;
    for (const NoteJob* j : kept) text += section_text(*j);
    // This job last: its section is the one open at the end.
    if (!job_.runs.empty()) text += section_text(job_);
    const std::string aside = home_ + "/tmp/." + path_.substr(path_.rfind('/') + 1);
    ::unlink(aside.c_str());  // a rewrite a crash cut short: no other writer holds the note's lock
    zel::Fd fd(::open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    if (!write_all(fd.get(), text) || ::fdatasync(fd.get()) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fcntl(fd.get(), F_SETFL, O_APPEND) != 0 || ::rename(aside.c_str(), path_.c_str()) != 0) {
        int e = errno;
        ::unlink(aside.c_str());
        return e;
    }
    if (zel::sync_dir_of(path_) != 0) return errno;
    fd_ = std::move(fd);
    open_job_ = job_.runs.empty() ? std::string() : digest_;
    return 0;
}

bool PeerJobNote::append(std::string_view text) { return fd_ && write_all(fd_.get(), text); }

std::optional<std::string> PeerJobNote::queued(std::size_t run) const {
    if (home_.empty() || !fd_) return std::nullopt;
    for (const NoteRun& r : job_.runs) {
        if (r.index != run) continue;
        if (auto rid = run_queued(home_, r)) return rid;
    }
    return std::nullopt;
}

int PeerJobNote::begin_run(std::size_t run) {
    if (!fd_) return -1;
    if (open_job_ != digest_) {
        if (!append(std::string(kJobMark) + digest_ + "\n")) return -1;
        open_job_ = digest_;
    }
    const long long now = static_cast<long long>(std::time(nullptr));
    if (!append(std::string(kRunMark) + std::to_string(run) + " " + std::to_string(now) + "\n")) return -1;
    job_.runs.push_back({run, now, {}});
    return fd_.get();
}

void PeerJobNote::reload() {
    if (!fd_) return;
    NoteText note = parse_note(read_all(fd_.get()));
    for (NoteJob& j : note.jobs)
        if (j.digest == digest_) job_ = std::move(j);
    open_job_ = note.open_job;
}

int PeerJobNote::make_durable() {
    if (!fd_) return 0;
    return ::fdatasync(fd_.get()) == 0 ? 0 : errno;
}

int PeerJobNote::acknowledged() {
    if (!fd_) return 0;
    if (append(std::string(kAckMark) + digest_ + "\n") && ::fdatasync(fd_.get()) == 0) {
        job_.runs.clear();
        open_job_.clear();
        return 0;
    }
    const int e = errno;
    // Without its mark the job's runs would still count: a reprint of it
    // would be taken for a copy sent again and dropped. Every job of the
    // note goes instead (a copy of another sent again is queued anew).
    if (::ftruncate(fd_.get(), 0) == 0) (void)::fdatasync(fd_.get());
    job_.runs.clear();
    open_job_.clear();
    return e;
}

}  // namespace zellpd
