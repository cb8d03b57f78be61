// The data spooler of the submission command: copies a file or standard
// input into reports/RIDnnnn (a regular file read in large pieces, a pipe or
// terminal waited on with a time-out), counts pages in 4096-byte blocks on the way
// (writing the page index through the page module), settles the data type
// of standard input with the data-type probe, and records the outcome.
#include "zellp.h"

#include "zelchkpag.h"
#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelreqrec.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lp {
namespace {

// The unit of the page count and of the page limit: the limit is judged
// before each block, whatever size the reads have.
inline constexpr std::size_t kBlock = 4096;
// A regular file is read this much at a time: it never blocks, so it needs
// no wait for input, and every read costs a call.
inline constexpr std::size_t kFileRead = 16 * kBlock;

std::string pages7(long pages) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07ld", pages);
    return buf;
}

std::string size10(long long size) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%010lld", size);
    return buf;
}

// The data types whose pages are counted, compared on their first characters.
bool counted_type(std::string_view ft) {
    return ft.substr(0, 6) == "simple" || ft.substr(0, 7) == "default" || ft.substr(0, 7) == "post-NR" ||
           ft.substr(0, 7) == "igp-vgl" || ft.substr(0, 8) == "post-DSC";
}

std::string report_path() { return home_path("reports/" + g.request.rid()); }

long long report_size() {
    struct stat st;
    return ::stat(report_path().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void close_input() {
    if (g.in_fd > 0) ::close(g.in_fd);
    g.in_fd = -1;
}

void close_report() {
    if (g.rep_fd >= 0) ::close(g.rep_fd);
    g.rep_fd = -1;
}

}  // namespace

// A copy that failed (a full disk, a read or write error): the request is
// refused whole, at once. Its files go, the queue file last (it is what
// makes a request: a crash in between leaves a dead submission, which the
// scheduler removes), so a full disk is not kept full by what could not be
// spooled; the scheduler drops its entry of the request being spooled when
// it finds the queue file gone. Its id was never told.
[[noreturn]] void refuse_request(int err) {
    set_event(EvSize, size10(report_size()));
    close_input();
    close_report();
    close_index();
    g.armed = false;  // nothing is left for an interruption to record
    std::string rid = g.request.rid();
    std::string index = page_index_path(rid);
    if (!index.empty()) ::unlink(index.c_str());
    ::unlink(home_path("indices/P" + rid.substr(3)).c_str());
    ::unlink(report_path().c_str());
    ::unlink(queue_path(rid).c_str());
    // A scheduler that listed the request as being spooled hears that its
    // queue file is gone; one never told of it hears nothing (it would log
    // the removal of a request it never had).
    if (g.sched_told && sched_up()) (void)send_sched(12, rid, req_value("DT"), 'n');
    set_event(EvCode, kEvSpool);
    errno = err;
    log_print(SysMsg::request_not_accepted);
    exit_func(1);
}

namespace {

[[noreturn]] void refuse_copy(int err) { refuse_request(err); }

// Writes one block; an interrupted write goes on.
bool write_block(const char* data, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
        ssize_t w = ::write(g.rep_fd, data + done, len - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            check_interrupt();
            continue;
        }
        if (w == 0) errno = ENOSPC;
        return false;
    }
    return true;
}

}  // namespace

int lines_per_page() {
    if (!fan.lines.empty()) return std::atoi(fan.lines_per_page.c_str());
    // Asked twice (the size check, then the spooling): the form and the
    // terminal's description are read once for a form and destination.
    static std::string asked_for;
    static int answer = 0;
    std::string key = req_value("FM") + '\n' + req_value("DT");
    if (answer > 0 && key == asked_for) return answer;
    int lines = form_page_length(g.home, req_value("FM"));
    if (lines <= 0) {
        std::string term;
        const PrinterConfig* cfg = dest_config(req_value("DT"));
        if (cfg != nullptr && cfg->present[static_cast<std::size_t>(PrtKey::Terminfo)] &&
            !(*cfg)[PrtKey::Terminfo].empty())
            term = (*cfg)[PrtKey::Terminfo];
        // Every request stores its printer type's page length as LP, raw
        // data (pages not counted) too: other programs read the field.
        lines = terminfo_lines(term.empty() ? "dumb" : term);
    }
    asked_for = std::move(key);
    answer = lines > 0 ? lines : 66;
    return answer;
}

