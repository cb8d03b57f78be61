// get_fm_def: a printer's default form, from its configuration.
#include "zelmerge.h"

#include "zelprtconf.h"

namespace zel {

namespace {
constexpr std::size_t kDefFormMax = 19;
}

std::string get_fm_def(std::string_view printer, const std::string& home) {
    PrinterConfig cfg;
    // The record is passed on only after a successful read, so a partly filled one is never
    // consulted.
    return get_fm_def(read_prt_config(home, printer, cfg) ? nullptr : &cfg);
}

std::string get_fm_def(const PrinterConfig* cfg) {
    if (cfg == nullptr || !cfg->present[static_cast<std::size_t>(PrtKey::Def_form)]) return "stock";
    std::string value = (*cfg)[PrtKey::Def_form];
    // A longer value is cut, not refused: 25 characters keep their first 19, blanks included.
    if (value.size() > kDefFormMax) value.resize(kDefFormMax);
    return value.empty() ? "stock" : value;
}

}  // namespace zel
