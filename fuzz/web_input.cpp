// The web layer's parsers of what a browser and the session files send: the
// request items, form decoding, the cookie header, the session name taken
// from them, a session line and the web defaults file. Every value found
// lies within the input, a decoded value within its bound and free of
// control characters, and a session name taken is always a valid one.
#include "fuzz_support.h"

#include "zelweb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in = zel_fuzz::text_of(data, size);
    // The first line is the cookie header, the rest the request text.
    auto nl = in.find('\n');
    std::string_view cookie = in.substr(0, nl);
    std::string_view text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

    for (const auto& item : zelweb::split_items(text)) {
        ZEL_FUZZ_CHECK(item.name.find('&') == std::string_view::npos);
        ZEL_FUZZ_CHECK(item.name.find('=') == std::string_view::npos);
        if (auto d = zelweb::form_decode(item.value, 25)) {
            ZEL_FUZZ_CHECK(d->size() <= 25);
            for (char c : *d) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
        }
        zelweb::free_text_ok(item.value);
        zelweb::request_target_ok(item.value);
        zelweb::name_ok(item.value);
        zelweb::normal_number(item.value, 6);
        std::string h = zelweb::html(item.value);
        ZEL_FUZZ_CHECK(h.find('<') == std::string::npos && h.find('"') == std::string::npos);
        std::string u = zelweb::url_encode(item.value);
        ZEL_FUZZ_CHECK(u.find('&') == std::string::npos && u.find('/') == std::string::npos);
    }
    zelweb::Query q(text);
    if (auto name = zelweb::requested_session(q, cookie)) ZEL_FUZZ_CHECK(zelweb::valid_session_name(*name));
    zelweb::state_change_allowed(q, cookie);
    if (auto s = zelweb::parse_session_line(text, "localhost")) {
        ZEL_FUZZ_CHECK(s->user.size() <= 32 && s->address.size() <= 19 && s->host.size() <= 50);
        ZEL_FUZZ_CHECK(s->sort.size() <= 14 && s->group.size() <= 14 && s->group_value.size() <= 32);
    }
    auto d = zelweb::parse_defaults(std::string(text), "localhost");
    ZEL_FUZZ_CHECK(zelweb::known_sort(d.sort) && zelweb::known_group(d.group));
    ZEL_FUZZ_CHECK(d.group_value.size() <= 14 && d.host.size() <= 50 && d.inactivity >= 10);
    return 0;
}
