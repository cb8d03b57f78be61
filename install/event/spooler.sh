#!/bin/sh
# Run by zellp at the end of every submission with 16 arguments:
#  1 exit status   2 event code    3 request id    4 destination
#  5 pages         6 copies        7 form          8 user
#  9 priority     10 data type    11 printer control
# 12 lines per page 13 size in bytes 14 change flag (y with -i)
# 15 title       16 ffe name
# The site may log or alert from here; by default nothing is done.
exit 0
