// The device paths whose meaning the process that opens them decides (its
// own descriptors, through /dev and /proc): judged on the descriptors of the
// program that defines a printer, they would be opened on zelprint's. One
// table for every door that defines a printer; the paths into another
// process (/proc/<pid>/cwd, /proc/<pid>/fd/<n>) need that process and are
// added by the tests that start one.
#pragma once

#include <string>
#include <vector>

namespace zeltest {

struct ProcessPath {
    std::string device;
    const char* mode;  // the printer mode it is named for
};

inline std::vector<ProcessPath> opener_decided_paths() {
    return {
        {"/dev/stdout", "parallel"},    {"/dev/stderr", "parallel"},     {"/dev/stdin", "parallel"},
        {"/dev/fd/0", "parallel"},      {"/dev/fd/1", "parallel"},       {"/dev/fd/2", "pipe"},
        {"/proc/self/fd/0", "parallel"}, {"/proc/self/fd/1", "pipe"},    {"/proc/thread-self/fd/0", "parallel"},
    };
}

// Part of the refusal of every such path.
inline constexpr const char* kProcPathRefusal = "a name on a proc file system is on its path";

}  // namespace zeltest
