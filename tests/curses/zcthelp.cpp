// Test driver of get_help: zcthelp TOPIC CATALOG shows the topic; a key after
// the result shows it again.
#include "driver.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    zeldrv::start();
    for (int round = 1;; ++round) {
        clear();
        mvaddstr(0, 0, "get_help");
        refresh();
        int rc = zel::get_help(std::atoi(argv[1]), argv[2]);
        zeldrv::show_result(round, "help " + std::to_string(rc));
        getch();
    }
}
