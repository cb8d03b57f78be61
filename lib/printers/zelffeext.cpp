// get_ffe_ext: the extra options of the request's ffe file.
#include "zelbackend.h"

#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"

#include <cstdlib>

namespace zel {

std::optional<std::string> get_ffe_ext() {
    const char* ffe = std::getenv("FFEFILE");
    if (ffe == nullptr || !valid_name(ffe, 255)) return std::nullopt;
    std::string data;
    if (read_file(home_path("ffe/") + ffe + ".ext", data, 256) != 0 || data.empty()) return std::nullopt;
    data.pop_back();  // the last byte read (the final newline)
    return data.substr(0, data.find('\0'));
}

}  // namespace zel
