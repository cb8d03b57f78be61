#!/bin/sh
# What a process start costs on this machine, the one cost every job of the
# road and of the LPD server pays several times: fork and exit of a small
# process, vfork and exit, and the start of a static and of a dynamically
# linked program that do nothing (posix_spawn, wait), each timed alone and
# then by N copies at once (default: the number of processors). When N
# copies take N times as long each, the machine starts processes one at a
# time whatever its processors, and a job's process starts bound its
# throughput at any number of clients.
#
#   bench/start_cost.sh [copies] [rounds]
set -eu
copies=${1:-$(nproc)}
rounds=${2:-300}
work=$(mktemp -d /tmp/startcost.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat > "$work/cost.c" <<'C'
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}
static void spawn_wait(const char* prog) {
    pid_t p;
    char* argv[] = {(char*)prog, NULL};
    if (posix_spawn(&p, prog, NULL, NULL, argv, environ) != 0) exit(1);
    waitpid(p, NULL, 0);
}
int main(int argc, char** argv) {
    int n = atoi(argv[1]);
    double t = now();
    for (int i = 0; i < n; i++) {
        pid_t p = fork();
        if (p == 0) _exit(0);
        waitpid(p, NULL, 0);
    }
    double fork_ms = (now() - t) / n * 1e3;
    t = now();
    for (int i = 0; i < n; i++) {
        pid_t p = vfork();
        if (p == 0) _exit(0);
        waitpid(p, NULL, 0);
    }
    double vfork_ms = (now() - t) / n * 1e3;
    t = now();
    for (int i = 0; i < n; i++) spawn_wait(argv[2]);
    double static_ms = (now() - t) / n * 1e3;
    t = now();
    for (int i = 0; i < n; i++) spawn_wait(argv[3]);
    double dynamic_ms = (now() - t) / n * 1e3;
    printf("%.3f %.3f %.3f %.3f\n", fork_ms, vfork_ms, static_ms, dynamic_ms);
    return 0;
}
C
printf 'int main(void) { return 0; }\n' > "$work/empty.c"
cc -O2 -o "$work/cost" "$work/cost.c"
cc -O2 -static -o "$work/empty-static" "$work/empty.c"
cc -O2 -o "$work/empty-dynamic" "$work/empty.c"
run() {
    i=1
    while [ $i -le "$1" ]; do
        "$work/cost" "$rounds" "$work/empty-static" "$work/empty-dynamic" > "$work/out.$1.$i" &
        i=$((i + 1))
    done
    wait
    cat "$work"/out."$1".* | awk -v c="$1" '{ f += $1; v += $2; s += $3; d += $4 }
        END { printf "  %-7d %12.3f %12.3f %12.3f %12.3f\n", c, f / NR, v / NR, s / NR, d / NR }'
}
echo "milliseconds per process, each copy $rounds of each, load $(cut -d' ' -f1-3 /proc/loadavg):"
printf '  %-7s %12s %12s %12s %12s\n' copies fork+exit vfork+exit "static start" "dynamic start"
run 1
[ "$copies" -le 1 ] || run "$copies"
