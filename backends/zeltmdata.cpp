// What the terminal-server port sender sends: the holding file that zelprint
// filled, the printer control's files, the cancel and suspend banners, and
// each copy of the report (from its restart point, through ffprint, with
// its line ends converted and its pages counted), through the extra filter
// when one runs.
#include "zeltmserv.h"

#include "zelbackend.h"
#include "zelchkpag.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zeltmserv {

namespace {

constexpr std::size_t kUnit = 448;         // data, holding file and control files
constexpr std::size_t kFfeUnit = 1024;     // data into ffprint

}  // namespace

void send_unit(const char* p, std::size_t len, Kind kind) {
    if (j.filter_pid > 0 && j.to_filt >= 0) filter_put(p, len, "write", "read");
    else write_port(p, len, kind);
}

void form_feed() { send_unit("\f", 1, Kind::data); }

// ---------------------------------------------------------------------------
// Control files, banners, the end

namespace {

// Sends prtcntl/<control>/<part> in units; a missing file sends nothing. A
// failed write to the port is logged with the file's path and the job goes
// on; so does a postload that exists but cannot be opened. -1 when the file
// could not be sent, else 0.
int send_control(const char* part) {
    if (j.control.empty()) return 0;
    std::string path = j.home + "/prtcntl/" + j.control + "/" + part;
    zel::Fd fd(zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    if (!fd) {
        if (errno == ENOENT) return 0;
        if (std::strcmp(part, "postload") == 0) error_msg(SysMsg::cannot_open_postload_printer, j.printer, errno, 'n', " ", " ");
        return -1;
    }
    char buf[kUnit];
    for (;;) {
        if (abandoned()) return -1;
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n <= 0) return n < 0 ? -1 : 0;
        if (j.filter_pid > 0 && j.to_filt >= 0) {
            if (!filter_put(buf, static_cast<std::size_t>(n), part, part)) return -1;
        } else if (!write_port(buf, static_cast<std::size_t>(n), Kind::control)) {
            int err = errno;
            fd.reset();
            error_msg(SysMsg::cannot_read_postload, path, err, 'n', " ", " ");
            return -1;
        }
    }
}

}  // namespace

void print_precopy() { send_control("precopy"); }
void print_postcopy() { send_control("postcopy"); }

int send_post() { return send_control("postload"); }

void banner(bool cancel) {
    std::string text = cancel ? "Request " + j.rid + " canceled\n\r" : "\n\rRequest " + j.rid + " suspended\n\r";
    if (!starts_with(j.filebreak, "n")) text += "\f\r";
    write_port(text.data(), text.size(), Kind::banner);
}

// ---------------------------------------------------------------------------
// Holding file and data

