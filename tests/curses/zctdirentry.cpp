// Test driver of get_avail_entries: zctdirentry DIR W SORT TYPE [FIRST] shows
// the "Choices" box; a key after the result shows it again.
#include "driver.h"

#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const int w = std::atoi(argv[2]);
    const int capacity = 200;
    std::vector<char> list(static_cast<std::size_t>(capacity * w), '\0');
    std::vector<char> chosen(static_cast<std::size_t>(w), '\0');
    zeldrv::start();
    for (int round = 1;; ++round) {
        clear();
        mvaddstr(0, 0, "get_avail_entries");
        refresh();
        int count = capacity;
        int rc = zel::get_avail_entries(argv[1], chosen.data(), argc > 5 ? argv[5] : "", w, list.data(), &count, 1,
                                        std::atoi(argv[3]), std::atoi(argv[4]));
        clear();
        zeldrv::show_result(round, "rc " + std::to_string(rc) + " chosen [" + (rc >= 0 ? chosen.data() : "") +
                                       "] count " + std::to_string(count));
        getch();
    }
}
