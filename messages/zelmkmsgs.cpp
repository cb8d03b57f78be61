// zelmkmsgs: builds a message catalog (fixed 100-byte records, record n at
// (n-1)*100) from source files of lines "NUMBER TEXT".
//
// Source format: one message per line, its number, one blank or tab, and the
// text exactly as the record holds it (escapes backslash-n, backslash-t and
// backslash-0 stay as written; gettxt resolves them). Blank lines and lines
// starting with '#' are skipped. A text longer than 80 bytes or a number used
// twice stops the build. Numbers without a text are filled with the number
// itself, as a missing record reads.
#include "zeltypes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zelmkmsgs OUTPUT [SOURCE...]\n";
        return 2;
    }
    std::map<long, std::string> texts;
    bool bad = false;
    for (int i = 2; i < argc; ++i) {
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
            if (!texts.emplace(number, text).second) {
                std::cerr << argv[i] << ":" << lineno << ": message " << number << " defined twice\n";
                bad = true;
            }
        }
    }
    if (bad) return 1;

    std::string tmp = std::string(argv[1]) + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (out == nullptr) {
        std::perror(tmp.c_str());
        return 1;
    }
    long last = texts.empty() ? 0 : texts.rbegin()->first;
    for (long n = 1; n <= last; ++n) {
        zel::CatalogRecord rec;
        std::memset(&rec, 0, sizeof rec);
        auto it = texts.find(n);
        std::string text = it != texts.end() ? it->second : std::to_string(n);
        std::memcpy(rec.text, text.data(), text.size());
        rec.length = static_cast<unsigned char>(text.size());
        if (std::fwrite(&rec, sizeof rec, 1, out) != 1) {
            std::perror(tmp.c_str());
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
