// The status server's reader of received bytes: frames one after the other,
// the greeting, the command field splitter, the printer list, the
// comma fields and page numbers, the option-list check and the printer
// definition words on each payload. Every frame
// taken lies within the input and within 8000 bytes, and rebuilding it gives
// the same bytes.
#include "fuzz_support.h"

#include "zeldefargs.h"
#include "zelframe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    while (!in.empty()) {
        auto p = zel::parse_frame(in);
        if (p.state != zel::FrameState::Complete) break;
        ZEL_FUZZ_CHECK(p.consumed <= in.size());
        ZEL_FUZZ_CHECK(p.payload.size() >= 1 && p.payload.size() <= zel::kFrameMaxPayload);
        auto again = zel::build_frame(p.payload);
        ZEL_FUZZ_CHECK(again && *again == in.substr(0, p.consumed));

        auto g = zel::parse_greeting(p.payload);
        if (g.error == zel::GreetingError::None) {
            // The user is kept whole (the server judges its length).
            ZEL_FUZZ_CHECK(g.greeting.host.size() <= 32 && g.greeting.user.size() < p.payload.size());
            ZEL_FUZZ_CHECK(g.greeting.echo.size() <= p.payload.size());
        }
        std::string_view text = zel::payload_text(p.payload);
        for (std::size_t count = 1; count <= 5; ++count) {
            auto f = zel::split_command(p.payload, count);
            if (!f) continue;
            ZEL_FUZZ_CHECK(f->fields.size() == count);
            std::size_t total = count - 1;  // the commas
            for (auto field : f->fields) {
                ZEL_FUZZ_CHECK(field.data() >= text.data() && field.data() + field.size() <= text.data() + text.size());
                total += field.size();
            }
            ZEL_FUZZ_CHECK(total + 1 == text.size());
        }
        auto o = zel::check_option_list(text);
        if (o.ok) ZEL_FUZZ_CHECK(!text.empty() && text.find('\n') == std::string_view::npos);
        (void)zel::stored_purge(text);
        for (auto name : zel::printer_list(text, 2000)) ZEL_FUZZ_CHECK(name.find(',') == std::string_view::npos);
        std::string_view rest;
        auto fields = zel::comma_fields(text, rest);
        ZEL_FUZZ_CHECK(rest.find(',') == std::string_view::npos && fields.size() <= text.size());
        for (auto f : fields) ZEL_FUZZ_CHECK(zel::page_field(f) <= 9999999);
        if (auto words = zel::split_definition_args(text)) {
            std::size_t total = 0;
            for (const auto& w : *words) total += w.size();
            ZEL_FUZZ_CHECK(total <= text.size());
        }
        if (text.size() > 1) {
            auto l = zel::split_list(text.substr(1), 2000);
            if (l) ZEL_FUZZ_CHECK(!l->empty());
        }
        in.remove_prefix(p.consumed);
    }
    return 0;
}
