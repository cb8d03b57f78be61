// debug1: anomaly traces into messages/debug.
#include "zellog.h"

#include "zelhome.h"

namespace zel {

// Blanks replace control characters one for one, so a text with line breaks still makes one trace
// line and the printed lengths match the input.
int debug1(std::string_view text1, std::string_view text2, long n1, long n2) {
    auto clean = [](std::string_view t) {
        std::string s(t);
        for (char& c : s)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return s;
    };
    std::string line = ctime24(std::time(nullptr));
    line += ' ' + clean(text1) + '-' + std::to_string(text1.size());
    line += ' ' + clean(text2) + '-' + std::to_string(text2.size());
    line += ' ' + std::to_string(n1) + ' ' + std::to_string(n2);
    // Leaves room for the newline, so a line has at most 1023 bytes.
    if (line.size() > 1022) line.resize(1022);
    line += '\n';
    return append_locked(home_path("messages/debug"), line, 0, false);
}

}  // namespace zel
