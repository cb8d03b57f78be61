// The note of a peer's job (tmp/peerjob.<number>.<host>): made, locked and
// read here; what a connection does with it is zellpdconn's. Its lines:
//   job <digest in 16 hex digits>
//   @@run <index> <start, epoch seconds>
//   ... what that zellp run wrote ...
// A run noted more than once (a copy sent again after a run that failed)
// has each of its sections looked at.
#include "zellpdonce.h"

#include "zelcatalogs.h"
#include "zellpdjob.h"
#include "zelspare.h"
#include "zelnames.h"
#include "zelreqrec.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zellpd {

namespace {

// The most of a note that is read: a job's runs and zellp's few lines each.
constexpr std::size_t kNoteMax = 256 * 1024;
// The missing spare names in a row after which a note is made (zelspare.h).
constexpr int kNoteSpareSearch = 4;
constexpr std::string_view kRunMark = "@@run ";
// How long after its run's start a request may have been queued by it (zellp
// takes its queue time at its start; it may wait for the table's locks).
constexpr long long kRunSpan = 600;

std::string digest_line(std::uint64_t digest) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "job %016" PRIx64 "\n", digest);
    return buf;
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
        if (n <= 0) return false;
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

}  // namespace

void JobDigest::add(std::string_view bytes) {
    for (char c : bytes) {
        value ^= static_cast<unsigned char>(c);
        value *= 0x100000001b3ULL;
    }
}

bool JobDigest::add_file(std::string_view name, const std::string& path) {
    add(name);
    add(std::string_view("\0", 1));
    zel::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        add(std::string_view(buf, static_cast<std::size_t>(n)));
        // A regular file reads short only at its end.
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    add(std::string_view("\0", 1));
    return true;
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

PeerJobNote::Open PeerJobNote::open(const std::string& home, std::string_view number, std::string_view host,
                                    std::uint64_t digest, std::chrono::steady_clock::time_point until, int& err) {
    err = 0;
    if (!job_number_word(number) || !zel::valid_name(host, zel::lpd::kHostMax)) {
        err = EINVAL;
        return Open::Unusable;
    }
    home_ = home;
    path_ = home + "/tmp/peerjob." + std::string(number) + "." + std::string(host);
    // The first note of this number and host is a spare file renamed
    // (zelspare.h), or made when there is none. A note is kept long after
    // its job, so it takes a spare only from among the first few names: a
    // connection whose spool file took the last spare makes its note at once
    // instead of trying the names that busy takers hold.
    zel::Fd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ENOENT) fd = zel::take_spare_file(home, path_, O_RDWR | O_APPEND, kNoteSpareSearch);
    if (!fd) fd = zel::Fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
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
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            err = errno;
            return Open::Unusable;
        }
        if (std::chrono::steady_clock::now() >= until) return Open::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fd_ = std::move(fd);
    const std::string head = digest_line(digest);
    std::string text = read_all(fd_.get());
    if (text.starts_with(head)) {
        parse(text);
        return Open::Kept;
    }
    // Another job had this name (or none yet: an empty note needs no cut):
    // its note is begun anew.
    runs_.clear();
    const bool empty = text.empty() && st.st_size == 0;
    if ((!empty && ::ftruncate(fd_.get(), 0) != 0) || !write_all(fd_.get(), head)) {
        err = errno;
        fd_.reset();
        return Open::Unusable;
    }
    return Open::Kept;
}

void PeerJobNote::parse(std::string_view text) {
    runs_.clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (line.starts_with(kRunMark)) {
            unsigned long long index = 0;
            long long started = 0;
            std::string fields(line.substr(kRunMark.size()));
            if (std::sscanf(fields.c_str(), "%llu %lld", &index, &started) == 2)
                runs_.push_back({static_cast<std::size_t>(index), started, {}});
            continue;
        }
        if (!runs_.empty()) {
            runs_.back().told += line;
            runs_.back().told += '\n';
        }
    }
}

std::optional<std::string> PeerJobNote::queued(std::size_t run) const {
    if (home_.empty()) return std::nullopt;  // no note opened in a home tree
    for (const Run& r : runs_) {
        if (r.index != run) continue;
        // zellp's line that tells the id (its text up to the id), never an
        // id that some other line names.
        static const std::string text = zel::catalog_text(SysMsg::request_id_destination);
        std::string rid = told_request_id(r.told, std::string_view(text).substr(0, text.find('%')));
        if (rid.empty()) continue;
        zel::Fd q(::open((home_ + "/queues/" + rid).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!q) continue;
        zel::RequestRecord rec = zel::new_record(rid);
        if (zel::read_queue_lines(q.get(), rec, 64) < 0) continue;
        // The queue file is this run's request, not a later one that took
        // its number once the numbers came round: queued (TL) while the run
        // went on.
        auto queued_at = zel::find_req(rec, "TL");
        if (!queued_at) continue;
        long long tl = std::atoll(std::string(*queued_at).c_str());
        if (tl + 1 < r.started || tl > r.started + kRunSpan) continue;
        return rid;
    }
    return std::nullopt;
}

int PeerJobNote::begin_run(std::size_t run) {
    if (!fd_) return -1;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string line = std::string(kRunMark) + std::to_string(run) + " " + std::to_string(now) + "\n";
    if (!write_all(fd_.get(), line)) return -1;
    runs_.push_back({run, now, {}});
    return fd_.get();
}

void PeerJobNote::reload() {
    if (fd_) parse(read_all(fd_.get()));
}

}  // namespace zellpd
