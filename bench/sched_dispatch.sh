#!/bin/bash
# The scheduler's dispatcher, measured on whole processes:
#  1. latency from sending command 12 for a ready request to the exec of
#     zelprint, on an idle scheduler with one printer (several runs, median);
#  2. one dispatch pass over 9999 ready requests for "any" with 200 idle
#     printers: from the scheduler's start message to the first exec of
#     zelprint (scan and ordering of the table) and on to the 200th (the
#     printer choices and 200 starts).
# zelprint is a small stand-in compiled here that notes the time of its exec
# (and, for the latency runs, reports the job's end with command 1).
#
#   bench/sched_dispatch.sh [build-dir] [runs]
#
# Without a build directory a release build is made in build-bench/. Runs as
# root (the scheduler's IPC objects live in a private IPC namespace).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
runs=${2:-21}
if [ -z "$build" ]; then
    build=$src/build-bench
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_TESTS=OFF >/dev/null
    ninja -C "$build" >/dev/null
fi

work=$(mktemp -d /tmp/zelbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
home=$work/home
# A throwaway home tree: the machine's services file is left alone.
ZEL_SERVICES_FILE= cmake --install "$build" --prefix "$home" >/dev/null
echo 9999 > "$home/constants/reqmax"
echo 22222 > "$home/constants/msgqnumb"

# The stand-in zelprint: time of exec into tmp/exec.<rid>; with "end" in
# tmp/standin it sends command 1 with end status 0, else it just exits.
cat > "$work/standin.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/msg.h>
struct msg { long type; int code, value; char rid[15], name[20], form[20], flag; };
int main(int argc, char **argv) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (argc != 30) return 1;
    const char *home = getenv("LPHOME");
    char path[4096];
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s/tmp/.exec.%s", home, argv[5]);
    snprintf(path, sizeof path, "%s/tmp/exec.%s", home, argv[5]);
    FILE *f = fopen(tmp, "w");
    if (f) { fprintf(f, "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec); fclose(f); rename(tmp, path); }
    snprintf(path, sizeof path, "%s/tmp/standin", home);
    if ((f = fopen(path, "r")) == NULL) return 0;
    fclose(f);
    struct msg m;
    memset(&m, 0, sizeof m);
    m.type = 1; m.code = 1; m.value = 0;
    strncpy(m.rid, argv[5], sizeof m.rid - 1);
    strncpy(m.name, argv[2], sizeof m.name - 1);
    msgsnd(msgget(22222, IPC_CREAT | 0666), &m, 64, 0);
    return 0;
}
EOF
# The driver of the latency runs: per run a ready queue file, command 12,
# and the wait for the stand-in's exec; prints microseconds per run.
cat > "$work/driver.c" <<'EOF'
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/msg.h>
struct msg { long type; int code, value; char rid[15], name[20], form[20], flag; };
static long long now_ns(void) {
    struct timespec ts; clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
static int status_is(const char *path, const char *line) {
    char buf[1024]; int fd = open(path, O_RDONLY); if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1); close(fd); if (n <= 0) return 0;
    buf[n] = 0; return strstr(buf, line) != NULL;
}
int main(int argc, char **argv) {
    const char *home = argv[1]; int runs = atoi(argv[2]);
    int q = msgget(22222, IPC_CREAT | 0666);
    for (int i = 1; i <= runs; i++) {
        char rid[16], path[4096], done[4096];
        snprintf(rid, sizeof rid, "RID%04d", i);
        snprintf(path, sizeof path, "%s/reports/%s", home, rid);
        FILE *f = fopen(path, "w"); fputs("bench data\n", f); fclose(f);
        snprintf(path, sizeof path, "%s/queues/%s", home, rid);
        f = fopen(path, "w");
        fprintf(f, "DT lp1\nST 0\nEX 0\nTL 000001700000\nFL %s\nHO benchhost!ann\nFE none\nCR 001\n"
                   "HD resume\nCP 000\nPT 0000001\nPP 0000000\nOP nob \nTT bench\nFM stock\nPC default\n"
                   "CS default\nFT simple\nPR 20\nTM 000000000000\nLP 66\nUS ann\nTE 000000000000\n", rid);
        fclose(f);
        snprintf(done, sizeof done, "%s/tmp/exec.%s", home, rid);
        struct msg m; memset(&m, 0, sizeof m);
        m.type = 1; m.code = 12; strcpy(m.rid, rid); strcpy(m.name, "lp1"); m.flag = 'n';
        long long t0 = now_ns();
        msgsnd(q, &m, 64, 0);
        while (access(done, F_OK) != 0) usleep(50);
        f = fopen(done, "r"); long long t1 = 0; if (fscanf(f, "%lld", &t1) != 1) t1 = t0; fclose(f);
        printf("%lld\n", (t1 - t0) / 1000);
        while (!status_is(path, "\nST 1\n")) usleep(200);  /* the printer is idle again */
    }
    return 0;
}
EOF
cc -O2 -o "$work/standin" "$work/standin.c"
cc -O2 -o "$work/driver" "$work/driver.c"
rm -f "$home/bin/zelprint"
cp "$work/standin" "$home/bin/zelprint"

printer() {
    mkdir -p "$home/printers/$1"
    printf 'Mode: serial\nDevice: /dev/null\nTerminfo: dumb\nStty: none\nFilter: $LPHOME/bin/zelfilter\nEnabled: y\nActive: n\nFilename: none\nBanner: nobanner\nForm: stock\nSleep: 0\nPendform: xxxx\nStatus: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\nFilebreak: n\nCopybreak: n\nLf_crlf: n\nDef_form: stock\nPurgetime: 300\nPcap: none\n' \
        > "$home/printers/$1/configuration"
    echo 0 > "$home/printers/$1/lock"
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1000 }'; }

# 1. Latency of command 12 on an idle scheduler.
printer lp1
touch "$home/tmp/standin"
lat=$(unshare --ipc bash -c '
    home=$1; work=$2; runs=$3
    : > "$home/messages/messages"
    LPHOME=$home "$home/bin/zelsched" >/dev/null
    until grep -q "Print scheduler started" "$home/messages/messages"; do sleep 0.01; done
    "$work/driver" "$home" "$runs"
    LPHOME=$home "$home/bin/zelshut" -i
' _ "$home" "$work" "$runs")
min=$(echo "$lat" | sort -n | head -1 | awk '{ printf "%.3f", $1 / 1000 }')
max=$(echo "$lat" | sort -n | tail -1 | awk '{ printf "%.3f", $1 / 1000 }')
printf 'command 12 to exec of zelprint, idle scheduler: median %s ms (min %s, max %s) over %s runs\n' \
    "$(echo "$lat" | median)" "$min" "$max" "$runs"

# 2. One pass over 9999 requests with 200 printers.
rm -f "$home"/queues/RID* "$home"/reports/RID* "$home"/tmp/exec.* "$home/tmp/standin"
rm -rf "$home"/printers/*
for i in $(seq -w 1 200); do printer "bp$i"; done
gen_queues() {
    rm -f "$home"/queues/RID*
    awk -v dir="$home/queues" 'BEGIN {
        srand(7)
        for (i = 1; i <= 9999; i++) {
            rid = sprintf("RID%04d", i); f = dir "/" rid
            printf "DT any\nST 0\nEX 0\nTL %012d\nFL %s\nHO benchhost!ann\nFE none\nCR 001\n", 1700000000 + int(rand() * 100000), rid > f
            printf "HD resume\nCP 000\nPT 0000012\nPP 0000000\nOP nob \nTT bench title\n" > f
            printf "FM stock\nPC default\nCS default\nFT simple\nPR %d\nTM 000000000000\nLP 66\n", int(rand() * 40) > f
            printf "US ann\nTE 000000000000\n" > f
            close(f)
        }
    }'
}
passes=()
for ((r = 0; r < 3; r++)); do
    rm -f "$home"/tmp/exec.*
    gen_queues
    passes+=("$(unshare --ipc bash -c '
        home=$1
        : > "$home/messages/messages"
        LPHOME=$home "$home/bin/zelsched" >/dev/null
        until grep -q "Print scheduler started" "$home/messages/messages"; do :; done
        t0=$(date +%s%N)
        until [ "$(ls "$home/tmp" | grep -c "^exec\.")" -ge 200 ]; do sleep 0.01; done
        first=$(cat "$home"/tmp/exec.* | sort -n | head -1)
        last=$(cat "$home"/tmp/exec.* | sort -n | tail -1)
        # The printers stay busy (the stand-in reports no end): the scheduler
        # found by its lock on system/lock is ended with SIGTERM.
        inode=$(stat -c %i "$home/system/lock")
        pid=$(awk -v ino="$inode" "\$6 ~ (\":\" ino \"\$\") { print \$5; exit }" /proc/locks)
        [ -n "$pid" ] && kill -TERM "$pid"
        echo "$(( (first - t0) / 1000 )) $(( (last - first) / 1000 ))"
    ' _ "$home")")
done
scan=$(printf '%s\n' "${passes[@]}" | awk '{ print $1 }' | median)
starts=$(printf '%s\n' "${passes[@]}" | awk '{ print $2 }' | median)
printf 'dispatch pass, 9999 requests, 200 printers: scan and order %s ms, 200 choices and starts %s ms (median of 3)\n' \
    "$scan" "$starts"
echo "peer: none measured"
