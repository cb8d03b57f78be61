// The printer configuration report of zelhealth -d: one entry per printer,
// three to a page, from the values of its configuration lines. Apart from
// the checks because it is layout alone: it judges nothing.
#include "zelhlthint.h"

#include "zelprtconf.h"

#include <cstdio>
#include <string>

namespace health {

namespace {

std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

}  // namespace

void Checker::report_entry(const std::string& name, const std::string* v) {
    if (printers_ > 1 && (printers_ - 1) % 3 == 0) {
        ++report_page_;
        std::fprintf(report_, "\f%19sTovrix Printer Configuration Report%15sPage %d\n", "", "", report_page_);
    }
    // The value of configuration line n (1 to 22), cut to its width.
    auto val = [&](int n, std::size_t width) {
        std::string s = v[n - 1];
        if (s.size() > width) s.resize(width);
        return s;
    };
    auto yes_no = [&](int n) {
        const std::string& s = v[n - 1];
        return !s.empty() && (s[0] == 'y' || s[0] == 'Y') ? std::string("yes") : std::string("no ");
    };
    auto line = [&](const char* l1, const std::string& v1, std::size_t w1, const char* l2 = nullptr,
                    const std::string& v2 = {}) {
        std::string s = pad(l1, 13) + ": ";
        if (l2 == nullptr) {
            s += v1;
        } else {
            s += pad(v1, w1);
            s = pad(s, 48) + pad(l2, 14) + ": " + v2;
        }
        std::fprintf(report_, "%s\n", s.c_str());
    };
    std::string filter = val(5, 29);
    if (std::size_t b = filter.find("bin/"); b != std::string::npos) filter.erase(0, b + 4);
    std::string banner = !v[8].empty() && v[8][0] == 'b' ? "yes" : "no ";

    std::fprintf(report_, "\n\n\nPrinter Name: %s \n\n", name.c_str());
    line("Tovrix Mode", val(1, 14), 14);
    line("UNIX Device", val(2, 69), 14);
    line("UNIX Terminfo", val(3, 14), 14, "Tovrix Pcap", val(22, 14));
    line("Print Banner", banner, 3, "Status", val(13, 14));
    line("Default Form", val(20, 14), 14, "Mounted Form", val(10, 14));
    line("Sleep Time", val(11, 9), 9, "Purge Delay", val(21, 9));
    line("Interface", val(16, 14), 14, "Tovrix Filter", filter);
    line("Filebreak", yes_no(17), 3, "Copybreak", yes_no(18));
    line("LF to CRLF", yes_no(19), 3);
    line("Filter2", val(14, 69), 14);
    line("Filter3", val(15, 69), 14);
    line("STTY Settings", val(4, 255), 14);
}

}  // namespace health
