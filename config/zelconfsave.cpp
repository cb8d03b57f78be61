// The write of one changed setting, shared by the save of both settings
// editors.
#include "zelconfsave.h"

#include "zelconst.h"

#include <cerrno>

namespace zelconf {

void write_setting(const char* key, const std::string& text, std::vector<SaveFailure>& failed,
                   std::vector<std::string>& written) {
    if (zel::write_constant(key, text) != 0) failed.push_back({key, errno});
    else written.emplace_back(key);
}

}  // namespace zelconf
