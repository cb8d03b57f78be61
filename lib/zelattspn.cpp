// get_attn_span: how long output may stall before the printer needs attention.
#include "zelbackend.h"

#include "zelconst.h"

#include <cstdlib>

namespace zel {

int get_attn_span() {
    static long held = [] {
        const char* key = std::getenv("TVXFREE") != nullptr ? "fpattnspan" : "attnspan";
        return const_number(key).value_or(255);
    }();
    if (held < 60) held = 60;
    return static_cast<int>(held);
}

}  // namespace zel
