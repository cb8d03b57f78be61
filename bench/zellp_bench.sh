#!/bin/sh
# Submissions per second of zellp, one submitter and 8 at once, with a
# running scheduler in a private home tree; the host's CUPS lp to a raw queue
# is measured in the same run when CUPS is there (CUPS_QUEUE names the queue,
# default "raw"). Prints the median of several runs and the ratio.
#
#   bench/zellp_bench.sh [build-dir] [submissions-per-run] [runs]
set -eu
build=${1:-build}
count=${2:-200}
runs=${3:-5}
parallel=8

home=$(mktemp -d /tmp/zellpbench.XXXXXX)
chmod 755 "$home"
cleanup() {
    if [ -x "$home/bin/zelshut" ]; then LPHOME=$home "$home/bin/zelshut" >/dev/null 2>&1 || true; fi
    rm -rf "$home"
}
trap cleanup EXIT INT TERM

# A throwaway home tree: the machine's services file is left alone.
ZEL_SERVICES_FILE= cmake --install "$build" --prefix "$home" >/dev/null
echo $(( 30000 + $$ % 20000 )) > "$home/constants/msgqnumb"
mkdir -p "$home/printers/lp0"
printf 'Status: accept\n' > "$home/printers/lp0/configuration"
head -c 20000 /dev/urandom | od -An -tx1 > "$home/tmp/data.txt"
export LPHOME=$home
unset TVXNOTUP
if [ -x "$home/bin/zelsched" ]; then "$home/bin/zelsched" >/dev/null 2>&1 || true; sleep 1; fi

now() { date +%s.%N; }

# One run of $count submissions by $1 submitters; prints submissions/second.
run_zellp() {
    n=$1
    per=$(( count / n ))
    start=$(now)
    i=0
    while [ $i -lt "$n" ]; do
        (
            j=0
            while [ $j -lt $per ]; do
                "$home/bin/zellp" -s -h -d lp0 "$home/tmp/data.txt" >/dev/null 2>&1 || true
                j=$((j + 1))
            done
        ) &
        i=$((i + 1))
    done
    wait
    end=$(now)
    # Keep the counter from running into requests still queued.
    rm -f "$home"/queues/RID* "$home"/reports/RID* "$home"/indices/*
    echo "$start $end $(( per * n ))" | awk '{ printf "%.1f\n", $3 / ($2 - $1) }'
}

run_cups() {
    n=$1
    per=$(( count / n ))
    start=$(now)
    i=0
    while [ $i -lt "$n" ]; do
        (
            j=0
            while [ $j -lt $per ]; do
                lp -h localhost -d "$queue" -o raw -H hold "$home/tmp/data.txt" >/dev/null 2>&1 || true
                j=$((j + 1))
            done
        ) &
        i=$((i + 1))
    done
    wait
    end=$(now)
    cancel -a "$queue" >/dev/null 2>&1 || true
    echo "$start $end $(( per * n ))" | awk '{ printf "%.1f\n", $3 / ($2 - $1) }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

queue=${CUPS_QUEUE:-raw}
have_cups=no
if command -v lp >/dev/null 2>&1 && command -v lpstat >/dev/null 2>&1 &&
   lpstat -p "$queue" >/dev/null 2>&1; then
    have_cups=yes
fi

for n in 1 $parallel; do
    z=$(r=0; while [ $r -lt "$runs" ]; do run_zellp "$n"; r=$((r + 1)); done | median)
    if [ $have_cups = yes ]; then
        c=$(r=0; while [ $r -lt "$runs" ]; do run_cups "$n"; r=$((r + 1)); done | median)
        ratio=$(echo "$z $c" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
        echo "submitters $n: zellp $z/s, CUPS lp $c/s, ratio $ratio"
    else
        echo "submitters $n: zellp $z/s (no CUPS queue \"$queue\" to compare)"
    fi
done
