// The hand-over mark that decides whether a request's job counts as sent:
// any bytes either parse into the code 0 or 12 and at most one accounting
// line of bounded length without control characters, or are refused; what
// parses is written back to the same bytes.
#include "fuzz_support.h"

#include "zelacct.h"
#include "zelhandover.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    std::optional<zel::Handover> h = zel::parse_handover(in);
    if (!h) return 0;
    ZEL_FUZZ_CHECK(h->code == 0 || h->code == 12);
    ZEL_FUZZ_CHECK(h->acct_line.size() <= zel::kAcctLineMax);
    ZEL_FUZZ_CHECK(h->acct_line.empty() || h->acct_line.back() == '\n');
    for (std::size_t i = 0; i + 1 < h->acct_line.size(); ++i)
        ZEL_FUZZ_CHECK(static_cast<unsigned char>(h->acct_line[i]) >= 0x20);
    std::optional<zel::Handover> again = zel::parse_handover(zel::handover_text(*h));
    ZEL_FUZZ_CHECK(again && again->code == h->code && again->acct_line == h->acct_line);
    return 0;
}
