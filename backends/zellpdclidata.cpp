// The data file of the LPD client back-end: the files of the job (report,
// printer control, form download, banner), the preparation of the report
// (restart point, line-end conversion, ffprint, the extra filter) and the
// composition of every copy, sent over the connection or into the extra
// filter. Apart from the main flow so that what is sent reads in one place.
#include "zellpdcli.h"

#include "zelbackend.h"
#include "zelprtconf.h"
#include "zelchkpag.h"
#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelspawn.h"
#include "zelsys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zellpdcli {

namespace {

bool feeding_child = false;  // pipe_fd is the input of ffprint or of the extra filter
bool child_gone = false;     // that program ended before it took all its input

// ---------------------------------------------------------------------------
// Files

struct FileSizes {
    long long download = 0, preload = 0, postload = 0, precopy = 0, postcopy = 0, banner = 0;
};
FileSizes sizes;

std::string download_file() {
    if (!zel::valid_name(qs.form, 14)) return {};
    return home + "/forms/" + qs.form + "/download";
}

long long size_or_zero(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

// The size of a file the job cannot do without; its absence is an internal
// failure.
long long size_or_die(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_find_size, {path, num(err)});
        die(kExitInternal);
    }
    return st.st_size;
}

// Opens a file to send; during the end of the job a failure sends nothing.
int open_or_die(const std::string& path) {
    int fd = zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0 && dying) return -1;
    if (fd < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_open, {path, num(err)});
        die(kExitConnect);
    }
    return fd;
}

// A temporary file of this run: created afresh (a link planted there is
// refused), mode 0600.
int create_temp(const std::string& path) {
    ::unlink(path.c_str());
    int fd = zel::retry_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    });
    if (fd < 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_open, {path, num(err)});
        die(kExitConnect);
    }
    return fd;
}

ssize_t read_some(int fd, char* buf, std::size_t len, const std::string& path) {
    for (;;) {
        ssize_t n = ::read(fd, buf, len);
        if (n >= 0) return n;
        if (errno == EINTR) {
            check_signals();
            continue;
        }
        if (dying) return 0;
        int err = errno;
        lpd_log(LpdMsg::cannot_read, {path, num(err)});
        die(kExitConnect);
    }
}

void write_temp(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n <= 0) {
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(n < 0 ? errno : EIO)});
            die(kExitConnect);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Every LF becomes CR LF.
std::size_t addlf(const char* in, std::size_t len, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (in[i] == '\n') out[o++] = '\r';
        out[o++] = in[i];
    }
    return o;
}

// ---------------------------------------------------------------------------
// Sending the composition: over the connection, or into the extra filter

void emit(const char* data, std::size_t len) {
    if (pipe_fd < 0) {
        send_to_remote(data, len);
        return;
    }
    trace("write_pipe");
    if (child_gone) return;
    while (len > 0) {
        ssize_t n = ::write(pipe_fd, data, len);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n < 0 && errno == EPIPE && feeding_child) {
            // The program ended without reading the rest: what it made of
            // the job is judged once it has been waited for.
            child_gone = true;
            return;
        }
        if (n <= 0) {
            check_signals();  // a filter that went away raised SIGPIPE
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(n < 0 ? errno : EIO)});
            die(kExitConnect);
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Feeds a program of ours (ffprint, the extra filter) through pipe_fd for
// its lifetime. Its end then shows as EPIPE on the write, not as SIGPIPE,
// which would end the job as a broken connection.
class Feeding {
public:
    explicit Feeding(int fd) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        ::sigaction(SIGPIPE, &ign, &old_pipe_);
        pipe_fd = fd;
        feeding_child = true;
        child_gone = false;
    }
    ~Feeding() {
        pipe_fd = -1;
        feeding_child = false;
        ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    }
    Feeding(const Feeding&) = delete;
    Feeding& operator=(const Feeding&) = delete;

private:
    struct sigaction old_pipe_ {};
};

}  // namespace

std::string control_file(zel::ControlPart part) {
    if (!zel::valid_name(qs.pcntl, 19)) return {};
    static const char* names[] = {"preload", "postload", "precopy", "postcopy"};
    return home + "/prtcntl/" + qs.pcntl + "/" + names[static_cast<int>(part)];
}

