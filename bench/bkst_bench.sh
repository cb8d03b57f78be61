#!/bin/sh
# Connections per second of the status server zelbkst on loopback: a greeting
# alone (greet, then 0x04), and a queue snapshot of 1000 requests read from the
# queue files (greet, 0x02, every frame up to the end-of-list byte). Runs in
# private IPC and network namespaces with a private home tree; prints the
# median of several runs. No peer speaks this protocol, so there is no ratio;
# the floor is a connection that the server's connection process ends at
# once (a first frame that is no greeting: no reply, no identity loaded).
#
#   bench/bkst_bench.sh [build-dir] [connections-per-run] [runs]
set -eu
build=${1:-build}
count=${2:-500}
runs=${3:-5}

if [ -z "${ZEL_BENCH_INSIDE:-}" ]; then
    exec unshare --ipc --net env ZEL_BENCH_INSIDE=1 sh "$0" "$build" "$count" "$runs"
fi
ip link set lo up

home=$(mktemp -d /tmp/bkstbench.XXXXXX)
cleanup() {
    if [ -x "$home/bin/zelbkstshut" ]; then LPHOME=$home "$home/bin/zelbkstshut" >/dev/null 2>&1 || true; fi
    rm -rf "$home"
}
trap cleanup EXIT INT TERM

# A throwaway home tree: the machine's services file is left alone.
ZEL_SERVICES_FILE= cmake --install "$build" --prefix "$home" >/dev/null
export LPHOME=$home
i=1
while [ $i -le 1000 ]; do
    rid=$(printf 'RID%04d' $i)
    printf 'DT lp0\nST 0\nTL 000000001000\nHO localhost!root\nCR 001\nHD resume\nCP 000\nPT 0000000\nPP 0000000\nOP keep\nTT bench %d\nFT simple\nUS root\n' $i > "$home/queues/$rid"
    i=$((i + 1))
done
"$home/bin/zelbkst" localhost >/dev/null

python3 - "$count" "$runs" <<'PY'
import socket, statistics, sys, time

count, runs = int(sys.argv[1]), int(sys.argv[2])
try:
    port = socket.getservbyname("zelbkst", "tcp")
except OSError:
    port = 5397

def frame(p):
    return b"%04d" % len(p) + p

def recv_frame(s, buf):
    while True:
        if len(buf) >= 4:
            n = int(buf[:4])
            if len(buf) >= 4 + n:
                return buf[4:4 + n], buf[4 + n:]
        d = s.recv(65536)
        if not d:
            raise EOFError
        buf += d

greeting = b"\x05localhost,root"

def floor():
    # Not a greeting: the connection process ends at once, with no reply.
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(b"v"))
    s.recv(1)
    s.close()

def greet_only():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(greeting))
    echo, buf = recv_frame(s, b"")
    assert echo == greeting
    s.sendall(frame(b"\x04"))
    s.recv(1)
    s.close()

def snapshot():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(greeting))
    _, buf = recv_frame(s, b"")
    s.sendall(frame(b"\x02lp0"))
    n = 0
    while True:
        f, buf = recv_frame(s, buf)
        if f == b"\x04":
            break
        n += 1
    assert n == 1000, n
    s.close()

def rate(fn, k):
    t = time.perf_counter()
    for _ in range(k):
        fn()
    return k / (time.perf_counter() - t)

greet_rates = [rate(greet_only, count) for _ in range(runs)]
floor_rates = [rate(floor, count) for _ in range(runs)]
snap_count = max(1, count // 20)
snap_rates = [rate(snapshot, snap_count) for _ in range(runs)]
g, f, s = (statistics.median(x) for x in (greet_rates, floor_rates, snap_rates))
print(f"greeting:               {g:9.1f} connections/s (median of {runs} runs of {count})")
print(f"floor (no greeting):    {f:9.1f} connections/s")
print(f"ratio greeting/floor:   {g / f:9.3f}")
print(f"snapshot of 1000 reqs:  {s:9.1f} connections/s (median of {runs} runs of {snap_count})")
PY
