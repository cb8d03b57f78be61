// zelpostyn: the data-type probe the submission command runs on a file. It
// prints one line, the file name, a colon, a tab and a description whose
// words name the data type: "post" (with "DSC" for PostScript with page
// comments, "NR" for PostScript without them), "igp", "data" for binary
// bytes, "text" otherwise, "empty file" for a file without bytes.
#include "zelhome.h"
#include "zelprefault.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// How much of a file is examined.
constexpr std::size_t kExamine = 1 << 20;

std::string describe(std::string_view data) {
    if (data.empty()) return "empty file";
    if (data.starts_with("^PY")) return "igp printer commands";
    if (data.starts_with("%!PS-Adobe")) {
        if (data.find("%%Page:") != std::string_view::npos) return "post document, DSC conforming";
        return "post document, NR (no page comments)";
    }
    if (data.starts_with("%!")) return "post document";
    std::string_view head = data.substr(0, 4096);
    std::size_t odd = 0;
    for (unsigned char c : head) {
        if (c == 0) return "data";
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\b' && c != 0x1b) ++odd;
    }
    if (odd * 10 > head.size()) return "data";
    return "ASCII text";
}

}  // namespace

// Before the static constructors: they are the first to touch the pages.
__attribute__((constructor(101))) static void map_own_pages() { zel::prefault_image(); }

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: zelpostyn file\n"
        "Prints the file name and a description that names its data type.\n";
    // A file of that name is probed like any other.
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help") &&
        ::access(argv[1], F_OK) != 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    // An option (the probe takes none) unless a file of that name is there.
    if (zel::is_option_word(argv[1]) && ::access(argv[1], F_OK) != 0)
        return zel::unknown_option("zelpostyn", argv[1], kUsage);
    const char* name = argv[1];
    // The name is shown with its tabs and control characters as '?', so that
    // the first tab of the line is always the one before the description.
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::printf("%s:\tcannot open (%s)\n", shown.c_str(), std::strerror(errno));
        return 1;
    }
    std::string data;
    char buf[65536];
    while (data.size() < kExamine) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::printf("%s:\t%s\n", shown.c_str(), describe(data).c_str());
    return 0;
}
