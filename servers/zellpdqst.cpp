// The queues as the LPD server judges them: whether a queue takes jobs, and
// the queue-state reply (the outside lister's output, bounded).
//
// The queue: a job is taken only for a printer or class that exists and
// accepts requests, judged at the receive-job command and again just before
// zellp runs (the queue may go, or begin to refuse, while the files come).
// Otherwise the client gets the negative acknowledgement. zellp runs with
// DONETHAT set, so a destination that it still finds refused is answered by
// its exit, never handed to the host's own lp command.
#include "zellpdconn.h"

#include "zelclsfrm.h"
#include "zelconst.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelpeer.h"
#include "zelprtconf.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zellpd {

namespace {

// A queue-state reply holds at most this many bytes, and the lister's output
// is read up to kListerMax.
constexpr std::size_t kReplyMax = 2000;
constexpr std::size_t kListerMax = 4 * 1024 * 1024;

// Whether a queue takes new jobs, judged as zellp judges a destination: a
// class (a regular file classes/<q>) by its state line, else a printer (a
// directory printers/<q>) by the Status key of its configuration. A printer
// whose configuration has no Status line is left to zellp, which takes it.
enum class QueueVerdict { Accepting, Unknown, Rejecting, Unreadable };
struct QueueState {
    QueueVerdict verdict;
    std::string why;  // Unreadable: what the reader said
};

QueueState judge_queue(const std::string& home, const std::string& queue) {
    if (!zel::valid_name(queue, std::min(zel::kClassNameMax, zel::kPrinterNameMax))) return {QueueVerdict::Unknown, {}};
    struct stat st{};
    if (::stat(zel::class_path(home, queue).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        zel::ClassFile cls;
        if (zel::FileError e = zel::read_class(home, queue, cls)) return {QueueVerdict::Unreadable, e.what};
        return {cls.accept ? QueueVerdict::Accepting : QueueVerdict::Rejecting, {}};
    }
    if (zel::is_reserved_printer_dir(queue) || ::stat((home + "/printers/" + queue).c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return {QueueVerdict::Unknown, {}};
    zel::PrinterConfig cfg;
    if (zel::FileError e = zel::read_prt_config(home, queue, cfg)) return {QueueVerdict::Unreadable, e.what};
    auto accepts = zel::accept_reject_word(cfg[zel::PrtKey::Status]);
    if (cfg.present[static_cast<std::size_t>(zel::PrtKey::Status)] && accepts && !*accepts)
        return {QueueVerdict::Rejecting, {}};
    return {QueueVerdict::Accepting, {}};
}

}  // namespace

// Queue state: the outside lister's output for the queue (and the RFC 1179
// list of users or job numbers). Its words go to it as separate arguments;
// one that could pass for an option is not passed, and the reply is then
// "no entries\n". A queue that is neither a printer nor a class here is
// answered so, the lister not run. The reply holds at most kReplyMax bytes
// and ends on a whole line of the lister's: the lines that do not fit are
// counted in a last line of their own (fit_queue_state). A lister that does
// not end well (cannot start, exits non-zero, is killed or overruns the
// time-out), or an output that cannot be kept or read, is a failed listing:
// the reply is the line that says so (logged too), never "no entries".
void Conn::queue_state(std::string_view operand) {
    trace("\nqueue_state");
    std::vector<std::string> argv{settings().home + "/bin/lpstat", "-o"};
    bool ok = true;
    std::size_t at = 0;
    while (at < operand.size()) {
        std::size_t b = operand.find_first_not_of(" \t", at);
        if (b == std::string_view::npos) break;
        std::size_t e = operand.find_first_of(" \t", b);
        std::string word(operand.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        at = e == std::string_view::npos ? operand.size() : e;
        if (word[0] == '-' || zel::has_control(word)) ok = false;
        argv.push_back(word);
    }
    const std::string queue = argv.size() < 3 ? std::string() : argv[2];
    if (judge_queue(settings().home, queue).verdict == QueueVerdict::Unknown) {
        send_text(lpd_text(LpdMsg::queue_state_no_such_queue, {queue}) + "\n");
        return;
    }
    std::string reply = "no entries\n";
    if (ok) {
        // Why the listing failed, when it did: the reply is then a line that
        // says so, never a queue without entries.
        std::string failed;
        auto error = [](int err) { return "error " + std::to_string(err); };
        std::string path;
        zel::Fd out = new_tmp_file(path);
        if (!out) {
            const int err = errno;
            lpd_log(LpdMsg::cannot_open, {path, std::to_string(err)});
            failed = error(err);
        } else {
            zel::SpawnOptions opts;
            opts.stdout_fd = out.get();
            pid_t pid = zel::spawn(argv, settings().base_env, opts);
            if (pid <= 0) failed = error(errno);
            // The lister is an outside program: it gets the receive time-out
            // to finish, then is killed, and the listing has failed.
            using clock = std::chrono::steady_clock;
            const int timeout = settings().timeout;
            const auto listing = clock::now();
            auto deadline = listing + std::chrono::seconds(timeout);
            while (pid > 0) {
                int status;
                pid_t got = ::waitpid(pid, &status, WNOHANG);
                if (got == pid) {
                    if (WIFSIGNALED(status)) failed = "signal " + std::to_string(WTERMSIG(status));
                    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        failed = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                    break;
                }
                if (got < 0 && errno != EINTR) {
                    failed = error(errno);
                    break;
                }
                if (g_conn_signal || (timeout > 0 && clock::now() > deadline)) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                    if (g_conn_signal) {
                        ::unlink(path.c_str());
                        die(g_conn_signal);
                    }
                    failed = "killed after " + std::to_string(timeout) + " seconds";
                    break;
                }
                ::usleep(5000);
            }
            life_end_ += clock::now() - listing;
            // The whole listing is read (up to kListerMax bytes, far more
            // than the longest request table lists), so that the rows left
            // out can be counted.
            std::string text;
            char buf[64 * 1024];
            ssize_t n = 0;
            while (failed.empty() && text.size() < kListerMax &&
                   (n = ::pread(out.get(), buf, std::min(sizeof buf, kListerMax - text.size()),
                                static_cast<off_t>(text.size()))) > 0)
                text.append(buf, static_cast<std::size_t>(n));
            if (n < 0) {
                const int err = errno;
                lpd_log(LpdMsg::cannot_read, {path, std::to_string(err)});
                failed = error(err);
            } else if (failed.empty() && !text.empty()) {
                reply = lpd::fit_queue_state(text, kReplyMax, [](std::size_t left_out) {
                    return lpd_text(LpdMsg::queue_state_more_not_shown,
                                    {std::to_string(left_out), std::to_string(kReplyMax)});
                });
            }
            ::unlink(path.c_str());
        }
        if (!failed.empty()) {
            lpd_log(LpdMsg::queue_state_listing_failed, {queue, failed});
            reply = lpd_text(LpdMsg::queue_state_listing_failed, {queue, failed}) + "\n";
        }
    }
    send_text(reply);
}

// True when the job's queue exists and accepts requests; otherwise the
// refusal is logged with the queue and the peer's address.
bool Conn::queue_takes_jobs() {
    QueueState q = judge_queue(settings().home, queue_);
    if (q.verdict == QueueVerdict::Accepting) return true;
    if (q.verdict == QueueVerdict::Unknown) {
        lpd_log(LpdMsg::queue_neither_printer_nor_class, {queue_});
        return false;
    }
    auto peer = zel::peer_address(sock_);
    std::string from = peer ? peer->text() : "?";
    if (q.verdict == QueueVerdict::Rejecting) lpd_log(LpdMsg::queue_does_not_accept_job_refused, {queue_, from});
    else lpd_log(LpdMsg::queue_cannot_be_read_job_refused, {queue_, q.why, from});
    return false;
}

}  // namespace zellpd
