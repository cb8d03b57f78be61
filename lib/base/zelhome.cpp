// Finding the home tree from the environment and checking that it is there.
#include "zelhome.h"

#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

std::string lphome_dir;

std::string home_dir() {
    const char* env = std::getenv("LPHOME");
    if (env == nullptr || *env == '\0') return kDefaultHome;
    return env;
}

// Drops the last two components of the program's own path: "/opt/x/bin/prog" gives "/opt/x/bin",
// then "/opt/x". "/bin/prog" leaves an empty tree, returned as "/"; a failed readlink leaves no
// slash to find and gives kDefaultHome.
std::string installed_tree() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    std::size_t slash = exe.rfind('/');
    std::string bin = slash == std::string::npos ? "" : exe.substr(0, slash);
    slash = bin.rfind('/');
    std::string tree = slash == std::string::npos ? std::string(kDefaultHome) : bin.substr(0, slash);
    return tree.empty() ? "/" : tree;
}

void settle_setuid_home() {
    // With equal ids there is no set-user-id caller to guard against, and a real root user may
    // name any tree, so LPHOME stands in both cases.
    if (::getuid() == 0 || ::geteuid() == ::getuid()) return;
    ::setenv("LPHOME", installed_tree().c_str(), 1);
}

void settle_help_home() {
    std::string why;
    if (home_tree_exists(home_dir(), why)) return;
    ::setenv("LPHOME", installed_tree().c_str(), 1);
}

// The environment is read again on each call, so a path built after settle_setuid_home or
// settle_help_home lies in the tree they chose.
std::string home_path(std::string_view rel) {
    std::string p = home_dir();
    p += '/';
    p += rel;
    return p;
}

bool home_tree_exists(const std::string& home, std::string& why) {
    // The empty suffix tests the home itself first, so a missing home is reported as such and not
    // as a missing messages folder.
    for (const char* sub : {"", "/messages", "/bin"}) {
        std::string path = home + sub;
        struct stat st {};
        int err = 0;
        // stat follows links, so a home or subfolder reached through a symbolic link counts. A
        // path that exists but is no directory sets no errno, hence ENOTDIR by hand.
        if (::stat(path.c_str(), &st) != 0)
            err = errno;
        else if (!S_ISDIR(st.st_mode))
            err = ENOTDIR;
        if (err != 0) {
            why = path + ": " + std::strerror(err);
            return false;
        }
    }
    why.clear();
    return true;
}

bool check_home_tree(std::string_view program) {
    std::string home = home_dir();
    std::string why;
    if (home_tree_exists(home, why)) return true;
    const char* env = std::getenv("LPHOME");
    // The same test as in home_dir, so the message blames LPHOME only when its value was really
    // used.
    bool named = env != nullptr && *env != '\0';
    std::string text = std::string(program) + ": no spooler home tree at " + home + " (" + why + ")";
    text += named ? ", the place LPHOME names; set LPHOME to the home tree to use\n"
                  : ". That is the default place, as LPHOME is not set; LPHOME names another home tree\n";
    std::fputs(text.c_str(), stderr);
    return false;
}

bool help_asked(int argc, char** argv) {
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

bool usage_shown(int argc, char** argv, const char* usage) {
    if (!help_asked(argc, argv)) return false;
    std::fputs(usage, stdout);
    return true;
}

bool is_option_word(std::string_view arg) {
    // "-x" and "--" are options; "-", "-5" and an empty argument are not. The size test comes
    // first because arg[1] is read after it.
    return arg.size() >= 2 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

int usage_error(std::string_view program, std::string_view why, std::string_view usage) {
    std::string text;
    if (!why.empty()) {
        text.append(program).append(": ");
        // An argument is shown, never obeyed: no control character reaches
        // the terminal, and a long one is cut.
        for (char c : why.substr(0, 120)) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        text += '\n';
    }
    text.append(usage);
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stderr);
    return 1;
}

int unknown_option(std::string_view program, std::string_view arg, std::string_view usage) {
    return usage_error(program, "unknown option " + std::string(arg), usage);
}

int no_arguments(int argc, char** argv, std::string_view program, std::string_view usage) {
    if (argc <= 1) return -1;
    if (help_asked(argc, argv)) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    // Only the first argument is named. "-h extra" also ends here, as help_asked wants exactly one
    // argument, and is reported as an unknown option.
    return bad_argument(program, argv[1], usage);
}

int bad_argument(std::string_view program, std::string_view arg, std::string_view usage) {
    if (is_option_word(arg)) return unknown_option(program, arg, usage);
    return usage_error(program, "unexpected argument " + std::string(arg), usage);
}

std::string errno_text(int err) {
    std::string text = std::to_string(err);
    // Zero or a negative number stands alone: 0 gives "0", while 2 gives "2 (No such file or
    // directory)" in the C locale.
    if (err > 0) text += std::string(" (") + std::strerror(err) + ")";
    return text;
}

}  // namespace zel
