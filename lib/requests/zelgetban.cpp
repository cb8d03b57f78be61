// get_banner_default: a printer's banner setting, from its configuration.
#include "zelmerge.h"

#include "zelprtconf.h"

namespace zel {

std::string get_banner_default(std::string_view printer, const std::string& home) {
    PrinterConfig cfg;
    if (read_prt_config(home, printer, cfg) || !cfg.present[static_cast<std::size_t>(PrtKey::Banner)])
        return "banner";
    std::string_view value = cfg[PrtKey::Banner];
    // The setting is one word.
    std::size_t blank = value.find(' ');
    if (blank != std::string_view::npos) value = value.substr(0, blank);
    return value.empty() ? "banner" : std::string(value);
}

}  // namespace zel
