// ffprint (stand-in for the ffe print program): "ffprint -f ffe-file
// [options...]" writes the ffe file (the form the data is laid on) and then
// the data of its standard input to its standard output. The options are
// accepted and not interpreted. Exit 0, or 1 when the ffe file cannot be read
// or the output cannot be written, 2 for a command line without -f.
#include "zelhome.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

bool write_all(const char* data, ssize_t len) {
    while (len > 0) {
        ssize_t n = ::write(1, data, static_cast<size_t>(len));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= n;
    }
    return true;
}

// Copies a descriptor to standard output; false on a read or write failure.
bool copy_fd(int fd) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(buf, n)) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: ffprint -f ffe-file [options...]\n"
        "Writes the ffe file, then standard input, to standard output.\n";
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 3 || std::string_view(argv[1]) != "-f") {
        if (argc < 2) return zel::usage_error("ffprint", "", kUsage);
        if (std::string_view(argv[1]) == "-f") return zel::usage_error("ffprint", "option -f needs a file", kUsage);
        return zel::bad_argument("ffprint", argv[1], kUsage);
    }
    int ffe = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (ffe < 0) {
        std::fprintf(stderr, "ffprint: cannot open %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    bool ok = copy_fd(ffe);
    ::close(ffe);
    if (!ok || !copy_fd(0)) {
        std::fprintf(stderr, "ffprint: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
