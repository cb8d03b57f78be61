#!/bin/sh
# Runs when the scheduler purges a finished request, with the paths of its
# queue file, report file, page index and page-count file. The site may
# archive them here; by default they are removed. Only files are removed,
# never a directory, and a path is taken as one argument whatever it holds.
for f in "$@"; do
  [ -f "$f" ] && rm -f -- "$f"
done
exit 0
