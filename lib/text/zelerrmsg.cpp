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
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

NotifyHandler g_notify = nullptr;

std::string sanitize(std::string_view arg) {
    std::string s(arg);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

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

std::string fill_message(std::string_view text, SysMsg number, std::string_view text1,
                         int num, std::string_view text2, std::string_view text3) {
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
    if (ns >= 1) strings.push_back(sanitize(text1));
    if (ns >= 2) strings.push_back(sanitize(text2));
    if (ns >= 3) strings.push_back(sanitize(text3));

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

std::string fill_args(std::string_view text, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            if (next != args.end()) {
                const std::string& arg = *next++;
                bool error_number = text[i + 1] == 'd' && text.substr(0, i).ends_with("error ") && !arg.empty() &&
                                    arg.size() < 6 && arg.find_first_not_of("0123456789") == std::string::npos;
                out += error_number ? errno_text(std::stoi(arg)) : sanitize(arg);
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
    int raw;
    do {
        raw = open_system_file(path, O_WRONLY | O_APPEND | extra_flags, kModeLog);
    } while (again(raw));
    Fd fd(raw);
    if (!fd) return -1;
    // Anyone who may read a log can lock it for reading: past a short bound
    // the line goes in anyway, as one O_APPEND write that never interleaves.
    if (lock_bounded(fd.get(), kLogLockWaitMs) == LockWait::failed) return -1;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd.get(), data.data() + done, data.size() - done);
        if (w < 0) {
            if (again(w)) continue;
            return -1;
        }
        done += static_cast<std::size_t>(w);
    }
    int fdnum = fd.release();
    // The close ends the lock; EINTR on close leaves the descriptor closed.
    if (::close(fdnum) == -1 && errno != EINTR) return -1;
    return 0;
}

int error_msg(SysMsg number, std::string_view text1, int num, char notify,
              std::string_view text2, std::string_view text3) {
    std::string home = home_dir();
    lphome_dir = home;

    std::string text = catalog_text(number);
    std::string message = fill_message(text, number, text1, num, text2, text3);

    std::string line = ctime24(std::time(nullptr));
    line += ' ';
    line += message;
    if (line.size() > kLogLineMax - 1) line.resize(kLogLineMax - 1);
    line += '\n';

    if (append_locked(home + "/messages/messages", line, 0, true) != 0) return -1;
    if (notify == 'y' && g_notify != nullptr)
        g_notify(line, std::string(text2), std::string(text3));
    return 0;
}

}  // namespace zel
