#!/bin/bash
# The status monitor's full re-read with 9999 requests: from the scheduler's
# request table (scheduler running) and from the queue files (scheduler
# down), each a whole process (bench helper zelstat_scan, the monitor's own
# scan code) over several runs, with the median, against the floor of the
# same process started without a scan. No peer: no other spooler installed
# here lists 9999 requests from its own store in a comparable way.
#
#   bench/zelstat_scan.sh [build-dir] [runs]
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
scan=$build/monitor/zelstat_scan

work=$(mktemp -d /tmp/zelbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
home=$work/home
# A throwaway home tree: the machine's services file is left alone.
ZEL_SERVICES_FILE= cmake --install "$build" --prefix "$home" >/dev/null
echo 9999 > "$home/constants/reqmax"

# 9999 suspended requests (the scheduler keeps them as they are), about 260
# bytes each as the submission command writes them.
awk -v n=9999 -v dir="$home/queues" 'BEGIN {
    for (i = 1; i <= n; i++) {
        rid = sprintf("RID%04d", i); f = dir "/" rid
        printf "DT lp1\nST 7\nEX 0\nTL %012d\nFL %s\nHO benchhost!ann\nFE none\nCR 001\n", 1700000000 + i, rid > f
        printf "HD resume\nCP 000\nPT 0000012\nPP 0000000\nOP keep nobanner \nTT bench title\n" > f
        printf "FM stock\nPC default\nCS default\nFT simple\nPR 20\nTM 000000000000\nLP 66\n" > f
        printf "US ann\nTE 000000000000\n" > f
        close(f)
    }
}'
chmod 0444 "$home"/queues/RID*

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }

# Microseconds of one run of the helper with `count` scans; checks the source.
one() {
    local count=$1 want=$2 t0 t1 out
    t0=$(date +%s%N)
    out=$(LPHOME=$home "$scan" "$count")
    t1=$(date +%s%N)
    case "$want" in
        -) ;;
        *) [ "$out" = "$want" ] || { echo "unexpected result: $out (wanted $want)" >&2; exit 1; } ;;
    esac
    echo $(( (t1 - t0) / 1000 ))
}
export -f one
export home scan

printf '%-28s %-5s %-10s\n' "measure" runs "median ms"
floor=(); files=(); table=()
for ((r = 0; r < runs; r++)); do
    floor+=("$(one 0 -)")
    files+=("$(one 1 '9999 files')")
done
# Each table run also times a process that scans 11 times: the ten scans
# past the first are the re-reads of a running monitor (its automatic
# update), which find their buffers already there.
table_runs=$(unshare --ipc bash -c '
    : > "$home/messages/messages"
    LPHOME=$home "$home/bin/zelsched" >/dev/null
    until grep -q "Print scheduler started" "$home/messages/messages"; do sleep 0.05; done
    for ((r = 0; r < '"$runs"'; r++)); do
        a=$(one 1 "9999 table"); b=$(one 11 "9999 table")
        echo "$a $(( (b - a) / 10 ))"
    done
    LPHOME=$home "$home/bin/zelshut"
')
table=(); rereads=()
while read -r a b; do table+=("$a"); rereads+=("$b"); done <<<"$table_runs"

f=$(printf '%s\n' "${floor[@]}" | median)
printf '%-28s %-5s %-10s\n' "floor (start, no scan)" "$runs" "$f"
q=$(printf '%s\n' "${files[@]}" | median)
printf '%-28s %-5s %-10s x%.1f of floor\n' "9999 from the queue files" "$runs" "$q" "$(awk -v a="$q" -v b="$f" 'BEGIN { print (b > 0) ? a / b : 0 }')"
t=$(printf '%s\n' "${table[@]}" | median)
printf '%-28s %-5s %-10s x%.1f of floor\n' "9999 from the request table" "$runs" "$t" "$(awk -v a="$t" -v b="$f" 'BEGIN { print (b > 0) ? a / b : 0 }')"
u=$(printf '%s\n' "${rereads[@]}" | median)
printf '%-28s %-5s %-10s\n' "  one re-read, running" "$runs" "$u"
