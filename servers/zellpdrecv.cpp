// The receipt of a job: its subcommands, its control file and data files,
// the peer's identity judged against the connection, and the job's answer.
//
// Receive job, the states of one job: nothing received -> data files and/or
// the control file received -> complete (the control file and every data
// file it names are in) -> submitted -> the next job, or the client's close.
// The control file is collected whole (bounded) and parsed once; the right
// S_DEST is checked once, when it is in. A job is acknowledged at its last
// file only after every zellp run for it queued its request, or when all its
// data files are empty (nothing to print: nothing is queued, and the log
// says so; an empty file beside others is not handed to zellp). Further jobs
// may follow on the same connection (a client sends one job per file that
// way), each with its own job number, sent as soon as the last one is
// acknowledged: a client whose next line has not begun kNextJobGrace after
// that acknowledgement is done, and the server closes the connection then,
// whether or not the client closes first (a client that waits for the
// server's close would otherwise hold its place to the time-out). A job
// whose acknowledgement the client never took is queued once however often
// the client sends it: whether a run of zellp queued is judged by the queue
// (the id it told and its queue file), and a copy sent again finds the
// requests of an earlier copy through the job's note (zellpdonce.h) and is
// acknowledged without them being queued again. Once the client's host has
// taken the acknowledgement, the note says so, and the same job sent again
// is a reprint, queued anew.
// The abort subcommand, a refusal, the client's close before the job is complete, a time-out and SIGTERM discard
// the job: its spool files (names of the server's choosing under tmp) are
// removed and nothing is submitted; after an abort the client may send the
// job anew.
//
// Identity: the control file's words are claims, judged against the
// connection. The host (the H line, else the file name's) and the control
// file name's host must be proved by the peer's address; a peer from this
// host's own addresses is a local caller, whose user (P, or the J line's
// SAPUSER, whole: a longer name than the RFC's 31 characters is refused,
// never cut) must be one the kernel's owner of its socket may claim, and
// whose job is this host's. A peer of another host keeps its proved host name, and
// its user is always mapped through the remote users table (by secure() for
// the right, by zellp for the request's owner): never root or a local user
// by its name alone.
#include "zellpdconn.h"

#include "zelconst.h"
#include "zellog.h"
#include "zelspare.h"
#include "zelnames.h"
#include "zeloptwords.h"
#include "zelpeer.h"
#include "zelsecurity.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zellpd {

