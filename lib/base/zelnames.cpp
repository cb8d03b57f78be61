// Name and request-id validation.
#include "zelnames.h"

#include <cctype>
#include <cstring>

namespace zel {

bool has_control(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

bool valid_name(std::string_view name, std::size_t max_len) {
    if (name.empty() || name.size() > max_len || name[0] == '.') return false;
    if (name.find('/') != std::string_view::npos) return false;
    return !has_control(name);
}

bool plain_word(std::string_view w, std::size_t max_len) {
    if (w.empty() || w.size() > max_len || w[0] == '.' || w[0] == '-') return false;
    for (char c : w)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

bool valid_rid(std::string_view rid) {
    if (rid.size() != 7 || rid.substr(0, 3) != "RID") return false;
    for (char c : rid.substr(3))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view field_text(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, '\0', width);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
    return std::string_view(field, len);
}

bool same_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::vector<std::string_view> blank_words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace zel
