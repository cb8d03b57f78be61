// zeladdsvc: run by the installation; adds the status server's TCP service
// ("zelbkst", its fixed port) to a services file unless the file already
// lists the name for tcp. It appends one line and touches nothing else, and
// leaves a file it may not write alone (an install into a private prefix by
// an ordinary user goes on without it; the server then uses the same port).
#include "zelbkst.h"

#include "zelfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// True when a line of the services text names `name` (as the service or one
// of its aliases) for protocol `proto`. A '#' starts a comment.
bool lists_service(std::string_view text, std::string_view name, std::string_view proto) {
    for (const auto& raw : zel::split_lines(text)) {
        std::string_view line = raw;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> words;
        std::size_t at = 0;
        while (at < line.size()) {
            at = line.find_first_not_of(" \t\r", at);
            if (at == std::string_view::npos) break;
            std::size_t end = line.find_first_of(" \t\r", at);
            words.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
            at = end == std::string_view::npos ? line.size() : end;
        }
        if (words.size() < 2) continue;
        auto slash = words[1].find('/');
        if (slash == std::string_view::npos || words[1].substr(slash + 1) != proto) continue;
        for (std::size_t i = 0; i < words.size(); ++i)
            if (i != 1 && words[i] == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zeladdsvc services-file\n");
        return 2;
    }
    const std::string path = argv[1];
    const char* name = zelbkst::kService;
    std::string text;
    if (zel::read_file(path, text, 16 << 20) != 0) {
        std::printf("-- No services file %s: the %s service is not added\n", path.c_str(), name);
        return 0;
    }
    if (lists_service(text, name, "tcp")) {
        std::printf("-- Service %s/tcp already listed in %s\n", name, path.c_str());
        return 0;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        std::printf("-- %s is not writable: add \"%s %d/tcp\" to it as root\n", path.c_str(), name,
                    zelbkst::kFallbackPort);
        return 0;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "zeladdsvc: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // One write: a reader sees the file without the line or with all of it.
    std::string line = text.empty() || text.back() == '\n' ? "" : "\n";
    line += std::string(name) + "\t\t" + std::to_string(zelbkst::kFallbackPort) + "/tcp\t\t\t# print spooler status server\n";
    int rc = zel::write_all(fd, line);
    int err = errno;
    if (::close(fd) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        std::fprintf(stderr, "zeladdsvc: cannot write %s: %s\n", path.c_str(), std::strerror(err));
        return 1;
    }
    std::printf("-- Service added to %s: %s %d/tcp\n", path.c_str(), name, zelbkst::kFallbackPort);
    return 0;
}
