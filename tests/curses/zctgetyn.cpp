// Test driver of get_yn: zctgetyn DEFAULT PROMPT (DEFAULT y, n or -) asks again
// after each answer.
#include "driver.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int dflt = argv[1][0] == 'y' || argv[1][0] == 'n' ? argv[1][0] : 0;
    zeldrv::start();
    mvaddstr(0, 0, "get_yn");
    for (int round = 1;; ++round) {
        int a = zel::get_yn(stdscr, dflt, argv[2]);
        if (a == zel::kDialogFailed) zeldrv::fail_window("get_yn");
        zeldrv::show_result(round, "answer " + std::to_string(a));
    }
}
