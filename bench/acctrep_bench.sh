#!/bin/bash
# The accounting report over a generated accounting log of 1 million
# records: zelacctrep in command mode (the administration menu's columns,
# pages by date, sub-totals and grand totals; and raw mode) as whole
# processes over several runs, with the medians and records per second,
# against an awk summary of the same file (pages and bytes per destination)
# measured in the same run, and against the floor of zelacctrep over an
# empty log.
#
#   bench/acctrep_bench.sh [build-dir] [runs] [records]
#
# Without a build directory a release build is made in build-bench/.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
runs=${2:-5}
records=${3:-1000000}
if [ -z "$build" ]; then
    build=$src/build-bench
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_TESTS=OFF >/dev/null
    ninja -C "$build" zelacctrep >/dev/null
fi
prog=$build/acctrep/zelacctrep
awk_bin=$(command -v mawk || command -v gawk || command -v awk)

work=$(mktemp -d /tmp/zelbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/acctlog
: > "$work/empty"

# Records as the back-ends write them: 30 destinations, a day per 2000 jobs.
awk -v n="$records" 'BEGIN {
    split("Mon Tue Wed Thu Fri Sat Sun", dn, " ")
    for (i = 1; i <= n; i++) {
        d = int(i / 2000)
        printf "%s Mar %2d %02d:%02d:%02d 2026 ,RID%04d,%s,prt%02d,job title %d,stock,%d,%d,%d,0,staff\n",
            dn[d % 7 + 1], d % 28 + 1, (i / 90) % 24, (i / 3) % 60, i % 60, i % 9999 + 1,
            (i % 7 ? "user" (i % 50) : "far" (i % 9) ".example!user" (i % 50)),
            i % 30, i, i % 97 + 1, (i * 7919) % 900000 + 200, i % 600
    }
}' > "$log"

args=(date=0 pb time=8 rid=4 user=8 dest=14 title=12 pages=8 + bytes=10 +)
median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m / 1000 }'; }
# Microseconds of one run of a command.
one() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    echo $(( (t1 - t0) / 1000 ))
}

floor=(); full=(); raw=(); peer=()
for ((r = 0; r < runs; r++)); do
    floor+=("$(one env LPHOME="$work" "$prog" "${args[@]}" sf="$work/empty" df="$work/floor.rep")")
    full+=("$(one env LPHOME="$work" "$prog" "${args[@]}" sf="$log" df="$work/full.rep")")
    raw+=("$(one env LPHOME="$work" "$prog" raw "${args[@]}" sf="$log" df="$work/raw.rep")")
    peer+=("$(one "$awk_bin" -F, '{ p[$4] += $7; b[$4] += $8; n++ } END { for (d in p) print d, p[d], b[d]; print n }' "$log")")
done
lines=$(wc -l < "$work/raw.rep")
[ "$lines" -eq "$records" ] || { echo "raw report has $lines lines, not $records" >&2; exit 1; }
grep -q "^Pages   = " "$work/full.rep" || { echo "full report has no grand totals" >&2; exit 1; }

f=$(printf '%s\n' "${floor[@]}" | median)
a=$(printf '%s\n' "${peer[@]}" | median)
printf '%-36s %-5s %-10s %s\n' "measure ($records records)" runs "median ms" "records/s"
rate() { awk -v ms="$1" -v n="$records" 'BEGIN { printf "%.0f", (ms > 0) ? n / (ms / 1000) : 0 }'; }
printf '%-36s %-5s %-10s\n' "floor (empty log)" "$runs" "$f"
printf '%-36s %-5s %-10s %-12s\n' "awk summary ($(basename "$awk_bin"))" "$runs" "$a" "$(rate "$a")"
for m in full raw; do
    eval "vals=(\"\${$m[@]}\")"
    v=$(printf '%s\n' "${vals[@]}" | median)
    printf '%-36s %-5s %-10s %-12s x%.2f of awk\n' "zelacctrep $m report" "$runs" "$v" "$(rate "$v")" \
        "$(awk -v a="$v" -v b="$a" 'BEGIN { print (b > 0) ? a / b : 0 }')"
done
