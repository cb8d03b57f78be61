// The LPD server's note of a peer's jobs (tmp/peerjob.<number>.<host>): any
// bytes parse without fault into jobs each named by a whole digest, once
// each, with runs of a good index only; a job named by an acknowledgement's
// mark after its last run has none left; the job open at the end is one of
// them; and the id a run told is only ever "RID" and four digits at the
// start of its line.
#include "fuzz_support.h"

#include "zellpdjob.h"
#include "zellpdonce.h"
#include "zelnames.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    zellpd::NoteText note = zellpd::parse_note(in);
    std::set<std::string> seen;
    std::size_t runs = 0;
    for (const zellpd::NoteJob& j : note.jobs) {
        ZEL_FUZZ_CHECK(j.digest.size() == 64);
        ZEL_FUZZ_CHECK(j.digest.find_first_not_of("0123456789abcdef") == std::string::npos);
        ZEL_FUZZ_CHECK(seen.insert(j.digest).second);
        for (const zellpd::NoteRun& r : j.runs) {
            ZEL_FUZZ_CHECK(r.index < zel::lpd::kMaxDataFiles);
            ZEL_FUZZ_CHECK(r.started >= 0);
            ZEL_FUZZ_CHECK(r.told.size() <= in.size());
            std::string id = zellpd::told_request_id(r.told, "Request id is ");
            ZEL_FUZZ_CHECK(id.empty() || zel::valid_rid(id));
        }
        runs += j.runs.size();
    }
    ZEL_FUZZ_CHECK(runs <= in.size());
    ZEL_FUZZ_CHECK(note.open_job.empty() || seen.contains(note.open_job));
    // The text and an acknowledgement of each job after it: no runs count.
    std::string acked(in);
    if (!acked.empty() && acked.back() != '\n') acked += '\n';
    for (const zellpd::NoteJob& j : note.jobs) acked += "@@ack " + j.digest + "\n";
    for (const zellpd::NoteJob& j : zellpd::parse_note(acked).jobs) ZEL_FUZZ_CHECK(j.runs.empty());
    for (std::string_view lead : {std::string_view(), std::string_view("Request id is ")}) {
        std::string id = zellpd::told_request_id(in, lead);
        ZEL_FUZZ_CHECK(id.empty() || zel::valid_rid(id));
    }
    return 0;
}
