// The home tree of the spooler: where every program finds its files, and the
// start-up check that it is there.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The home tree named by LPHOME, or "/usr/tovrix" when it is unset or empty.
std::string home_dir();

// home_dir() + "/" + rel.
std::string home_path(std::string_view rel);

// A set-user-id run (real user not root, effective user another) takes the
// tree the program is installed in (the parent of the bin/ holding it) and
// never LPHOME, which the calling user chose: LPHOME is set to that tree.
// Nothing changes for any other run. Call it first, before home_dir().
void settle_setuid_home();

// The home that the last system-log write used; the notification reads it.
extern std::string lphome_dir;

// Whether `home` holds a home tree: the directory itself and its messages/
// and bin/ folders. When it does not, `why` names the first path missing and
// the reason ("/x/messages: No such file or directory").
bool home_tree_exists(const std::string& home, std::string& why);

// The start-up check of every program, made before it reads or logs
// anything (a daemon before it detaches): when home_dir() holds no home tree
// it prints on standard error, in plain words, where `program` looked, why
// that is no home tree and that LPHOME names another, and returns false; the
// caller then exits non-zero.
bool check_home_tree(std::string_view program);

// True when the command line is exactly one -h or --help: the program shows
// its usage on standard output and exits 0.
bool help_asked(int argc, char** argv);

// "N (description)": an error number with the system's description of it.
std::string errno_text(int err);

}  // namespace zel
