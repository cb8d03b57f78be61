// zelmktopics: builds a help catalog whose topic n explains message n (the
// n-th run of records, each run ended by a record "ffff", as get_help reads
// it) from readable sources, and a header naming the catalog's highest topic.
//
// Usage: zelmktopics CATALOG HEADER CONSTANT [SOURCE...]
//
// Source format: lines of a topic number (1 to 999, the three digits of a
// message code), a tab and one shown line of at most 73 printable ASCII
// characters (the width the viewer shows; no backslash, which the catalog
// reader would take as an escape, and not beginning "ffff", which would end
// the topic). Consecutive lines with one number form that topic, in order; a
// number whose lines are split, or given in two sources, stops the build.
// Blank lines and lines starting with '#' are skipped. Every number from 1
// to the highest without lines gets the single line kNoHelpLine, so each
// topic stays at its place. A catalog that the viewer could not read whole
// (more than 4999 records, or a topic over 1000 lines) stops the build.
//
// The header defines `inline constexpr int CONSTANT` = the highest topic, so
// the programs that look topics up by number know how far the catalog goes.
#include "zelmkfile.h"
#include "zeltypes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLineChars = 73;
constexpr long kHighestTopic = 999;
constexpr long kLastRecord = 4999;
constexpr std::size_t kMaxTopicLines = 1000;
constexpr const char* kNoHelpLine = "There is no help for this code.";


// Why `text` cannot be a shown line, or empty when it can.
std::string line_fault(const std::string& text) {
    if (text.size() > kLineChars) return "is longer than " + std::to_string(kLineChars) + " characters";
    if (text.compare(0, 4, "ffff") == 0) return "begins with ffff, which ends a topic";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) return "holds a byte that is not printable ASCII";
        if (c == '\\') return "holds a backslash";
    }
    return {};
}

void add_record(std::string& records, const std::string& text) {
    zel::CatalogRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::memcpy(rec.text, text.data(), text.size());
    rec.length = static_cast<unsigned char>(text.size());
    records.append(reinterpret_cast<const char*>(&rec), sizeof rec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: zelmktopics CATALOG HEADER CONSTANT [SOURCE...]\n";
        return 2;
    }
    std::map<long, std::vector<std::string>> topics;
    bool bad = false;
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << argv[i] << ": cannot open\n";
            return 1;
        }
        std::string line;
        int lineno = 0;
        long current = 0;  // the topic the previous line of this source added to
        while (std::getline(in, line)) {
            ++lineno;
            if (line.empty() || line[0] == '#') continue;
            const std::string where = std::string(argv[i]) + ":" + std::to_string(lineno) + ": ";
            std::size_t p = 0;
            long number = 0;
            while (p < line.size() && p < 4 && line[p] >= '0' && line[p] <= '9') number = number * 10 + (line[p++] - '0');
            if (p == 0 || p >= line.size() || line[p] != '\t') {
                std::cerr << where << "expected a topic number, a tab and a line\n";
                bad = true;
                continue;
            }
            if (number < 1 || number > kHighestTopic) {
                std::cerr << where << "topic " << number << " is not between 1 and " << kHighestTopic << "\n";
                bad = true;
                continue;
            }
            std::string text = line.substr(p + 1);
            if (std::string why = line_fault(text); !why.empty()) {
                std::cerr << where << "the line of topic " << number << " " << why << "\n";
                bad = true;
            }
            auto [it, fresh] = topics.try_emplace(number);
            if (!fresh && number != current) {
                std::cerr << where << "topic " << number << " has lines elsewhere: its lines must be together\n";
                bad = true;
            }
            current = number;
            it->second.push_back(text);
            if (it->second.size() == kMaxTopicLines + 1) {
                std::cerr << where << "topic " << number << " has more than " << kMaxTopicLines << " lines\n";
                bad = true;
            }
        }
    }
    if (bad) return 1;

    const long highest = topics.empty() ? 0 : topics.rbegin()->first;
    std::string records;
    for (long n = 1; n <= highest; ++n) {
        auto it = topics.find(n);
        if (it == topics.end()) {
            add_record(records, kNoHelpLine);
        } else {
            for (const std::string& text : it->second) add_record(records, text);
        }
        add_record(records, "ffff");
    }
    const long count = static_cast<long>(records.size() / sizeof(zel::CatalogRecord));
    if (count > kLastRecord) {
        std::cerr << argv[1] << ": " << count << " records, but the help viewer reads no further than record "
                  << kLastRecord << ": shorten the topics\n";
        return 1;
    }

    std::string header = "// Generated by zelmktopics from the help catalog's topics: edit those, not this.\n"
                         "#pragma once\n\n// The highest topic of the catalog.\ninline constexpr int " +
                         std::string(argv[3]) + " = " + std::to_string(highest) + ";\n";
    // The header is rewritten only when it changes, so a changed text alone
    // does not rebuild the programs that read the constant.
    std::string old;
    if (std::ifstream h(argv[2], std::ios::binary); h) old.assign(std::istreambuf_iterator<char>(h), {});
    if (!write_whole(argv[1], records)) return 1;
    if (old != header && !write_whole(argv[2], header)) return 1;
    return 0;
}
