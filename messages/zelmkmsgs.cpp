// zelmkmsgs: builds a message catalog (fixed 100-byte records, record n at
// (n-1)*100) from source files, and a C++ header that names every message.
//
// Usage: zelmkmsgs CATALOG HEADER ENUM [SOURCE...]
//        zelmkmsgs CATALOG - - [SOURCE...]      (a catalog without names)
//
// Source format: one message per line: its number, a tab, its name, a tab,
// and the text exactly as the record holds it (escapes backslash-n,
// backslash-t and backslash-0 stay as written; gettxt resolves them). Blank
// lines and lines starting with '#' are skipped. A name is lower case
// letters, digits and underscores, starting with a letter. A text longer than
// 80 bytes, a number or a name used twice stops the build. Numbers without a
// text are filled with the number itself, as a missing record reads.
//
// A catalog built without names (help topics, screen texts addressed by
// their place) has lines of a number, one blank or tab, and the text.
//
// The header defines `enum class ENUM : int` with one enumerator per message,
// so a call site says which message it means by name, and a bare number does
// not compile where a catalog message is expected.
#include "zelmkfile.h"
#include "zeltypes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace {

struct Message {
    std::string name;
    std::string text;
};

// The C++ keywords of lower case letters and underscores: no name may be one.
const std::set<std::string> kKeywords = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit", "const_cast", "continue",
    "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else",
    "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq",
    "private", "protected", "public", "register", "reinterpret_cast", "requires", "return", "short", "signed",
    "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
    "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
    "volatile", "wchar_t", "while", "xor", "xor_eq"};

bool valid_name(const std::string& n) {
    if (n.empty() || n[0] < 'a' || n[0] > 'z' || kKeywords.count(n) != 0) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The text as a C++ comment: no line breaks, no end of comment.
std::string comment(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "* /";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}


}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: zelmkmsgs CATALOG HEADER ENUM [SOURCE...]\n";
        return 2;
    }
    const std::string enum_name = argv[3];
    const bool named = enum_name != "-";
    std::map<long, Message> messages;
    std::set<std::string> names;
    bool bad = false;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << argv[i] << ": cannot open\n";
            return 1;
        }
        std::string line;
        int lineno = 0;
        while (std::getline(in, line)) {
            ++lineno;
            if (line.empty() || line[0] == '#') continue;
            std::size_t p = 0;
            long number = 0;
            while (p < line.size() && line[p] >= '0' && line[p] <= '9' && p < 6) number = number * 10 + (line[p++] - '0');
            if (!named) {
                if (p == 0 || number < 1 || (p < line.size() && line[p] != ' ' && line[p] != '\t')) {
                    std::cerr << argv[i] << ":" << lineno << ": expected a number and a text\n";
                    bad = true;
                    continue;
                }
                std::string text = p < line.size() ? line.substr(p + 1) : std::string();
                if (text.size() > zel::kCatalogTextSize) {
                    std::cerr << argv[i] << ":" << lineno << ": text of message " << number << " is longer than "
                              << zel::kCatalogTextSize << " bytes\n";
                    bad = true;
                }
                if (!messages.emplace(number, Message{"", text}).second) {
                    std::cerr << argv[i] << ":" << lineno << ": message " << number << " defined twice\n";
                    bad = true;
                }
                continue;
            }
            std::size_t tab = p < line.size() && line[p] == '\t' ? line.find('\t', p + 1) : std::string::npos;
            if (p == 0 || number < 1 || tab == std::string::npos) {
                std::cerr << argv[i] << ":" << lineno << ": expected a number, a tab, a name, a tab and a text\n";
                bad = true;
                continue;
            }
            std::string name = line.substr(p + 1, tab - p - 1);
            std::string text = line.substr(tab + 1);
            if (!valid_name(name)) {
                std::cerr << argv[i] << ":" << lineno << ": name '" << name << "' of message " << number
                          << " is not lower case letters, digits and underscores\n";
                bad = true;
            }
            if (text.size() > zel::kCatalogTextSize) {
                std::cerr << argv[i] << ":" << lineno << ": text of message " << number << " is longer than "
                          << zel::kCatalogTextSize << " bytes\n";
                bad = true;
            }
            if (!names.insert(name).second) {
                std::cerr << argv[i] << ":" << lineno << ": name " << name << " used twice\n";
                bad = true;
            }
            if (!messages.emplace(number, Message{name, text}).second) {
                std::cerr << argv[i] << ":" << lineno << ": message " << number << " defined twice\n";
                bad = true;
            }
        }
    }
    if (bad) return 1;

    std::string records;
    long last = messages.empty() ? 0 : messages.rbegin()->first;
    for (long n = 1; n <= last; ++n) {
        zel::CatalogRecord rec;
        std::memset(&rec, 0, sizeof rec);
        auto it = messages.find(n);
        std::string text = it != messages.end() ? it->second.text : std::to_string(n);
        std::memcpy(rec.text, text.data(), text.size());
        rec.length = static_cast<unsigned char>(text.size());
        records.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    }

    std::string header = "// Generated by zelmkmsgs from the catalog's sources: edit those, not this.\n"
                         "#pragma once\n\nenum class " + enum_name + " : int {\n";
    for (const auto& [n, m] : messages)
        header += "    " + m.name + " = " + std::to_string(n) + ",  // " + comment(m.text) + "\n";
    header += "};\n";

    // The header is rewritten only when it changes, so a text change alone
    // does not rebuild every program.
    std::string old;
    if (std::ifstream h(argv[2], std::ios::binary); h) old.assign(std::istreambuf_iterator<char>(h), {});
    if (!write_whole(argv[1], records)) return 1;
    if (!named) return 0;
    if (old != header && !write_whole(argv[2], header)) return 1;
    return 0;
}
