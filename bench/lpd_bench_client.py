#!/usr/bin/env python3
# The RFC 1179 client of bench/lpd_bench.sh: `clients` processes of one host
# send `jobs` print jobs in all to 127.0.0.1:port, one job per connection
# (the control file, then the data file), each process its share one after
# another. A connection the server closes or resets before it acknowledges
# the receive-job command counts as refused and is retried after 20 ms; a
# negative acknowledgement, or a job still refused after 1000 tries, ends
# the run with exit 1. The clock runs from the moment every process is
# ready until the last acknowledgement; prints "<jobs per second> <refused>".
#
#   lpd_bench_client.py port clients jobs first-job-number data-file [queue]
import os
import socket
import sys
import time

port, clients, jobs, first = (int(a) for a in sys.argv[1:5])
data = open(sys.argv[5], "rb").read()
queue = sys.argv[6] if len(sys.argv) > 6 else "lp"
host = "localhost"


class Refused(Exception):
    pass


def reply(s, refusable=False):
    try:
        b = s.recv(1)
    except ConnectionResetError:
        b = b""
    if b == b"" and refusable:
        raise Refused()
    if b != b"\0":
        raise SystemExit("lpd_bench_client: port %d answered %r" % (port, b))


def one_job(number):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(b"\x02" + queue.encode() + b"\n")
        except (ConnectionResetError, BrokenPipeError, ConnectionRefusedError):
            raise Refused()
        reply(s, refusable=True)
        name = "%03d%s" % (number % 1000, host)
        cf = ("H%s\nProot\nJbench %d\nldfA%s\nUdfA%s\nNjob.txt\n" % (host, number, name, name)).encode()
        s.sendall(b"\x02%d cfA%s\n" % (len(cf), name.encode()))
        reply(s)
        s.sendall(cf + b"\0")
        reply(s)
        s.sendall(b"\x03%d dfA%s\n" % (len(data), name.encode()))
        reply(s)
        s.sendall(data + b"\0")
        reply(s)
    finally:
        s.close()


def worker(numbers, go, out):
    os.read(go, 1)
    refused = 0
    for n in numbers:
        for _ in range(1000):
            try:
                one_job(n)
                break
            except Refused:
                refused += 1
                time.sleep(0.02)
        else:
            raise SystemExit("lpd_bench_client: job %d refused 1000 times on port %d" % (n, port))
    os.write(out, b"%d\n" % refused)


go_r, go_w = os.pipe()
out_r, out_w = os.pipe()
pids = []
for c in range(clients):
    numbers = range(first + c, first + jobs, clients)
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            worker(numbers, go_r, out_w)
        except SystemExit as e:
            print(e, file=sys.stderr)
            code = 1
        except Exception as e:
            print("lpd_bench_client: %r" % e, file=sys.stderr)
            code = 1
        os._exit(code)
    pids.append(pid)
os.close(out_w)
t0 = time.monotonic()
os.write(go_w, b"g" * clients)
failed = 0
for pid in pids:
    _, status = os.waitpid(pid, 0)
    if status != 0:
        failed += 1
t1 = time.monotonic()
refused = 0
with os.fdopen(out_r) as f:
    for line in f:
        refused += int(line)
if failed:
    sys.exit(1)
print("%.1f %d" % (jobs / (t1 - t0), refused))
