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

// The tree the running program is installed in: the parent of the bin/
// folder that holds it ("/usr/tovrix" when that cannot be told).
std::string installed_tree();

// For an answer that needs only the catalogs (a program's usage): when
// home_dir() holds no home tree, LPHOME is set to the tree the program is
// installed in, so that --help answers without a home tree of its own.
void settle_help_home();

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
// help_asked, and when it is, `usage` written on standard output: the
// caller then exits 0.
bool usage_shown(int argc, char** argv, const char* usage);

// Whether a command-line argument is written as an option: '-' followed by
// something other than a digit ("-" alone and "-5" are plain values).
bool is_option_word(std::string_view arg);

// A command line the program cannot take: "PROGRAM: WHY" (when `why` is not
// empty, the argument's control characters shown as '?') and the usage on
// standard error, before anything is read, written or started. Answers 1,
// the exit code the program returns.
int usage_error(std::string_view program, std::string_view why, std::string_view usage);

// The same, naming the argument as an unknown option.
int unknown_option(std::string_view program, std::string_view arg, std::string_view usage);

// The same for an argument the program does not take: named as an unknown
// option when it is written as one, else as an unexpected argument.
int bad_argument(std::string_view program, std::string_view arg, std::string_view usage);

// The start of a program that takes no arguments: -1 when none are given
// (the program goes on); 0 after the usage on standard output for exactly
// -h or --help; usage_error's 1 for anything else.
int no_arguments(int argc, char** argv, std::string_view program, std::string_view usage);

// "N (description)": an error number with the system's description of it.
std::string errno_text(int err);

}  // namespace zel
