// The LPD server's note of a peer's job (tmp/peerjob.<number>.<host>): any
// bytes parse into runs without fault, no run is taken as queued without a
// queue file, and the id a run told is only ever "RID" and four digits at
// the start of its line.
#include "fuzz_support.h"

#include "zellpdonce.h"
#include "zelnames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    zellpd::PeerJobNote note;
    note.parse(in);
    ZEL_FUZZ_CHECK(note.runs() <= in.size());
    for (std::size_t run = 0; run < 3; ++run) ZEL_FUZZ_CHECK(!note.queued(run).has_value());
    for (std::string_view lead : {std::string_view(), std::string_view("Request id is ")}) {
        std::string id = zellpd::told_request_id(in, lead);
        ZEL_FUZZ_CHECK(id.empty() || zel::valid_rid(id));
    }
    return 0;
}
