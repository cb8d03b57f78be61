// error_msg: numbered system messages into the system log, and the locked
// append that every log writer shares.
#include "zellog.h"

#include "gettxt.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelmodes.h"
#include "zeltypes.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

NotifyHandler g_notify = nullptr;

std::string arg_text(std::string_view arg, ArgBytes bytes) {
    std::string s(arg);
    if (bytes == ArgBytes::raw) return s;
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c >= 0x7f || c == '\\'; }

}  // namespace

void set_notify_handler(NotifyHandler handler) { g_notify = handler; }

std::string ctime24(std::time_t t) {
    char buf[64];
    struct tm tmv;
    if (localtime_r(&t, &tmv) == nullptr || strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv) == 0)
        return std::string(24, '?');
    std::string s(buf);
    s.resize(24, ' ');
    return s;
}

std::string log_escape(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!needs_escape(c)) {
            out += ch;
            continue;
        }
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
    return out;
}

std::string log_line(std::string_view message, std::size_t max) {
    std::string line = ctime24(std::time(nullptr));
    line += ' ';
    const std::size_t room = max > line.size() + 1 ? max - 1 - line.size() : 0;
    std::string escaped = log_escape(message);
    if (escaped.size() > room) {
        // Every backslash left begins a four-character escape: one that the
        // cut would split goes whole.
        std::size_t cut = room;
        for (std::size_t b = cut >= 3 ? cut - 3 : 0; b < cut; ++b) {
            if (escaped[b] == '\\') {
                cut = b;
                break;
            }
        }
        escaped.resize(cut);
    }
    line += escaped;
    line += '\n';
    return line;
}

std::string fill_message(std::string_view text, SysMsg number, std::string_view text1,
                         int num, std::string_view text2, std::string_view text3, ArgBytes bytes) {
    int ns = 0, nd = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's') ++ns;
        if (text[i + 1] == 'd') ++nd;
    }
    // Which arguments, in which order, fill the conversions.
    std::vector<std::string> strings;
    bool with_number = nd == 1;
    if (nd > 1 || ns > 3 || (ns == 3 && nd != 0)) return std::to_string(msg_number(number));
    if (ns >= 1) strings.push_back(arg_text(text1, bytes));
    if (ns >= 2) strings.push_back(arg_text(text2, bytes));
    if (ns >= 3) strings.push_back(arg_text(text3, bytes));

    std::string out;
    std::size_t si = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            out += strings[si++];
            ++i;
        } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd' && with_number) {
            // "error %d" carries an error number: its description follows it.
            out += text.substr(0, i).ends_with("error ") ? errno_text(num) : std::to_string(num);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string fill_args(std::string_view text, std::initializer_list<std::string> args, ArgBytes bytes) {
    return fill_args(text, std::span<const std::string>(args.begin(), args.size()), bytes);
}