void send_file(const std::string& path) {
    trace("send_file");
    if (path.empty()) return;
    zel::Fd fd(open_or_die(path));
    if (!fd) return;
    char buf[kRecSize];
    for (;;) {
        ssize_t n = read_some(fd.get(), buf, sizeof buf, path);
        if (n == 0) return;
        emit(buf, static_cast<std::size_t>(n));
    }
}

namespace {

void send_form_feed() { emit("\f", 1); }

bool counts_pages() {
    if (pipe_fd >= 0) return true;  // into the extra filter every copy is counted
    return starts_with(qs.datatype, "simple") || starts_with(qs.datatype, "post-DSC") ||
           starts_with(qs.datatype, "igp-vgl") || starts_with(qs.datatype, "post-NR");
}

void send_spool_file(const std::string& path) {
    trace("send_spool_file");
    zel::Fd fd(open_or_die(path));
    std::size_t unit = std::max<std::size_t>(kRecSize, static_cast<std::size_t>(post_header_length));
    std::vector<char> buf(unit);
    const bool count = counts_pages();
    for (;;) {
        trace("read_spool_file");
        ssize_t n = read_some(fd.get(), buf.data(), buf.size(), path);
        if (n == 0) return;
        if (count) {
            int pages = zel::page_check(qs.rid, std::span<char>(buf.data(), static_cast<std::size_t>(n)), &tran,
                                        qs.lines_per_page, 1, qs.datatype);
            for (int i = 0; i < pages; ++i) {
                ++log_pages;
                ++printed_pages;
                zel::up_page_count(qs.rid, qs.printer);
            }
        }
        emit(buf.data(), static_cast<std::size_t>(n));
        log_characters += n;
    }
}

void send_if_any(zel::ControlPart part, long long size) {
    if (size != 0) send_file(control_file(part));
}

}  // namespace

// The whole data file, in its order.
void send_composition() {
    const bool simple = starts_with(qs.datatype, "simple");
    const bool restarted = qs.restart > 1;
    const int requested = copies;
    if (sizes.preload != 0) send_file(control_file(zel::ControlPart::Preload));
    if (sizes.download != 0) send_file(download_file());
    if (banner_yn) send_file(qs.banner);

    bool first_part_sent = false;
    if (restarted && copies > 1 && !qs.peer) {
        // First pass: the copy that was under way, from the restart page on.
        zel::Fd probe(open_or_die(spoolname));
        printed_pages = pi.page;
        if (printed_pages == 0)
            zel::zero_page_count(qs.rid, qs.printer);
        else
            zel::set_page_count(qs.rid, printed_pages, "PP");
        send_if_any(zel::ControlPart::Precopy, sizes.precopy);
        if (post_header_length > 0) send_file(hdrfile);
        send_spool_file(spoolname);
        send_if_any(zel::ControlPart::Postcopy, sizes.postcopy);
        if (copybreak) send_form_feed();
        if (simple) {
            ++log_pages;
            zel::up_page_count(qs.rid, qs.printer);
        }
        --copies;
    }
    while (copies > 0) {
        bool precopy_sent = false;
        if (requested > 1) {
            printed_pages = 0;
            zel::zero_page_count(qs.rid, qs.printer);
        }
        if (restarted && requested > 1 && !qs.peer) {
            send_if_any(zel::ControlPart::Precopy, sizes.precopy);
            precopy_sent = true;
            send_file(deletefile1);
            first_part_sent = true;
            if (copies == 1) zel::up_copy_count(qs.rid, qs.printer);
        }
        if (!precopy_sent) send_if_any(zel::ControlPart::Precopy, sizes.precopy);
        if (post_header_length > 0 && !first_part_sent && restarted) send_file(hdrfile);
        send_spool_file(spoolname);
        send_if_any(zel::ControlPart::Postcopy, sizes.postcopy);
        if (copybreak && copies > 1) send_form_feed();
        if (simple) {
            ++log_pages;
            zel::up_page_count(qs.rid, qs.printer);
        }
        zel::up_copy_count(qs.rid, qs.printer);
        --copies;
    }
    if (final_ff) send_form_feed();
    if (sizes.postload != 0) send_file(control_file(zel::ControlPart::Postload));
}

