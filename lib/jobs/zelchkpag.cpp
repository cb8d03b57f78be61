// Page counting: the boundary finder, the page index, the page-count file and
// the page progress messages to the scheduler.
#include "zelchkpag.h"

#include "zelconst.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelschedq.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

// The index is little-endian on disk; records are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kPageComment[] = "%%Page:";
constexpr int kPageCommentLen = 7;

// Commands of the scheduler queue sent from here.
constexpr int kCmdIncPage = 9;
constexpr int kCmdSetPage = 13;
constexpr int kCmdIncCopy = 14;
constexpr int kCmdZeroPage = 15;

// "PT" goes out only while the queue holds at most this many messages.
constexpr unsigned long kPtQueueLimit = 38;

// Creates a page file read-write and truncated, with its listed mode
// whatever the umask (an existing file is put right). Only a regular file is
// taken: a link or a special file put in its place is refused.
int create_page_file(const std::string& path, mode_t mode) {
    // O_NONBLOCK keeps the open from hanging on a FIFO; on the regular file
    // that alone is taken it changes nothing, so it stays set.
    return open_system_file(path, O_RDWR | O_TRUNC | O_NONBLOCK, mode);
}

void copy_field(char* field, std::size_t width, std::string_view text) {
    std::size_t n = std::min(text.size(), width - 1);
    if (n > 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Boundary finder

void PageMatcher::set_data_type(std::string_view data_type) {
    if (data_type.starts_with("post")) postscript_sw_ = true;
    if (data_type.starts_with("igp")) igp_sw_ = true;
}

PageRules PageMatcher::rules() const {
    if (postscript_sw_) return PageRules::postscript;
    if (igp_sw_) return PageRules::igp;
    return PageRules::text;
}

void PageMatcher::add_page(std::int64_t offset, std::vector<PageIndexEntry>* found) {
    ++page_;
    if (found != nullptr) {
        PageIndexEntry e{};
        e.page = page_;
        // Offsets past 2 GiB do not fit a record; the index writer stops there.
        e.offset = offset > INT32_MAX ? -1 : static_cast<std::int32_t>(offset);
        found->push_back(e);
    }
}

void PageMatcher::hold_page(std::int64_t offset) {
    held_ = true;
    held_offset_ = offset;
}

int PageMatcher::take_held_page(std::vector<PageIndexEntry>* found) {
    if (!held_) return 0;
    held_ = false;
    add_page(held_offset_, found);
    return 1;
}

int PageMatcher::feed(std::span<const unsigned char> bytes, int lines_per_page,
                      std::vector<PageIndexEntry>* found) {
    const PageRules r = rules();
    int pages = 0;
    for (unsigned char b : bytes) {
        const std::int64_t count = ++character_count_;  // offset just after b
        switch (r) {
        case PageRules::text:
            // A form feed right after the newline that filled a page ends
            // that same page: it neither begins a second, empty one nor is
            // a byte of the page the newline began.
            if (b == '\f' && ended_by_lines_) {
                ended_by_lines_ = false;
                break;
            }
            pages += take_held_page(found);
            if (b == '\n') {
                ++lines_;
                if (lines_per_page > 0 && lines_ >= lines_per_page) {
                    lines_ = 0;
                    ended_by_lines_ = true;
                    hold_page(count);
                } else {
                    ended_by_lines_ = false;
                }
            } else if (b == '\f') {
                lines_ = 0;
                hold_page(count);
            } else {
                ended_by_lines_ = false;
            }
            break;

        case PageRules::postscript:
            pages += take_held_page(found);
            if (b == static_cast<unsigned char>(kPageComment[ps_matched_]))
                ++ps_matched_;
            else if (b == '%')
                ps_matched_ = 1;
            else
                ps_matched_ = 0;
            if (ps_matched_ == kPageCommentLen) {
                ps_matched_ = 0;
                add_page(count - kPageCommentLen, found);  // its comment is already read
                ++pages;
            }
            break;

        case PageRules::igp: {
            pages += take_held_page(found);
            // Commands are recognised at their last byte from the bytes kept
            // of earlier calls, so a command split between reads is found.
            const unsigned char* t = igp_tail_;  // t[2] is the byte before b
            if (igp_first_page_) {
                if (igp_tail_len_ >= 1 && t[2] == '^' && (b == 'I' || b == 'M' || b == 'X')) {
                    igp_first_page_ = false;
                    add_page(count - 2, found);  // at the '^'
                    ++pages;
                }
            } else if (igp_tail_len_ >= 3 && t[0] == '^' && t[1] == ',' && t[2] == '^' && b == '-') {
                hold_page(count);  // just after the command
            }
            igp_tail_[0] = igp_tail_[1];
            igp_tail_[1] = igp_tail_[2];
            igp_tail_[2] = b;
            if (igp_tail_len_ < 3) ++igp_tail_len_;
            break;
        }
        }
    }
    return pages;
}

void PageMatcher::restart_stream() {
    character_count_ = 0;
    lines_ = 0;
    ended_by_lines_ = false;
    held_ = false;
    ps_matched_ = 0;
    igp_first_page_ = true;
    igp_tail_len_ = 0;
}

// ---------------------------------------------------------------------------
// Paths

std::string page_index_path(std::string_view rid) {
    if (!valid_rid(rid)) return {};
    return home_path("indices/" + std::string(rid));
}

std::string page_count_path(std::string_view rid) {
    if (!valid_rid(rid)) return {};
    return home_path("indices/P" + std::string(rid.substr(3)));
}

std::optional<long> read_pages_printed(std::string_view rid) {
    std::string path = page_count_path(rid);
    if (path.empty()) return std::nullopt;
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return std::nullopt;
    char b[9] = {};
    std::size_t got = 0;
    while (got < 8) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), b + got, 8 - got); });
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    if (std::find(b, b + 7, '\0') != b + 7) return std::nullopt;
    return std::strtol(b, nullptr, 10);
}

