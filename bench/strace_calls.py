#!/usr/bin/env python3
# Reads strace -ff files (prefix.PID) and counts system calls per program:
# a process counts under the program it last executed; a thread under its
# process's; a forked child before its exec under "<parent> child before exec".
# Usage: strace_calls.py jobs prefix... (the -o prefixes of strace -ff)
import collections, glob, os, re, sys

jobs = int(sys.argv[1])
# DETAIL="prog ...": every call of those programs, not only the first eight.
detail = {name: None for name in os.environ.get("DETAIL", "").split()}
files = {}
for prefix in sys.argv[2:]:
    for path in glob.glob(prefix + ".*"):
        tid = path.rsplit(".", 1)[1]
        if tid.isdigit():
            files[int(tid)] = path
call_re = re.compile(r"^(?:\d+\.\d+ )?([a-z_0-9]+)\((.*)")
ret_re = re.compile(r"= (-?\d+)(?: [A-Z]+.*)?$")
events = {}   # tid -> list of (call, args, result)
parent = {}   # tid -> (parent tid, index of the clone in the parent's list, thread)
for tid, path in files.items():
    ev = []
    with open(path, errors="replace") as fh:
        for line in fh:
            m = call_re.match(line)
            if not m:
                continue
            r = ret_re.search(line.rstrip())
            res = int(r.group(1)) if r else None
            ev.append((m.group(1), m.group(2), res))
            if m.group(1) in ("clone", "clone3", "vfork", "fork") and res is not None and res > 0:
                parent[res] = (tid, len(ev) - 1, "CLONE_THREAD" in m.group(2))
    events[tid] = ev

def prog_name(args):
    m = re.match(r'"([^"]*)"', args)
    path = m.group(1) if m else "?"
    if "/interfaces/" in path:
        return "interface script"
    return os.path.basename(path)

label_at = {}  # tid -> list of labels, one per event
def labels(tid, depth=0):
    if tid in label_at:
        return label_at[tid]
    ev = events[tid]
    # A child that never executes anything (a daemon's fork) stays its
    # parent's program.
    execs = any(call == "execve" and res == 0 for call, _, res in ev)
    if tid in parent and parent[tid][0] in events and depth < 50:
        ptid, idx, thread = parent[tid]
        plabels = labels(ptid, depth + 1)
        base = plabels[idx] if idx < len(plabels) else "?"
        cur = base if thread or not execs else base + ": child before exec"
    else:
        cur = "?"
    out = []
    for call, args, res in ev:
        if call == "execve" and res == 0:
            cur = prog_name(args)
        out.append(cur)
    label_at[tid] = out
    return out

counts = collections.defaultdict(collections.Counter)
calls, errs = collections.Counter(), collections.Counter()
for tid in events:
    for (call, _, res), lab in zip(events[tid], labels(tid)):
        counts[lab][call] += 1
        calls[call] += 1
        if res == -1:
            errs[call] += 1
for call, n in calls.most_common():
    if n / jobs >= 1:
        failing = f"  ({errs[call] / jobs:.1f} failing)" if errs[call] else ""
        print(f"  {call:20s} {n / jobs:7.1f}{failing}")
print("system calls per job by program (the most frequent calls after each total):")
for lab, c in sorted(counts.items(), key=lambda kv: -sum(kv[1].values())):
    total = sum(c.values()) / jobs
    if total < 1:
        continue
    top = ", ".join(f"{k} {v / jobs:.1f}" for k, v in c.most_common(detail.get(lab, 8)) if v / jobs >= 0.5)
    print(f"  {lab:30s} {total:7.1f}  {top}")