void send_holding_file() {
    // The holding file is named by DEVICE inside tmp/ of the home.
    int fd = -1;
    int err = EINVAL;
    if (zel::valid_name(j.device, 72)) {
        j.holding_path = j.home + "/tmp/" + j.device;
        fd = zel::retry_eintr([] { return ::open(j.holding_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
        err = errno;
    }
    if (fd < 0) {
        error_msg(SysMsg::cannot_open_holding_file_printer, j.printer, err, 'n', " ", " ");
        close_connect();
        exit_func(kExitInput);
    }
    zel::Fd in(fd);
    char buf[kUnit];
    for (;;) {
        check_signals();
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_msg(SysMsg::cannot_open_holding_file_printer, j.printer, errno, 'n', " ", " ");
            close_connect();
            exit_func(kExitInput);
        }
        if (n == 0) return;
        send_unit(buf, static_cast<std::size_t>(n), Kind::holding);
    }
}

void open_report() {
    int fd = -1;
    int err = EINVAL;
    if (zel::valid_rid(j.rid)) {
        std::string path = j.home + "/reports/" + j.rid;
        fd = zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
        err = errno;
    }
    if (fd < 0) {
        error_msg(SysMsg::cannot_open_data_request, j.rid, err, 'n', " ", " ");
        close_connect();
        exit_func(kExitInput);
    }
    j.report_fd = fd;
}

namespace {

// Moves the report to `offset`, where the restart page begins, and counts the
// pages before it as printed. A failure is logged with `msg` and the report
// goes back to its first byte.
void seek_restart_page(off_t offset, SysMsg msg) {
    if (::lseek(j.report_fd, offset, SEEK_SET) == -1) {
        error_msg(msg, j.rid, errno, 'n', " ", " ");
        ::lseek(j.report_fd, 0, SEEK_SET);
        return;
    }
    j.page_count = j.restart - 1;
    zel::set_page_count(j.rid, j.page_count, "PP");
}

}  // namespace

HeadRestart position_restart() {
    HeadRestart hr;
    const bool text = starts_with(j.datatype, "simple");
    const bool head_type = starts_with(j.datatype, "post-DSC") || j.datatype == "igp-vgl";
    if (!text && !head_type) return hr;
    auto failed = [&](zel::IndexRead r, SysMsg other_msg) {
        int err = errno;
        SysMsg msg = r == zel::IndexRead::open_failed               ? SysMsg::cannot_open_page_index_printing
                     : text && r == zel::IndexRead::seek_failed ? SysMsg::cannot_position_page_index_printing
                                                                : other_msg;
        error_msg(msg, j.rid, err, 'n', " ", " ");
    };

    if (text) {
        zel::PageIndexEntry e{};
        auto r = zel::read_text_restart_record(j.rid, j.restart, e);
        if (r != zel::IndexRead::ok) {
            failed(r, SysMsg::no_page_index_record_restart);
            return hr;
        }
        seek_restart_page(e.offset, SysMsg::cannot_position_data_restart);
        return hr;
    }

    // The head is the data before page 1; the restart page follows it.
    zel::PageIndexEntry head{}, page{};
    auto r = zel::read_restart_records(j.rid, j.restart, head, page);
    if (r != zel::IndexRead::ok) {
        failed(r, SysMsg::page_index_unusable_restart);
        return hr;
    }
    if (head.offset == 0) {
        seek_restart_page(page.offset, SysMsg::page_index_unusable_restart);
        return hr;
    }
    hr.active = true;
    hr.head_left = head.offset;
    hr.resume = page.offset;
    return hr;
}

namespace {

// The head of a restarted document has gone out: on to the restart page.
void resume_after_head(const HeadRestart& hr) {
    if (::lseek(j.report_fd, hr.resume, SEEK_SET) == -1) {
        error_msg(SysMsg::page_index_unusable_restart, j.rid, errno, 'n', " ", " ");
        return;
    }
    j.page_count = j.restart - 1;
    zel::set_page_count(j.rid, j.page_count, "PP");
}

}  // namespace

int ffeproc(int from) {
    if (!zel::valid_name(j.ffefile, 255) || !zel::valid_rid(j.rid)) {
        errno = EINVAL;
        return -1;
    }
    j.tmp_file = j.home + "/tmp/" + j.rid;
    ::unlink(j.tmp_file.c_str());
    zel::Fd out(::open(j.tmp_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return -1;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == -1) return -1;
    zel::Fd to(p[1]);
    std::vector<std::string> argv{j.home + "/bin/ffprint", "-f", j.home + "/ffe/" + j.ffefile};
    if (auto ext = zel::get_ffe_ext()) {
        for (auto& w : parse_filter2(*ext)) argv.push_back(w);
    }
    zel::SpawnOptions so;
    so.stdin_fd = p[0];
    so.stdout_fd = out.get();
    so.stderr_fd = 2;
    pid_t pid = zel::spawn(argv, zel::current_env(), so);
    int err = errno;
    ::close(p[0]);
    out.reset();
    if (pid == -1) {
        errno = err;
        return -1;
    }
    char buf[kFfeUnit];
    int fail = 0;
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            check_signals();
            continue;
        }
        if (n < 0) {
            fail = errno;
            break;
        }
        if (n == 0) break;
        if (zel::write_all(to.get(), std::string_view(buf, static_cast<std::size_t>(n))) != 0) {
            fail = errno;
            break;
        }
        j.char_count += n;
    }
    to.reset();
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (fail == 0) check_signals();
        struct timespec ts {0, 20 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
    if (fail != 0) {
        errno = fail;
        return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = 0;
        return -1;
    }
    int fd = ::open(j.tmp_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

namespace {

// LF becomes CR NUL LF; `out` has room for three times `len`.
std::size_t convert_lf(const char* in, std::size_t len, char* out) {
    std::size_t o = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (in[i] == '\n') {
            out[o++] = '\r';
            out[o++] = '\0';
        }
        out[o++] = in[i];
    }
    return o;
}

}  // namespace

int send_copy(HeadRestart& hr) {
    const bool counts = starts_with(j.datatype, "simple") || starts_with(j.datatype, "igp-vgl") ||
                        starts_with(j.datatype, "post-");
    const bool convert = j.lf && j.ffefile.empty();
    char in[kUnit];
    char out[3 * kUnit];
    int last = -1;
    for (;;) {
        check_signals();
        std::size_t want = kUnit;
        const bool head = hr.active;
        if (head) want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(want), hr.head_left));
        ssize_t n = ::read(j.data_fd, in, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_msg(SysMsg::cannot_open_data_request, j.rid, errno, 'n', " ", " ");
            linger_off();
            close_connect();
            exit_func(kExitInput);
        }
        if (n == 0) break;
        std::size_t len = static_cast<std::size_t>(n);
        if (counts) {
            int pages = zel::page_check(j.rid, std::span<char>(in, len), &j.tran, j.lines_per_page, 1, j.datatype);
            for (int i = 0; i < pages; ++i) {
                ++j.page_count;
                ++j.log_page_count;
                zel::up_page_count(j.rid, j.printer);
            }
        }
        const char* unit = in;
        if (convert && !head) {
            len = convert_lf(in, len, out);
            unit = out;
        }
        send_unit(unit, len, Kind::data);
        last = static_cast<unsigned char>(unit[len - 1]);
        if (head) {
            hr.head_left -= n;
            if (hr.head_left == 0) {
                hr.active = false;
                resume_after_head(hr);
            }
        }
    }
    return last;
}

}  // namespace zeltmserv
