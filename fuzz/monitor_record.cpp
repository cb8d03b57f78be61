// The request records the monitor turns into rows (from a remote host's
// status server above all, whose bytes it does not control): every field of
// a row stays within its width whatever the lines, and the filters and the
// option words never read past the record.
#include "fuzz_support.h"

#include "zelstatq.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = (zel_fuzz::no_home(), true);
    (void)once;
    std::string_view text = zel_fuzz::text_of(data, size);
    zelstat::Settings s;
    s.remote = true;  // no local file is looked at for a remote record
    zelstat::Filter filters[5];
    filters[1].status = "99";
    filters[2].title = "*port";
    filters[3].header_type = 1;
    filters[3].ulist = "ann";
    filters[4].printer_list = true;
    filters[4].dest_names = {"lp1"};
    for (const auto& f : filters) {
        zelstat::Row row;
        row.rid = "RID0001";
        if (!zelstat::fill_row(text, f, s, row)) continue;
        ZEL_FUZZ_CHECK(row.rid.size() <= 7 && row.priority.size() <= 2 && row.title.size() <= 20);
        // The owner is kept whole (the right is judged on it): one line of the input.
        ZEL_FUZZ_CHECK(row.owner.size() <= text.size() && row.owner.find('\n') == std::string::npos &&
                       row.dest.size() <= 14 && row.form.size() <= 14);
        ZEL_FUZZ_CHECK(row.pages_spooled.size() <= 7 && row.pages_printed.size() <= 7);
        ZEL_FUZZ_CHECK(row.copies_printed.size() <= 3 && row.copies_requested.size() <= 3);
        ZEL_FUZZ_CHECK(row.hold.size() <= 7 && row.time_queued.size() <= 12 && row.timed_start.size() <= 12);
        ZEL_FUZZ_CHECK(row.data_type.size() <= 9 && row.prt_control.size() <= 14 && row.ffe.size() <= 14);
        ZEL_FUZZ_CHECK(row.options.size() <= 59 && row.host.size() <= 32);
        ZEL_FUZZ_CHECK(row.status.size() <= 80);
    }
    zelstat::Row row;
    zelstat::set_options(row, text);
    ZEL_FUZZ_CHECK(row.options.size() <= 59 && row.purge != 0);
    return 0;
}