// ---------------------------------------------------------------------------
// Preparation of the data

namespace {

void restart_failed() {
    qs.restart = 1;
    pi = {};
}

void restart_routine() {
    trace("restart_routine");
    zel::PageIndexEntry e{};
    auto r = zel::read_text_restart_record(qs.rid, qs.restart, e);
    if (r != zel::IndexRead::ok) {
        SysMsg msg = r == zel::IndexRead::open_failed   ? SysMsg::cannot_open_page_index_printing
                     : r == zel::IndexRead::seek_failed ? SysMsg::cannot_position_page_index_printing
                                                        : SysMsg::no_page_index_record_restart;
        zel::error_msg(msg, qs.rid, errno, 'n', "", "");
        restart_failed();
        return;
    }
    printed_pages = qs.restart - 1;
    zel::set_page_count(qs.rid, printed_pages, "PP");
    qs.pages = printed_pages;
    pi = {printed_pages, e.offset};
}

void postscript_restart(int report_fd) {
    trace("postscript_restart");
    zel::PageIndexEntry head{}, page{};
    auto r = zel::read_restart_records(qs.rid, qs.restart, head, page);
    if (r != zel::IndexRead::ok) {
        zel::error_msg(r == zel::IndexRead::open_failed ? SysMsg::cannot_open_page_index_printing : SysMsg::page_index_unusable_restart, qs.rid, errno, 'n', "", "");
        restart_failed();
        return;
    }
    post_header_length = head.offset;
    if (post_header_length > 0) {
        hdrfile = home + "/tmp/" + qs.rid + ".hdr";
        zel::Fd out(create_temp(hdrfile));
        std::vector<char> buf(static_cast<std::size_t>(post_header_length));
        std::size_t got = 0;
        while (got < buf.size()) {
            ssize_t n = ::pread(report_fd, buf.data() + got, buf.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                lpd_log(LpdMsg::cannot_read, {report_path, num(n < 0 ? errno : EIO)});
                die(kExitConnect);
            }
            got += static_cast<std::size_t>(n);
        }
        write_temp(out.get(), buf.data(), buf.size());
    }
    printed_pages = qs.restart - 1;
    zel::set_page_count(qs.rid, printed_pages, "PP");
    qs.pages = printed_pages;
    pi = {printed_pages, page.offset};
}

void find_restart(int report_fd) {
    if (qs.restart == 1) return;
    if (starts_with(qs.datatype, "post") || starts_with(qs.datatype, "igp-vgl"))
        postscript_restart(report_fd);
    else
        restart_routine();
}

// Where the copy data goes: a temporary file, converted or not, or the
// standard input of ffprint.
struct CopyTarget {
    int fd = -1;
    bool convert = false;
};

// Reads the next piece of the report into `buf`: at most `count` bytes
// when `count` is positive (-1: up to the end), which then shrinks by what
// was read. 0 at the end of the report.
ssize_t read_report(int in_fd, char* buf, std::size_t size, long long& count) {
    std::size_t want = size;
    if (count > 0) want = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(want)));
    ssize_t n = read_some(in_fd, buf, want, report_path);
    if (count > 0) count -= n;
    return n;
}

void copy_range(int in_fd, long long count, const CopyTarget& t) {
    char in[kRecSize];
    char out[2 * kRecSize + 1];
    while (count != 0) {
        ssize_t n = read_report(in_fd, in, sizeof in, count);
        if (n == 0) return;
        if (t.convert) {
            std::size_t len = addlf(in, static_cast<std::size_t>(n), out);
            write_temp(t.fd, out, len);
        } else {
            write_temp(t.fd, in, static_cast<std::size_t>(n));
        }
    }
}

// Starts `argv` with its standard input on a pipe and its standard output in
// the new temporary file `out_path`; `wr` takes the pipe's writing end; the
// program is `exec_fd`'s when one is given. The child's id, or -1 with errno
// set when it could not be started.
pid_t start_into_temp(const std::vector<std::string>& argv, const std::string& out_path, zel::Fd& wr,
                      int exec_fd = -1) {
    zel::Fd out(create_temp(out_path));
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(errno)});
        die(kExitConnect);
    }
    zel::Fd rd(p[0]);
    wr.reset(p[1]);
    zel::SpawnOptions so;
    so.stdin_fd = rd.get();
    so.stdout_fd = out.get();
    so.stderr_fd = 2;
    so.exec_fd = exec_fd;
    return zel::spawn(argv, zel::current_env(), so);
}

