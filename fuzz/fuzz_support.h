// Helpers of the fuzz targets: the input as text, a check that stops the
// run with a message (libFuzzer keeps the input that made it stop), and a
// home tree nothing can be written to, so that a parser that logs writes
// nowhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace zel_fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define ZEL_FUZZ_CHECK(cond) \
    do {                     \
        if (!(cond)) ::zel_fuzz::broken(#cond); \
    } while (0)

inline void no_home() { ::setenv("LPHOME", "/nonexistent/zel-fuzz-home", 1); }

}  // namespace zel_fuzz
