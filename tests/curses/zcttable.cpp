// Test driver of table_window: zcttable MODE FIRST_SEARCH LEAVE W ROWS NAME...
// picks from the names on stdscr (rows 1 to ROWS, left column 2) again and
// again, showing the result and the selection.
#include "driver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6) return 2;
    const int mode = std::atoi(argv[1]);
    const int first_search = std::atoi(argv[2]);
    const int leave = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]);
    const int rows = std::atoi(argv[5]);
    const int count = argc - 6;
    std::vector<char> list(static_cast<std::size_t>(count * w) + 1, '\0');
    for (int i = 0; i < count; ++i) std::strncpy(&list[static_cast<std::size_t>(i * w)], argv[6 + i], static_cast<std::size_t>(w) - 1);
    const bool multi = mode == zel::kPickMulti || mode == zel::kPickMultiNoCase;
    std::vector<std::uint16_t> sel(multi ? static_cast<std::size_t>(count) + 1 : 1, 0);
    zeldrv::start();
    for (int round = 1;; ++round) {
        int rc = zel::table_window(stdscr, 1, rows, 2, list.data(), count, w, 80, sel.data(), mode, first_search, leave);
        std::string text = "rc " + std::to_string(rc);
        if (multi) {
            text += " tagged";
            for (int i = 0; i < count; ++i)
                if (sel[static_cast<std::size_t>(i)] & zel::kTagged) text += std::string(" ") + argv[6 + i];
            text += " current";
            for (int i = 0; i < count; ++i)
                if (sel[static_cast<std::size_t>(i)] & zel::kWasCurrent) text += std::string(" ") + argv[6 + i];
        } else if (count > 0) {
            text += std::string(" chosen ") + argv[6 + sel[0]];
        }
        zeldrv::show_result(round, text);
    }
}