// Runs ffprint with `count` bytes of the report (-1: the rest) on its
// standard input and its output in `out_path`.
void run_ffprint(int in_fd, long long count, const std::string& out_path, const std::vector<std::string>& argv) {
    zel::Fd wr;
    pid_t pid = start_into_temp(argv, out_path, wr);
    // Not started: said here; what comes of the empty output is said where
    // it is used.
    if (pid < 0) lpd_log(LpdMsg::cannot_open, {argv.empty() ? std::string() : argv[0], num(errno)});
    if (pid > 0) {
        bool gone = false;
        {
            Feeding feed(wr.get());
            char buf[kRecSize];
            while (count != 0 && !child_gone) {
                ssize_t n = read_report(in_fd, buf, sizeof buf, count);
                if (n == 0) break;
                emit(buf, static_cast<std::size_t>(n));
            }
            gone = child_gone;
        }
        wr.reset();
        zel::wait_child(pid);
        if (gone) {
            // A program that stopped reading made nothing of the job, or
            // only part of it: neither may be sent as the job.
            struct stat st {};
            if (::stat(out_path.c_str(), &st) == 0 && st.st_size == 0) {
                lpd_log(LpdMsg::ffe_file_gave_no_output, {env_text("FFEFILE").substr(0, 14), qs.rid});
                die(kExitInternal);
            }
            lpd_log(LpdMsg::cannot_write_temporary_copy_job, {num(EPIPE)});
            die(kExitConnect);
        }
    }
}

// Positions the report for the part after the restart point (one copy), or
// fills the first-part file with what comes before it (several copies).
void split_at_restart(int report_fd, const std::string& first_part, bool convert,
                     const std::vector<std::string>* through_ffprint) {
    if (qs.restart > 1 && qs.copies > 1) {
        deletefile1 = first_part;
        if (through_ffprint != nullptr) {
            run_ffprint(report_fd, pi.offset, first_part, *through_ffprint);
        } else {
            zel::Fd out(create_temp(first_part));
            copy_range(report_fd, pi.offset, {out.get(), convert});
        }
        zel::set_page_count(qs.rid, qs.restart - 1, "PP");
    } else if (qs.restart > 1) {
        if (::lseek(report_fd, pi.offset, SEEK_SET) == -1) {
            zel::error_msg(SysMsg::cannot_position_data_restart, qs.rid, errno, 'n', "", "");
            restart_failed();
        }
        zel::set_page_count(qs.rid, pi.page, "PP");
    }
}

}  // namespace

void convert_lf(bool convert) {
    trace("convert_lf");
    zel::Fd report(open_or_die(report_path));
    find_restart(report.get());
    split_at_restart(report.get(), home + "/tmp/" + qs.rid + ".1st", convert, nullptr);
    deletefile2 = home + "/tmp/" + qs.rid;
    zel::Fd out(create_temp(deletefile2));
    copy_range(report.get(), -1, {out.get(), convert});
    spoolname = deletefile2;
}

void ffe_process() {
    trace("ffe_process");
    std::string ffe = env_text("FFEFILE").substr(0, 14);
    std::string ffe_path = home + "/ffe/" + ffe;
    if (!zel::valid_name(ffe, 14)) {
        // A name that would leave the ffe directory is never handed on.
        lpd_log(LpdMsg::cannot_open, {ffe_path, num(EINVAL)});
        die(kExitConnect);
    }
    std::vector<std::string> argv{home + "/bin/ffprint", "-f", ffe_path};
    if (auto ext = zel::get_ffe_ext(); ext && !ext->empty()) append_words(ext->substr(0, 30), argv);
    zel::Fd report(open_or_die(report_path));
    find_restart(report.get());
    split_at_restart(report.get(), home + "/tmp/" + qs.rid + ".1st", false, &argv);
    deletefile2 = home + "/tmp/" + qs.rid;
    run_ffprint(report.get(), -1, deletefile2, argv);
    spoolname = deletefile2;
    struct stat st {};
    if (::stat(spoolname.c_str(), &st) != 0) {
        int err = errno;
        lpd_log(LpdMsg::cannot_find_size, {spoolname, num(err)});
        die(kExitInternal);
    }
    if (st.st_size == 0) {
        lpd_log(LpdMsg::ffe_file_gave_no_output, {ffe, qs.rid});
        die(kExitInternal);
    }
}

