// The bytes of a page index as the spooler writes it, for the viewer's
// suites: one record per page, its number from 1 and the report offset
// where it starts, each a 32-bit integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace viewer_test {

inline std::string index_of(const std::vector<std::int32_t>& offsets) {
    std::string out;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::int32_t rec[2] = {static_cast<std::int32_t>(i + 1), offsets[i]};
        out.append(reinterpret_cast<const char*>(rec), 8);
    }
    return out;
}

}  // namespace viewer_test
