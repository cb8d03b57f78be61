// The LPD server's reader of control files and its zellp argument builder:
// every value kept lies within its field's width and holds no control
// character, every named data file is in its RFC form, the parse is the same
// whichever way the data type setting goes for all but the data type, and
// the argument vectors never hold an option without its value.
#include "fuzz_support.h"

#include "zellpdjob.h"
#include "zelnames.h"

namespace lpd = zel::lpd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    auto p = lpd::parse_control_file(in, false);
    auto q = lpd::parse_control_file(in, true);
    ZEL_FUZZ_CHECK(p.error == q.error && p.line == q.line);
    if (p.error != lpd::ControlError::None) {
        ZEL_FUZZ_CHECK(p.line >= 1 && p.cf.files.empty());
        return 0;
    }
    const lpd::ControlFile& cf = p.cf;
    ZEL_FUZZ_CHECK(cf.host.size() <= lpd::kHostMax && cf.user.size() <= lpd::kUserMax);
    ZEL_FUZZ_CHECK(cf.job_name.size() <= lpd::kJobNameMax && cf.title.size() <= lpd::kTitleMax);
    ZEL_FUZZ_CHECK(cf.priority.size() <= lpd::kPriorityMax && cf.form.size() <= lpd::kFormMax);
    ZEL_FUZZ_CHECK(cf.copies.size() <= lpd::kCopiesMax && cf.pcntl.size() <= lpd::kFormMax);
    ZEL_FUZZ_CHECK(cf.data_type.size() <= lpd::kDataTypeMax && cf.options.size() <= lpd::kOptionsMax);
    for (const std::string* v : {&cf.host, &cf.user, &cf.job_name, &cf.title, &cf.priority, &cf.form, &cf.copies,
                                 &cf.pcntl, &cf.data_type, &cf.options})
        ZEL_FUZZ_CHECK(!zel::has_control(*v));
    ZEL_FUZZ_CHECK(cf.files.size() <= lpd::kMaxDataFiles);
    std::vector<lpd::Spooled> spooled;
    for (const auto& r : cf.files) {
        auto fn = lpd::parse_file_name(r.name);
        ZEL_FUZZ_CHECK(fn && !fn->control && r.count >= 1 && r.source.size() <= lpd::kSourceMax);
        ZEL_FUZZ_CHECK(r.name.find('/') == std::string::npos);
        spooled.push_back({r.name, "/spool/" + std::to_string(spooled.size())});
    }
    ZEL_FUZZ_CHECK(cf.user == q.cf.user && cf.title == q.cf.title && cf.files.size() == q.cf.files.size());
    auto runs = lpd::submission_args("lp", "001", cf, spooled);
    ZEL_FUZZ_CHECK(runs.size() == spooled.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ZEL_FUZZ_CHECK(runs[i].back() == spooled[i].path);
        for (std::size_t a = 0; a + 1 < runs[i].size(); ++a)
            ZEL_FUZZ_CHECK(runs[i][a].size() > 2 && runs[i][a][0] == '-');
    }
    return 0;
}
