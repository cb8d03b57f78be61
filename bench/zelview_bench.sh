#!/bin/bash
# The viewer over a report of 100 MB (66-line pages of 132 columns, a page
# index as the spooler writes it): the latency of reading and laying out one
# page (random pages) as a whole process, against the floor of the same
# process started without a page; and the search over the whole report in
# MB/s, against grep -c on the same file, measured in the same run. Medians
# over several runs.
#
#   bench/zelview_bench.sh [build-dir] [runs] [megabytes]
#
# Without a build directory a release build is made in build-bench/.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
runs=${2:-5}
mb=${3:-100}
if [ -z "$build" ]; then
    build=$src/build-bench
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_TESTS=OFF >/dev/null
    # The catalogs first: the library includes their generated headers.
    ninja -C "$build" catalogs >/dev/null
    ninja -C "$build" zelvwbench >/dev/null
fi
helper=$build/viewer/zelvwbench

work=$(mktemp -d /tmp/zelvwbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
report=$work/report
index=$work/index
python3 - "$report" "$index" "$mb" <<'PY'
import struct, sys
report, index, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
line = ("%-120s" % "ledger entry amount 00001234.56 account 4711") + "\n"
with open(report, "wb") as r, open(index, "wb") as i:
    off, page = 0, 0
    while off < mb * 1000000:
        page += 1
        i.write(struct.pack("=ii", page, off))
        body = "".join(line if n != 40 or page % 97 else "NEEDLE " + line for n in range(66)) + "\f"
        data = body.encode()
        r.write(data)
        off += len(data)
print(page, file=open(index + ".pages", "w"))
PY
pages=$(cat "$index.pages")
bytes=$(stat -c %s "$report")

median() { sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m }'; }
# Output goes to a file, not /dev/null: grep stops at its first match when it
# sees its output is /dev/null, and would then read a sliver of the report.
usec() { local t0 t1; t0=$(date +%s%N); "$@" >"$work/out"; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 )); }

page_times=(); floor_times=(); search_times=(); grep_times=()
for ((i = 0; i < runs; i++)); do
    p=$(( (RANDOM * 32768 + RANDOM) % pages + 1 ))
    page_times+=("$(usec "$helper" page "$report" "$index" "$p")")
    floor_times+=("$(usec "$helper" floor)")
    search_times+=("$(usec "$helper" search "$report" "$index" NEEDLE)")
    grep_times+=("$(usec grep -c NEEDLE "$report")")
done
want=$(grep -c NEEDLE "$report" || true)
got=$("$helper" search "$report" "$index" NEEDLE)
[ "$got" = "$want" ] || { echo "search found $got matches, grep $want" >&2; exit 1; }

pm=$(printf '%s\n' "${page_times[@]}" | median)
fm=$(printf '%s\n' "${floor_times[@]}" | median)
sm=$(printf '%s\n' "${search_times[@]}" | median)
gm=$(printf '%s\n' "${grep_times[@]}" | median)
awk -v pm="$pm" -v fm="$fm" -v sm="$sm" -v gm="$gm" -v b="$bytes" -v pages="$pages" -v runs="$runs" 'BEGIN {
    printf "report: %.1f MB, %d pages; medians of %d runs\n", b / 1e6, pages, runs
    printf "page read (whole process):   %8.2f ms   floor %6.2f ms   page alone %6.2f ms\n", pm / 1000, fm / 1000, (pm - fm) / 1000
    printf "search whole report:         %8.1f MB/s  (%.2f s)\n", b / sm, sm / 1e6
    printf "grep -c same file:           %8.1f MB/s  (%.2f s)   viewer/grep speed %.2f\n", b / gm, gm / 1e6, gm / sm
}'
