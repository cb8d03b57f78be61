// The scheduler's check of a message taken from its queue: the 64 bytes of
// the body as any local sender may fill them. A message the check passes has
// every field its command uses terminated within the field.
#include "fuzz_support.h"

#include "zelsched.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel::sched_msg m;
    std::memset(&m, 0, sizeof m);
    std::memcpy(&m, data, std::min(size, sizeof m));
    const char* fault = zel::sched::msg_fault(m);
    if (fault != nullptr) {
        ZEL_FUZZ_CHECK(!std::strcmp(fault, "rid") || !std::strcmp(fault, "name") || !std::strcmp(fault, "form"));
        return 0;
    }
    auto terminated = [](const char* f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; };
    switch (m.code) {
    case 1: case 3: case 9: case 14: case 15: case 18:
    case 11: case 12:
        ZEL_FUZZ_CHECK(terminated(m.rid, sizeof m.rid) && std::strlen(m.rid) == 7);
        break;
    case 4:
        ZEL_FUZZ_CHECK(terminated(m.name, sizeof m.name) && terminated(m.form, sizeof m.form));
        break;
    default:
        break;
    }
    return 0;
}
