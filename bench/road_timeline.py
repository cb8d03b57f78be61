#!/usr/bin/env python3
# Reads `perf script` output of bench/road_timeline and prints, per step of
# a job's printing chain, the median and mean over the jobs (see there).
import collections, re, statistics, sys

events = []
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"\s*(\S.*?)\s+(\d+)/(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)", line)
    if m:
        comm, pid, tid, t, ev, rest = m.groups()
        events.append((float(t) * 1000, int(pid), ev, rest))
parent, forked, exited = {}, {}, {}
execs = collections.defaultdict(list)
sends = collections.defaultdict(list)
syncs = collections.defaultdict(list)
for t, pid, ev, rest in events:
    if ev == "sched:sched_process_fork":
        m = re.search(r"pid=(\d+) child_comm=\S+ child_pid=(\d+)", rest)
        if m:
            parent[int(m.group(2))] = int(m.group(1))
            forked[int(m.group(2))] = t
    elif ev == "sched:sched_process_exec":
        m = re.search(r"filename=(\S+) pid=(\d+)", rest)
        if m:
            execs[int(m.group(2))].append((t, m.group(1).rsplit("/", 1)[-1]))
    elif ev == "sched:sched_process_exit":
        m = re.search(r"pid=(\d+)", rest)
        if m:
            exited[int(m.group(1))] = t
    elif ev == "syscalls:sys_enter_msgsnd":
        sends[pid].append(t)
    elif ev == "syscalls:sys_enter_fdatasync":
        syncs[pid].append(t)
children = collections.defaultdict(list)
for child, par in parent.items():
    children[par].append(child)
jobs = sorted((p for p, x in execs.items() if x and x[0][1] == "zelprint"), key=lambda p: forked.get(p, 0))
rows = []
for p in jobs:
    r = {"fork": forked.get(p), "exec": execs[p][0][0], "sync": syncs[p][0] if syncs[p] else None,
         "end": sends[p][-1] if sends[p] else None}
    for c in children[p]:
        names = dict((n, t) for t, n in execs.get(c, []))
        if "zelfilter" in names:
            r["iface"] = forked.get(c)
            r["filter"] = names["zelfilter"]
            r["filter_exit"] = exited.get(c)
    rows.append(r)
steps = [("fork", "exec", "scheduler's vfork to zelprint's exec"),
         ("exec", "sync", "zelprint's start to its sync"),
         ("sync", "iface", "zelprint's sync to the script's start"),
         ("iface", "filter", "the script to zelfilter's exec"),
         ("filter", "filter_exit", "zelfilter's run"),
         ("filter_exit", "end", "zelfilter's exit to the end message")]
spans = collections.defaultdict(list)
for a, b in zip(rows, rows[1:]):
    for x, y, name in steps:
        if a.get(x) is not None and a.get(y) is not None:
            spans[name].append(a[y] - a[x])
    if a.get("end") is not None and b.get("fork") is not None:
        spans["the end message to the next start"].append(b["fork"] - a["end"])
    if a.get("fork") is not None and b.get("fork") is not None:
        spans["one start to the next (the whole job)"].append(b["fork"] - a["fork"])
order = [n for _, _, n in steps] + ["the end message to the next start", "one start to the next (the whole job)"]
for name in order:
    v = spans.get(name)
    if v:
        print("  %-40s median %6.3f ms, mean %6.3f ms" % (name, statistics.median(v), statistics.mean(v)))
