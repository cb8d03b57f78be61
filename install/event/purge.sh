#!/bin/sh
# Runs when the scheduler purges a finished request, with the paths of its
# queue file, report file, page index and page-count file. The site may
# archive them here; by default they are removed. Only files are removed,
# never a directory, and a path is taken as one argument whatever it holds.
# The queue file goes last: it is what makes a request, so a purge cut short
# leaves its request to be purged again, never files that no request owns.
queue=$1
[ $# -gt 0 ] && shift
for f in "$@"; do
  [ -f "$f" ] && rm -f -- "$f"
done
[ -n "$queue" ] && [ -f "$queue" ] && rm -f -- "$queue"
exit 0
