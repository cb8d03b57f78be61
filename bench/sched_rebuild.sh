#!/bin/bash
# Start-up time of the scheduler with 9999 queue files: the time from
# starting zelsched until it logs that it runs (the request table rebuilt
# from queues/), over several runs, with the median. Measured in the same
# run: an empty queue (the floor), 9999 ready requests (the peer), 9999
# requests caught printing (status 4, each rewritten to 2 and logged), each
# other state a start recovers alone (3 becomes 2, 6 becomes 0, 9 whose
# submission died is removed, 4 with a hand-over mark ends as sent and its
# mark goes), and a mix of them all (statuses 0, 3, 4, 6 and 9, some
# printing requests with a hand-over mark). The load average is printed
# with each line: figures taken on a busy machine are not comparable.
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
# kind: ready (all ST 0), printing (all ST 4), st3, st6, st9 (all in that
# status), sent (all ST 4 with a hand-over mark in tmp/), mix (a cycle of 0,
# 3, 4, 6, 9, and 4 with a hand-over mark).
fill_queues() {
    local n=$1 kind=$2
    rm -f "$home"/queues/RID* "$home"/tmp/RID*.sent "$home"/reports/RID*
    # What an earlier start left to unlink in the background is not this one's.
    rm -rf "$home"/tmp/.gone
    awk -v n="$n" -v kind="$kind" -v dir="$home/queues" -v tmp="$home/tmp" 'BEGIN {
        split("0 3 4 6 9 4", cycle, " ")
        for (i = 1; i <= n; i++) {
            rid = sprintf("RID%04d", i); f = dir "/" rid
            st = kind == "ready" ? 0 : kind == "printing" || kind == "sent" ? 4 : kind ~ /^st/ ? substr(kind, 3) + 0 : cycle[(i - 1) % 6 + 1]
            if (kind == "sent" || (kind == "mix" && (i - 1) % 6 == 5)) { m = tmp "/" rid ".sent"; printf "0\n" > m; close(m) }
            printf "DT lp1\nST %d\nEX 0\nTL 000001700000\nFL %s\nHO benchhost!ann\nFE none\nCR 001\n", st, rid > f
            printf "HD resume\nCP 000\nPT 0000012\nPP 0000000\nOP keep nobanner \nTT bench title\n" > f
            printf "FM stock\nPC default\nCS default\nFT simple\nPR 20\nTM 000000000000\nLP 66\n" > f
            printf "US ann\nTE 000000000000\n" > f
            close(f)
        }
    }'
    if [ "$n" -gt 0 ]; then chmod 0444 "$home"/queues/RID*; fi
    # What the fill left dirty is not the start's to write back.
    sync
}

# One start inside a private IPC namespace; prints the microseconds to
# "started".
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
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

declare -A med
printf '%-10s %-6s %-5s %-10s %-10s %-10s %-9s %s\n' kind files runs "median ms" "min ms" "max ms" "x ready" "load average"
for spec in floor:0 ready:9999 printing:9999 st3:9999 st6:9999 st9:9999 sent:9999 mix:9999; do
    kind=${spec%%:*} n=${spec#*:}
    times=()
    for ((r = 0; r < runs; r++)); do
        fill_queues "$n" "$( [ "$kind" = floor ] && echo ready || echo "$kind")"
        times+=("$(one_run)")
    done
    med[$kind]=$(printf '%s\n' "${times[@]}" | median)
    min=$(printf '%s\n' "${times[@]}" | sort -n | head -1 | awk '{ printf "%.1f", $1 / 1000 }')
    max=$(printf '%s\n' "${times[@]}" | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 1000 }')
    ratio=-
    if [ -n "${med[ready]:-}" ]; then ratio=$(awk -v a="${med[$kind]}" -v b="${med[ready]}" 'BEGIN { printf "%.2f", a / b }'); fi
    printf '%-10s %-6s %-5s %-10s %-10s %-10s %-9s %s\n' "$kind" "$n" "$runs" "${med[$kind]}" "$min" "$max" "$ratio" "$(loadavg)"
done
