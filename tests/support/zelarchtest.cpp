// Archived requests laid into the tests' home trees: the day folder name,
// page index bytes and compressed reports (see zelarchtest.h).
#include "zelarchtest.h"

#include "zelspawn.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace zeltest {

// The day name and the index bytes are built in memory and handed back for the caller to place,
// while the compressed file is written directly by a child process that has the two files as its
// standard input and output.
std::string archive_date(long epoch) {
    std::time_t t = epoch;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string page_index(const std::vector<std::int32_t>& offsets) {
    std::string out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Entries are pairs of 32-bit integers in the host's byte order, numbered from 0: offsets
        // {0, 512} give 0, 0, 1, 512 in 16 bytes.
        std::int32_t e[2] = {static_cast<std::int32_t>(i), offsets[i]};
        out.append(reinterpret_cast<const char*>(e), sizeof e);
    }
    return out;
}

void compress_file(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    zel::SpawnOptions o;
    o.stdin_fd = in;
    o.stdout_fd = out;
    pid_t pid = zel::spawn({"/usr/bin/compress", "-c"}, zel::current_env(), o);
    if (pid > 0) zel::wait_child(pid);
    ::close(in);
    ::close(out);
}

}  // namespace zeltest