// After a file is in: the job is submitted once complete; the last file's
// acknowledgement waits for the queueing. A job of empty files only is
// acknowledged too: it arrived whole and has nothing to print, and a refusal
// would only make the client send it again.
//
// A stop signal never comes between zellp's queueing and the answer: its
// handler only notes it, and nothing from zellp's start until the answer is
// taken and the note marked looks at the note (the wait for zellp goes on
// through EINTR; the answer is one byte, sent at once; the wait for its
// taking is bounded by one time-out); it acts at the next wait. A client
// told nothing sends the job again, so a job it is not told of must not be
// queued, and one that zellp queued is acknowledged whatever signal came
// meanwhile. One that came before is taken here and ends the job
// unsubmitted. zellp runs in its own process group, out of reach of the
// server's stop that signals the daemon's group: the queue (the request
// whose id it told, its queue file there), not a signal, tells what became
// of the job. A SIGKILL of this process while zellp runs leaves the client
// without an answer: its copy sent again waits for that zellp through the
// job's note, and is acknowledged once it has queued.
void Conn::finish_file() {
    if (!job_.complete()) {
        send_byte(kAck);
        return;
    }
    if (g_conn_signal) die(g_conn_signal);
    // The job's words for the log lines that follow its discard.
    const std::string job = job_word(), host = host_word();
    const auto submitting = Clock::now();
    const Submitted done = submit();
    life_end_ += Clock::now() - submitting;  // zellp's time is not the client's
    if (done == Submitted::Refused) {
        send_byte(kNack);
        die(-1);
    }
    job_answered_ = true;
    if (done != Submitted::Queued) {
        send_byte(kAck);
        answered_whole(job, host);
        return;
    }
    // The client waits for this byte alone: the synchronous log line and the
    // removal of the spool files follow it instead of holding it. The job is
    // queued whether or not the byte reaches the client, so its line is
    // written in either case before a failed send ends the process.
    trace("\nsend=\n" + std::string(1, kAck));
    ssize_t n;
    do n = ::send(sock_, &kAck, 1, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    const int send_errno = errno;
    lpd_log_fit(LpdMsg::job_queued, {job_name_word(), job_.user, job_.cf_host, queue_}, 3);
    discard();
    if (n != 1) {
        lpd_log(LpdMsg::send_failed, {host_word(), std::to_string(send_errno)});
        die(-1);
    }
    answered_whole(job, host);
}

// After a whole job's acknowledgement: once the peer's host has taken it, the
// job's note says so (synced), and a copy the peer sends from now on is a
// new job (a reprint), never taken for one sent again because the answer
// was lost. An answer not taken (the peer closed before it read it: its
// host answers with a reset; or nothing within the time-out) leaves the
// note as it is, and a copy sent again is known by it. The note's lock is
// held until then, so a copy on another connection waits for the verdict.
void Conn::answered_whole(const std::string& job, const std::string& host) {
    if (note_.is_open() && reply_taken()) {
        if (int e = note_.acknowledged(); e != 0)
            lpd_log(LpdMsg::job_note_not_kept, {job, host, std::to_string(e)});
    }
    note_.close();
}

void Conn::control_file(std::string_view text) {
    trace("\nreceive_control_file");
    auto h = lpd::parse_file_header(text, lpd::kControlFileMax);
    if (h.error != lpd::HeaderError::None) {
        lpd_log(LpdMsg::host_job_line_byte_count, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    auto fn = lpd::parse_file_name(h.name);
    if (!fn || !fn->control || job_.have_control || (!job_.number.empty() && fn->number != job_.number)) {
        lpd_log(LpdMsg::job_control_file_name_not, {job_word()});
        send_byte(kNack);
        die(-1);
    }
    job_.number = fn->number;
    if (job_.host.empty()) job_.host = std::string(fn->host.substr(0, lpd::kHostMax));
    send_byte(kAck);
    begin_file(h.count);
    std::string content = receive_exact(h.count);
    if (receive_byte() != '\0') {
        lpd_log(LpdMsg::host_job_file_did_not, {host_word(), job_word()});
        die(-1);
    }
    auto p = lpd::parse_control_file(content, settings().lpd_graphics);
    std::string why;
    if (p.error != lpd::ControlError::None) why = "line " + std::to_string(p.line);
    for (const auto& r : p.cf.files)
        if (why.empty() && lpd::parse_file_name(r.name)->number != job_.number) why = r.name;
    // The identity: a user is needed (without one the check would judge
    // this server's own user), the host falls back to the file name's.
    std::string user = p.cf.user;
    std::string host = p.cf.host.empty() ? job_.host : p.cf.host;
    if (why.empty() && !zel::valid_name(user, lpd::kUserMax)) why = "user";
    if (why.empty() && !zel::valid_name(host, lpd::kHostMax)) why = "host";
    if (!why.empty()) {
        lpd_log(LpdMsg::host_job_control_file_refused, {host_word(), job_word(), why});
        send_byte(kNack);
        die(-1);
    }
    if (!proved_identity(fn->host, host, user)) {
        send_byte(kNack);
        die(-1);
    }
    // The right, checked once for the whole file. secure() takes the acting
    // user from the environment; it is put there for this call only.
    ::setenv("TVXRUSER", user.c_str(), 1);
    ::setenv("TVXRHOST", host.c_str(), 1);
    ::setenv("TVXCALLER", "zellpdser", 1);
    // The request is judged for the owner it will be stored under: the local
    // user a user of another host maps to (the acting user secure() found),
    // or that user itself when unmapped (its rights are the guest's).
    bool granted = zel::secure(host) == 0;
    const std::string owner = granted ? zel::acting_user() : user;
    granted = granted && zel::authority(zel::S_DEST, queue_, owner, host) == 1;
    // zellp judges every option again when it runs; the peer's option words
    // are judged here already, for this user, as zellp will store them
    // (after the purge and wpn words the server puts before them), so that
    // a word zellp would refuse is refused before the data files come.
    zel::OptionCheck words;
    if (std::string list = lpd::convert_options(p.cf.options); granted && !list.empty()) {
        zel::OptionFamilies taken{};
        taken[static_cast<std::size_t>(zel::OptionFamily::Purge)] = p.cf.purge;
        taken[static_cast<std::size_t>(zel::OptionFamily::Wpn)] = p.cf.wpn;
        auto rights = [&](int slot, bool on_archive) {
            return zel::authority(slot, on_archive ? std::string_view("archive") : std::string_view(queue_), owner,
                                  host) == 1;
        };
        words = zel::option_words(list, zel::const_capxref(), taken, rights).check;
    }
    for (const char* name : {"TVXRUSER", "TVXRHOST", "TVXCALLER", "TVXRGROUP"}) ::unsetenv(name);
    if (!granted) {
        zel::error_msg(SysMsg::permission_denied, "S_DEST", 0, 'n', queue_, host + ":" + user);
        send_byte(kNack);
        die(-1);
    }
    if (words.refusal == zel::OptionRefusal::Right) {
        zel::error_msg(SysMsg::permission_denied, zel::cmd_tab(words.slot), 0, 'n',
                       words.on_archive ? std::string_view("archive") : std::string_view(queue_), host + ":" + user);
        send_byte(kNack);
        die(-1);
    }
    if (!words.ok()) {
        lpd_log(LpdMsg::host_job_option_refused, {host_word(), job_word(), words.word});
        send_byte(kNack);
        die(-1);
    }
    job_.cf = std::move(p.cf);
    job_.control = std::move(content);
    job_.user = user;
    job_.cf_host = host;
    job_.have_control = true;
    finish_file();
}

// Judges the claimed host and the control file name's host against the
// peer's address, and a local caller's user against the owner of its socket.
// True with `host` the proved host (this host's name for a local caller);
// false after the refusal is logged.
bool Conn::proved_identity(std::string_view file_host, std::string& host, const std::string& user) {
    auto peer = zel::peer_address(sock_);
    std::string from = peer ? peer->text() : "?";
    const auto names = zel::this_host_names(settings().bind_host);
    bool local = false;
    // The file name's host is most often the H line's: judged once then.
    const std::string_view claims[] = {host, file_host};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string_view claim = claims[i];
        if (i == 1 && claim == claims[0]) break;
        auto verdict = peer ? zel::judge_host_claim(*peer, claim, names) : zel::HostClaim::Refused;
        if (verdict == zel::HostClaim::Refused) {
            lpd_log(LpdMsg::host_claim_refused, {std::string(claim), from});
            return false;
        }
        local = verdict == zel::HostClaim::Local;
    }
    if (!local) return true;
    auto uid = peer_.own && peer_.uid ? peer_.uid : zel::local_peer_uid(sock_);
    if (!uid || !zel::may_claim_user(*uid, user, lpd::kUserMax)) {
        lpd_log(LpdMsg::user_claim_refused, {user, uid ? std::to_string(*uid) : "?", from});
        return false;
    }
    if (!names.empty()) host = names.front();
    return true;
}

void Conn::data_file(std::string_view text) {
    trace("\nreceive_data_file");
    auto h = lpd::parse_file_header(text, lpd::kDataFileMax);
    if (h.error != lpd::HeaderError::None) {
        lpd_log(LpdMsg::host_job_line_byte_count, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    std::string name(h.name);
    auto fn = lpd::parse_file_name(name);
    if (!fn || fn->control || (!job_.number.empty() && fn->number != job_.number)) {
        lpd_log(LpdMsg::host_job_data_file_name, {host_word(), job_word()});
        send_byte(kNack);
        die(-1);
    }
    if ((job_.have_control && !job_.named(name)) || (!job_.received(name) && job_.files.size() >= lpd::kMaxDataFiles)) {
        lpd_log(LpdMsg::data_file_control_file_does, {});
        send_byte(kNack);
        die(-1);
    }
    job_.number = fn->number;
    if (job_.host.empty()) job_.host = std::string(fn->host.substr(0, lpd::kHostMax));

    // The spool file: a name of the server's own choosing, created anew.
    std::string path;
    zel::Fd fd = new_tmp_file(path);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        lpd_log(LpdMsg::cannot_open, {path, std::to_string(errno)});
        if (fd) ::unlink(path.c_str());
        send_byte(kNack);
        die(-1);
    }
    // A client that names one file twice sends it twice under one name (the
    // control file counts both); the later copy replaces the earlier.
    bool again = false;
    for (auto& f : job_.files) {
        if (f.name != name) continue;
        zel::keep_spare_file(settings().home, f.path);
        f.path = path;
        again = true;
    }
    if (!again) job_.files.push_back({name, path});
    send_byte(kAck);
    begin_file(h.count);
    receive_to(fd.get(), h.count);
    if (fd.reset() != 0) {
        lpd_log(LpdMsg::cannot_write_temporary_copy_job, {std::to_string(errno)});
        send_byte(kNack);
        die(-1);
    }
    if (receive_byte() != '\0') {
        lpd_log(LpdMsg::host_job_file_did_not, {host_word(), job_word()});
        die(-1);
    }
    lpd_log(LpdMsg::job_data_file_received, {job_.number, job_.host});
    finish_file();
}

void Conn::receive_job(std::string_view operand) {
    trace("\nreceive_file");
    std::string_view q = operand.substr(0, operand.find_first_of(" \t"));
    queue_ = std::string(q);
    if (!queue_takes_jobs()) {
        send_byte(kNack);
        die(-1);
    }
    send_byte(kAck);
    for (;;) {
        // A job answered whole ends the connection unless another follows.
        if (job_answered_ && !next_job_begins()) return;
        job_answered_ = false;
        auto l = line();
        if (!l) {
            // The client's close: with nothing received the end of the
            // connection, inside a job the job is discarded.
            if (!job_.files.empty() || job_.have_control) {
                lpd_log(LpdMsg::peer_service_closed_connection, {settings().service});
                die(-1);
            }
            return;
        }
        char sub = l->empty() ? '\0' : (*l)[0];
        if (sub == '\x02') {
            control_file(*l);
        } else if (sub == '\x03') {
            data_file(*l);
        } else if (sub == '\x01') {
            lpd_log(LpdMsg::host_job_job_aborted_client, {host_word(), job_word()});
            discard();
            send_byte(kAck);
        } else {
            lpd_log(LpdMsg::host_job_unknown_subcommand_ignored, {host_word(), job_word()});
            send_byte(kAck);
        }
    }
}

}  // namespace zellpd
