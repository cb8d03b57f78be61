// Fan-out lists: the one reader (scan) and the editor's load of it. A list
// the editor loads and saves again loads to the same list.
#include "fuzz_support.h"

#include "zelffecfg.h"

#include <string>

using zel_fuzz::text_of;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = text_of(data, size);
    zel::FfeScan scan;
    if (zel::scan_ffe_list(text, scan) == 0) {
        for (const zel::FfeLine& line : scan.lines) {
            ZEL_FUZZ_CHECK(line.count <= 5);
            for (std::string_view w : line.words) ZEL_FUZZ_CHECK(w.find(' ') == std::string_view::npos);
            ZEL_FUZZ_CHECK(line.text.find('\n') == std::string_view::npos);
        }
    }

    zel::FfeList list;
    int rows = zel::parse_ffe_list(text, list);
    if (rows < 0) return 0;
    ZEL_FUZZ_CHECK(static_cast<std::size_t>(rows) == list.rows.size() && list.rows.size() <= zel::kFfeRowsMax);
    // A row whose every field holds a word is written as five words and
    // read back as it was.
    for (const zel::FfeRow& r : list.rows)
        for (const std::string* f : {&r.printer, &r.ffe, &r.form, &r.pages})
            if (f->empty()) return 0;
    // Filled to the widths and to the most rows, the list still loads whole.
    if (!list.rows.empty()) {
        zel::FfeList wide = list;
        while (wide.rows.size() < zel::kFfeRowsMax) wide.rows.push_back(wide.rows.back());
        for (zel::FfeRow& r : wide.rows) {
            r.printer.resize(zel::kFfeFieldMax, 'p');
            r.ffe.resize(zel::kFfeFieldMax, 'f');
            r.form.resize(zel::kFfeFieldMax, 'm');
            r.pages.resize(zel::kFfePagesMax, 'a');
            r.options.resize(zel::kFfeOptionsMax, 'o');
        }
        zel::FfeList back;
        ZEL_FUZZ_CHECK(zel::parse_ffe_list(zel::ffe_list_text(wide), back) == static_cast<int>(zel::kFfeRowsMax));
        ZEL_FUZZ_CHECK(back.rows.back().options == wide.rows.back().options);
    }
    std::string saved = zel::ffe_list_text(list);
    zel::FfeList back;
    ZEL_FUZZ_CHECK(zel::parse_ffe_list(saved, back) == rows);
    ZEL_FUZZ_CHECK(back.page_length == list.page_length && back.purge == list.purge);
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const zel::FfeRow &a = list.rows[i], &b = back.rows[i];
        ZEL_FUZZ_CHECK(a.printer == b.printer && a.ffe == b.ffe && a.form == b.form && a.pages == b.pages);
    }
    return 0;
}
