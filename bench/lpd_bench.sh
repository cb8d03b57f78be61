#!/bin/sh
# Jobs per second that an RFC 1179 client (bench/lpd_bench_client.py) gets
# accepted on loopback by our LPD server zellpdser (each job queued with
# zellp, which syncs it to the disk, before it is acknowledged) and by
# LPRng's own lpd (each job spooled in its queue, printing stopped, as ours
# runs without a scheduler), with 1, 8, 32 and 64 clients of one host at
# once, the systems taking turns within each run. Every job is a 13 KB file
# sent on a connection of its own; a connection a server refuses (closed
# before its first acknowledgement) is counted and retried. Every job must
# have arrived in the queue of its server, or the run fails. Runs in private
# IPC, network and mount namespaces (LPRng's configuration files are
# replaced for this run only) with private home trees; prints, for each
# client count, the medians of the runs, the ratio and the refused
# connections. The floor is the same client against zellpdser whose zellp
# does nothing (a copy of true): what the connection and the server's own
# work cost without the queueing.
#
#   bench/lpd_bench.sh [build-dir] [jobs-per-count-and-run] [runs] [client-counts]
#
# jobs must be a multiple of every client count (default 128; counts
# "1 8 32 64").
#
# BASE=<build-dir> measures a second build of zellpdser (an earlier commit's,
# say) and its floor in the same run, taking turns with the others, and
# prints them beside.
set -eu
build=${1:-build}
jobs=${2:-128}
runs=${3:-3}
counts=${4:-1 8 32 64}
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x /usr/sbin/lpd ] || ! command -v lpc >/dev/null || [ ! -f /etc/lprng/lpd.conf ]; then
    echo "lpd_bench: LPRng is needed (apt-get install lprng)" >&2
    exit 2
fi
for c in $counts; do
    [ $((jobs % c)) -eq 0 ] || { echo "lpd_bench: $jobs jobs do not share out among $c clients" >&2; exit 2; }
done
if [ -z "${ZEL_BENCH_INSIDE:-}" ]; then
    exec unshare --ipc --net --mount env ZEL_BENCH_INSIDE=1 sh "$0" "$build" "$jobs" "$runs" "$counts"
fi
base_build=${BASE:-}
mount --make-rprivate /
ip link set lo up

work=$(mktemp -d /tmp/lpdbench.XXXXXX)
chmod 0755 "$work"  # LPRng's lpd reads its files as the daemon user
home=$work/home
floor=$work/floor
base=$work/base
basefloor=$work/basefloor
lpd_pid=
cleanup() {
    for h in "$home" "$floor" "$base" "$basefloor"; do
        if [ -x "$h/bin/zellpdshut" ]; then LPHOME=$h "$h/bin/zellpdshut" -i >/dev/null 2>&1 || true; fi
    done
    if [ -n "$lpd_pid" ]; then kill "$lpd_pid" 2>/dev/null || true; wait "$lpd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

cmake --install "$build" --prefix "$home" >/dev/null
export LPHOME=$home
# No scheduler runs: zellp queues each request in its files and tells nobody.
export TVXNOTUP=1
"$home/bin/lpadmin" -p lp -v/dev/null >/dev/null
# Every job stays queued (no scheduler prints it) and all come from one
# host: the host's share of requests is made room for all of them.
echo 9999 > "$home/constants/reqmax"
echo 4999 > "$home/constants/reqshare"
"$home/bin/zellpdser" localhost >/dev/null

# The floor: a second tree whose zellp is true, served on port 517 under a
# service name of this run's own.
cmake --install "$build" --prefix "$floor" >/dev/null
LPHOME=$floor "$floor/bin/lpadmin" -p lp -v/dev/null >/dev/null
rm -f "$floor/bin/zellp"
cp /bin/true "$floor/bin/zellp"
{ cat /etc/services; printf 'zelbenchfloor\t517/tcp\nzelbenchbase\t518/tcp\nzelbenchbasefloor\t519/tcp\n'; } > "$work/services"
mount --bind "$work/services" /etc/services
LPHOME=$floor "$floor/bin/zellpdser" localhost zelbenchfloor >/dev/null

# The second build, when given: a tree like the first and a floor like the
# first's, on ports 518 and 519.
if [ -n "$base_build" ]; then
    cmake --install "$base_build" --prefix "$base" >/dev/null
    LPHOME=$base "$base/bin/lpadmin" -p lp -v/dev/null >/dev/null
    echo 9999 > "$base/constants/reqmax"
    echo 4999 > "$base/constants/reqshare"
    LPHOME=$base "$base/bin/zellpdser" localhost zelbenchbase >/dev/null
    cmake --install "$base_build" --prefix "$basefloor" >/dev/null
    LPHOME=$basefloor "$basefloor/bin/lpadmin" -p lp -v/dev/null >/dev/null
    rm -f "$basefloor/bin/zellp"
    cp /bin/true "$basefloor/bin/zellp"
    LPHOME=$basefloor "$basefloor/bin/zellpdser" localhost zelbenchbasefloor >/dev/null
fi

# LPRng's lpd on port 516 with a queue lp of its own, printing stopped.
mkdir -p "$work/spool/lp"
chmod -R 0777 "$work/spool"
cat > "$work/lpd.conf" <<CONF
force_localhost@
unix_socket_path=off
lpd_listen_port=516
printcap_path=$work/printcap
lpd_printcap_path=$work/printcap
lockfile=$work/lpd.lock
perms_path=$work/lpd.perms
CONF
echo "DEFAULT ACCEPT" > "$work/lpd.perms"
echo "lp:sd=$work/spool/lp:lp=/dev/null:sh:mx=0" > "$work/printcap"
mount --bind "$work/lpd.conf" /etc/lprng/lpd.conf
mount --bind "$work/lpd.perms" /etc/lprng/lpd.perms
/usr/sbin/lpd -F -P off > "$work/lpd.log" 2>&1 &
lpd_pid=$!

awk 'BEGIN { for (i = 1; i <= 200; i++) printf "%-64s\n", "benchmark line " i }' > "$work/job.txt"
ready() { python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$1" 2>/dev/null; }
i=0
until ready 515 && ready 516 && ready 517 && { [ -z "$base_build" ] || { ready 518 && ready 519; }; }; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "lpd_bench: the servers did not start" >&2; cat "$work/lpd.log" >&2; exit 1; }
    sleep 0.1
done
lpc -P "lp@127.0.0.1%516" stop >/dev/null 2>&1 || { echo "lpd_bench: LPRng's printing could not be stopped" >&2; exit 1; }

# The jobs each server holds, and their removal between two measurements
# (no scheduler and no printing runs, so nobody else holds them).
held() {
    case $1 in
    zel) ls "$home/queues" | grep -c '^RID' || true ;;
    base) ls "$base/queues" | grep -c '^RID' || true ;;
    lprng) ls "$work/spool/lp" | grep -c '^hfA' || true ;;
    floor | basefloor) echo 0 ;;
    esac
}
clear_jobs() {
    case $1 in
    zel) find "$home/queues" "$home/reports" "$home/indices" -maxdepth 1 -type f -name 'RID*' -delete ;;
    base) find "$base/queues" "$base/reports" "$base/indices" -maxdepth 1 -type f -name 'RID*' -delete ;;
    lprng) find "$work/spool/lp" -maxdepth 1 -type f -name '[cdh]fA*' -delete ;;
    esac
}
port_of() { case $1 in zel) echo 515 ;; lprng) echo 516 ;; floor) echo 517 ;; base) echo 518 ;; basefloor) echo 519 ;; esac; }

