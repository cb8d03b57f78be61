#!/bin/bash
# The cost of one submission: N raw jobs of 13 KB (default 200) submitted one
# after another to a printer on /dev/null that is left disabled (nothing
# prints, so only zellp and the scheduler's taking of the request are
# measured), with the scheduler running in a private home tree and the
# request table as large as bench/road sets it. Prints the median over
# several runs of the wall time per submission and, with perf on the
# machine, the CPU time (task-clock) of zellp per submission.
#
# QUEUED=n submits n requests more to each fresh tree before the loop, so
# that every submission counts a table of that many requests more (a busy
# site; requests stay in the table until their purge).
#
# PROFILE=file also records one more loop's zellp with perf record -g into
# file. ZELLP=path measures that zellp in place of the build's (an older
# build's, for a comparison in the same tree).
#
#   bench/zellp_loop.sh [build-dir] [submissions] [runs]
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-rel}
count=${2:-200}
runs=${3:-5}

work=$(mktemp -d /tmp/zellploop.XXXXXX)
home=$work/home
cleanup() {
    [ -x "$home/bin/zelshut" ] && LPHOME=$home "$home/bin/zelshut" -i >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
awk 'BEGIN { for (i = 1; i <= 200; i++) printf "%-64s\n", "benchmark line " i }' > "$work/job.txt"
export LPHOME=$home WORK=$work COUNT=$count

# Each loop gets a fresh tree: a request stays in the table until its purge,
# so a tree that kept the requests of the loop before would make every
# submission count more of them.
fresh_tree() {
    [ -x "$home/bin/zelshut" ] && "$home/bin/zelshut" -i >/dev/null 2>&1 || true
    rm -rf "$home"
    ZEL_SERVICES_FILE= cmake --install "$build" --prefix "$home" >/dev/null
    [ -z "${ZELLP:-}" ] || cp "$ZELLP" "$home/bin/zellp"
    echo $((40000 + $$ % 20000)) > "$home/constants/msgqnumb"
    echo 9999 > "$home/constants/reqmax"
    "$home/bin/zelsched" >/dev/null
    for _ in $(seq 100); do grep -q 'Print scheduler started' "$home/messages/messages" 2>/dev/null && break; sleep 0.05; done
    "$home/bin/lpadmin" -p sink -v /dev/null -omode=parallel -onobanner -osleep=0
    COUNT=${QUEUED:-0} bash "$work/loop.sh"
}

cat > "$work/loop.sh" <<'SH'
for _ in $(seq "$COUNT"); do "$LPHOME/bin/zellp" -s -o raw -d sink "$WORK/job.txt" || exit 1; done
SH

have_perf=0
command -v perf >/dev/null && perf stat -e task-clock true >/dev/null 2>&1 && have_perf=1
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "zellp_loop: $count submissions of 13 KB after ${QUEUED:-0} queued, $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do
    fresh_tree
    start=$(date +%s.%N)
    bash "$work/loop.sh"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" -v n="$count" 'BEGIN { printf "%.3f\n", (b - a) * 1000 / n }' >> "$work/wall"
    if [ $have_perf = 1 ]; then
        # Only the zellp processes, each counted from its exec: the loop's
        # shell is left out.
        fresh_tree
        rm -f "$work/one"
        for _ in $(seq "$count"); do
            perf stat -x, -e task-clock -o "$work/one" --append -- "$home/bin/zellp" -s -o raw -d sink "$work/job.txt" >/dev/null
        done
        awk -F, -v n="$count" '$3 == "task-clock" { s += $1 } END { printf "%.3f\n", s / n }' "$work/one" >> "$work/cpu"
    fi
done
if [ -n "${PROFILE:-}" ]; then
    fresh_tree
    perf record -q -g -o "$PROFILE" -- bash "$work/loop.sh" >/dev/null 2>&1
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall per submission: $(median < "$work/wall") ms (runs: $(paste -sd' ' "$work/wall"))"
[ $have_perf = 0 ] || echo "zellp CPU per submission: $(median < "$work/cpu") ms (runs: $(paste -sd' ' "$work/cpu"))"
