// Bench helper of bench/zelview_bench.sh (not installed): the viewer's own
// report model as a whole process.
//   zelvwbench page REPORT INDEX PAGE   reads and lays out one page
//   zelvwbench search REPORT INDEX TEXT searches the whole report, prints the matches
//   zelvwbench floor                    starts and ends
#include "zelvwrep.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "floor";
    if (mode == "floor" || argc < 5) return 0;
    zelview::Report r;
    if (!r.open(argv[2], argv[3], 66, 256).empty()) return 1;
    if (mode == "page") return r.go(std::atoi(argv[4])) ? 0 : 1;
    int found = 0, line = 0, col = 0;
    zelview::SearchRect all{0, 65, 0, 255};
    while (auto m = zelview::search_forward(r, argv[4], line, col, all, true, nullptr, {})) {
        ++found;
        line = m->line + 1;  // one match a line, as grep -c counts
        col = 0;
    }
    std::printf("%d\n", found);
    return 0;
}
