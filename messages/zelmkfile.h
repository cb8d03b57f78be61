// The catalog builders' one way to write an output: written aside and
// renamed into place, so a failed build never leaves a short catalog.
#pragma once

#include <cstdio>
#include <string>

inline bool write_whole(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (out == nullptr) {
        std::perror(tmp.c_str());
        return false;
    }
    bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0) ok = false;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