systems="zel lprng floor"
[ -z "$base_build" ] || systems="$systems base basefloor"
number=0
r=1
while [ $r -le "$runs" ]; do
    for c in $counts; do
        for s in $systems; do
            out=$(python3 "$here/lpd_bench_client.py" "$(port_of $s)" "$c" "$jobs" "$number" "$work/job.txt") ||
                { echo "lpd_bench: the client failed against $s with $c clients" >&2; exit 1; }
            number=$((number + jobs))
            if [ $s != floor ] && [ $s != basefloor ]; then
                got=$(held $s)
                [ "$got" -eq "$jobs" ] || { echo "lpd_bench: $s holds $got of $jobs jobs ($c clients)" >&2; exit 1; }
                clear_jobs $s
            fi
            echo "$out" | awk '{ print $1 }' >> "$work/$s.$c"
            echo "$out" | awk '{ print $2 }' >> "$work/$s.$c.refused"
        done
    done
    r=$((r + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
sum() { awk '{ t += $1 } END { print t + 0 }'; }
echo "jobs per second of an RFC 1179 client, median of $runs runs of $jobs jobs of 13 KB per client count:"
printf '  %-8s %10s %10s %10s %7s %9s %9s\n' clients zellpdser LPRng floor ratio refused refused
printf '  %-8s %10s %10s %10s %7s %9s %9s\n' "" "" "" "" "" zellpdser LPRng
for c in $counts; do
    z=$(median < "$work/zel.$c")
    l=$(median < "$work/lprng.$c")
    f=$(median < "$work/floor.$c")
    zr=$(sum < "$work/zel.$c.refused")
    lr=$(sum < "$work/lprng.$c.refused")
    awk -v c="$c" -v z="$z" -v l="$l" -v f="$f" -v zr="$zr" -v lr="$lr" \
        'BEGIN { printf "  %-8s %10.1f %10.1f %10.1f %7.2f %9d %9d\n", c, z, l, f, z / l, zr, lr }'
done
if [ -n "$base_build" ]; then
    echo "the second build ($base_build), in the same runs:"
    printf '  %-8s %10s %10s %9s\n' clients zellpdser floor refused
    for c in $counts; do
        b=$(median < "$work/base.$c")
        bf=$(median < "$work/basefloor.$c")
        br=$(sum < "$work/base.$c.refused")
        awk -v c="$c" -v b="$b" -v bf="$bf" -v br="$br" 'BEGIN { printf "  %-8s %10.1f %10.1f %9d\n", c, b, bf, br }'
    done
fi
for c in $counts; do
    echo "  runs with $c: zellpdser $(tr '\n' ' ' < "$work/zel.$c")| LPRng $(tr '\n' ' ' < "$work/lprng.$c")| floor $(tr '\n' ' ' < "$work/floor.$c")"
    [ -z "$base_build" ] || echo "    second build: zellpdser $(tr '\n' ' ' < "$work/base.$c")| floor $(tr '\n' ' ' < "$work/basefloor.$c")"
done
