// Test driver of get_num: zctgetnum MIN MAX PROMPT asks again after each answer.
#include "driver.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    zeldrv::start();
    mvaddstr(0, 0, "get_num");
    for (int round = 1;; ++round) {
        int n = zel::get_num(stdscr, std::atoi(argv[1]), std::atoi(argv[2]), argv[3]);
        if (n == zel::kDialogFailed) zeldrv::fail_window("get_num");
        zeldrv::show_result(round, "number " + std::to_string(n));
    }
}