void get_spool_size() {
    trace("get_spool_size");
    long long s = size_or_die(spoolname);
    long long f = 0;
    const bool restarted = qs.restart > 1;
    if (restarted && copies > 1 && !qs.peer) f = size_or_die(deletefile1);
    if (!qs.peer) {
        s = restarted && copies > 1 ? (s + f) * copies - f : s * copies;
        sizes.download = size_or_zero(download_file());
        sizes.preload = size_or_zero(control_file(zel::ControlPart::Preload));
        sizes.postload = size_or_zero(control_file(zel::ControlPart::Postload));
        sizes.precopy = size_or_zero(control_file(zel::ControlPart::Precopy));
        sizes.postcopy = size_or_zero(control_file(zel::ControlPart::Postcopy));
    }
    postload_size = sizes.postload;
    if (banner_yn) sizes.banner = size_or_zero(qs.banner);
    long long size = s + sizes.download + sizes.preload + sizes.postload + sizes.banner + post_header_length;
    if (final_ff) size += 1;
    if (copybreak && !qs.peer) size += copies - 1;
    size += copies * sizes.precopy + copies * sizes.postcopy;
    qs.data_size = size;
}

namespace {

// The extra filter failed at `step`: the job ends as a failed extra filter
// ends any job, needing attention, and nothing of it has been sent.
[[noreturn]] void filter_failed(const char* step, int err) {
    zel::error_msg(SysMsg::extra_filter_printer_failed_step, qs.printer, err, 'n', step, "");
    die(kExitSignal);
}

// Waits for the extra filter. A signal that ends the job ends it first: the
// filter, in the job's process group, had the signal too.
int wait_filter(pid_t pid) {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, 0);
        check_signals();
        if (r == pid) return status;
        if (r == -1 && errno != EINTR) filter_failed("wait", errno);
    }
}

}  // namespace

// The extra filter takes the whole composition; its output, once the filter
// has ended well, is the data file. Nothing is sent before: no connection
// is made for a job whose filter failed.
void filter2_processing() {
    trace("filter2_processing");
    deletefile4 = home + "/tmp/" + qs.rid + std::to_string(::getpid());
    // Root runs only a line root approved, as the shell runs it, its text
    // root's; what starts (the line's program, or the shell) starts from
    // the descriptor judged: what was judged is what runs. The output file
    // is this process's own, given as the filter's standard output.
    std::string search = env_text("PATH");
    if (search.empty()) search = "/usr/bin:/bin";
    std::vector<std::string> argv;
    zel::Fd program;
    if (std::string why = zel::open_extra_filter(home, filter2, search, zel::FilterRun::Shell, argv, program);
        !why.empty()) {
        zel::error_msg(SysMsg::request_program_not_run, qs.rid, 0, 'n', qs.printer, why);
        die(kExitSignal);
    }
    if (!program) filter_failed("execlp", ENOENT);
    zel::Fd wr;
    pid_t pid = start_into_temp(argv, deletefile4, wr, program.get());
    if (pid < 0) {
        int err = errno;
        filter_failed(err == EAGAIN || err == ENOMEM ? "fork" : "execlp", err);
    }
    const int saved_copies = copies;
    bool gone = false;
    {
        Feeding feed(wr.get());
        send_composition();
        gone = child_gone;
    }
    wr.reset();
    const int status = wait_filter(pid);
    copies = saved_copies;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        filter_failed("exit", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    // A filter that stopped reading made its output of part of the job.
    if (gone) filter_failed("write", EPIPE);
    qs.data_size = size_or_die(deletefile4);
}

void send_filter2_file() {
    trace("send_filter2_file");
    zel::Fd fd(open_or_die(deletefile4));
    char buf[kRecSize];
    for (;;) {
        ssize_t n = read_some(fd.get(), buf, sizeof buf, deletefile4);
        if (n == 0) return;
        send_to_remote(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace zellpdcli
