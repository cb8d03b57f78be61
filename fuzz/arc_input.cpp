// The archive search program's parsers of what a browser and the status
// server send: report names, page ranges, search criteria with their frame,
// login fields, result records, the disc list and the view header. A name
// taken is absolute, free of "..", of a date directory and a plain name; a
// range is ordered; a search frame has its twelve fields; nothing found
// lies outside its bound.
#include "fuzz_support.h"

#include "zelarc.h"
#include "zelwebsess.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    zelweb::Query q(in);
    for (const auto& item : zelweb::split_items(in)) {
        if (auto rn = zelarc::report_name(item.value)) {
            ZEL_FUZZ_CHECK(rn->dir.starts_with('/') && rn->dir.find("..") == std::string::npos);
            ZEL_FUZZ_CHECK(rn->dir.size() <= 255 && !rn->name.empty() && rn->name.size() <= 14);
            ZEL_FUZZ_CHECK(rn->joined().find_first_of(" ;|&$`'\"\\\n") == std::string::npos);
        }
        for (auto use : {zelarc::RangeUse::View, zelarc::RangeUse::Print}) {
            if (auto r = zelarc::parse_range(item.value, use)) {
                ZEL_FUZZ_CHECK(r->first <= r->last && r->last <= 9999999);
                ZEL_FUZZ_CHECK(use == zelarc::RangeUse::View || r->first >= 1);
                ZEL_FUZZ_CHECK(r->printer.size() <= 14 && r->printer.find(',') == std::string::npos);
            }
        }
    }
    auto c = zelarc::parse_criteria(q);
    if (c.criteria) {
        std::string p = zelarc::search_payload(*c.criteria);
        ZEL_FUZZ_CHECK(std::count(p.begin(), p.end(), ',') == 12 && p.back() == '\x04');
    }
    if (auto l = zelweb::login_fields(q)) ZEL_FUZZ_CHECK(l->password.size() <= 8 && l->user.size() <= 20);

    // The same bytes as the status server's replies.
    std::vector<std::string> frames;
    std::string_view rest = in;
    while (!rest.empty() && frames.size() < 64) {
        auto nl = rest.find('\n');
        frames.emplace_back(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    zelarc::SearchReply reply;
    for (const auto& f : frames)
        if (!reply.take(f)) break;
    ZEL_FUZZ_CHECK(reply.rows.size() <= zelarc::kRowsMax);
    ZEL_FUZZ_CHECK(reply.failure == 0 || reply.failure == '\x15' || reply.failure == '\x01');
    for (const auto& r : reply.rows)
        ZEL_FUZZ_CHECK(r.dir.size() <= 255 && r.name.size() <= 15 && r.title.size() <= 14 && r.type.size() <= 9);
    auto discs = zelarc::parse_discs(in);
    ZEL_FUZZ_CHECK(discs.size() <= zelarc::kDiscsMax);
    for (const auto& d : discs) ZEL_FUZZ_CHECK(d.size() <= 25);
    ZEL_FUZZ_CHECK(zelarc::header_type(in).size() < 256);
    return 0;
}
