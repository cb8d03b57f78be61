// The request's queue file as zelprint reads it: the sync that puts the file
// on the disk before the device is opened, and the lines per page and the
// ffe file it gives the script.
#include "zelprjob.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelshared.h"
#include "zelsys.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zelprint {

namespace {

// The request's queue file (status 4, its status digit written in place by
// the scheduler without a sync; a record the scheduler had to replace whole
// it synced itself, folder included) reaches the disk before the device is
// opened: a request begun printing is found caught printing after a crash
// of the machine, never ready to be printed again unasked. A sync of the
// file's data is all that takes. A file that cannot be opened is left to
// the scheduler, which reports it.
//
// The file's write-back is started from the supervisor's first steps (the
// security tables, the printer lock), so that the disk works while they run;
// the sync that waits for it (and for the disk's cache) is made before the
// device is opened. The same descriptor then serves the read of the file's
// lines per page.
class RequestSync {
public:
    void start(const std::string& path) {
        fd_ = zel::Fd(zel::retry_eintr(
            [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
        if (fd_) (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    void wait() {
        if (fd_) (void)zel::retry_eintr([&] { return ::fdatasync(fd_.get()); });
    }
    // The file's text read through the descriptor of the sync (the file is
    // replaced whole: what it holds is one whole record), which is then
    // closed. False when there is none or the read failed.
    // One read: a regular file's read is short only at its end, and the
    // file does not change under the lock.
    bool read_and_close(std::string& text, std::size_t limit) {
        zel::Fd fd = std::move(fd_);
        if (!fd) return false;
        text.assign(limit, '\0');
        ssize_t n = zel::retry_eintr([&] { return ::read(fd.get(), text.data(), limit); });
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n >= 0;
    }

private:
    zel::Fd fd_;
};

RequestSync request_sync;

}  // namespace

void start_request_sync(const std::string& path) { request_sync.start(path); }

void wait_request_sync() { request_sync.wait(); }

// Lines per page and FFEFILE from the request's queue file.
std::string get_lines_r() {
    std::string path = job.home + "/queues/" + job.rid;
    std::string text;
    bool ok = request_sync.read_and_close(text, 1024) && !text.empty();
    // The shared read never meets a rewrite half done: an empty file is
    // damaged, and is looked at again a few times before "66" is taken.
    for (int tries = 0; !ok && tries < 5; ++tries) {
        if (zel::read_shared(path, text, 1024) != 0) break;
        if (!text.empty()) {
            ok = true;
            break;
        }
        ::sleep(1);
    }
    if (!ok) {
        error_msg(SysMsg::cannot_read_queue_file_request, job.rid, 0, 'n', " ", " ");
        return "66";
    }
    std::string lines = "66";
    for (const auto& line : zel::split_lines(text)) {
        auto value = [&] {
            std::size_t i = 3;
            while (i < line.size() && line[i] == ' ') ++i;
            return line.substr(i);
        };
        if (starts_with(line, "FE ")) {
            std::string fe = value();
            if (fe != "none" && !fe.empty()) export_var("FFEFILE", fe);
        } else if (starts_with(line, "LP ")) {
            std::string lp = value().substr(0, 3);
            if (!lp.empty()) lines = lp;
        }
    }
    return lines;
}

}  // namespace zelprint
