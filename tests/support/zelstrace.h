// Test support: reading the system calls of real programs from an strace log
// (strace -f -y, one line per call, "<unfinished ...>" and "<... resumed>"
// halves joined), with each call's arguments split and its strings decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeltest {

// One system call of a trace: where it began and where it was done (the
// same line unless another process's calls came in between), the thread
// that made it, its name and its text (arguments and result, paths of
// descriptors shown). `call` is the whole call on one line, its two halves
// joined; `args` its arguments as written (split at the top-level commas)
// and `result` what follows " = " ("" when the call never returned).
struct TraceCall {
    std::size_t start = 0, done = 0;
    long pid = 0;
    std::string name, text;
    std::string call;
    std::vector<std::string> args;
    std::string result;
};

// The calls of a trace in the order they were done.
std::vector<TraceCall> read_trace(const std::string& text);

// The bytes of a string argument as strace writes it ("..." with C escapes,
// \xNN and octal ones included). `truncated` is set when strace cut it
// short ("..."...).
std::string trace_string(std::string_view arg, bool* truncated = nullptr);
// The path strace shows for a descriptor argument or result ("5</a/b>"),
// or "" when none is shown.
std::string trace_fd_path(std::string_view arg);
// The number at the start of an argument or result (-1 when there is none).
long long trace_number(std::string_view arg);

}  // namespace zeltest
