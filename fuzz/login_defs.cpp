// The reader of login.defs that gives zeladmin's local-user picker the uid
// range of the host's people: any text gives a range whose ends are in order
// and within a uid.
#include "fuzz_support.h"

#include "zelsecadm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zeladm::UidRange r = zeladm::parse_login_defs(zel_fuzz::text_of(data, size));
    ZEL_FUZZ_CHECK(r.min <= r.max && r.max <= 0xffffffffUL);
    return 0;
}
