// get_attn_span: how long output may stall before the printer needs attention.
#include "zelbackend.h"

#include "zelconst.h"

#include <cstdlib>

namespace zel {

int get_attn_span() {
    static const int held = const_attnspan(std::getenv("TVXFREE") != nullptr);
    return held;
}

}  // namespace zel