std::string fill_args(std::string_view text, std::span<const std::string> args, ArgBytes bytes) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            if (next != args.end()) {
                const std::string& arg = *next++;
                bool error_number = text[i + 1] == 'd' && text.substr(0, i).ends_with("error ") && !arg.empty() &&
                                    arg.size() < 6 && arg.find_first_not_of("0123456789") == std::string::npos;
                out += error_number ? errno_text(std::stoi(arg)) : arg_text(arg, bytes);
            }
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int append_locked(const std::string& path, std::string_view data, int extra_flags, bool retry) {
    auto again = [retry](auto rc) { return retry && rc == -1 && errno == EINTR; };
    // A synchronous append is on the disk when this returns, as with
    // synchronous writes; but the disk is waited for after the lock is let
    // go, so that other writers of the log wait for the write only, never
    // for the disk.
    const bool synced = (extra_flags & O_SYNC) == O_SYNC;
    extra_flags &= ~O_SYNC;
    int raw;
    do {
        raw = open_system_file(path, O_WRONLY | O_APPEND | extra_flags, kModeLog);
    } while (again(raw));
    Fd fd(raw);
    if (!fd) return -1;
    // The log's writers' lock lives in the lock registry, which no user can
    // open (a lock on the log itself could be taken by anyone who may read
    // it); past a short bound the line goes in anyway, as one O_APPEND write
    // that never interleaves.
    // A burst of this process that keeps the log's lock lets it go first:
    // this lock of the same byte would be its own, and its end the burst's.
    let_log_lock_go();
    StateLock lock;
    if (lock.take(path, kLogLockWaitMs) == LockWait::failed) return -1;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
        if (w < 0) {
            if (again(w)) continue;
            return -1;
        }
        done += static_cast<std::size_t>(w);
    }
    if (synced) {
        lock.release();
        if (retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return -1;
    }
    lock.release();
    int fdnum = fd.release();
    // EINTR on close leaves the descriptor closed.
    if (::close(fdnum) == -1 && errno != EINTR) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// A burst of lines through one descriptor.

namespace {
struct Burst {
    bool active = false;
    Fd fd;
    std::string path;
    std::map<int, std::string> texts;  // catalog texts already read
    // A burst that keeps the log's lock from one line to the next (for a
    // few lines and milliseconds at most) takes it once for many lines.
    bool keeps_lock = false;
    std::thread::id owner;  // the thread of the LogBurst: the only one to use `lock`
    StateLock lock;
    int lines = 0;  // written under the lock held now
    std::chrono::steady_clock::time_point since;
};
// A held log lock is let go after this many lines or this long.
constexpr int kBurstLinesPerLock = 64;
constexpr std::chrono::milliseconds kBurstLockHold{5};
// Never destroyed: a burst still open at the process's end (its owner in
// main, which exit does not unwind) leaves its descriptor to the kernel.
Burst& g_burst = *new Burst;

// One line through the burst's descriptor: under the log's lock like any
// append (past the short bound the line goes in anyway), the lock let go at
// once so readers are held up no longer than by any other writer.
int burst_append(std::string_view data) {
    int fd = g_burst.fd.get();
    StateLock own;
    const bool kept = g_burst.keeps_lock && std::this_thread::get_id() == g_burst.owner;
    StateLock& lock = kept ? g_burst.lock : own;
    if (kept && lock.held() &&
        (g_burst.lines >= kBurstLinesPerLock || std::chrono::steady_clock::now() - g_burst.since >= kBurstLockHold))
        lock.release();
    if (!lock.held()) {
        if (lock.take(g_burst.path, kLogLockWaitMs) == LockWait::failed) return -1;
        if (kept) {
            g_burst.lines = 0;
            g_burst.since = std::chrono::steady_clock::now();
        }
    }
    if (kept) ++g_burst.lines;
    int rc = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    return rc;
}
}  // namespace

void let_log_lock_go() {
    if (std::this_thread::get_id() == g_burst.owner) g_burst.lock.release();
}

void LogBurst::keep_lock(bool keep) {
    if (!owner_) return;
    g_burst.keeps_lock = keep;
    if (!keep) g_burst.lock.release();
}

LogBurst::LogBurst(bool keep_lock) {
    if (g_burst.active) return;
    owner_ = true;
    g_burst.active = true;
    g_burst.keeps_lock = keep_lock;
    g_burst.owner = std::this_thread::get_id();
    g_burst.texts.clear();
    g_burst.path = home_dir() + "/messages/messages";
    g_burst.fd = Fd(open_system_file(g_burst.path, O_WRONLY | O_APPEND, kModeLog));
}

LogBurst::~LogBurst() {
    if (!owner_) return;
    g_burst.lock.release();
    g_burst.keeps_lock = false;
    g_burst.fd.reset();
    g_burst.texts.clear();
    g_burst.active = false;
}

int error_msg(SysMsg number, std::string_view text1, int num, char notify,
              std::string_view text2, std::string_view text3) {
    std::string home = home_dir();
    lphome_dir = home;

    std::string text;
    if (g_burst.active) {
        auto [it, fresh] = g_burst.texts.try_emplace(msg_number(number));
        if (fresh) it->second = catalog_text(number);
        text = it->second;
    } else {
        text = catalog_text(number);
    }
    std::string message = fill_message(text, number, text1, num, text2, text3, ArgBytes::raw);
    std::string line = log_line(message, kLogLineMax);

    if (g_burst.active && g_burst.fd) {
        if (burst_append(line) != 0) return -1;
    } else if (append_locked(home + "/messages/messages", line, 0, true) != 0) {
        return -1;
    }
    if (notify == 'y' && g_notify != nullptr)
        g_notify(line, std::string(text2), std::string(text3));
    return 0;
}

}  // namespace zel
