// The printer administration program's parsers of what a browser and a
// status server send: the form, a configuration reply, an attach reply, the
// defaults reply and the stty words. Whatever they take keeps its width, and
// whatever a save would send passes the checks of values that reach a
// status server.
#include "fuzz_support.h"

#include "zeladm.h"
#include "zeldefargs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zel_fuzz::no_home();
    std::string_view in = zel_fuzz::text_of(data, size);
    // The first line is a status server's reply, the rest the request text.
    auto nl = in.find('\n');
    std::string_view reply = in.substr(0, nl);
    std::string_view text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

    zeladm::Defaults d = zeladm::parse_defaults_reply(reply);
    ZEL_FUZZ_CHECK(d.stty.size() <= 255 && d.model.size() <= 14 && d.form.size() <= 14);
    zeladm::Form f = zeladm::parse_form(zelweb::Query(text), d);
    const zeladm::Printer& p = f.p;
    ZEL_FUZZ_CHECK(f.hosts.size() <= zeladm::kTargetsMax);
    ZEL_FUZZ_CHECK(p.name.size() <= 14 && p.device.size() <= 99 && p.comments.size() <= 60 && p.filter2.size() <= 65);
    if (auto a = zeladm::save_args(p, "05", "stock")) {
        ZEL_FUZZ_CHECK(a->size() < zel::kDefinitionArgsMax);
        auto words = zel::split_definition_args(*a);
        ZEL_FUZZ_CHECK(words.has_value());
        ZEL_FUZZ_CHECK(words->size() == 23 && (*words)[1] == p.name);
    }
    if (auto a = zeladm::delete_args(p.name)) ZEL_FUZZ_CHECK(zel::split_definition_args(*a)->size() == 2);

    zeladm::ConfigReply c = zeladm::parse_config_reply(reply);
    zeladm::Printer loaded;
    zeladm::load_config(c.text.empty() ? text : std::string_view(c.text), loaded);
    ZEL_FUZZ_CHECK(loaded.device.size() <= 99 && loaded.sleep.size() <= 5 && loaded.filter3.size() <= 65);
    zeladm::enabled_or_active(text);
    zeladm::load_attach(reply, loaded);
    ZEL_FUZZ_CHECK(loaded.attached.size() <= 50 && loaded.trantable.size() <= 14);
    zeladm::apply_stty_words(text, loaded.stty);
    return 0;
}
