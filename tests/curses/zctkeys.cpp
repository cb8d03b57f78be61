// Test driver of wgetchf: shows the code of every key read.
#include "driver.h"

int main() {
    zeldrv::start();
    mvaddstr(0, 0, "wgetchf: press keys");
    refresh();
    for (int round = 1;; ++round) {
        int c = zel::wgetchf(stdscr);
        zeldrv::show_result(round, "key " + std::to_string(c));
    }
}
