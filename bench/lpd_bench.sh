#!/bin/sh
# Jobs per second that LPRng's lpr gets accepted on loopback, one small job
# after another: by our LPD server zellpdser (each job queued with zellp
# before it is acknowledged) and by LPRng's own lpd (each job spooled in its
# queue), the two taking turns within each run, fed the same file by the same
# client. Runs in private IPC, network and mount namespaces (LPRng's
# configuration files are replaced for this run only) with a private home
# tree; prints the median of the runs for each server and the ratio. The
# floor is the same client against zellpdser whose zellp does nothing (a copy
# of true): what the client, the connection and the server's own work cost
# without the queueing, which zellp syncs to the disk before the server may
# acknowledge the job.
#
#   bench/lpd_bench.sh [build-dir] [jobs-per-run] [runs]
#
# LPRng's lpr binds a reserved source port (512 to 1023) for each job, and
# each closed connection keeps its port for a while: more than about 40 jobs
# a run, three times the servers over, runs it out of ports, and its retries
# (10 seconds each) would be measured as the servers' time.
set -eu
build=${1:-build}
jobs=${2:-40}
runs=${3:-3}
if [ ! -x /usr/sbin/lpd ] || [ ! -x /usr/bin/lpr ] || [ ! -f /etc/lprng/lpd.conf ]; then
    echo "lpd_bench: LPRng is needed (apt-get install lprng)" >&2
    exit 2
fi
if [ -z "${ZEL_BENCH_INSIDE:-}" ]; then
    exec unshare --ipc --net --mount env ZEL_BENCH_INSIDE=1 sh "$0" "$build" "$jobs" "$runs"
fi
mount --make-rprivate /
ip link set lo up

work=$(mktemp -d /tmp/lpdbench.XXXXXX)
chmod 0755 "$work"  # LPRng's lpd reads its files as the daemon user
home=$work/home
lpd_pid=
cleanup() {
    for h in "$home" "$work/floor"; do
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
"$home/bin/zellpdser" localhost >/dev/null

# The floor: a second tree whose zellp is true, served on port 517 under a
# service name of this run's own.
floor=$work/floor
cmake --install "$build" --prefix "$floor" >/dev/null
LPHOME=$floor "$floor/bin/lpadmin" -p lp -v/dev/null >/dev/null
rm -f "$floor/bin/zellp"
cp /bin/true "$floor/bin/zellp"
{ cat /etc/services; printf 'zelbenchfloor\t517/tcp\n'; } > "$work/services"
mount --bind "$work/services" /etc/services
LPHOME=$floor "$floor/bin/zellpdser" localhost zelbenchfloor >/dev/null

# LPRng's lpd on port 516 with a queue lp of its own; lpr sends straight to
# the host and port named instead of to a local server.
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

printf 'one page of text for the benchmark\n' > "$work/job.txt"
ready() { python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$1" 2>/dev/null; }
i=0
until ready 515 && ready 516 && ready 517; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "lpd_bench: the servers did not start" >&2; cat "$work/lpd.log" >&2; exit 1; }
    sleep 0.1
done

# Jobs per second of `jobs` submissions to lp@127.0.0.1%port.
rate() {
    t0=$(date +%s%N)
    n=0
    while [ $n -lt "$jobs" ]; do
        lpr -P "lp@127.0.0.1%$1" "$work/job.txt" || { echo "lpd_bench: lpr failed on port $1" >&2; exit 1; }
        n=$((n + 1))
    done
    t1=$(date +%s%N)
    awk -v n="$jobs" -v ns=$((t1 - t0)) 'BEGIN { printf "%.1f\n", n / (ns / 1e9) }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: > "$work/zel"
: > "$work/lprng"
: > "$work/floor.rates"
r=1
while [ $r -le "$runs" ]; do
    rate 515 >> "$work/zel"
    rate 516 >> "$work/lprng"
    rate 517 >> "$work/floor.rates"
    r=$((r + 1))
done
queued=$(ls "$home/queues" | wc -l)
expected=$((jobs * runs))
[ "$queued" -eq "$expected" ] || { echo "lpd_bench: $queued of $expected jobs were queued" >&2; exit 1; }

zel=$(median < "$work/zel")
lprng=$(median < "$work/lprng")
fl=$(median < "$work/floor.rates")
echo "jobs per second from LPRng's lpr, median of $runs runs of $jobs jobs:"
echo "  zellpdser (queued with zellp): $zel   runs: $(tr '\n' ' ' < "$work/zel")"
echo "  LPRng lpd (spooled):           $lprng   runs: $(tr '\n' ' ' < "$work/lprng")"
echo "  floor (zellp does nothing):    $fl   runs: $(tr '\n' ' ' < "$work/floor.rates")"
awk -v a="$zel" -v b="$lprng" -v f="$fl" 'BEGIN {
    printf "  ratio zellpdser / LPRng lpd: %.2f\n", a / b
    printf "  ms per job: zellpdser %.1f, LPRng lpd %.1f, floor %.1f\n", 1000 / a, 1000 / b, 1000 / f
}'
