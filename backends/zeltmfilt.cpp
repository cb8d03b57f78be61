// The extra filter of the terminal-server port sender: one child on two
// non-blocking pipes, fed and read in one poll loop, so a filter that holds
// back output (stdio buffering, sorting) neither deadlocks nor loses its tail.
// At the end its input is closed, its output read to the end and the child
// reaped; one that fails, stalls or exits non-zero ends the job with 8.
#include "zeltmserv.h"

#include "zelfd.h"
#include "zellog.h"
#include "zelprtconf.h"
#include "zelspawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zeltmserv {

namespace {

constexpr std::size_t kFilterRead = 1536;  // one read of the extra filter's output
constexpr int kFilterParams = 20;

}  // namespace

void stop_filter() {
    if (j.to_filt >= 0) ::close(j.to_filt);
    if (j.from_filt >= 0) ::close(j.from_filt);
    j.to_filt = j.from_filt = -1;
    if (j.filter_pid <= 0) return;
    ::kill(j.filter_pid, SIGTERM);
    auto until = Clock::now() + std::chrono::seconds(2);
    while (::waitpid(j.filter_pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(j.filter_pid, SIGKILL);
            zel::retry_eintr([] { return ::waitpid(j.filter_pid, nullptr, 0); });
            break;
        }
        struct timespec ts {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    j.filter_pid = -1;
}

namespace {

// The filter failed at `step`: logged, and the job ends with 8 (while a job
// already ends, the failure only gives up the rest of what goes through it).
bool filter_failed(const char* step, int err) {
    if (j.ending) {
        j.gave_up = true;
        return false;
    }
    error_msg(SysMsg::extra_filter_printer_failed_step, j.printer, err, 'n', step, "");
    j.ending = true;
    j.count_at_end = end_count;
    stop_filter();
    if (j.sock >= 0) {
        linger_off();
        close_connect();
    }
    exit_func(kExitSignal);
}

// Reads what the filter has ready and writes it to the port. False when the
// read failed (errno set) or the write was given up while the job ends.
bool filter_pull() {
    char buf[kFilterRead];
    ssize_t n = ::read(j.from_filt, buf, sizeof buf);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) {
        j.filter_eof = true;
        return true;
    }
    if (!write_port(buf, static_cast<std::size_t>(n), Kind::data)) {
        j.gave_up = true;
        return false;
    }
    return true;
}

}  // namespace

bool filter_put(const char* p, std::size_t len, const char* write_step, const char* read_step) {
    if (j.to_filt < 0) return false;
    auto deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    while (len > 0) {
        check_signals();
        if (abandoned()) return false;
        struct pollfd pfd[2] = {{j.to_filt, POLLOUT, 0}, {j.filter_eof ? -1 : j.from_filt, POLLIN, 0}};
        int rc = ::poll(pfd, 2, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return filter_failed(write_step, errno);
        }
        if (rc == 0) return filter_failed(write_step, ETIMEDOUT);
        if (pfd[1].revents != 0) {
            if (!filter_pull()) return j.gave_up ? false : filter_failed(read_step, errno);
            deadline = Clock::now() + std::chrono::seconds(j.max_delay);
        }
        if (pfd[0].revents != 0) {
            ssize_t n = ::write(j.to_filt, p, len);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return filter_failed(write_step, errno);
            }
            p += n;
            len -= static_cast<std::size_t>(n);
            deadline = Clock::now() + std::chrono::seconds(j.max_delay);
        }
    }
    return true;
}

bool filter_finish() {
    if (j.filter_pid <= 0) return true;
    if (j.to_filt >= 0) ::close(j.to_filt);
    j.to_filt = -1;
    auto deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    while (!j.filter_eof) {
        check_signals();
        if (abandoned()) return false;
        struct pollfd pfd {j.from_filt, POLLIN, 0};
        int rc = ::poll(&pfd, 1, ms_until(deadline));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return filter_failed("read", errno);
        }
        if (rc == 0) return filter_failed("read", ETIMEDOUT);
        if (!filter_pull()) return j.gave_up ? false : filter_failed("read", errno);
        deadline = Clock::now() + std::chrono::seconds(j.max_delay);
    }
    ::close(j.from_filt);
    j.from_filt = -1;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(j.filter_pid, &status, WNOHANG);
        if (r == j.filter_pid) break;
        if (r < 0 && errno != EINTR) {
            j.filter_pid = -1;
            return filter_failed("wait", errno);
        }
        if (Clock::now() > deadline) return filter_failed("wait", ETIMEDOUT);
        check_signals();
        if (abandoned()) return false;
        struct timespec ts {0, 10 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    j.filter_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    return filter_failed("exit", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

std::vector<std::string> parse_filter2(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < 1 + kFilterParams) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t b = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > b) words.emplace_back(text.substr(b, i - b));
    }
    return words;
}

void start_filter(const std::string& text) {
    auto fail = [](const char* step, int err) {
        error_msg(SysMsg::extra_filter_printer_failed_step, j.printer, err, 'n', step, "");
        exit_func(kExitSignal);
    };
    // Root runs only a line root approved, its program root's alone, and
    // starts it from the descriptor judged: what was judged is what runs.
    std::string search = env_text("PATH");
    if (search.empty()) search = "/usr/bin:/bin";
    std::vector<std::string> argv;
    zel::Fd program;
    if (std::string why = zel::open_extra_filter(j.home, text, search, zel::FilterRun::Words, argv, program); !why.empty()) {
        error_msg(SysMsg::request_program_not_run, j.rid, 0, 'n', j.printer, why);
        exit_func(kExitSignal);
    }
    if (!program) fail("execlp", ENOENT);
    // The command and at most kFilterParams parameters: a longer line would
    // run cut short of what was approved, so it does not run.
    std::vector<std::string> words = parse_filter2(text);
    if (words.size() != argv.size()) {
        error_msg(SysMsg::request_program_not_run, j.rid, 0, 'n', j.printer, "the line has more words than an extra filter takes");
        exit_func(kExitSignal);
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) == -1) fail("pipe", errno);
    if (::pipe2(out, O_CLOEXEC) == -1) fail("pipe", errno);
    argv[0] = "filter2";
    zel::SpawnOptions so;
    so.stdin_fd = in[0];
    so.stdout_fd = out[1];
    so.stderr_fd = 2;
    so.exec_fd = program.get();
    // The filter is ended by its input closing; cancel and suspend are ours.
    so.ignored_signals = {SIGUSR1, SIGUSR2};
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    int err = errno;
    ::close(in[0]);
    ::close(out[1]);
    j.to_filt = in[1];
    j.from_filt = out[0];
    if (pid == -1) fail(err == EAGAIN || err == ENOMEM ? "fork" : "execlp", err);
    j.filter_pid = pid;
    ::fcntl(j.to_filt, F_SETFL, ::fcntl(j.to_filt, F_GETFL) | O_NONBLOCK);
    ::fcntl(j.from_filt, F_SETFL, ::fcntl(j.from_filt, F_GETFL) | O_NONBLOCK);
}

}  // namespace zeltmserv