std::string probe_type(const std::string& path) {
    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) == -1) return "simple";
    SpawnOptions opts;
    opts.stdout_fd = pfd[1];
    pid_t pid = spawn({home_path("bin/zelpostyn"), path}, child_env(), opts);
    ::close(pfd[1]);
    std::string out;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(pfd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() >= 255) break;
    }
    ::close(pfd[0]);
    if (pid > 0) wait_child(pid);
    out = out.substr(0, 255);
    std::size_t tab = out.find('\t');
    std::string_view text = tab == std::string::npos ? std::string_view(out) : std::string_view(out).substr(tab + 1);
    auto has = [&](const char* w) { return text.find(w) != std::string_view::npos; };
    if (has("data")) return "graphics";
    if (has("text") || has("script") || has("empty file") || text.empty()) return "simple";
    if (has("post") && has("DSC")) return "post-DSC";
    if (has("post") && has("NR")) return "post-NR";
    if (has("post")) return "post";
    if (has("igp")) return "igp-vgl";
    return "simple";
}

int open_input() {
    if (g.input_path.empty()) return 0;  // standard input: read as it comes
    const std::string& in_name = g.input_path;
    int fd;
    {
        // The user's own file is opened with the user's own rights.
        // Without that switch it is not opened at all: never with ours.
        AsRealUser as_user;
        if (as_user.ok()) {
            fd = ::open(g.input_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            fd = -1;
            errno = EACCES;
        }
    }
    if (fd < 0) {
        int err = errno;
        if (err == EACCES) log_print(SysMsg::cannot_read, in_name, 13);
        else log_print(SysMsg::cannot_open_input_file, in_name, err);
        errno = ENOENT;
        return -1;
    }
    g.in_fd = fd;
    // A regular file is copied by plain reads; anything else (a pipe, a
    // terminal, a device) is read blocking, with a wait that wakes up now
    // and then to look for an interruption.
    struct stat in_st;
    bool regular = ::fstat(g.in_fd, &in_st) == 0 && S_ISREG(in_st.st_mode);
    if (regular && in_st.st_size == 0) {
        log_print(SysMsg::empty_nothing_print, in_name);
        close_input();
        errno = -1;
        return -1;
    }
    if (!regular) {
        int fl = ::fcntl(g.in_fd, F_GETFL);
        if (fl >= 0) ::fcntl(g.in_fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return 0;
}

int write_req() {
    std::string rid = g.request.rid();
    // Where the data comes from is this run's own knowledge, not a text of
    // the record (which others may change while the data is spooled).
    bool from_stdin = g.input_path.empty();
    std::string in_name;
    if (from_stdin) {
        in_name = "STDIN";
        g.in_fd = 0;
        if (::isatty(1)) log_print(SysMsg::type_data_request_end_ctrl, rid);
    } else {
        in_name = g.input_path;
        if (g.in_fd < 0 && open_input() != 0) return -1;
    }
    struct stat in_st;
    bool regular = ::fstat(g.in_fd, &in_st) == 0 && S_ISREG(in_st.st_mode);

    std::string rep = report_path();
    g.rep_fd = retry_eintr([&] {
        return ::open(rep.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0400);
    });
    if (g.rep_fd < 0) {
        int err = errno;
        log_print(SysMsg::cannot_copy_data, rep, err);
        refuse_copy(err);
    }

    int lines = lines_per_page();
    set_key("LP", std::to_string(lines));
    set_event(EvLines, std::to_string(lines));

    const char* datatype_env = std::getenv("DATATYPE");
    bool first_block = true;
    bool limit_reached = false;
    bool counted = false;  // a block went through the page count (an index may exist)
    // One block of the data: the page limit, the data type of standard
    // input, the page count. False when the limit was reached before it.
    auto take_block = [&](char* data, std::size_t len) {
        // The limit is at least 1, so data without a counted page never
        // reaches it: it is read once the first page has been counted.
        if (g.pages > 0) {
            if (g.pagemax == 0) g.pagemax = const_pagemax();
            if (g.pages >= g.pagemax) {
                limit_reached = true;
                return false;
            }
        }
        std::string_view block(data, len);
        if (first_block && from_stdin && datatype_env == nullptr) {
            if (block.starts_with("^PY")) set_key("FT", "igp-vgl");
            else if (block.find("%!PS-Adobe") != std::string_view::npos) set_key("FT", "post-NR");
        }
        first_block = false;
        if (data[0] == '\f' || data[0] == '\r') g.ff_first = true;
        g.bytes += static_cast<long long>(len);
        long before = g.pages;
        std::string ft = req_value("FT");
        if (counted_type(ft)) {
            counted = true;
            g.pages += page_check(rid, std::span<char>(data, len), nullptr, lines, 0, ft);
        }
        if (g.pages != before) {
            set_key("PT", pages7(g.pages));
            set_event(EvPages, pages7(g.pages));
        }
        return true;
    };
    // Static: only the pages a read fills are ever touched.
    static char file_buf[kFileRead];
    std::span<char> buf(file_buf, regular ? kFileRead : kBlock);
    while (!limit_reached) {
        // A signal that came between two reads is handled before the next
        // one; the wait for input wakes up now and then to look again.
        check_interrupt();
        if (!regular) {
            struct pollfd p{g.in_fd, POLLIN, 0};
            int ready = ::poll(&p, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        ssize_t n = ::read(g.in_fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            check_interrupt();
            continue;
        }
        if (n < 0) {
            int err = errno;
            log_print(SysMsg::cannot_copy_data, in_name, err);
            refuse_copy(err);
        }
        if (n == 0) break;
        // Counted block by block; what lies past the page limit is not copied.
        std::size_t take = 0;
        while (take < static_cast<std::size_t>(n)) {
            std::size_t len = std::min(kBlock, static_cast<std::size_t>(n) - take);
            if (!take_block(buf.data() + take, len)) break;
            take += len;
        }
        if (take > 0 && !write_block(buf.data(), take)) {
            int err = errno;
            log_print(SysMsg::cannot_copy_data, rep, err);
            refuse_copy(err);
        }
        check_interrupt();
    }

    // The data is on the disk before the request is marked ready: once zellp
    // has ended well, its request survives a crash of the machine. So is the
    // page index the request is printed from again (a restart page).
    if (g.rep_fd >= 0 && retry_eintr([] { return ::fdatasync(g.rep_fd); }) == -1) {
        int err = errno;
        log_print(SysMsg::cannot_copy_data, rep, err);
        refuse_copy(err);
    }
    // Without it a restart prints from the first page. Data that was never
    // counted made no index.
    if (counted) (void)sync_index(rid);
    // The report holds what was written to it, from its creation.
    set_event(EvSize, size10(g.bytes));
    close_input();
    close_report();
    close_index();
    if (g.bytes == 0 || (g.bytes == 1 && g.ff_first)) {
        // Nothing to print: the request ends cancelled, and is not accepted.
        log_print(SysMsg::empty_nothing_print, in_name);
        set_event(EvSize, "0000000000");
        errno = -1;
        return -1;
    }
    set_key("FL", rid);
    std::string ft = req_value("FT");
    if (from_stdin && (ft == "default" || ft == "post-NR")) {
        ft = probe_type(rep);
        set_key("FT", ft);
        if (ft == "graphics" || ft == "post") {
            std::string index = page_index_path(rid);
            if (!index.empty()) ::unlink(index.c_str());
        }
    }
    if (!ft.starts_with("post") && ft != "igp-vgl") ++g.pages;
    set_key("PT", pages7(g.pages));
    set_event(EvPages, pages7(g.pages));
    // The names of the files the ready record points at are on the disk
    // before it is: a crash of the machine never leaves a ready request
    // without its data (the scheduler would fail it and disable its printer).
    if (sync_dir_of(rep) != 0) {
        int err = errno;
        log_print(SysMsg::cannot_copy_data, rep, err);
        refuse_copy(err);
    }
    std::string index = counted ? page_index_path(rid) : std::string();
    struct stat ist;
    if (!index.empty() && ::stat(index.c_str(), &ist) == 0) (void)sync_dir_of(index);
    // Synced with its name (a request accepted): once zellp has ended well,
    // the ready request survives a crash of the machine. A merge that cannot
    // have the lock writes the record all the same (as the final part does).
    set_key("ST", "0");
    if (r_update_req() != 0 && update_req() != 0) {
        int err = errno;
        log_print(SysMsg::cannot_copy_data, queue_path(rid), err);
        refuse_copy(err);
    }
    g.ready_durable = true;
    // Only now is the request on the disk to stay: "spooled" says so
    // (unless it was cancelled meanwhile, which the final part says).
    if (!g.cancelled_in_file) log_print(SysMsg::data_request_spooled, rid);
    if (limit_reached) log_print(SysMsg::page_limit_reached_request_holds, rid);
    return 0;
}

}  // namespace zel::lp
