// The read of one setting and the write of one changed setting, shared by
// both settings editors; the files go through the constants table.
#include "zelconfio.h"

#include "zelconst.h"

#include <cerrno>

namespace zelconf {

bool read_setting(const std::string& home, const char* key, std::size_t keep, std::string& text, int& err) {
    if (auto raw = zel::const_raw(key, keep + 1, home)) {
        text = zel::const_take(zel::ConstForm::line, keep, *raw);
        return true;
    }
    err = errno;
    text = zel::const_missing_value(*zel::find_const_key(key), home);
    return false;
}

void write_setting(const char* key, const std::string& text, std::vector<SaveFailure>& failed,
                   std::vector<std::string>& written) {
    if (zel::write_constant(key, text) != 0) failed.push_back({key, errno});
    else written.emplace_back(key);
}

}  // namespace zelconf
