// Test driver of msg_box: zctmsgbox MODE FIRST [SECOND] [nosizecheck]; mode -1
// shows the error of a failed open. A key after the box shows it again.
#include "driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int mode = std::atoi(argv[1]);
    const char* second = argc > 3 ? argv[3] : "";
    zeldrv::start(!(argc > 4 && std::strcmp(argv[4], "nosizecheck") == 0));
    mvaddstr(0, 0, "msg_box");
    refresh();
    for (int round = 1;; ++round) {
        if (mode == -1) ::open("/nonexistent-dir/none", O_RDONLY);
        if (zel::msg_box(stdscr, argv[2], mode, second) != 0) zeldrv::fail_window("msg_box");
        zeldrv::show_result(round, "box closed");
        getch();
    }
}