IndexRead read_page_index(std::string_view rid, std::uint32_t record, PageIndexEntry& entry) {
    std::string path = page_index_path(rid);
    if (path.empty()) {
        errno = EINVAL;
        return IndexRead::open_failed;
    }
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return IndexRead::open_failed;
    off_t at = static_cast<off_t>(record) * static_cast<off_t>(sizeof(PageIndexEntry));
    if (::lseek(fd.get(), at, SEEK_SET) != at) return IndexRead::seek_failed;
    unsigned char buf[sizeof(PageIndexEntry)];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf + got, sizeof buf - got); });
        if (n < 0) return IndexRead::read_failed;
        if (n == 0) {
            errno = 0;
            return IndexRead::read_failed;
        }
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(&entry, buf, sizeof entry);
    return IndexRead::ok;
}

IndexRead read_text_restart_record(std::string_view rid, int restart, PageIndexEntry& entry) {
    IndexRead r = read_page_index(rid, static_cast<std::uint32_t>(restart - 1), entry);
    if (r == IndexRead::ok && (entry.page != restart || entry.offset < 0)) {
        errno = 0;
        return IndexRead::read_failed;
    }
    return r;
}

IndexRead read_restart_records(std::string_view rid, int restart, PageIndexEntry& head,
                               PageIndexEntry& page) {
    IndexRead r = read_page_index(rid, 1, head);
    if (r == IndexRead::ok && (head.page != 1 || head.offset < 0)) {
        errno = 0;
        return IndexRead::read_failed;
    }
    if (r != IndexRead::ok) return r;
    r = read_page_index(rid, static_cast<std::uint32_t>(restart), page);
    if (r == IndexRead::ok && (page.page != restart || page.offset < head.offset)) {
        errno = 0;
        return IndexRead::read_failed;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Page counter

PageCounter::~PageCounter() {
    close_pc();
    close_index();
}

int PageCounter::check_index() {
    const char* env = std::getenv("INDEX");
    if (env != nullptr && env[0] == 'n') return 0;
    if (env != nullptr && env[0] == 'y') return 1;
    return const_index() ? 1 : 0;
}

int PageCounter::new_pg_count() { return const_pcount() ? 1 : 0; }

void PageCounter::open_new_page(std::string_view rid) {
    pc_decided_ = true;
    close_pc();
    if (!new_pg_count()) return;
    std::string path = page_count_path(rid);
    if (path.empty()) return;
    pc_fd_ = create_page_file(path, kModePageCount);  // on failure pages go out as command 9
}

void PageCounter::ensure_page_file(std::string_view rid) {
    if (!pc_decided_) open_new_page(rid);
}

void PageCounter::write_page_file() {
    if (pc_fd_ < 0) return;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%.7d\n", pages_printed_);
    // One write at offset 0, so a reader never meets a half-changed count.
    retry_eintr([&] { return ::pwrite(pc_fd_, text, static_cast<std::size_t>(n), 0); });
}

void PageCounter::close_pc() {
    if (pc_fd_ >= 0) ::close(pc_fd_);
    pc_fd_ = -1;
}

void PageCounter::close_index() {
    if (index_fd_ >= 0) ::close(index_fd_);
    index_fd_ = -1;
}

int PageCounter::sync_index(std::string_view rid) {
    if (index_fd_ >= 0) return retry_eintr([&] { return ::fdatasync(index_fd_); });
    std::string path = page_index_path(rid);
    if (path.empty()) return 0;
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return errno == ENOENT ? 0 : -1;
    return retry_eintr([&] { return ::fdatasync(fd.get()); });
}

void PageCounter::open_index(std::string_view rid) {
    std::string path = page_index_path(rid);
    int fd = -1;
    if (path.empty())
        errno = EINVAL;
    else
        fd = create_page_file(path, kModePageIndex);
    if (fd < 0) {
        error_msg(SysMsg::cannot_create_page_index_no, rid, errno, 'n', "", "");
        return;
    }
    index_fd_ = fd;
    index_size_ = 0;
    PageIndexEntry first{};
    first.page = matcher_.page_number();
    first.offset = 0;
    append_index({first});
}

void PageCounter::append_index(const std::vector<PageIndexEntry>& entries) {
    if (index_fd_ < 0 || entries.empty()) return;
    std::size_t whole = 0;
    while (whole < entries.size() && entries[whole].offset >= 0) ++whole;
    const bool overflow = whole < entries.size();

    const char* data = reinterpret_cast<const char*>(entries.data());
    const std::size_t len = whole * sizeof(PageIndexEntry);
    std::size_t done = 0;
    bool failed = false;
    while (done < len) {
        ssize_t w = retry_eintr([&] { return ::write(index_fd_, data + done, len - done); });
        if (w <= 0) {
            failed = true;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    if (failed) {
        // Keep only whole records: a torn record would shift every later one
        // and send a restart to the wrong byte.
        std::int64_t keep = index_size_ + static_cast<std::int64_t>(done / sizeof(PageIndexEntry) *
                                                                   sizeof(PageIndexEntry));
        (void)!::ftruncate(index_fd_, static_cast<off_t>(keep));
        close_index();
        return;
    }
    index_size_ += static_cast<std::int64_t>(len);
    if (overflow) close_index();
}

int PageCounter::page_check(std::string_view rid, std::span<char> buf, const TranTable* tran,
                            int lines_per_page, int printing, std::string_view data_type) {
    matcher_.set_data_type(data_type);
    const bool first = first_call_;
    if (first) {
        first_call_ = false;
        // PostScript and IGP data before the first page mark is page 0.
        if (matcher_.rules() != PageRules::text) matcher_.set_page_number(0);
    }
    std::span<unsigned char> bytes(reinterpret_cast<unsigned char*>(buf.data()), buf.size());

    if (printing != 0) {
        if (tran != nullptr)
            for (unsigned char& b : bytes) b = (*tran)[b];
        ensure_page_file(rid);
        return matcher_.feed(bytes, lines_per_page, nullptr);
    }

    if (first && check_index()) open_index(rid);
    if (index_fd_ < 0) return matcher_.feed(bytes, lines_per_page, nullptr);
    std::vector<PageIndexEntry> found;
    int pages = matcher_.feed(bytes, lines_per_page, &found);
    append_index(found);
    return pages;
}

int PageCounter::queue() {
    if (msg_q_handle_ == -2) {
        // Only the scheduler creates its queue; without it nothing is sent.
        msg_q_handle_ = open_sched_queue();
    }
    return msg_q_handle_;
}

int PageCounter::send(int code, int value, std::string_view rid, std::string_view name, SendMode mode) {
    if (!valid_rid(rid)) return 0;
    int q = queue();
    if (q < 0) return 0;

    SchedMsgBuf m{};
    m.mtype = kSchedulerMsgType;
    m.body.code = code;
    m.body.value = value;
    copy_field(m.body.rid, sizeof m.body.rid, rid);
    copy_field(m.body.name, sizeof m.body.name, name);

    auto try_send = [&] {
        return retry_eintr([&] { return ::msgsnd(q, &m, sizeof m.body, IPC_NOWAIT); });
    };

    if (mode == SendMode::if_room) {
        struct msqid_ds ds {};
        if (::msgctl(q, IPC_STAT, &ds) != 0) return errno;
        if (ds.msg_qnum > kPtQueueLimit) return 0;
        return try_send() == 0 ? 0 : errno;
    }

    // Wait for room while the scheduler reads, but never for ever: polling a
    // non-blocking send leaves the caller's signals and alarms untouched.
    const auto deadline = std::chrono::steady_clock::now() + send_wait_;
    long pause_ns = 5 * 1000 * 1000;
    for (;;) {
        if (try_send() == 0) return 0;
        if (errno != EAGAIN) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return EAGAIN;
        struct timespec ts {0, pause_ns};
        ::nanosleep(&ts, nullptr);
        pause_ns = std::min(pause_ns * 2, 100L * 1000 * 1000);
    }
}

int PageCounter::up_page_count(std::string_view rid, std::string_view name) {
    ensure_page_file(rid);
    ++pages_printed_;
    if (pc_fd_ >= 0) {
        write_page_file();
        return 0;
    }
    int err = send(kCmdIncPage, 0, rid, name, SendMode::wait);
    // The queue is gone: the scheduler has stopped, and so must the job.
    if (err == EINVAL || err == EIDRM) std::exit(8);
    return 0;
}

int PageCounter::set_page_count(std::string_view rid, int count, std::string_view name) {
    ensure_page_file(rid);
    pages_printed_ = count;
    write_page_file();
    send(kCmdSetPage, count, rid, name, name == "PT" ? SendMode::if_room : SendMode::wait);
    return 0;
}

int PageCounter::up_copy_count(std::string_view rid, std::string_view name) {
    send(kCmdIncCopy, 0, rid, name, SendMode::wait);
    return 0;
}

int PageCounter::zero_page_count(std::string_view rid, std::string_view name) {
    ensure_page_file(rid);
    pages_printed_ = 0;
    write_page_file();
    matcher_.restart_stream();
    send(kCmdZeroPage, 0, rid, name, SendMode::wait);
    return 0;
}

// ---------------------------------------------------------------------------
// The process's instance

PageCounter& page_counter() {
    static PageCounter counter;
    return counter;
}

int page_check(std::string_view rid, std::span<char> buf, const TranTable* tran,
               int lines_per_page, int printing, std::string_view data_type) {
    return page_counter().page_check(rid, buf, tran, lines_per_page, printing, data_type);
}
int up_page_count(std::string_view rid, std::string_view name) {
    return page_counter().up_page_count(rid, name);
}
int set_page_count(std::string_view rid, int count, std::string_view name) {
    return page_counter().set_page_count(rid, count, name);
}
int up_copy_count(std::string_view rid, std::string_view name) {
    return page_counter().up_copy_count(rid, name);
}
int zero_page_count(std::string_view rid, std::string_view name) {
    return page_counter().zero_page_count(rid, name);
}
void close_pc() { page_counter().close_pc(); }
void close_index() { page_counter().close_index(); }
int check_index() { return PageCounter::check_index(); }
int new_pg_count() { return PageCounter::new_pg_count(); }
void open_new_page(std::string_view rid) { page_counter().open_new_page(rid); }
int sync_index(std::string_view rid) { return page_counter().sync_index(rid); }

}  // namespace zel
