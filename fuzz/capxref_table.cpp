// The option cross-reference table as its editor reads it: cut into lines,
// each checked. Lines stay within the readers' bound, a check is stable, the
// text written back reads as the same lines, and the edits of the keys keep
// a line within its bound.
#include "fuzz_support.h"

#include "zelcapxref.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    std::vector<zelcap::Line> lines = zelcap::parse_table(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const zelcap::Line& l = lines[i];
        ZEL_FUZZ_CHECK(l.text.size() <= zelcap::kLineMax && l.text.find('\n') == std::string::npos);
        ZEL_FUZZ_CHECK(l.err >= zelcap::kOk && l.err <= zelcap::kDuplicate);
        if (l.err != zelcap::kOk && l.err != zelcap::kDuplicate) ZEL_FUZZ_CHECK(l.hl_len > 0);
        if (zelcap::is_comment(l.text)) ZEL_FUZZ_CHECK(l.err == zelcap::kOk);
    }
    // Checked again, every line keeps its result (the colon mended once).
    std::vector<zelcap::Line> again = lines;
    for (std::size_t i = 0; i < again.size(); ++i) {
        zelcap::check_line(again, i);
        ZEL_FUZZ_CHECK(again[i].err == lines[i].err && again[i].text == lines[i].text);
    }
    std::vector<zelcap::Line> back = zelcap::parse_table(zelcap::table_text(lines));
    ZEL_FUZZ_CHECK(back.size() == lines.size());
    for (std::size_t i = 0; i < back.size(); ++i) ZEL_FUZZ_CHECK(back[i].text == lines[i].text);

    // The input's bytes as keys on the first line, in both modes.
    if (!lines.empty()) {
        std::string t = lines[0].text;
        std::size_t bound = std::max(t.size(), zelcap::kEditWidth);
        for (std::size_t k = 0; k < size && k < 200; ++k) {
            std::size_t col = data[k] % zelcap::kEditWidth;
            if (data[k] & 0x80) zelcap::delete_char(t, col);
            else zelcap::type_char(t, col, data[k], (k & 1) != 0);
            ZEL_FUZZ_CHECK(t.size() <= bound);
        }
    }
    return 0;
}
