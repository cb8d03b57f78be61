// The save both settings editors (zeldefaults, arcmgr) make: one setting
// written to its constant file through the constants table, and the keys
// written or refused gathered for the notice and the log. Apart from the
// values of either editor, which differ in everything but this.
#pragma once

#include <string>
#include <vector>

namespace zelconf {

struct SaveFailure {
    std::string key;
    int err;
};

// Writes `text` as the constant `key` (the file replaced whole); the key
// goes to `written`, or with its errno to `failed`.
void write_setting(const char* key, const std::string& text, std::vector<SaveFailure>& failed,
                   std::vector<std::string>& written);

}  // namespace zelconf
