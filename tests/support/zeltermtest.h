// Test support for the terminfo tests (the library module's and zelprint's):
// entries of a test's own compiled, a step run in a child process, bytes
// shown readably, and the terminal types installed on the host.
#pragma once

#include "zelfiles.h"
#include "zeltest.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zeltest {

// Compiles terminfo source `text` (extended capabilities kept) with the
// system's compiler into folder `dir`, through file `name` of the tree.
// The compiler's complaint, or "" when it compiled.
inline std::string compile_terminfo(const HomeTree& home, const std::string& name, std::string_view text,
                                    const std::string& dir) {
    home.write(name, text);
    RunResult tic = run({"/usr/bin/tic", "-x", "-o", dir, home / name}, home.env());
    return tic.exit_code == 0 ? "" : "tic: " + tic.err;
}

// Runs `fn` in a child process (the terminfo library keeps its terminal and
// zelprint its entry per process, and each case may set its own
// environment) and returns what it wrote.
inline std::string in_child(const std::function<std::string()>& fn) {
    int p[2];
    if (::pipe(p) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string out = fn();
        (void)zel::write_all(p[1], out);
        ::_exit(0);
    }
    ::close(p[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    return got;
}

// Printable bytes as they are, others (and the blank and '\') in octal.
inline std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x21 && c < 0x7f && c != '\\') out.push_back(static_cast<char>(c));
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            out += b;
        }
    }
    return out;
}

// The names of the entries in the system's terminfo folders.
inline std::vector<std::string> installed_term_types() {
    std::vector<std::string> names;
    for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().parent_path().filename().string().size() == 1)
                names.push_back(it->path().filename());
    }
    return names;
}

}  // namespace zeltest
