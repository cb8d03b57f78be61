// The submission of a received job: zellp run for each of its data files,
// and the job's note that keeps a copy sent again from being queued twice.
#include "zellpdconn.h"

#include "zellog.h"
#include "zellpdonce.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace zellpd {

namespace {

// Without a time-out: how long a job's note is waited for while an earlier
// copy's zellp holds it.
constexpr int kNoteWaitNoTimeout = 300;
// zellp's defaults from the environment of the user who runs it.
constexpr const char* kUserDefaults[] = {"LPDEST",   "PRNTCNTL",  "WHEN",      "DATATYPE", "TVXARCHIVE",
                                         "FILEBREAK", "COPYBREAK", "TVXOREPL", "SILENT"};

// The size of a spool file; -1 when it cannot be examined.
long long spool_size(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

// LPD750I for a copy whose requests an earlier copy queued: the job's number
// and host whole on every line, and its ids over as many lines as they need
// (a job of many files has many).
void Conn::log_queued_before(const std::vector<std::string>& ids) {
    auto text = [&](const std::string& list) {
        return lpd_text(LpdMsg::job_queued_already, {job_word(), host_word(), list}, zel::ArgBytes::raw);
    };
    std::string list;
    for (const auto& rid : ids) {
        std::string longer = list.empty() ? rid : list + " " + rid;
        if (!list.empty() && zel::log_escape(text(longer)).size() > zel::kLpdLogTextMax) {
            zel::log_lpd_error(text(list));
            longer = rid;
        }
        list = std::move(longer);
    }
    zel::log_lpd_error(text(list));
}

// Runs zellp once per data file that holds bytes, with the job's identity in
// its environment alone. Refused: the queue no longer takes jobs (nothing
// runs), or a run did not queue its request.
Conn::Submitted Conn::submit() {
    trace("\ncall_tovrix");
    if (!queue_takes_jobs()) {
        discard();
        return Submitted::Refused;
    }
    // A file of no bytes has nothing to print: zellp would queue nothing for
    // it and still end well, so it is not handed over at all.
    std::vector<std::string> empty;
    for (const auto& f : job_.files)
        if (spool_size(f.path) == 0) empty.push_back(f.path);
    if (empty.size() == job_.files.size()) {
        lpd_log_fit(LpdMsg::job_nothing_to_print_not_queued, {job_name_word(), job_.user, job_.cf_host, queue_}, 3);
        discard();
        return Submitted::NothingToPrint;
    }
    // zellp acts for the job's user: its own secure() maps a user of another
    // host (the guest identity when unmapped) and it judges every option by
    // that user's rights, as for a local zellp of the user. Nothing says the
    // rights were checked already: the server's check of S_DEST and of the
    // option words only refuses early what zellp would refuse.
    zel::Env env = settings().base_env;
    zel::env_set(env, "TVXRUSER", job_.user);
    zel::env_set(env, "TVXRHOST", job_.cf_host);
    zel::env_set(env, "TVXCALLER", "zellpdser");
    zel::env_unset(env, "TVXSECURED");
    // The defaults zellp takes from its environment are the submitting
    // user's own; an LPD job's options come from its control file alone,
    // never from whoever started the daemon.
    for (const char* name : kUserDefaults) zel::env_unset(env, name);
    // zellp hands a destination it finds unknown or refusing to the host's
    // own lp unless DONETHAT is set: a job of this server never goes there.
    zel::env_set(env, "DONETHAT", "y");
    std::vector<std::vector<std::string>> runs;
    for (auto& args : lpd::submission_args(queue_, job_.number, job_.cf, job_.files))
        if (std::find(empty.begin(), empty.end(), args.back()) == empty.end()) runs.push_back(std::move(args));
    // The job's note (zellpdonce.h): the runs an earlier copy of this job
    // queued, whose acknowledgement the peer never took, are not run again.
    // Its lock is waited for while a zellp of such a copy still runs (its
    // connection ended meanwhile), or while the connection of an earlier
    // copy waits to learn whether its answer was taken.
    note_.close();
    JobDigest digest;
    // The same job sent to another queue is another job.
    digest.add(queue_);
    digest.add(job_.control);
    std::vector<const lpd::Spooled*> by_name;
    for (const auto& f : job_.files) by_name.push_back(&f);
    std::sort(by_name.begin(), by_name.end(), [](auto* a, auto* b) { return a->name < b->name; });
    bool noted = true;
    for (const auto* f : by_name) noted = digest.add_file(f->name, f->path) && noted;
    int note_err = noted ? 0 : errno;
    const std::string job_digest = noted ? digest.hex() : std::string();
    if (noted && job_digest.empty()) note_err = ENOSYS;
    const int wait = settings().timeout > 0 ? settings().timeout : kNoteWaitNoTimeout;
    // Named by the host the control file proved, never by a data file's
    // name, which a peer chooses freely.
    auto opened = !job_digest.empty() ? note_.open(settings().home, job_.number, job_.cf_host, job_digest,
                                                   Clock::now() + std::chrono::seconds(wait), note_err)
                                      : PeerJobNote::Open::Unusable;
    if (opened == PeerJobNote::Open::Busy) {
        lpd_log(LpdMsg::job_earlier_copy_still_submitted, {job_word(), host_word()});
        discard();
        return Submitted::Refused;
    }
    if (opened == PeerJobNote::Open::Unusable)
        lpd_log(LpdMsg::job_note_not_kept, {job_word(), host_word(), std::to_string(note_err)});
    const bool kept = opened == PeerJobNote::Open::Kept;
    // A run is noted by its file's place among the job's file names in
    // their order, which a copy sent again keeps whatever order its files
    // come in.
    std::vector<std::string> names;
    for (const auto& f : job_.files) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    auto note_index = [&](const std::string& spool_path) {
        for (const auto& f : job_.files)
            if (f.path == spool_path)
                return static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), f.name) - names.begin());
        return names.size();
    };
    std::vector<std::string> again;  // the requests an earlier copy queued
    bool all = true, ran = false;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t i = note_index(runs[r].back());
        if (kept) {
            if (auto rid = note_.queued(i)) {
                again.push_back(*rid);
                continue;
            }
        }
        ran = true;
        const auto& args = runs[r];
        std::vector<std::string> argv{settings().home + "/bin/zellp"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string cmd = "\nprint_cmd=";
        for (const auto& a : argv) cmd += a + " ";
        trace(cmd);
        zel::SpawnOptions own_group;
        own_group.new_process_group = true;
        // zellp tells the request's id on its standard output, the note: the
        // note's lock lasts as long as zellp then.
        if (kept) own_group.stdout_fd = note_.begin_run(i);
        // Its standard input is its data file, locked shared: the daemon
        // leaves the spool files of a connection killed meanwhile in place
        // while a zellp (or the child about to become one) still holds this.
        zel::Fd data(::open(args.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (data && ::flock(data.get(), LOCK_SH) == 0) own_group.stdin_fd = data.get();
        pid_t pid = zel::spawn(argv, env, own_group);
        data.reset();
        int status = -1;
        if (pid > 0) {
            while (::waitpid(pid, &status, 0) < 0) {
                if (errno != EINTR) {
                    status = -1;
                    break;
                }
            }
        }
        const bool ended_well = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Queued is what the queue holds: a request whose id zellp told is
        // queued even when zellp failed after that (killed, say), and the
        // client is then told so, not led to send the job a second time.
        bool queued = ended_well;
        if (kept && !queued) {
            note_.reload();
            queued = note_.queued(i).has_value();
        }
        if (!queued) {
            int code = pid <= 0 ? errno : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            lpd_log_fit(LpdMsg::job_zellp_did_not_queue, {job_.number, job_.cf_host, queue_, std::to_string(code)}, 2);
            all = false;
        }
    }
    // What zellp told is on the disk before any answer: a copy sent again
    // after a crash finds the requests queued.
    if (kept && ran) {
        if (int e = note_.make_durable(); e != 0)
            lpd_log(LpdMsg::job_note_not_kept, {job_word(), host_word(), std::to_string(e)});
    }
    if (!all) {
        discard();
        return Submitted::Refused;
    }
    if (!ran) {
        log_queued_before(again);
        discard();
        return Submitted::QueuedBefore;
    }
    // Queued: the caller acknowledges first, then logs and clears the spool
    // files (the job is zellp's now, on the disk).
    return Submitted::Queued;
}

}  // namespace zellpd
