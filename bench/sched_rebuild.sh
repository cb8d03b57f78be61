#!/bin/bash
# Start-up time of the scheduler with 100, 1000 and 9999 queue files: the
# time from starting zelsched until it logs that it runs (the request table
# rebuilt from queues/), over several runs, with the median.
#
#   bench/sched_rebuild.sh [build-dir] [runs]
#
# Without a build directory a release build is made in build-bench/. Runs as
# root (the scheduler's IPC objects live in a private IPC namespace).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
runs=${2:-5}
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

# Queue files as the submission command writes them (about 260 bytes each).
fill_queues() {
    rm -f "$home"/queues/RID*
    awk -v n="$1" -v dir="$home/queues" 'BEGIN {
        for (i = 1; i <= n; i++) {
            rid = sprintf("RID%04d", i); f = dir "/" rid
            printf "DT lp1\nST 0\nEX 0\nTL 000001700000\nFL %s\nHO benchhost!ann\nFE none\nCR 001\n", rid > f
            printf "HD resume\nCP 000\nPT 0000012\nPP 0000000\nOP keep nobanner \nTT bench title\n" > f
            printf "FM stock\nPC default\nCS default\nFT simple\nPR 20\nTM 000000000000\nLP 66\n" > f
            printf "US ann\nTE 000000000000\n" > f
            close(f)
        }
    }'
    chmod 0444 "$home"/queues/RID*
}

# One start inside a private IPC namespace; prints the seconds to "started".
one_run() {
    unshare --ipc bash -c '
        home=$1
        : > "$home/messages/messages"
        t0=$(date +%s%N)
        LPHOME=$home "$home/bin/zelsched" >/dev/null
        until grep -q "Print scheduler started" "$home/messages/messages"; do :; done
        t1=$(date +%s%N)
        LPHOME=$home "$home/bin/zelshut"
        echo $(( (t1 - t0) / 1000 ))
    ' _ "$home"
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }

printf '%-8s %-5s %-12s %-12s %-12s\n' files runs "median ms" "min ms" "max ms"
for n in 100 1000 9999; do
    fill_queues "$n"
    times=()
    for ((r = 0; r < runs; r++)); do times+=("$(one_run)"); done
    med=$(printf '%s\n' "${times[@]}" | median)
    min=$(printf '%s\n' "${times[@]}" | sort -n | head -1 | awk '{ printf "%.1f", $1 / 1000 }')
    max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1000 }')
    printf '%-8s %-5s %-12s %-12s %-12s\n' "$n" "$runs" "$med" "$min" "$max"
done
