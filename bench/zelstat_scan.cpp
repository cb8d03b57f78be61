// zelstat_scan [count]: the status monitor's full re-read of the requests
// (the same code as its automatic update with a re-scan), done `count` times
// in one process, without a terminal. Built for bench/zelstat_scan.sh only.
#include "zelstatq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1;
    zelstat::Settings s;
    s.local_host = "bench";
    zelstat::Scan scan;
    int rc = 0;
    for (int i = 0; i < count; ++i) rc = zelstat::read_dir(zelstat::Filter{}, s, scan);
    std::printf("%zu %s\n", scan.rows.size(), scan.source == zelstat::ScanSource::table ? "table" : "files");
    return rc == -2 ? 1 : 0;
}
