// Printer definition arguments as the status server splits them: a text the
// splitter takes gives words without quotes, control characters or ';', and
// words made only of values that may travel unquoted split back to themselves.
// A printer built from the input (its values separated by 0x1f) whose
// arguments the transfer check lets travel splits into its 23 arguments,
// each value as it was.
#include "fuzz_support.h"

#include "zeldefargs.h"
#include "zeldpxfer.h"

#include <string>

namespace {

void printer_round_trip(std::string_view text) {
    zeldefprt::Printer p;
    std::string* fields[] = {&p.name,  &p.device,  &p.model,   &p.terminfo, &p.mode, &p.sleep,
                             &p.purge_time, &p.form, &p.trantable, &p.pcap, &p.filter2, &p.filter3,
                             &p.url,   &p.cmd1,    &p.xcmd,    &p.comments};
    for (std::string* f : fields) {
        std::size_t sep = text.find('\x1f');
        *f = std::string(text.substr(0, sep));
        text.remove_prefix(sep == std::string_view::npos ? text.size() : sep + 1);
    }
    if (zeldefprt::definition_fault(p)) return;
    auto words = zel::split_definition_args(zeldefprt::definition_args(p));
    ZEL_FUZZ_CHECK(words && words->size() == 23);
    const auto& w = *words;
    ZEL_FUZZ_CHECK(w[0] == "-p" && w[1] == p.name && w[2] == "-b" && w[3] == "-v" + p.device);
    ZEL_FUZZ_CHECK(w[4] == "-m" + p.model && w[5] == "-T" + p.terminfo && w[6] == "-omode=" + p.mode);
    ZEL_FUZZ_CHECK(w[11] == "-osleep=" + p.sleep && w[12] == "-opurgetime=" + p.purge_time);
    ZEL_FUZZ_CHECK(w[13] == "-oform=" + p.form && w[14] == "-otrantable=" + p.trantable);
    ZEL_FUZZ_CHECK(w[15] == "-ofilter2=" + p.filter2 && w[16] == "-ofilter3=" + p.filter3);
    ZEL_FUZZ_CHECK(w[17] == "-opcap=" + p.pcap && w[18] == "-ourl=" + p.url && w[19] == "-ocmd1=" + p.cmd1);
    ZEL_FUZZ_CHECK(w[20] == "-oxcmd=" + p.xcmd && w[21] == "-ocmnt=" + p.comments && w[22] == "-z");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = zel_fuzz::text_of(data, size);
    printer_round_trip(text);
    auto words = zel::split_definition_args(text);
    if (!words) return 0;
    std::string joined;
    bool plain = true;
    for (const std::string& w : *words) {
        ZEL_FUZZ_CHECK(w.find(';') == std::string::npos && w.find('"') == std::string::npos);
        for (char c : w) ZEL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
        plain = plain && !w.empty() && zel::definition_value_ok(w, false);
        joined += (joined.empty() ? "" : " ") + w;
    }
    if (plain) {
        auto again = zel::split_definition_args(joined);
        ZEL_FUZZ_CHECK(again && *again == *words);
    }
    return 0;
}
