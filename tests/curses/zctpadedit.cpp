// Test driver of padedit: zctpadedit SIZE SHOWN [TEXT] edits a field of SIZE
// bytes with SHOWN columns on row 5, column 10, again and again.
#include "driver.h"

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int size = std::atoi(argv[1]);
    const int shown = std::atoi(argv[2]);
    std::vector<char> text(static_cast<std::size_t>(size), '\0');
    if (argc > 3) std::strncpy(text.data(), argv[3], static_cast<std::size_t>(size) - 1);
    zeldrv::start();
    mvaddstr(5, 0, "Field:");
    int insert = 0, cont = 0;
    for (int round = 1;;) {
        mvaddstr(3, 0, insert ? "insert   " : "overwrite");
        int rc = zel::padedit(stdscr, text.data(), size, shown, 5, 10, &insert, &cont);
        if (rc == 1) continue;
        zeldrv::show_result(round++, "rc " + std::to_string(rc) + " [" + text.data() + "]");
        cont = 0;
    }
}
