// The constants as both settings editors (zeldefaults, arcmgr) read and
// write them: one setting read as an editor shows it, one changed setting
// written, the failures gathered for the notice and the log. Apart from
// the values of either editor, which differ in everything but this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelconf {

// Reads the constant `key` of `home` as an editor shows it: its first line,
// at most `keep` characters. When it cannot be read: false, `err` the
// errno, and `text` the value the programs use without it.
bool read_setting(const std::string& home, const char* key, std::size_t keep, std::string& text, int& err);

struct SaveFailure {
    std::string key;
    int err;
};

// Writes `text` as the constant `key` (the file replaced whole); the key
// goes to `written`, or with its errno to `failed`.
void write_setting(const char* key, const std::string& text, std::vector<SaveFailure>& failed,
                   std::vector<std::string>& written);

}  // namespace zelconf
