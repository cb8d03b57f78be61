// The save of a corrupt queue file at start: its report copied to
// save/RIDnnnn.MMDD, then the request's files removed.
#include "zelsched.h"

#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::sched {

namespace {

std::string month_day() {
    std::time_t now = std::time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d%02d", (tmv.tm_mon + 1) % 100, tmv.tm_mday % 100);
    return buf;
}

}  // namespace

// The originals go only once their data is safe: a copy that fails for any
// reason but a missing report keeps every file for the administrator.
int save_corrupt(const std::string& rid) {
    std::string report = home_path("reports/" + rid);
    std::string saved = home_path("save/" + rid + "." + month_day());
    std::string tmp = home_path("save/." + rid + ".part" + std::to_string(::getpid()));
    ::unlink(tmp.c_str());
    // An empty report holds nothing to save (and claims nothing was).
    struct stat rst {};
    bool has_report = false;
    int err = 0;
    if (::stat(report.c_str(), &rst) == 0) has_report = rst.st_size > 0;
    else if (errno != ENOENT) err = errno;
    // Written aside and renamed, so a copy of the same day is replaced whole;
    // the copy stays as private as the report itself.
    if (has_report && copy_file(report, tmp, 0400) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
    } else if (has_report && ::rename(tmp.c_str(), saved.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
    }
    if (err != 0) {
        error_msg(SysMsg::queue_file_corrupt_report_not, rid, err, 'n', "", "");
        return -1;
    }
    settle_writes("queues/" + rid);
    ::unlink(home_path("queues/" + rid).c_str());
    ::unlink(home_path("indices/" + rid).c_str());
    ::unlink(report.c_str());
    error_msg(has_report ? SysMsg::queue_file_corrupt_report_saved : SysMsg::queue_file_corrupt_no_report, rid, 0,
              'n', "", "");
    return 0;
}

}  // namespace zel::sched
